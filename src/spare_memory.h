#pragma once

// Memory held back at start-up, so that running out of memory can still be
// reported: throwing bad_alloc needs memory of its own.

// Gets the held-back memory. When an allocation fails later, the memory is
// freed and bad_alloc is thrown, and the throw gets its memory from what was
// freed. Returns false if the memory could not be got. Then the program must
// stop at once: it could not report running out of memory later.
bool holdBackMemory();
