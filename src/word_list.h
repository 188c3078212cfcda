#pragma once

// The words read so far, newest first, and their one-line listing.

#include <cstddef>
#include <string>

// One word of the list. The list itself is the chain reached from a head
// pointer, newest word first; a null head is the empty list.
class Word {
  public:
    explicit Word(std::string _text);

    std::string text;
    Word* next = nullptr;
};

// Puts a new node holding newString in front of the list.
void insertAtHead(Word*& headArg, std::string newString);

// Writes the whole list on one line, each word followed by ", ", and flushes.
// The empty list is written as "(empty)".
void printLinkedList(Word* headArg);

// Frees every node and empties the list. It goes node by node, so that no
// length of list can exhaust the stack.
void deleteLinkedList(Word*& headArg);

// The most bytes a listing writes in one call. A larger block saves calls but
// keeps a pipe's reader waiting longer; bench/compare measures both sides.
constexpr std::size_t listingBlock = 20 << 10;
