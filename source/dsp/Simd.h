#pragma once

// The one compile-time gate for every SIMD kernel of the analysis: GCC and
// Clang on x86 get the vector kernels (vector extensions, target attributes
// and intrinsics, with the widest one chosen at run time); other compilers
// and processors run the serial schedule, which gives the same results.
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#define QUENVALE_SIMD_KERNELS 1
#else
#define QUENVALE_SIMD_KERNELS 0
#endif

// For the per-sample helpers that the kernels interleave with their own
// work: inlining them is what keeps both chains in flight at once.
#if defined(__GNUC__)
#define QUENVALE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#elif defined(_MSC_VER)
#define QUENVALE_ALWAYS_INLINE __forceinline
#else
#define QUENVALE_ALWAYS_INLINE inline
#endif

namespace quenvale::dsp
{
// SIMD widths of the filter bank's and the detector's kernels, narrowest to
// widest.
enum class Kernel
{
    scalar, // no SIMD: the plain sections one after another, one sample at a time
    sse2,   // four lanes
    avx2,   // eight lanes: the filter bank's AVX2 kernel, the detector's AVX one
    avx512  // sixteen lanes
};

// Whether this processor (and this build) can run the kernel.
bool isSupported (Kernel) noexcept;

// The widest supported kernel at or below the one asked for.
Kernel widestSupportedUpTo (Kernel) noexcept;
} // namespace quenvale::dsp
