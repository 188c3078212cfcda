// The memory held back for reporting that memory ran out, and how it is given
// up when it does.

#include "spare_memory.h"

#include <cstdlib>
#include <iterator>
#include <new>

namespace {

// Throwing bad_alloc takes memory: malloc's, or what libstdc++ set aside at
// start-up, which a tight limit or a failed allocation may have refused. So
// memory is held back and given up to the throw; without it, no word is read.
// Taken with malloc: libstdc++'s nothrow new throws and catches inside.
//
// The small block, larger than malloc's per-size caches, comes from the heap:
// getting it shows the heap can grow, and freed, it serves the throw. The
// large one, larger than what libstdc++ set aside before it, shows that was
// got too; where it is mapped from the system, giving it back lets the heap
// grow.
constexpr std::size_t heldBackSizes[] = {std::size_t{1} << 11, std::size_t{136} << 10};
void* heldBack[std::size(heldBackSizes)] = {};

[[noreturn]] void giveUpHeldBackMemory() {
    for (void*& block : heldBack) {
        std::free(block);
        block = nullptr;
    }
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

} // namespace

bool holdBackMemory() {
    for (std::size_t i = 0; i < std::size(heldBack); ++i) {
        heldBack[i] = std::malloc(heldBackSizes[i]);
        if (heldBack[i] == nullptr) {
            return false;
        }
    }
    // A first throw has the unwinder look up symbols, on kilobytes of stack:
    // under a small stack limit, do that here, not deep where memory runs out.
    // The small block is given up to it and taken again: the throw may find
    // no other memory, as when libstdc++'s was refused and every block is
    // mapped from the system.
    std::free(heldBack[0]);
    try {
        throw 0;
    } catch (int) {
    }
    heldBack[0] = std::malloc(heldBackSizes[0]);
    if (heldBack[0] == nullptr) {
        return false;
    }
    std::set_new_handler(giveUpHeldBackMemory);
    return true;
}
