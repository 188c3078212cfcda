#pragma once

// Cases laid out around the end of a listing's first block.

#include "word_list.h"

#include <cstddef>

namespace testing_words {

// The size of a filler that, listed first, ends the next word's separator
// `past` - 3 bytes past the first block's end: from 3 bytes before it (past
// 0) to 3 bytes after it (past 6). The word has `size` bytes. The listing
// starts with the filler, ", ", the word and ", ", so that separator ends
// filler + 2 + size + 2 bytes in.
constexpr std::size_t fillerSize(std::size_t size, std::size_t past) {
    const std::size_t wordEnd = listingBlock - 3 + past;
    return wordEnd - 2 - size - 2;
}

} // namespace testing_words
