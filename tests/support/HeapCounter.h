#pragma once

// Counts the heap allocations made on the calling thread while a HeapCounter
// lives. Include this in exactly one source file of a test binary: it
// replaces the global operator new and delete for that binary (and, since
// the binary exports them, for plug-ins it loads).

#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace quenvale::test
{
inline thread_local bool heapCounting = false;
inline thread_local long heapAllocations = 0;

struct HeapCounter
{
    HeapCounter()
    {
        heapAllocations = 0;
        heapCounting = true;
    }
    ~HeapCounter() { heapCounting = false; }
    HeapCounter (const HeapCounter&) = delete;
    HeapCounter& operator= (const HeapCounter&) = delete;
};

inline void* countedAllocOrNull (std::size_t size) noexcept
{
    if (heapCounting)
        ++heapAllocations;
    return std::malloc (size == 0 ? 1 : size);
}

inline void* countedAlloc (std::size_t size)
{
    if (void* p = countedAllocOrNull (size))
        return p;
    throw std::bad_alloc();
}

// Over-aligned types (the processor holds 64-byte aligned SIMD rows) take
// the aligned forms.
inline void* countedAlignedAllocOrNull (std::size_t size, std::align_val_t alignment) noexcept
{
    if (heapCounting)
        ++heapAllocations;
    const auto align = (std::size_t) alignment;
#ifdef _WIN32
    // The Windows C runtime has no aligned_alloc; its own pair frees with _aligned_free.
    return ::_aligned_malloc (size == 0 ? 1 : size, align);
#else
    return std::aligned_alloc (align, (size + align - 1) / align * align);
#endif
}

inline void* countedAlignedAlloc (std::size_t size, std::align_val_t alignment)
{
    if (void* p = countedAlignedAllocOrNull (size, alignment))
        return p;
    throw std::bad_alloc();
}

inline void countedAlignedFree (void* p) noexcept
{
#ifdef _WIN32
    ::_aligned_free (p);
#else
    std::free (p);
#endif
}
} // namespace quenvale::test

void* operator new (std::size_t size) { return quenvale::test::countedAlloc (size); }
void* operator new[] (std::size_t size) { return quenvale::test::countedAlloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void* operator new (std::size_t size, std::align_val_t a) { return quenvale::test::countedAlignedAlloc (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return quenvale::test::countedAlignedAlloc (size, a); }
void operator delete (void* p, std::align_val_t) noexcept { quenvale::test::countedAlignedFree (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { quenvale::test::countedAlignedFree (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { quenvale::test::countedAlignedFree (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { quenvale::test::countedAlignedFree (p); }
// The non-throwing forms too: the standard library's temporary buffers use
// them, and a sanitizer's own pairs them with its delete.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return quenvale::test::countedAllocOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return quenvale::test::countedAllocOrNull (size); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return quenvale::test::countedAlignedAllocOrNull (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return quenvale::test::countedAlignedAllocOrNull (size, a); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { quenvale::test::countedAlignedFree (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { quenvale::test::countedAlignedFree (p); }
