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

// Words are copied in fixed pieces of 16 bytes, which the compiler copies
// inline. A copy of each word's exact length would call the library.
constexpr std::size_t piece = 16;

// Writes bytes of the listing. It runs far less often than the loop passes a
// word, so it is marked cold, and the compilers move its calls off the loop's
// fast path. clang does that only for a noexcept function. It cannot throw, as
// printLinkedList's callers keep std::cout's exceptions off.
[[gnu::cold, gnu::noinline]] void writeBytes(const char* bytes, std::size_t size) noexcept {
    std::cout.write(bytes, static_cast<std::streamsize>(size));
}

// Writes the block, which the word `text` did not fit in. Then, if the word is
// too large for any block, writes the word too, and its separator starts the
// block. Returns how many bytes the block then holds.
[[gnu::cold, gnu::noinline]] std::size_t
writeBlockAndWordIfLarge(char* block, std::size_t used, const std::string& text) noexcept {
    writeBytes(block, used);
    if (text.size() + 2 <= listingBlock) {
        return 0;
    }
    writeBytes(text.data(), text.size());
    std::memcpy(block, ", ", 2); // NOLINT(bugprone-not-null-terminated-result)
    return 2;
}

// Whether an empty string's storage, capacity() + 1 bytes, holds a piece. No
// string has less storage than an empty one, so then every string's storage
// holds a piece.
bool emptyStringHoldsAPiece() {
    return std::string().capacity() + 1 >= piece;
}

// Copies a short word by its length. Only a string whose storage is smaller
// than a piece needs it. Of the libraries CI builds with, only libstdc++'s old
// ABI makes such strings.
[[gnu::cold, gnu::noinline]] void copyExactly(char* to, const char* from, std::size_t size) {
    std::memcpy(to, from, size);
}

// Copies a word of `size` bytes to `to`, in whole pieces. For a word of a
// piece or more, the last piece ends where the word ends, and may overlap the
// one before, so no piece is cut short. `holdsAPiece` says that the word's
// storage holds a whole piece.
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
        // Longer words go in double pieces. The last double piece goes as two single
        // pieces: copied as one, clang stores its upper half first, which is slower.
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

// Aligned to 64 bytes, so that unrelated code that moves the function does not
// move where it starts within a cache line. bench/placement measures how much
// that offset matters.
[[gnu::aligned(64)]] void printLinkedList(Word* headArg) {
    if (headArg == nullptr) {
        std::cout << "(empty)\n" << std::flush;
        return;
    }
    const bool allHoldAPiece = emptyStringHoldsAPiece();
    // Calls to the stream cost far more than bytes, and most words are short.
    // So the listing gathers whole words into a block, and writes the block
    // when the next word and its separator would not fit.
    //
    // The block is on the heap: on the stack, it would crash the program under
    // stack limits that cat runs under. A short word's piece may reach past the
    // block's end by less than a piece, hence the slack.
    const std::unique_ptr<char[]> owned(new char[listingBlock + piece]);
    char* const block = owned.get();
    // Where the next word goes.
    char* to = block;
    char* const end = block + listingBlock;
    for (Word* temp = headArg; temp != nullptr;) {
        // Reads next, the size, then the data pointer where it is used, as chosen in 9c7ce5a.
        // The fence emits no code; without it, clang on libstdc++ reads the size first.
        Word* const next = temp->next;
        const std::string& text = temp->text;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const std::size_t size = text.size();
        const bool holdsAPiece = allHoldAPiece || text.capacity() + 1 >= piece;
        if (size + 2 > static_cast<std::size_t>(end - to)) {
            to =
                block + writeBlockAndWordIfLarge(block, static_cast<std::size_t>(to - block), text);
            if (to != block) { // the word is written, and its separator in the block
                temp = next;
                continue;
            }
        }
        copyWord(to, text.data(), size, holdsAPiece);
        to += size;
        // One two-byte copy: as two single bytes, it is two stores in clang, which is slower.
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
