#pragma once

// The nine envelope followers of one sample in one AVX-512 register, and the
// tests on sixteen samples' envelopes (steps 3 to 5 of the per-sample path):
// shared by the detector's AVX-512 kernel and the filter bank's, which runs
// them for the block's first samples while its last steps wait on their
// chain. Only for files built with the SIMD kernels (QUENVALE_SIMD_KERNELS),
// after <immintrin.h>.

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

QUENVALE_FOLLOWERS_AVX512 __m512 mul16 (float k, __m512 x) noexcept
{
    return _mm512_mul_ps (_mm512_set1_ps (k), x);
}

// std::max (k * x, floor), as the scalar tests work it out.
QUENVALE_FOLLOWERS_AVX512 __m512 atLeast16 (float floor, float k, __m512 x) noexcept { return _mm512_max_ps (_mm512_set1_ps (floor), mul16 (k, x)); }

#define QUENVALE_COMPARE(name, predicate) \
    QUENVALE_FOLLOWERS_AVX512 __mmask16 name (__m512 a, __m512 b) noexcept { return _mm512_cmp_ps_mask (a, b, predicate); }
QUENVALE_COMPARE (isGreaterOrEqual, _CMP_GE_OQ)
QUENVALE_COMPARE (isLessOrEqual, _CMP_LE_OQ)
QUENVALE_COMPARE (isLess, _CMP_LT_OQ)
QUENVALE_COMPARE (isNotGreater, _CMP_NGT_UQ)
#undef QUENVALE_COMPARE

// Rows r[0..15] (one envelope set per sample) to columns c[0..8] (one
// follower over sixteen samples).
QUENVALE_FOLLOWERS_AVX512 void transposeEnvelopes (const __m512 (&r)[16], __m512 (&c)[fastLowBandLane + 1]) noexcept
{
    // Within each 128-bit block: 4 x 4 transposes of rows 4g..4g+3.
    __m512 s[16];
    for (int g = 0; g < 16; g += 4)
    {
        const __m512 t0 = _mm512_unpacklo_ps (r[g], r[g + 1]), t1 = _mm512_unpackhi_ps (r[g], r[g + 1]);
        const __m512 t2 = _mm512_unpacklo_ps (r[g + 2], r[g + 3]), t3 = _mm512_unpackhi_ps (r[g + 2], r[g + 3]);
        s[g] = _mm512_castpd_ps (_mm512_unpacklo_pd (_mm512_castps_pd (t0), _mm512_castps_pd (t2)));
        s[g + 1] = _mm512_castpd_ps (_mm512_unpackhi_pd (_mm512_castps_pd (t0), _mm512_castps_pd (t2)));
        s[g + 2] = _mm512_castpd_ps (_mm512_unpacklo_pd (_mm512_castps_pd (t1), _mm512_castps_pd (t3)));
        s[g + 3] = _mm512_castpd_ps (_mm512_unpackhi_pd (_mm512_castps_pd (t1), _mm512_castps_pd (t3)));
    }
    // s[4g + m], block b, holds lane 4b + m of rows 4g..4g+3: gather the
    // blocks. Lanes 0-7 are in blocks 0 and 1, lane 8 in block 2.
    for (int m = 0; m < 4; ++m)
    {
        const __m512 rows0to7 = _mm512_shuffle_f32x4 (s[m], s[4 + m], _MM_SHUFFLE (1, 0, 1, 0));
        const __m512 rows8to15 = _mm512_shuffle_f32x4 (s[8 + m], s[12 + m], _MM_SHUFFLE (1, 0, 1, 0));
        c[m] = _mm512_shuffle_f32x4 (rows0to7, rows8to15, _MM_SHUFFLE (2, 0, 2, 0));
        c[4 + m] = _mm512_shuffle_f32x4 (rows0to7, rows8to15, _MM_SHUFFLE (3, 1, 3, 1));
    }
    const __m512 low0to7 = _mm512_shuffle_f32x4 (s[0], s[4], _MM_SHUFFLE (2, 2, 2, 2));
    const __m512 low8to15 = _mm512_shuffle_f32x4 (s[8], s[12], _MM_SHUFFLE (2, 2, 2, 2));
    c[fastLowBandLane] = _mm512_shuffle_f32x4 (low0to7, low8to15, _MM_SHUFFLE (2, 0, 2, 0));
}

QUENVALE_FOLLOWERS_AVX512 __m512i withFlag (__m512i flags, __mmask16 condition, unsigned bit) noexcept
{
    return _mm512_mask_or_epi32 (flags, condition, flags, _mm512_set1_epi32 ((int) bit));
}

