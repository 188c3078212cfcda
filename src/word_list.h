#pragma once

// The words read so far, newest first, and their one-line listing.

#include <cstddef>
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
// the empty list is written as "(empty)". The line is gathered and written in
// blocks of listingBlock bytes; a word too large for a block goes by itself.
void printLinkedList(Word* headArg);

// A larger block saves write calls but makes a pipe's reader wait. Against
// 16 KiB, 20 KiB took 0.96 of the CPU time on path-like words at the same pipe
// speed; 24 KiB made a pipe 1.06 times as slow, 64 KiB 1.29. One of 8 KiB made
// the listing alone faster, but its calls cost more than that: 1.09 to 1.25 of
// the CPU time (AMD EPYC, family 25, model 17; bench/README.md).
constexpr std::size_t listingBlock = 20 << 10;

// Releases every node and empties the list; node by node, so that no length
// of list can exhaust the stack.
void deleteLinkedList(Word*& headArg);
