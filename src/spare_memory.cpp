// The memory held back at start-up, and how it is freed when memory runs out.

#include "spare_memory.h"

#include <cstdlib>
#include <iterator>
#include <new>

namespace {

// Throwing bad_alloc needs memory. On libstdc++ it comes from malloc, or else
// from an emergency pool that libstdc++ tries to get at start-up, which a
// tight limit may have refused. If the pool was refused and malloc fails, the
// throw aborts the program. So memory is held back, and freed just before the
// throw. It comes from malloc, not from nothrow new: libstdc++'s nothrow new
// throws and catches bad_alloc inside, which is what must not happen here.
//
// glibc keeps small and large blocks apart, so two blocks are held back.
// Without one or the other, a case of the tests' limit sweep fails
// (ExhaustedMemory.EveryLimitGivesANormalRunOrReportsIt):
// - The small one comes from the heap. Where libstdc++'s pool was refused,
//   this block is what first grows the heap. glibc grows it by more than the
//   block, and the throw can use what is left. Without this block, the case
//   "heap grown by 1 MiB" fails.
//   Its size is a margin: the tests pass with 16 bytes. It is above the 1032
//   bytes that glibc's per-size caches keep, so once freed it can serve a
//   request of any smaller size, not only one of its own size.
// - The large one is above the 128 KiB from which glibc maps a block from
//   the system by default, so freeing it gives its pages back. The case
//   "blocks from 2064 bytes mapped" needs it: without it, the start-up
//   throw aborts under some limits on address space.
constexpr std::size_t heldBackSizes[] = {heldBackSmall, heldBackLarge};
// The new handler takes no arguments, so it finds the blocks here.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
void* heldBack[std::size(heldBackSizes)] = {};

// The new handler: new calls it when it cannot get memory. It frees the
// held-back memory and throws, instead of letting new try again: that might
// then succeed, and the run would go on with no memory held back.
[[noreturn]] void outOfMemoryHandler() {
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
    // The first throw in a process has the unwinder find its tables, which
    // takes kilobytes of stack. So the program throws once here, where the
    // stack is shallow, and a later throw deep in a call needs less.
    // This throw needs memory too, and the small block may be the only memory
    // it can get, as when libstdc++'s pool was refused and glibc maps every
    // block from the system. So the block is freed for it, then got again.
    std::free(heldBack[0]);
    try {
        throw 0;
    } catch (int) {
    }
    heldBack[0] = std::malloc(heldBackSizes[0]);
    if (heldBack[0] == nullptr) {
        return false;
    }
    std::set_new_handler(outOfMemoryHandler);
    return true;
}
