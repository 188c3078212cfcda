#pragma once

// Cases laid out around the end of a listing's first block.

#include "word_list.h"

#include <cstddef>

namespace testing_words {

// A word's size in bytes.
struct WordSize {
    std::size_t bytes;
};

// How many bytes past the end of the listing's first block a separator ends.
// At 0, the separator's last byte is the block's last byte. At -3, three
// bytes of the block come after it. At 3, its last byte is the third byte of
// the next block.
struct PastBlockEnd {
    long bytes;
};

// The listing begins: a filler word, ", ", the word, ", ". Returns the
// filler's size that puts the second ", " where `past` says. The
// two arguments have types of their own, so that swapped arguments do not
// compile. The BlockEnd test checks the sizes this returns.
constexpr std::size_t fillerSize(WordSize word, PastBlockEnd past) {
    const auto listed = static_cast<std::size_t>(static_cast<long>(listingBlock) + past.bytes);
    return listed - 2 - word.bytes - 2;
}

} // namespace testing_words
