#pragma once

// The nine envelope followers of one sample in one AVX-512 register (steps 3
// and 4 of the per-sample path): shared by the detector's AVX-512 kernel and
// the filter bank's, which runs them for the block's first samples while its
// last steps wait on their chain. Only for files built with the SIMD kernels
// (QUENVALE_SIMD_KERNELS), after <immintrin.h>.

#include "Bands.h"
#include "DetectorKernels.h"
#include "DetectorTuning.h"

namespace quenvale::dsp::avx512
{
#define QUENVALE_FOLLOWERS_AVX512 __attribute__ ((target ("avx512f"), always_inline)) inline

struct Followers
{
    __m512 attack, release, attackComplement, releaseComplement;
};

// The coefficients lane by lane (64-byte aligned), 1 - c worked out here.
QUENVALE_FOLLOWERS_AVX512 Followers loadFollowers (const float* attack, const float* release) noexcept
{
    const __m512 a = _mm512_load_ps (attack), r = _mm512_load_ps (release);
    return { a, r, _mm512_sub_ps (_mm512_set1_ps (1.0f), a), _mm512_sub_ps (_mm512_set1_ps (1.0f), r) };
}

// One sample: its energies lane by lane as the followers want them, then
// every follower moves. The squared bands come from the first source, the
// sibilance energy from lane lowerSibilance of the second; the input lanes
// are filled in from the mono signal. Lanes past the low band read padding.
// Both outcomes first, then the choice: a shorter chain from one sample's
// envelope to the next.
QUENVALE_FOLLOWERS_AVX512 void follow (const Followers& f, __m512& envelope, const float* bands, float monoSample) noexcept
{
    constexpr int sibilance = 16 + lowerSibilance, padding = bandLanes - 1;
    const __m512i energyLanes = _mm512_setr_epi32 (body, sibilance, padding, presence,
                                                   body, sibilance, padding, presence,
                                                   lowBand, padding, padding, padding, padding, padding, padding, padding);
    constexpr auto inputLanes = (__mmask16) ((1u << fastInputLane) | (1u << slowInputLane));

    const __m512 b = _mm512_castps256_ps512 (_mm256_loadu_ps (bands));
    // The upper sibilance band in the lower one's lane.
    const __m512 upper = _mm512_castps128_ps512 (_mm_loadu_ps (bands + 1));
    const __m512 squares = _mm512_mul_ps (b, b);
    const __m512 sibilanceEnergy = _mm512_add_ps (squares, _mm512_mul_ps (_mm512_set1_ps (tuning::upperSibilanceWeight),
                                                                          _mm512_mul_ps (upper, upper)));
    const __m512 mono = _mm512_set1_ps (monoSample);
    const __m512 energy = _mm512_mask_mul_ps (_mm512_permutex2var_ps (squares, energyLanes, sibilanceEnergy), inputLanes, mono, mono);

    const __mmask16 rising = _mm512_cmp_ps_mask (energy, envelope, _CMP_GT_OQ);
    const __m512 released = _mm512_add_ps (_mm512_mul_ps (f.releaseComplement, energy), _mm512_mul_ps (f.release, envelope));
    const __m512 attacked = _mm512_add_ps (_mm512_mul_ps (f.attackComplement, energy), _mm512_mul_ps (f.attack, envelope));
    envelope = _mm512_mask_blend_ps (rising, released, attacked);
}

#undef QUENVALE_FOLLOWERS_AVX512
} // namespace quenvale::dsp::avx512
