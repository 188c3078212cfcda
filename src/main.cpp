#include "word_list.h"

#include <iostream>
#include <string>
#include <utility>

int main() {
    Word* head = nullptr;
    printLinkedList(head);
    for (;;) {
        std::cout << "What word would you like to insert? ";
        std::string str;
        // An ended input ends the prompt's line and the program.
        if (!(std::cin >> str)) {
            break;
        }
        insertAtHead(head, std::move(str));
        printLinkedList(head);
        std::cout << '\n' << std::flush;
    }
    std::cout << '\n' << std::flush;
    return 0;
}
