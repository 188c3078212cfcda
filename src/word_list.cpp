// The list's nodes and the listing, the loop that writes nearly every byte
// of the program's output.

#include "word_list.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

namespace {

// Called once a block, not once a word: marked cold, so that the compiler
// keeps it out of the loop and the loop's code short and straight.
[[gnu::cold, gnu::noinline]] void writeBytes(const char* bytes, std::size_t size) {
    std::cout.write(bytes, static_cast<std::streamsize>(size));
}

// For a short word whose storage holds fewer than 16 bytes: libstdc++'s and
// libc++'s strings hold at least 16 and 23, but an old-ABI libstdc++ string
// holds just its capacity.
[[gnu::cold, gnu::noinline]] void copyExactly(char* to, const char* from, std::size_t size) {
    std::memcpy(to, from, size);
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
    // Words are copied in fixed pieces of 16 bytes, the last ending where the
    // word ends, overlapping the one before: a copy of the exact length took a
    // library call and mispredicted on nearly every word; pieces branch only
    // where their number changes. A word shorter than a piece takes a whole
    // one, inside its string's storage of capacity() + 1 bytes where that is
    // at least 16, checked for each string; the bytes taken past the word are
    // overwritten by the separator or never written.
    constexpr std::size_t piece = 16;
    // A listing is mostly short words, and the stream's cost per call, not per
    // byte, would dominate: gather them into blocks and write a block a call.
    // On the heap: this much stack, with what a call beneath may push on
    // it, crashed the program under a stack limit at which cat runs. A short
    // word's piece may reach past the block's end, by less than a piece.
    const std::unique_ptr<char[]> owned(new char[listingBlock + piece]);
    char* const block = owned.get();
    std::size_t used = 0;
    for (Word* temp = headArg; temp != nullptr;) {
        // The walk's speed is that of its chain of loads of next: loaded
        // first, it waits for none of this pass's stores into the block.
        Word* const next = temp->next;
        const std::string& text = temp->text;
        const std::size_t size = text.size();
        const char* const from = text.data();
        if (used + size + 2 > listingBlock) {
            writeBytes(block, used);
            used = 0;
            if (size + 2 > listingBlock) {
                // Too large for a block: it goes out by itself, uncopied.
                writeBytes(from, size);
                block[used++] = ',';
                block[used++] = ' ';
                temp = next;
                continue;
            }
        }
        char* const to = block + used;
        if (size < piece) {
            if (text.capacity() + 1 < piece) {
                copyExactly(to, from, size);
            } else {
                std::memcpy(to, from, piece);
            }
        } else if (size <= 2 * piece) {
            std::memcpy(to, from, piece);
            std::memcpy(to + size - piece, from + size - piece, piece);
        } else {
            // Longer words go in double pieces, halving the loop's passes;
            // from 16 bytes on, every piece lies inside the word itself.
            const std::size_t last = size - 2 * piece;
            for (std::size_t at = 0; at < last; at += 2 * piece) {
                std::memcpy(to + at, from + at, 2 * piece);
            }
            std::memcpy(to + last, from + last, 2 * piece);
        }
        used += size;
        // In one store: clang made two of it, and storing it once took clang's
        // CPU time on short words to 0.88 (AMD EPYC, family 25, model 17).
        std::memcpy(block + used, ", ", 2);
        used += 2;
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
