#include "word_list.h"

#include <iostream>
#include <utility>

Word::Word(std::string _text) : text(std::move(_text)) {}

void insertAtHead(Word*& headArg, std::string newString) {
    Word* temp = headArg;
    headArg = new Word(std::move(newString));
    headArg->next = temp;
}

void printLinkedList(Word* headArg) {
    if (headArg == nullptr) {
        std::cout << "(empty)\n" << std::flush;
        return;
    }
    for (Word* temp = headArg; temp != nullptr; temp = temp->next) {
        std::cout.write(temp->text.data(), static_cast<std::streamsize>(temp->text.size()));
        std::cout.write(", ", 2);
    }
    std::cout << '\n' << std::flush;
}

void deleteLinkedList(Word*& headArg) {
    while (headArg != nullptr) {
        Word* temp = headArg;
        headArg = headArg->next;
        delete temp;
    }
}