// Step 5 for sixteen samples: rows[i] holds sample i's envelope set; the
// result holds its test flags (TestFlag bits) in lane i. Ratios compare
// energies offset by 1e-9 on both sides, as evaluateTests does.
QUENVALE_FOLLOWERS_AVX512 __m512i testsOf (const __m512 (&rows)[16]) noexcept
{
    using namespace tuning;
    __m512 c[fastLowBandLane + 1];
    transposeEnvelopes (rows, c);
    const __m512 eps = _mm512_set1_ps (ratioOffset);
    const __m512 fastBody = c[fastBodyLane], fastSibilance = c[fastSibilanceLane], fastInput = c[fastInputLane];
    const __m512 fastPresence = c[fastPresenceLane], slowBody = c[slowBodyLane], slowSibilance = c[slowSibilanceLane];
    const __m512 slowInput = c[slowInputLane], presenceHold = c[presenceHoldLane], fastLowBand = c[fastLowBandLane];

    const __m512 slowBodyE = _mm512_add_ps (slowBody, eps), slowSibilanceE = _mm512_add_ps (slowSibilance, eps);
    const __m512 slowInputE = _mm512_add_ps (slowInput, eps), fastBodyE = _mm512_add_ps (fastBody, eps);
    const __m512 fastSibilanceE = _mm512_add_ps (fastSibilance, eps), fastInputE = _mm512_add_ps (fastInput, eps);
    const __m512 fastPresenceE = _mm512_add_ps (fastPresence, eps), fastLowBandE = _mm512_add_ps (fastLowBand, eps);
    const __m512 presenceHoldE = _mm512_add_ps (presenceHold, eps);

    const __mmask16 aboveFloor = isGreaterOrEqual (slowSibilance, atLeast16 (sibilanceFloor, sibilanceFloorOfInput, slowInput));
    const __mmask16 strong = aboveFloor & isLessOrEqual (slowBodyE, slowSibilanceE)
                             & isLessOrEqual (mul16 (strongSibilanceOfInput, slowInputE), slowSibilanceE);
    const __mmask16 weak = aboveFloor & isLess (mul16 (weakSibilanceOfBody, slowBodyE), slowSibilanceE)
                           & isLess (mul16 (weakSibilanceOfInput, slowInputE), slowSibilanceE);
    const __mmask16 trigger = isGreaterOrEqual (fastSibilance, atLeast16 (triggerFloor, triggerFloorOfInput, fastInput))
                              & isGreaterOrEqual (fastSibilanceE, mul16 (triggerOfBody, fastBodyE))
                              & isGreaterOrEqual (fastSibilanceE, mul16 (triggerOfInput, fastInputE));
    const __mmask16 presenceHeld = isGreaterOrEqual (presenceHold, atLeast16 (presenceFloor, presenceFloorOfInput, slowInput))
                                   & isGreaterOrEqual (presenceHoldE, mul16 (heldPresenceOfInput, slowInputE))
                                   & isGreaterOrEqual (presenceHoldE, mul16 (heldPresenceOfBody, slowBodyE));
    const __mmask16 quietHiss = isGreaterOrEqual (fastPresence, atLeast16 (presenceFloor, presenceFloorOfInput, fastInput))
                                & isNotGreater (fastInput, _mm512_set1_ps (quietInputCeiling))
                                & isNotGreater (slowInput, _mm512_set1_ps (quietInputCeiling))
                                & isGreaterOrEqual (fastPresenceE, mul16 (quietHissOfInput, fastInputE))
                                & isGreaterOrEqual (fastPresenceE, mul16 (quietHissOfBody, fastBodyE))
                                & isGreaterOrEqual (fastLowBandE, mul16 (quietLowBandOfInput, fastInputE));
    const __mmask16 bodyDominates = isGreaterOrEqual (mul16 (bodyDominanceOfPresence, slowBodyE), presenceHoldE);
    const __mmask16 audible = isGreaterOrEqual (slowInput, _mm512_set1_ps (audibleInput));

    __m512i flags = _mm512_maskz_mov_epi32 (aboveFloor, _mm512_set1_epi32 ((int) testAboveFloor));
    flags = withFlag (flags, strong, testStrong);
    flags = withFlag (flags, weak, testWeak);
    flags = withFlag (flags, trigger, testTrigger);
    flags = withFlag (flags, presenceHeld, testPresenceHeld);
    flags = withFlag (flags, quietHiss, testQuietHiss);
    flags = withFlag (flags, bodyDominates, testBodyDominates);
    flags = withFlag (flags, audible, testAudible);
    return flags;
}

#undef QUENVALE_FOLLOWERS_AVX512
} // namespace quenvale::dsp::avx512
