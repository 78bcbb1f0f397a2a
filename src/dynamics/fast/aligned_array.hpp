// Arrays of plain values whose first element starts a page: the per-site
// data and the draw blocks of the fast engine. Where the allocator would
// place them (fresh pages, or a heap left by an earlier engine) then no
// longer moves a step's time.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace pgg::fast {

constexpr std::size_t kArrayAlignment = 4096;

struct AlignedDelete {
    void operator()(void* p) const { ::operator delete[](p, std::align_val_t{kArrayAlignment}); }
};

template <class T>
using AlignedArray = std::unique_ptr<T[], AlignedDelete>;

// Room for n values of T, uninitialised, from a page boundary on.
template <class T>
AlignedArray<T> MakeAlignedArray(std::size_t n) {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    return AlignedArray<T>(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t{kArrayAlignment})));
}

}  // namespace pgg::fast
