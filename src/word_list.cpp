// The list's nodes, and the listing: the loop that writes nearly every byte
// of the program's output.

#include "word_list.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace {

// Words are copied in fixed pieces of 16 bytes. A copy of the exact length
// would call the library and mispredict a branch on nearly every word.
constexpr std::size_t piece = 16;

// Writes a full block, a word too large for one, or the listing's last block.
// That is rare next to the loop's passes over words, so it is marked cold, and
// the compiler keeps its calls out of the loop. It cannot throw, as
// printLinkedList's callers keep std::cout's exceptions off; noexcept tells
// clang so, and then clang too keeps it out of the loop.
[[gnu::cold, gnu::noinline]] void writeBytes(const char* bytes, std::size_t size) noexcept {
    std::cout.write(bytes, static_cast<std::streamsize>(size));
}

// Writes the block gathered so far, which the next word did not fit in. A
// word too large for any block is then written by itself, and its separator
// starts the block. Returns how many bytes the block then holds.
[[gnu::cold, gnu::noinline]] std::size_t writeBlock(char* block, std::size_t used,
                                                    const std::string& text) noexcept {
    writeBytes(block, used);
    if (text.size() + 2 <= listingBlock) {
        return 0;
    }
    writeBytes(text.data(), text.size());
    std::memcpy(block, ", ", 2); // NOLINT(bugprone-not-null-terminated-result)
    return 2;
}

// A string's storage is capacity() + 1 bytes. On libc++ and on libstdc++'s
// current ABI, an empty string has the smallest storage, and it holds a
// piece. Then every string's does, and none needs a check of its own. The
// sanitizer runs of the tests check this for strings read, copied, shrunk and
// cut short.
bool everyStringHoldsAPiece() {
    return std::string().capacity() + 1 >= piece;
}

// Copies a short word by its length. Only a string whose storage is smaller
// than a piece needs it, and only libstdc++'s old ABI makes such strings.
[[gnu::cold, gnu::noinline]] void copyExactly(char* to, const char* from, std::size_t size) {
    std::memcpy(to, from, size);
}

// Copies a word of `size` bytes to `to`, in pieces. For a word of a piece or
// more, the last piece ends where the word ends, and may overlap the one
// before. So the code branches only where the number of pieces changes.
// `holdsAPiece` says that the word's storage holds a whole piece.
[[gnu::always_inline]] inline void copyWord(char* to, const char* from, std::size_t size,
                                            bool holdsAPiece) {
    if (size < piece) {
        // A word shorter than a piece still takes a whole piece, where its
        // storage holds one. The bytes copied past the word are overwritten by
        // the separator and the next word, or lie past the end of what is
        // written.
        if (holdsAPiece) {
            std::memcpy(to, from, piece);
        } else {
            copyExactly(to, from, size);
        }
    } else if (size <= 2 * piece) {
        // Each piece lies inside the word.
        std::memcpy(to, from, piece);
        std::memcpy(to + size - piece, from + size - piece, piece);
    } else {
        // Longer words are copied in double pieces, which halves the loop's
        // passes. The last one goes as two pieces in turn: as one copy, clang
        // stores its upper half first, which is slower. The others stay
        // whole, which g++ copies faster.
        const std::size_t last = size - (2 * piece);
        for (std::size_t at = 0; at < last; at += 2 * piece) {
            std::memcpy(to + at, from + at, 2 * piece);
        }
        std::memcpy(to + last, from + last, piece);
        std::memcpy(to + last + piece, from + last + piece, piece);
    }
}

} // namespace

Word::Word(std::string _text) : text(std::move(_text)) {}

void insertAtHead(Word*& headArg, std::string newString) {
    Word* temp = headArg;
    headArg = new Word(std::move(newString));
    headArg->next = temp;
}

// Aligned, so that the loop's speed does not change when unrelated code moves
// it. bench/placement measures how much that would matter.
[[gnu::aligned(64)]] void printLinkedList(Word* headArg) {
    if (headArg == nullptr) {
        std::cout << "(empty)\n" << std::flush;
        return;
    }
    const bool allHoldAPiece = everyStringHoldsAPiece();
    // Calls to the stream cost far more than bytes, and most words are short.
    // So the listing gathers whole words into a block, and writes the block
    // when the next word and its separator would not fit.
    //
    // The block is on the heap: on the stack, it crashed the program under a
    // stack limit at which cat still runs. A short word's piece may reach past
    // the block's end by less than a piece, hence the slack.
    const std::unique_ptr<char[]> owned(new char[listingBlock + piece]);
    char* const block = owned.get();
    // Where the next word goes: a pointer here, not a count of the bytes
    // used, made short words faster with both compilers.
    char* to = block;
    char* const end = block + listingBlock;
    for (Word* temp = headArg; temp != nullptr;) {
        // next is read first, then the size, and the data pointer where it
        // is used. The signal fence holds back only the compiler and emits no
        // instruction. Without it, clang on libstdc++ reads the size first,
        // and bench/compare found long words slower with clang and short
        // words slower with g++.
        // Reading the data pointer here too, after the size, made clang's short
        // words faster. But clang keeps that order only across a barrier, and
        // each barrier that kept the gain made libc++'s path-like words far
        // slower at one function placement in four.
        Word* const next = temp->next;
        const std::string& text = temp->text;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const std::size_t size = text.size();
        const bool holdsAPiece = allHoldAPiece || text.capacity() + 1 >= piece;
        if (size + 2 > static_cast<std::size_t>(end - to)) {
            to = block + writeBlock(block, static_cast<std::size_t>(to - block), text);
            if (to != block) { // the word is written, and its separator in the block
                temp = next;
                continue;
            }
        }
        copyWord(to, text.data(), size, holdsAPiece);
        to += size;
        // The separator is one two-byte copy. Written as two single bytes, it
        // becomes two stores in clang, and bench/compare shows that is slower.
        std::memcpy(to, ", ", 2); // NOLINT(bugprone-not-null-terminated-result)
        to += 2;
        temp = next;
    }
    *to++ = '\n';
    const auto used = static_cast<std::size_t>(to - block);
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
