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
// The empty list is written as "(empty)" and a line feed. std::cout must keep its exceptions
// off: a failed write only sets its badbit, which the caller checks.
void printLinkedList(Word* headArg);

// Frees every node and empties the list. It goes node by node, so that no
// length of list can exhaust the stack.
void deleteLinkedList(Word*& headArg);

// The size of the block that a listing gathers its bytes in before it writes
// them. Only the listing's last line feed may go past it, and a word too large
// for a block is written by itself. Public, because the tests and the
// benchmark lay their cases out around it.
constexpr std::size_t listingBlock = 20 << 10;
