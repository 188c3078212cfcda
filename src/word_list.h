#pragma once

// The words read so far, newest first, and their one-line listing.

#include <string>

// One word of the list; the list itself is the chain reached from a head
// pointer, newest word first, and a null head is the empty list.
class Word {
  public:
    explicit Word(std::string _text);

    std::string text;
    Word* next = nullptr;
};

// Puts a new node holding newString in front of the list.
void insertAtHead(Word*& headArg, std::string newString);

// Writes the whole list on one line, each word followed by ", ", and flushes;
// the empty list is written as "(empty)".
void printLinkedList(Word* headArg);

// Releases every node and empties the list; node by node, so that no length
// of list can exhaust the stack.
void deleteLinkedList(Word*& headArg);
