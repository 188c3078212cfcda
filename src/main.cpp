// The prompt loop reads, stores and lists one word a pass. It is also the one
// place that reports a failure: once, when the run ends.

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

// Reports a failure as one line, "words: what[: reason]", and returns the exit
// status, 1. The line goes out in one write, unless standard error takes only
// part of it. Nothing here gets memory: the failure may be that it ran out.
int reportFailure(const char* what, int error = 0) {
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
    // A bad_alloc while reading a word reaches the catch below; without this,
    // the stream would swallow it and only set badbit.
    std::cin.exceptions(std::ios::badbit);

    Word* head = nullptr;
    // If the memory cannot be held back, running out of memory later could
    // not be reported. Then the program reads no input, and reports running
    // out of memory when the run ends.
    bool outOfMemory = !holdBackMemory();
    // The empty line after a listing goes out with the next prompt, in one
    // write, which saves a write call per word. The first prompt has no empty
    // line before it.
    constexpr std::string_view emptyLineAndPrompt = "\nWhat word would you like to insert? ";
    std::string_view beforeRead = emptyLineAndPrompt.substr(1);
    try {
        printLinkedList(head);
        for (;;) {
            // The prompt is flushed and checked before the read: if it could
            // not be written, the run ends instead of waiting for a word.
            std::cout << beforeRead << std::flush;
            std::string str;
            // >> ends a word at the six white-space bytes of the "C" locale,
            // which the program never changes. A word cut short by a failed
            // read is not stored.
            if (!std::cout || outOfMemory || !(std::cin >> str) || input.error() != 0) {
                break;
            }
            insertAtHead(head, std::move(str));
            printLinkedList(head);
            beforeRead = emptyLineAndPrompt;
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // Ends the line of the last prompt.
    std::cout << '\n' << std::flush;
    output.close();
    deleteLinkedList(head);

    // Only the first failure is reported. The loop ends at it, and after it
    // only the line feed and the close above can fail, both as writes. So a
    // failed write is checked last.
    if (outOfMemory) {
        return reportFailure("out of memory");
    }
    if (input.error() != 0) {
        return reportFailure("read error", input.error());
    }
    if (output.error() != 0) {
        return reportFailure("write error", output.error());
    }
    return 0;
}
