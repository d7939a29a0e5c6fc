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

inline void* countedAlloc (std::size_t size)
{
    if (heapCounting)
        ++heapAllocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Over-aligned types (the processor holds 64-byte aligned SIMD rows) take
// the aligned forms.
inline void* countedAlignedAlloc (std::size_t size, std::align_val_t alignment)
{
    if (heapCounting)
        ++heapAllocations;
    const auto align = (std::size_t) alignment;
#ifdef _WIN32
    // The Windows C runtime has no aligned_alloc; its own pair frees with _aligned_free.
    if (void* p = ::_aligned_malloc (size == 0 ? 1 : size, align))
#else
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
#endif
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
