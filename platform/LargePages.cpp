/*
 * Serves small requests from operator new and large ones from an anonymous mapping aligned to 2
 * MiB. Nothing records which way a block was made: release() decides again from the byte count, so
 * it must be given the count that allocate() got. With AddressSanitizer large() is always false.
 */
#include "platform/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace LargePages {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

constexpr std::size_t HugePage = 2 * 1024 * 1024;
constexpr std::size_t Page = 4096;

bool large(std::size_t bytes)
{
    return !Sanitized && bytes >= LargeThreshold;
}

std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

void* allocate(std::size_t bytes)
{
    if (!large(bytes))
        return ::operator new(bytes);
    // A mapping that starts on a 2 MiB boundary: one huge page can then back
    // each 2 MiB of it. Mapped one huge page longer, and trimmed to it.
    const std::size_t size = roundUp(bytes, HugePage);
    void* mapped = ::mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = roundUp(start, HugePage);
    // A mapping at 3 MiB for a size of 2 MiB covers 3 to 7 MiB: aligned is 4 MiB, the head of 1
    // MiB goes here, and the tail is 3 + 2 - 4 = 1 MiB, cut off from 6 MiB on.
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + HugePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void release(void* memory, std::size_t bytes) noexcept
{
    if (!memory)
        return;
    if (!large(bytes)) {
        ::operator delete(memory);
        return;
    }
    ::munmap(memory, roundUp(bytes, HugePage));
}

void populateForWriting(void* memory, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    // Rounded inwards, since madvise() needs a page-aligned start and only whole pages are wanted;
    // a range without a whole page leaves end no higher than first.
    const std::uintptr_t first = roundUp(start, Page);
    const std::uintptr_t end = (start + bytes) / Page * Page;
    if (!Sanitized && end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)bytes;
#endif
}

} // namespace LargePages
