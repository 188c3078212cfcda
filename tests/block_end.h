#pragma once

// Cases laid out around the end of a listing's first block.

#include "word_list.h"

#include <cstddef>

namespace testing_words {

// The listing starts with a filler, ", ", a word of `size` bytes and ", ".
// Returns the filler's size that makes that second separator end at byte
// listingBlock - 3 + past. So past 0 ends it 3 bytes before the first
// block's end, past 3 at that end, and past 6 3 bytes after it.
constexpr std::size_t fillerSize(std::size_t size, std::size_t past) {
    const std::size_t separatorEnd = listingBlock - 3 + past;
    return separatorEnd - 2 - size - 2;
}

} // namespace testing_words
