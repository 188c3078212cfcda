// The straightforward rendering the benchmark measures against: the same
// program written the obvious way, with one << per word and per separator,
// std::endl at line ends, streams synchronised with C's stdio, and the word
// copied on its way into the list. Not part of the program.

#include <iostream>
#include <string>

namespace {

class Word {
  public:
    explicit Word(std::string _text) : text(_text) {}

    std::string text;
    Word* next = nullptr;
};

void insertAtHead(Word*& headArg, std::string newString) {
    Word* temp = headArg;
    headArg = new Word(newString);
    headArg->next = temp;
}

void printLinkedList(Word* headArg) {
    if (headArg == nullptr) {
        std::cout << "(empty)" << std::endl;
        return;
    }
    for (Word* temp = headArg; temp != nullptr; temp = temp->next) {
        std::cout << temp->text << ", ";
    }
    std::cout << std::endl;
}

} // namespace

int main() {
    Word* head = nullptr;
    printLinkedList(head);
    for (;;) {
        std::cout << "What word would you like to insert? ";
        std::string str;
        if (!(std::cin >> str)) {
            break;
        }
        insertAtHead(head, str);
        printLinkedList(head);
        std::cout << std::endl;
    }
    std::cout << std::endl;
}
