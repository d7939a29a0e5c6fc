/*
 * Converts float samples to 32-bit integers with the clipping and rounding of the framework's
 * float write path. It takes four samples at a time through SSE2 where the target has it, and one
 * at a time for any samples left over. The vector path widens each pair of floats to double and
 * does the same multiply and rounding as floatToInt, so both paths give the same integers.
 */
#include "audio/SampleConversion.h"

#include <juce_core/juce_core.h>

#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// MSVC does not define __SSE2__, but every x64 target has SSE2, so _M_X64 is enough there.
#define QUENVALE_SSE2_CONVERSION 1
#else
#define QUENVALE_SSE2_CONVERSION 0
#endif

namespace quenvale
{
namespace
{
// 2147483647 as a double, which is exact; a sample of 0.5 becomes roundToInt (1073741823.5).
constexpr double fullScale = (double) std::numeric_limits<int>::max();

inline int floatToInt (float sample) noexcept
{
    const double x = sample;
    // Both comparisons are false for NaN, so NaN falls through to roundToInt, as it does on the
    // framework's path.
    if (x <= -1.0)
        return std::numeric_limits<int>::min();
    if (x >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt (fullScale * x);
}

#if QUENVALE_SSE2_CONVERSION
// Two samples in double precision: the same products and the same sum with
// roundToInt's 1.5 * 2^52, whose low 32 bits are the rounded integer, then
// the clipped ends; lanes 0 and 1 of the result hold them.
inline __m128i twoToInts (__m128d x) noexcept
{
    const __m128d rounded = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (fullScale), x), _mm_set1_pd (6755399441055744.0));
    // Each double lane holds its integer in its low 32 bits; the shuffle moves dwords 0 and 2 into
    // lanes 0 and 1.
    const __m128i low = _mm_shuffle_epi32 (_mm_castpd_si128 (rounded), _MM_SHUFFLE (3, 1, 2, 0));
    const __m128i atMost = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmple_pd (x, _mm_set1_pd (-1.0))), _MM_SHUFFLE (3, 1, 2, 0));
    const __m128i atLeast = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmpge_pd (x, _mm_set1_pd (1.0))), _MM_SHUFFLE (3, 1, 2, 0));
    const __m128i clipped = _mm_or_si128 (_mm_and_si128 (atMost, _mm_set1_epi32 (std::numeric_limits<int>::min())),
                                          _mm_and_si128 (atLeast, _mm_set1_epi32 (std::numeric_limits<int>::max())));
    return _mm_or_si128 (_mm_andnot_si128 (_mm_or_si128 (atMost, atLeast), low), clipped);
}
#endif
} // namespace

void floatsToInts (const float* source, int* destination, int numSamples) noexcept
{
    int i = 0;
#if QUENVALE_SSE2_CONVERSION
    // Only whole groups of four go through here: 10 samples give two groups, then two samples for
    // the loop below.
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 four = _mm_loadu_ps (source + i);
        const __m128i first = twoToInts (_mm_cvtps_pd (four));
        const __m128i second = twoToInts (_mm_cvtps_pd (_mm_movehl_ps (four, four)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), _mm_unpacklo_epi64 (first, second));
    }
#endif
    for (; i < numSamples; ++i)
        destination[i] = floatToInt (source[i]);
}
} // namespace quenvale
