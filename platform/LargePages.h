#pragma once
// Memory for the large buffers of a big firmware file (its bytes as read, its
// table of lines, its image), mapped by the kernel in few page faults.
//
// Every first touch of a 4 KiB page is a page fault, and on a virtual machine
// each one costs tens of microseconds: reading a 3 MB HEX file into ordinary
// memory spent more time in faults than in reading and converting it. Buffers
// of LargeThreshold bytes or more are therefore placed in 2 MiB pages where
// the kernel allows it (transparent huge pages, "always" or "madvise"), and
// otherwise are still ordinary memory. Builds with AddressSanitizer keep
// ordinary allocations, which it watches.

#include <cstddef>
#include <new>
#include <utility>

namespace LargePages {

inline constexpr std::size_t LargeThreshold = 256 * 1024;

// `bytes` of uninitialised memory; throws std::bad_alloc.
void* allocate(std::size_t bytes);
void release(void* memory, std::size_t bytes) noexcept;

// Asks the kernel to map, in one call, the whole pages of memory that is about
// to be written, instead of one fault per page at the first write. A hint:
// nothing happens where the kernel cannot do it.
void populateForWriting(void* memory, std::size_t bytes) noexcept;

} // namespace LargePages

// An allocator for standard containers of plain values. Elements added
// without a value are left uninitialised (a buffer about to be read into
// costs no filling).
template <class T>
struct LargePageAllocator {
    using value_type = T;

    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(LargePages::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { LargePages::release(p, n * sizeof(T)); }

    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};
