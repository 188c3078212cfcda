// The prompt loop: one word read, stored and listed a pass, and the one place
// where a failure is told, once, when the run ends.

#include "spare_memory.h"
#include "streams.h"
#include "word_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace {

// Writes "words: what[: reason]" as one line, in one call where standard
// error takes it whole, waiting for it like the other streams, and allocating
// nothing: it may be telling that memory ran out. Returns the exit status.
int fail(const char* what, int error = 0) {
    char line[256];
    const int size = std::snprintf(line, sizeof line, "words: %s%s%s\n", what,
                                   error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    if (size > 0) {
        std::cerr.write(line, std::min<std::streamsize>(size, sizeof line - 1));
    }
    return 1;
}

} // namespace

int main() {
    DescriptorStreambuf input(std::cin, STDIN_FILENO);
    DescriptorStreambuf output(std::cout, STDOUT_FILENO);
    DescriptorStreambuf errors(std::cerr, STDERR_FILENO);
    // Exhausted memory while reading then surfaces as the bad_alloc itself.
    std::cin.exceptions(std::ios::badbit);

    Word* head = nullptr;
    // Without memory held back, running out of it could not be reported:
    // then no word is read.
    bool outOfMemory = !holdBackMemory();
    // The empty line after a listing goes out with the next prompt, in one
    // write: a call a word fewer took 0.97 of the CPU time (AMD EPYC, family 25, model 17).
    constexpr std::string_view emptyLineAndPrompt = "\nWhat word would you like to insert? ";
    std::string_view prompt = emptyLineAndPrompt.substr(1);
    try {
        printLinkedList(head);
        for (;;) {
            // Flushed and checked before the read, so that a failed prompt
            // ends the run instead of waiting for a word it could not list.
            std::cout << prompt << std::flush;
            std::string str;
            // A word cut short by a failed read is not stored.
            if (!std::cout || outOfMemory || !(std::cin >> str) || input.error() != 0) {
                break;
            }
            insertAtHead(head, std::move(str));
            printLinkedList(head);
            prompt = emptyLineAndPrompt;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // Ends the line of the waiting prompt.
    std::cout << '\n' << std::flush;
    output.close();
    deleteLinkedList(head);

    if (outOfMemory) {
        return fail("out of memory");
    }
    if (input.error() != 0) {
        return fail("read error", input.error());
    }
    if (output.error() != 0) {
        return fail("write error", output.error());
    }
    return 0;
}
