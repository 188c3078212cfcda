// The memory held back at start-up, and how it is freed when memory runs out.

#include "spare_memory.h"

#include <cstdlib>
#include <iterator>
#include <new>

namespace {

// Throwing bad_alloc needs memory. On libstdc++ it comes from malloc, or else
// from an emergency pool that libstdc++ tries to get at start-up, which a
// tight limit may have refused. If malloc fails too, the throw aborts the
// program. So memory is held back, and freed just before the throw. It comes
// from malloc, not from nothrow new: libstdc++'s nothrow new throws and
// catches bad_alloc inside, which is what must not happen here.
//
// glibc serves small and large blocks from different places, so there is one
// block of each kind:
// - The small one is larger than glibc's per-size caches keep. So it comes
//   from the heap, which shows that the heap can grow, and once freed it goes
//   back there, where the throw's malloc finds it.
// - The large one is larger than libstdc++'s pool, so getting it shows that
//   the limit left room for the pool too. Where glibc maps a block this large
//   from the system, freeing it gives the heap room to grow.
constexpr std::size_t heldBackSizes[] = {heldBackSmall, std::size_t{136} << 10};
// The new handler takes no arguments, so it finds the blocks here.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
void* heldBack[std::size(heldBackSizes)] = {};

// The new handler. It frees the held-back memory and throws, instead of
// letting the failed allocation be tried again: that might then succeed, and
// the run would go on with no memory held back for the next failure.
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
    // The first throw in a process has the unwinder find its tables, which
    // takes kilobytes of stack. Done here, at start-up, it cannot crash a throw
    // deep in a call under a small stack limit. The small block is freed for
    // this throw and got again: the throw may find no other memory, as when
    // libstdc++'s pool was refused and glibc maps every block from the system.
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
