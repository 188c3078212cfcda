#pragma once

// Cases laid out around the end of a listing's first block.

#include "word_list.h"

#include <cstddef>

namespace testing_words {

// The size of a filler that, listed first, puts the end of the next word,
// of `size` bytes, with its separator, `past` bytes after the block less 3:
// from 3 bytes before the block's end (past 0) to 3 bytes past it (past 6).
// The listing starts with the filler and its ", ", then the word and its
// ", ": the word's separator ends filler + 2 + size + 2 bytes in.
constexpr std::size_t fillerSize(std::size_t size, std::size_t past) {
    const std::size_t wordEnd = listingBlock - 3 + past;
    return wordEnd - 2 - size - 2;
}

} // namespace testing_words
