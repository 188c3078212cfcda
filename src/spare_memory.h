#pragma once

// Memory held back from the start, so that running out of memory can still
// be reported: throwing bad_alloc takes memory of its own.

// Holds memory back until an allocation fails, and then gives it up to the
// bad_alloc thrown for it. Returns whether it got the memory: without it,
// running out could not be reported.
bool holdBackMemory();
