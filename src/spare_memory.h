#pragma once

// Memory held back at start-up, so that running out of memory can still be
// reported: throwing bad_alloc needs memory of its own.

#include <cstddef>

// The size of the small held-back block; spare_memory.cpp says why. Public,
// because a test makes getting it fail.
constexpr std::size_t heldBackSmall = std::size_t{1} << 11;
// The size of the large held-back block, public for the same reason.
constexpr std::size_t heldBackLarge = std::size_t{136} << 10;

// Gets the held-back memory. When an allocation fails later, the memory is
// freed and bad_alloc is thrown, and the throw gets its memory from what was
// freed. Returns false if the memory could not be got. Then the program must
// read no input: it could not report running out of memory later.
bool holdBackMemory();
