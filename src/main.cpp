#include "word_list.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <utility>

int main() {
    // Only the C++ streams are used, so they need not keep in step with C's
    // stdio; unsynchronised, they read and write in blocks.
    std::ios::sync_with_stdio(false);
    // A failed read, and exhausted memory while reading, then surface as
    // exceptions of their own; the end of input only sets failbit.
    std::cin.exceptions(std::ios::badbit);

    Word* head = nullptr;
    std::string failure;
    try {
        printLinkedList(head);
        // Once a write has failed nobody sees the rest, so stop there.
        while (std::cout) {
            std::cout << "What word would you like to insert? ";
            std::string str;
            if (!(std::cin >> str)) {
                break;
            }
            insertAtHead(head, std::move(str));
            printLinkedList(head);
            std::cout << '\n' << std::flush;
        }
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::ios_base::failure& e) {
        failure = "read error: " + e.code().message();
    }
    // Ends the line of the waiting prompt, or of a listing cut short.
    std::cout << '\n' << std::flush;
    if (failure.empty() && !std::cout) {
        const char* reason = std::strerror(errno); // still the failed write's
        failure = std::string("write error: ") + reason;
    }
    deleteLinkedList(head);

    if (failure.empty()) {
        return 0;
    }
    std::cerr << "words: " << failure << '\n';
    return 1;
}
