#include "word_list.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace {

void writeBytes(const char* bytes, std::size_t size) {
    std::cout.write(bytes, static_cast<std::streamsize>(size));
}

} // namespace

Word::Word(std::string _text) : text(std::move(_text)) {}

void insertAtHead(Word*& headArg, std::string newString) {
    Word* temp = headArg;
    headArg = new Word(std::move(newString));
    headArg->next = temp;
}

// Where the walk's loop lands against the processor's 64-byte fetch blocks
// moved its speed by up to a quarter (AMD EPYC) as unrelated code grew: fixed.
[[gnu::aligned(64)]] void printLinkedList(Word* headArg) {
    if (headArg == nullptr) {
        std::cout << "(empty)\n" << std::flush;
        return;
    }
    // A listing is mostly short words, and the stream's cost per call, not per
    // byte, would dominate: gather them into blocks and write a block a call.
    // A quarter of a pipe's usual capacity, a block seldom waits for the
    // reader. A word too large for a block goes out by itself, uncopied.
    constexpr std::size_t blockSize = 1 << 14;
    // Copying a short word's exact length mispredicts on nearly every word;
    // a fixed 16 bytes does not. A string's storage holds capacity() + 1
    // bytes (it grows to capacity() and its terminator without moving), so
    // the copy stays inside it; what it takes past the word is overwritten by
    // the separator and the next word, or never written.
    constexpr std::size_t shortCopy = 16;
    // On the heap: this much stack, with what a call beneath may push on
    // it, crashed the program under a stack limit at which cat runs.
    const std::unique_ptr<char[]> owned(new char[blockSize + shortCopy]);
    char* const block = owned.get();
    std::size_t used = 0;
    for (Word* temp = headArg; temp != nullptr;) {
        // The walk's speed is that of its chain of loads of next: loaded
        // first, it waits for none of this pass's stores into the block.
        Word* const next = temp->next;
        const std::string& text = temp->text;
        const std::size_t size = text.size();
        if (used + size + 2 > blockSize) {
            writeBytes(block, used);
            used = 0;
        }
        if (size < shortCopy && text.capacity() + 1 >= shortCopy) {
            std::memcpy(block + used, text.data(), shortCopy);
            used += size;
        } else if (size + 2 <= blockSize) {
            std::memcpy(block + used, text.data(), size);
            used += size;
        } else {
            writeBytes(text.data(), size);
        }
        block[used++] = ',';
        block[used++] = ' ';
        temp = next;
    }
    block[used++] = '\n';
    writeBytes(block, used);
    std::cout.flush();
}

void deleteLinkedList(Word*& headArg) {
    while (headArg != nullptr) {
        Word* temp = headArg;
        headArg = headArg->next;
        delete temp;
    }
}
