#pragma once

// Memory held back from the start, so that running out of memory can still
// be told: throwing bad_alloc takes memory of its own.

// Holds memory back until an allocation fails, and then gives it up to the
// bad_alloc thrown for it. Returns whether the memory could be had: without
// it, running out could not be told.
bool holdBackMemory();
