#include "DetectorKernels.h"

#include "Bands.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// Floating-point contraction stays off here as everywhere (-ffp-contract=off):
// every product and sum must round exactly as in the reference.

#if QUENVALE_SIMD_KERNELS
#include <immintrin.h>

#include "FollowersAvx512.h"

// The vector helpers are always inlined and never cross a function-call ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenvale::dsp
{
namespace
{
using namespace tuning;

// Steps 6 to 10 for the previous group of samples, one sample at a time
// between the followers' steps of the current group.
struct LaggingDetector
{
    // Copies, so that the depth stores cannot alias them and they stay in
    // registers.
    DetectorState d;
    const DetectorSettings s;
    float* const __restrict depth;
    unsigned* const testsOut; // optional copy of every sample's flags
    alignas (64) unsigned tests[16] {};
    int count = 0, start = 0;

    QUENVALE_ALWAYS_INLINE void advance (int i) noexcept
    {
        if (i < count)
        {
            advanceDetector<true> (d, tests[i], s);
            depth[start + i] = d.reductionDepth;
        }
    }

    // The group whose tests were just stored becomes the lagging one.
    void takeGroup (int groupStart, int groupCount) noexcept
    {
        start = groupStart;
        count = groupCount;
        if (testsOut != nullptr)
            std::memcpy (testsOut + start, tests, (size_t) count * sizeof (unsigned));
    }

    void finish (DetectorState& out) noexcept
    {
        for (int i = 0; i < count; ++i)
            advance (i);
        out = d;
    }
};

//==============================================================================
// The tests on columns of envelopes (one follower over several samples), in
// GCC vector extensions so that one definition serves SSE2 and AVX: inlined
// into a kernel, it compiles to that kernel's instruction set.
typedef float Vec4 __attribute__ ((vector_size (16)));
typedef int Mask4 __attribute__ ((vector_size (16)));
typedef float Vec8 __attribute__ ((vector_size (32)));
typedef int Mask8 __attribute__ ((vector_size (32)));

template <typename Vec>
__attribute__ ((always_inline)) inline Vec splat (float x) noexcept
{
    Vec v = {};
    for (int i = 0; i < (int) (sizeof (Vec) / sizeof (float)); ++i)
        v[i] = x;
    return v;
}

// std::max (k * x, floor), which is (k * x < floor) ? floor : k * x.
template <typename Vec>
__attribute__ ((always_inline)) inline Vec atLeast (float floor, float k, Vec x) noexcept
{
    const Vec scaled = splat<Vec> (k) * x;
    return scaled < splat<Vec> (floor) ? splat<Vec> (floor) : scaled;
}

// (Vectors go in and out by reference: a wider vector passed by value
// between a kernel and a helper without its target would change the ABI.)
template <typename Vec, typename Mask>
__attribute__ ((always_inline)) inline void columnTests (const Vec (&c)[fastLowBandLane + 1], Mask& flags) noexcept
{
    const Vec fastBody = c[fastBodyLane], fastSibilance = c[fastSibilanceLane], fastInput = c[fastInputLane];
    const Vec fastPresence = c[fastPresenceLane], slowBody = c[slowBodyLane], slowSibilance = c[slowSibilanceLane];
    const Vec slowInput = c[slowInputLane], presenceHold = c[presenceHoldLane], fastLowBand = c[fastLowBandLane];
    const auto k = [](float x) __attribute__ ((always_inline)) { return splat<Vec> (x); };

    const Vec eps = k (ratioOffset);
    const Vec slowBodyE = slowBody + eps, slowSibilanceE = slowSibilance + eps, slowInputE = slowInput + eps;
    const Vec fastBodyE = fastBody + eps, fastSibilanceE = fastSibilance + eps, fastInputE = fastInput + eps;
    const Vec fastPresenceE = fastPresence + eps, fastLowBandE = fastLowBand + eps, presenceHoldE = presenceHold + eps;

    const Mask aboveFloor = slowSibilance >= atLeast (sibilanceFloor, sibilanceFloorOfInput, slowInput);
    const Mask strong = aboveFloor & (slowBodyE <= slowSibilanceE) & (k (strongSibilanceOfInput) * slowInputE <= slowSibilanceE);
    const Mask weak = aboveFloor & (k (weakSibilanceOfBody) * slowBodyE < slowSibilanceE) & (k (weakSibilanceOfInput) * slowInputE < slowSibilanceE);
    const Mask trigger = (fastSibilance >= atLeast (triggerFloor, triggerFloorOfInput, fastInput)) & (fastSibilanceE >= k (triggerOfBody) * fastBodyE)
                         & (fastSibilanceE >= k (triggerOfInput) * fastInputE);
    const Mask presenceHeld = (presenceHold >= atLeast (presenceFloor, presenceFloorOfInput, slowInput)) & (presenceHoldE >= k (heldPresenceOfInput) * slowInputE)
                              & (presenceHoldE >= k (heldPresenceOfBody) * slowBodyE);
    const Mask quietHiss = (fastPresence >= atLeast (presenceFloor, presenceFloorOfInput, fastInput)) & ~(fastInput > k (quietInputCeiling))
                           & ~(slowInput > k (quietInputCeiling)) & (fastPresenceE >= k (quietHissOfInput) * fastInputE)
                           & (fastPresenceE >= k (quietHissOfBody) * fastBodyE) & (fastLowBandE >= k (quietLowBandOfInput) * fastInputE);
    const Mask bodyDominates = k (bodyDominanceOfPresence) * slowBodyE >= presenceHoldE;
    const Mask audible = slowInput >= k (audibleInput);

    flags = (aboveFloor & (int) testAboveFloor) | (strong & (int) testStrong) | (weak & (int) testWeak) | (trigger & (int) testTrigger)
            | (presenceHeld & (int) testPresenceHeld) | (quietHiss & (int) testQuietHiss) | (bodyDominates & (int) testBodyDominates)
            | (audible & (int) testAudible);
}

// One sample's energies, as the reference works them out.
struct Energies
{
    float body, sibilance, input, presence, low;
};

__attribute__ ((always_inline)) inline Energies energiesOf (const float* bands, float mono) noexcept
{
    const float body = bands[Band::body];
    const float lower = bands[Band::lowerSibilance];
    const float upper = bands[Band::upperSibilance];
    const float presence = bands[Band::presence];
    const float low = bands[Band::lowBand];
    return { body * body, lower * lower + upperSibilanceWeight * (upper * upper), mono * mono, presence * presence, low * low };
}

// The scalar follower for the low band, with 1 - c worked out in advance.
struct ScalarFollower
{
    float attack, release, attackComplement, releaseComplement;

    __attribute__ ((always_inline)) float operator() (float y, float e) const noexcept
    {
        const bool rising = e > y;
        return (rising ? attackComplement : releaseComplement) * e + (rising ? attack : release) * y;
    }
};

ScalarFollower lowBandFollower (const DetectorRun& run) noexcept
{
    const float attack = run.attack[fastLowBandLane], release = run.release[fastLowBandLane];
    return { attack, release, 1.0f - attack, 1.0f - release };
}

// y follows e lane by lane: y = (1 - c) * e + c * y with the attack
// coefficient where e rises above y, else release. Both outcomes first, then
// the choice: a shorter chain from one sample's y to the next.
template <typename Vec>
struct LaneFollowers
{
    Vec attack, release, attackComplement, releaseComplement;

    __attribute__ ((always_inline)) void follow (Vec& y, const Vec& e) const noexcept
    {
        y = e > y ? attackComplement * e + attack * y : releaseComplement * e + release * y;
    }
};

// The coefficients of the lanes from `first` on; 1 - c worked out here.
template <typename Vec>
__attribute__ ((always_inline)) inline void loadFollowers (LaneFollowers<Vec>& f, const DetectorRun& run, int first) noexcept
{
    std::memcpy (&f.attack, run.attack + first, sizeof (Vec));
    std::memcpy (&f.release, run.release + first, sizeof (Vec));
    Vec one = {};
    for (int i = 0; i < (int) (sizeof (Vec) / sizeof (float)); ++i)
        one[i] = 1.0f;
    f.attackComplement = one - f.attack;
    f.releaseComplement = one - f.release;
}
} // namespace

//==============================================================================
// SSE2: the fast followers in one register, the slow ones (with the presence
// hold) in another, the low band alone; the tests four samples at a time.
void detectSse2 (const DetectorRun& run) noexcept
{
    LaneFollowers<Vec4> followers[2];
    Vec4 envelope[2];
    for (int r = 0; r < 2; ++r)
    {
        loadFollowers (followers[r], run, 4 * r);
        std::memcpy (&envelope[r], run.envelopes + 4 * r, sizeof (Vec4));
    }
    const auto followLow = lowBandFollower (run);
    float lowEnvelope = run.envelopes[fastLowBandLane];

    LaggingDetector detector { *run.detector, *run.settings, run.depth, run.tests };
    const float* const __restrict monoIn = run.mono;
    const float* const __restrict bandsIn = run.bands;

    for (int group = 0; group < run.n; group += 4)
    {
        // 3. and 4. Energies and envelopes, sample by sample; rows past the
        //    run's end repeat the last envelopes and are never used.
        const int count = std::min (4, run.n - group);
        __m128 fast[4], slow[4];
        alignas (16) float low[4];
        for (int i = 0; i < 4; ++i)
        {
            if (i < count)
            {
                const auto e = energiesOf (bandsIn + (size_t) (group + i) * bandLanes, monoIn[group + i]);
                const Vec4 energy = { e.body, e.sibilance, e.input, e.presence };
                for (int r = 0; r < 2; ++r)
                    followers[r].follow (envelope[r], energy);
                lowEnvelope = followLow (lowEnvelope, e.low);
            }
            fast[i] = (__m128) envelope[0];
            slow[i] = (__m128) envelope[1];
            low[i] = lowEnvelope;
            detector.advance (i);
        }

        // 5. Tests, four samples at a time.
        _MM_TRANSPOSE4_PS (fast[0], fast[1], fast[2], fast[3]);
        _MM_TRANSPOSE4_PS (slow[0], slow[1], slow[2], slow[3]);
        Vec4 columns[fastLowBandLane + 1];
        for (int i = 0; i < 4; ++i)
        {
            columns[fastBodyLane + i] = (Vec4) fast[i];
            columns[slowBodyLane + i] = (Vec4) slow[i];
        }
        std::memcpy (&columns[fastLowBandLane], low, sizeof (Vec4));
        Mask4 tests;
        columnTests (columns, tests);
        std::memcpy (detector.tests, &tests, sizeof tests);
        detector.takeGroup (group, count);
    }
    detector.finish (*run.detector);

    std::memcpy (run.envelopes, &envelope[0], sizeof (Vec4));
    std::memcpy (run.envelopes + 4, &envelope[1], sizeof (Vec4));
    run.envelopes[fastLowBandLane] = lowEnvelope;
}

//==============================================================================
// AVX: the fast and slow followers in one register, the low band alone; the
// tests eight samples at a time.
namespace
{
// Rows r[0..7] (one envelope set per sample) to columns (one follower over
// eight samples), in place.
__attribute__ ((target ("avx"), always_inline)) inline void transpose8 (__m256 (&r)[8]) noexcept
{
    __m256 t[8], s[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = _mm256_unpacklo_ps (r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps (r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4)
    {
        s[i] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (1, 0, 1, 0));
        s[i + 1] = _mm256_shuffle_ps (t[i], t[i + 2], _MM_SHUFFLE (3, 2, 3, 2));
        s[i + 2] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (1, 0, 1, 0));
        s[i + 3] = _mm256_shuffle_ps (t[i + 1], t[i + 3], _MM_SHUFFLE (3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i)
    {
        r[i] = _mm256_permute2f128_ps (s[i], s[i + 4], 0x20);
        r[i + 4] = _mm256_permute2f128_ps (s[i], s[i + 4], 0x31);
    }
}
} // namespace

__attribute__ ((target ("avx"))) void detectAvx (const DetectorRun& run) noexcept
{
    LaneFollowers<Vec8> followers;
    loadFollowers (followers, run, 0);
    Vec8 envelope;
    std::memcpy (&envelope, run.envelopes, sizeof (Vec8));
    const auto followLow = lowBandFollower (run);
    float lowEnvelope = run.envelopes[fastLowBandLane];

    LaggingDetector detector { *run.detector, *run.settings, run.depth, run.tests };
    const float* const __restrict monoIn = run.mono;
    const float* const __restrict bandsIn = run.bands;

    for (int group = 0; group < run.n; group += 8)
    {
        // 3. and 4. Energies and envelopes, sample by sample; rows past the
        //    run's end repeat the last envelopes and are never used.
        const int count = std::min (8, run.n - group);
        __m256 rows[8];
        alignas (32) float low[8];
        for (int i = 0; i < 8; ++i)
        {
            if (i < count)
            {
                const auto e = energiesOf (bandsIn + (size_t) (group + i) * bandLanes, monoIn[group + i]);
                const Vec8 energy = { e.body, e.sibilance, e.input, e.presence, e.body, e.sibilance, e.input, e.presence };
                followers.follow (envelope, energy);
                lowEnvelope = followLow (lowEnvelope, e.low);
            }
            rows[i] = (__m256) envelope;
            low[i] = lowEnvelope;
            detector.advance (i);
        }

        // 5. Tests, eight samples at a time.
        transpose8 (rows);
        Vec8 columns[fastLowBandLane + 1];
        for (int i = 0; i < 8; ++i)
            columns[i] = (Vec8) rows[i];
        std::memcpy (&columns[fastLowBandLane], low, sizeof (Vec8));
        Mask8 tests;
        columnTests (columns, tests);
        std::memcpy (detector.tests, &tests, sizeof tests);
        detector.takeGroup (group, count);
    }
    detector.finish (*run.detector);

    std::memcpy (run.envelopes, &envelope, sizeof (Vec8));
    run.envelopes[fastLowBandLane] = lowEnvelope;
}

//==============================================================================
// AVX-512: all followers in one register, the tests sixteen samples at a
// time with mask registers (FollowersAvx512.h has both).
__attribute__ ((target ("avx512f"))) void detectAvx512 (const DetectorRun& run) noexcept
{
    const auto followers = avx512::loadFollowers (run.attack, run.release);
    __m512 envelope = _mm512_load_ps (run.envelopes);
    LaggingDetector detector { *run.detector, *run.settings, run.depth, run.tests };
    const float* const __restrict monoIn = run.mono;
    const float* const __restrict bandsIn = run.bands;

    for (int group = 0; group < run.n; group += 16)
    {
        // 3. and 4. Energies and envelopes, sample by sample; rows past the
        //    run's end repeat the last envelopes and are never used.
        const int count = std::min (16, run.n - group);
        if (group < run.aheadCount)
        {
            // Followed and tested by the filter bank already (the first
            // group only, with no group before it to advance the detector on).
            std::memcpy (detector.tests, run.aheadTests, sizeof (detector.tests));
            detector.takeGroup (group, count);
            continue;
        }
        __m512 rows[16];
        for (int i = 0; i < 16; ++i)
        {
            if (i < count)
                avx512::follow (followers, envelope, bandsIn + (size_t) (group + i) * bandLanes, monoIn[group + i]);
            rows[i] = envelope;
            detector.advance (i);
        }

        // 5. Tests, sixteen samples at a time.
        _mm512_store_si512 (detector.tests, avx512::testsOf (rows));
        detector.takeGroup (group, count);
    }
    detector.finish (*run.detector);

    _mm512_store_ps (run.envelopes, envelope);
}

void detect (const DetectorRun& run, Kernel widest) noexcept
{
    // Tests worked out ahead come only with the AVX-512 kernels and a run of
    // more than one group.
    assert (run.aheadCount == 0 || (run.aheadCount == FollowersAhead::aheadSamples && widest == Kernel::avx512 && run.n > 16));

    // A run shorter than a kernel's group is cheaper in a narrower one.
    if (widest == Kernel::avx512 && run.n >= 16)
        detectAvx512 (run);
    else if (widest >= Kernel::avx2 && run.n >= 8)
        detectAvx (run);
    else
        detectSse2 (run);
}
} // namespace quenvale::dsp
#endif
