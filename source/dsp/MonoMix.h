#pragma once

#include "Simd.h"

#include <cmath>

#if QUENVALE_SIMD_KERNELS
#include <emmintrin.h>
#include <limits>
#endif

namespace quenvale::dsp
{
// The analysis signal of one sample: the mean of the channels. A non-finite
// sample would poison every follower for good, so the analysis sees silence
// instead.
QUENVALE_ALWAYS_INLINE float monoSample (const float* const* channels, int numChannels, int i) noexcept
{
    float sum = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        sum += channels[ch][i];
    const float mono = sum / (float) numChannels;
    return std::isfinite (mono) ? mono : 0.0f;
}

// monoSample for samples start .. start + n - 1 into mono[0 .. n - 1]. Mono
// and stereo, the usual cases, go four samples at a time: the sum starts
// from 0 as in monoSample, and halving is exactly dividing by two.
inline void mixToMono (const float* const* channels, int numChannels, int start, int n, float* mono) noexcept
{
    int done = 0;
#if QUENVALE_SIMD_KERNELS
    if (numChannels <= 2)
    {
        const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps (0.5f);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
        const float* left = channels[0] + start;
        const float* right = numChannels == 2 ? channels[1] + start : nullptr;
        for (; done + 4 <= n; done += 4)
        {
            __m128 sum = _mm_add_ps (zero, _mm_loadu_ps (left + done));
            if (right != nullptr)
                sum = _mm_mul_ps (_mm_add_ps (sum, _mm_loadu_ps (right + done)), half);
            const __m128 finite = _mm_cmplt_ps (_mm_and_ps (sum, magnitude), infinity);
            _mm_storeu_ps (mono + done, _mm_and_ps (sum, finite));
        }
    }
#endif
    for (; done < n; ++done)
        mono[done] = monoSample (channels, numChannels, start + done);
}
} // namespace quenvale::dsp
