/*
 * Works out per-sample band and input energies, runs attack/release envelope followers over them,
 * and packs a set of threshold tests on the envelopes into one flag word per sample, with a
 * four-sample SSE2 kernel and a sixteen-sample AVX-512 kernel. Both kernels work in groups: they
 * run the followers sample by sample to fill a group of envelope rows, transpose them so each
 * register holds one follower over the group, evaluate every test for the whole group at once, and
 * hand the flag words to a LaggingDetector. That detector steps the previous group's samples one
 * at a time, interleaved with the current group's follower steps, and finish must run after the
 * last group. Follower state lives in run.envelopes and detector state in *run.detector; both are
 * read at the start of a run and written back at its end.
 */
#include "DetectorKernels.h"

#include "AnalysisFilterBank.h"

#include <algorithm>

// Floating-point contraction stays off here as everywhere (-ffp-contract=off):
// every product and sum must round exactly as in the reference.

namespace quenvale::detail
{
namespace
{
// Steps 6 to 10 for the previous group of samples, one sample at a time
// between the followers' steps of the current group.
struct LaggingDetector
{
    // Copies, so that the depth stores cannot alias them and they stay in
    // registers.
    DetectorState d;
    // Block settings passed to every advanceDetector call, held by value for the same reason as d.
    const BlockSettings s;
    // Receives one reduction depth per sample, indexed by the sample's position in the run.
    float* const __restrict depth;
    // One packed test word per sample of the lagging group; sixteen entries and 64-byte alignment
    // let the AVX-512 kernel store a whole register here, while SSE2 fills only the first four.
    alignas (64) unsigned tests[16] {};
    // count starts at zero, so the advances made while the first group is built do nothing.
    int count = 0, start = 0;

    forcedinline void advance (int i) noexcept
    {
        // Skips slots past the lagging group's size: every slot while the first group is built,
        // and slots after the end of a short final group in finish.
        if (i < count)
        {
            advanceDetector<true> (d, tests[i], s);
            // start + i turns the slot back into the sample's position in the run.
            depth[start + i] = d.reductionDepth;
        }
    }

    // The group whose tests were just stored becomes the lagging one.
    void takeGroup (int groupStart, int groupCount) noexcept
    {
        start = groupStart;
        count = groupCount;
    }

    // Must run after the last group: the final group is only ever taken as the lagging one, so
    // without this call its samples would get no depth and no detector step.
    void finish (DetectorState& out) noexcept
    {
        for (int i = 0; i < count; ++i)
            advance (i);
        // Hands the advanced state back to the caller's DetectorState for the next run.
        out = d;
    }
};
} // namespace
} // namespace quenvale::detail

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>

namespace quenvale::detail
{
namespace
{
// Floats per sample in the bands buffer, as size_t for the offset arithmetic.
constexpr auto bandLanes = (size_t) AnalysisFilterBank::lanes;

// y follows e: the attack coefficient where e rises above y, else release;
// y = (1 - c) * e + c * y, lane by lane as in the scalar follower, with
// 1 - c worked out in advance.
struct Coefficients4 { __m128 attack, release, attackComplement, releaseComplement; };

// The complements are worked out once per run, so the per-sample follower step does no
// subtraction.
inline Coefficients4 coefficients4 (__m128 attack, __m128 release) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    return { attack, release, _mm_sub_ps (one, attack), _mm_sub_ps (one, release) };
}

inline __m128 select4 (__m128 mask, __m128 a, __m128 b) noexcept
{
    // Bitwise blend: mask lanes come from comparisons and are all ones or all zeros, picking a or
    // b whole.
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

inline __m128 follow4 (__m128 y, __m128 e, const Coefficients4& k) noexcept
{
    // A NaN energy compares false and takes the release coefficient. Example: y = 0.5, e = 1.0,
    // attack = 0.9 gives 0.1 * 1.0 + 0.9 * 0.5 = 0.55.
    const __m128 rising = _mm_cmpgt_ps (e, y);
    return _mm_add_ps (_mm_mul_ps (select4 (rising, k.attackComplement, k.releaseComplement), e),
                       _mm_mul_ps (select4 (rising, k.attack, k.release), y));
}

inline __m128 mul (float k, __m128 x) noexcept { return _mm_mul_ps (_mm_set1_ps (k), x); }

// std::max (k * x, floor), which is (k * x < floor) ? floor : k * x: maxps
// returns its second operand unless the first is greater, NaN included.
inline __m128 atLeast (float floor, float k, __m128 x) noexcept { return _mm_max_ps (_mm_set1_ps (floor), mul (k, x)); }

inline __m128i flag (__m128 condition, unsigned bit) noexcept
{
    // A true comparison lane is all ones, so the AND leaves exactly bit in that lane and zero
    // elsewhere.
    return _mm_and_si128 (_mm_castps_si128 (condition), _mm_set1_epi32 ((int) bit));
}
} // namespace

// Runs two four-lane followers (fast and slow) and, on its own, a scalar follower for the low
// band. _mm_load_ps needs run.attack, run.release and run.envelopes at fastBodyLane and
// slowBodyLane to be 16-byte aligned.
void detectSse2 (const DetectorRun& run) noexcept
{
    const auto fastCoefficients = coefficients4 (_mm_load_ps (run.attack + fastBodyLane), _mm_load_ps (run.release + fastBodyLane));
    const auto slowCoefficients = coefficients4 (_mm_load_ps (run.attack + slowBodyLane), _mm_load_ps (run.release + slowBodyLane));
    const float lowAttack = run.attack[fastLowBandLane], lowRelease = run.release[fastLowBandLane];
    const float lowAttackComplement = 1.0f - lowAttack, lowReleaseComplement = 1.0f - lowRelease;

    __m128 fastEnvelope = _mm_load_ps (run.envelopes + fastBodyLane);
    __m128 slowEnvelope = _mm_load_ps (run.envelopes + slowBodyLane);
    float lowEnvelope = run.envelopes[fastLowBandLane];
    const __m128 eps = _mm_set1_ps (1.0e-9f);
    LaggingDetector detector { *run.detector, *run.settings, run.depth };
    const float* const __restrict monoIn = run.mono;
    const float* const __restrict bandsIn = run.bands;

    // Example with n = 6: group 0 fills four rows and advances nothing; group 4 fills rows for
    // samples 4 and 5 while advancing samples 0 to 3; finish then advances samples 4 and 5.
    for (int group = 0; group < run.n; group += 4)
    {
        // 3. and 4. Energies and envelopes, sample by sample; lanes past the
        //    run's end repeat the last envelopes and are never used.
        const int count = std::min (4, run.n - group);
        // fast[i] and slow[i] hold sample i's envelope sets until the transpose turns them into
        // per-follower columns.
        __m128 fast[4], slow[4];
        alignas (16) float low[4];
        for (int i = 0; i < 4; ++i)
        {
            if (i < count)
            {
                const float* bands = bandsIn + (size_t) (group + i) * bandLanes;
                const float mono = monoIn[group + i];
                const float body = bands[AnalysisFilterBank::body];
                const float lower = bands[AnalysisFilterBank::lowerSibilance];
                const float upper = bands[AnalysisFilterBank::upperSibilance];
                const float presence = bands[AnalysisFilterBank::presence];
                const float lowBand = bands[AnalysisFilterBank::lowBand];

                const float bodyEnergy = body * body;
                // The two sibilance bands are pooled into one energy, the upper one weighted
                // before the sum.
                const float sibilanceEnergy = lower * lower + 0.82f * (upper * upper);
                const float presenceEnergy = presence * presence;
                const float inputEnergy = mono * mono;
                const float lowEnergy = lowBand * lowBand;
                // The lane order body, sibilance, input, presence is what the transposes below
                // rely on when they name fast[0..3] and slow[0..3].
                const __m128 energy = _mm_setr_ps (bodyEnergy, sibilanceEnergy, inputEnergy, presenceEnergy);

                fastEnvelope = follow4 (fastEnvelope, energy, fastCoefficients);
                slowEnvelope = follow4 (slowEnvelope, energy, slowCoefficients);
                const bool rising = lowEnergy > lowEnvelope;
                // The same attack/release step as follow4, done in scalar form for the ninth
                // follower.
                lowEnvelope = (rising ? lowAttackComplement : lowReleaseComplement) * lowEnergy + (rising ? lowAttack : lowRelease) * lowEnvelope;
            }
            fast[i] = fastEnvelope;
            slow[i] = slowEnvelope;
            low[i] = lowEnvelope;
            // In a short last group this still advances all four slots of the previous group,
            // because advance checks that group's count, not this one.
            detector.advance (i);
        }

        // 5. Tests, four samples at a time.
        _MM_TRANSPOSE4_PS (fast[0], fast[1], fast[2], fast[3]);
        // After the transposes, fast[k] and slow[k] each hold one follower across the four
        // samples.
        _MM_TRANSPOSE4_PS (slow[0], slow[1], slow[2], slow[3]);
        const __m128 fastBody = fast[0], fastSibilance = fast[1], fastInput = fast[2], fastPresence = fast[3];
        const __m128 slowBody = slow[0], slowSibilance = slow[1], slowInput = slow[2], presenceHold = slow[3];
        const __m128 fastLowBand = _mm_load_ps (low);

        // The ratio tests use envelopes shifted by eps, so a silent lane compares eps with a
        // multiple of eps rather than zero with zero.
        const __m128 slowBodyE = _mm_add_ps (slowBody, eps), slowSibilanceE = _mm_add_ps (slowSibilance, eps);
        const __m128 slowInputE = _mm_add_ps (slowInput, eps), fastBodyE = _mm_add_ps (fastBody, eps);
        const __m128 fastSibilanceE = _mm_add_ps (fastSibilance, eps), fastInputE = _mm_add_ps (fastInput, eps);
        const __m128 fastPresenceE = _mm_add_ps (fastPresence, eps), fastLowBandE = _mm_add_ps (fastLowBand, eps);
        const __m128 presenceHoldE = _mm_add_ps (presenceHold, eps);

        const __m128 aboveFloor = _mm_cmpge_ps (slowSibilance, atLeast (7.84e-8f, 0.0064f, slowInput));
        const __m128 strong = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmple_ps (slowBodyE, slowSibilanceE),
                                                                  _mm_cmple_ps (mul (0.015848932f, slowInputE), slowSibilanceE)));
        const __m128 weak = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmplt_ps (mul (0.39810717f, slowBodyE), slowSibilanceE),
                                                                _mm_cmplt_ps (mul (0.003981071f, slowInputE), slowSibilanceE)));
        const __m128 trigger = _mm_and_ps (_mm_cmpge_ps (fastSibilance, atLeast (1.96e-8f, 0.002025f, fastInput)),
                                           _mm_and_ps (_mm_cmpge_ps (fastSibilanceE, mul (0.7943282f, fastBodyE)),
                                                       _mm_cmpge_ps (fastSibilanceE, mul (0.01f, fastInputE))));
        const __m128 presenceHeld = _mm_and_ps (_mm_cmpge_ps (presenceHold, atLeast (1.69e-8f, 0.001225f, slowInput)),
                                                _mm_and_ps (_mm_cmpge_ps (presenceHoldE, mul (0.01f, slowInputE)),
                                                            _mm_cmpge_ps (presenceHoldE, mul (0.012589254f, slowBodyE))));
        // cmpngt is also true for a NaN input envelope, where cmple would be false.
        const __m128 quiet = _mm_and_ps (_mm_and_ps (_mm_cmpngt_ps (fastInput, _mm_set1_ps (0.0004f)),
                                                     _mm_cmpngt_ps (slowInput, _mm_set1_ps (0.0004f))),
                                         _mm_cmpge_ps (fastPresence, atLeast (1.69e-8f, 0.001225f, fastInput)));
        const __m128 quietHiss = _mm_and_ps (quiet, _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.015848932f, fastInputE)),
                                                                _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.12589255f, fastBodyE)),
                                                                            _mm_cmpge_ps (fastLowBandE, mul (0.039810721f, fastInputE)))));
        const __m128 bodyDominates = _mm_cmpge_ps (mul (0.07943282f, slowBodyE), presenceHoldE);
        const __m128 audible = _mm_cmpge_ps (slowInput, _mm_set1_ps (0.000576f));

        // Lane i ends up as the test word of sample group + i.
        const __m128i flags = _mm_or_si128 (_mm_or_si128 (_mm_or_si128 (flag (aboveFloor, testAboveFloor), flag (strong, testStrong)),
                                                          _mm_or_si128 (flag (weak, testWeak), flag (trigger, testTrigger))),
                                            _mm_or_si128 (_mm_or_si128 (flag (presenceHeld, testPresenceHeld), flag (quietHiss, testQuietHiss)),
                                                          _mm_or_si128 (flag (bodyDominates, testBodyDominates), flag (audible, testAudible))));
        // All four lanes are stored; lanes past count come from repeated envelopes and are never
        // advanced.
        _mm_store_si128 (reinterpret_cast<__m128i*> (detector.tests), flags);
        // Must follow the store, so that the next group's advances read these tests.
        detector.takeGroup (group, count);
    }
    detector.finish (*run.detector);

    // Writes the follower state back so the next run carries on from it.
    _mm_store_ps (run.envelopes + fastBodyLane, fastEnvelope);
    _mm_store_ps (run.envelopes + slowBodyLane, slowEnvelope);
    run.envelopes[fastLowBandLane] = lowEnvelope;
}
} // namespace quenvale::detail
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>

// The AVX-512 helpers never cross a function-call ABI (always inlined).
 #pragma GCC diagnostic ignored "-Wpsabi"

namespace quenvale::detail
{
namespace
{
// Each helper is compiled for avx512f and always inlined, so it can be used inside detectAvx512.
#define QUENVALE_AVX512 __attribute__ ((target ("avx512f"), always_inline)) inline

QUENVALE_AVX512 __m512 mul16 (float k, __m512 x) noexcept { return _mm512_mul_ps (_mm512_set1_ps (k), x); }

// std::max (k * x, floor), as in the SSE2 kernel.
QUENVALE_AVX512 __m512 atLeast16 (float floor, float k, __m512 x) noexcept { return _mm512_max_ps (_mm512_set1_ps (floor), mul16 (k, x)); }

// The ordered predicates are false when either operand is NaN; NGT_UQ is true then, matching
// _mm_cmpngt_ps in the SSE2 kernel.
#define QUENVALE_COMPARE(name, predicate) \
    QUENVALE_AVX512 __mmask16 name (__m512 a, __m512 b) noexcept { return _mm512_cmp_ps_mask (a, b, predicate); }
QUENVALE_COMPARE (isGreaterOrEqual, _CMP_GE_OQ)
QUENVALE_COMPARE (isLessOrEqual, _CMP_LE_OQ)
QUENVALE_COMPARE (isLess, _CMP_LT_OQ)
QUENVALE_COMPARE (isNotGreater, _CMP_NGT_UQ)
#undef QUENVALE_COMPARE

// Rows r[0..15] (one envelope set per sample) to columns c[0..8] (one
// follower over sixteen samples).
QUENVALE_AVX512 void transposeEnvelopes (const __m512 (&r)[16], __m512 (&c)[fastLowBandLane + 1]) noexcept
{
    // Within each 128-bit block: 4 x 4 transposes of rows 4g..4g+3.
    __m512 s[16];
    // The unpacks leave s[g + m] holding, in each 128-bit block b, lane 4b + m of rows g to g + 3.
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
        // Selector (1, 0, 1, 0) keeps blocks 0 and 1 of each source: lanes m and 4 + m for rows
        // 0-3, then for rows 4-7.
        const __m512 rows0to7 = _mm512_shuffle_f32x4 (s[m], s[4 + m], _MM_SHUFFLE (1, 0, 1, 0));
        const __m512 rows8to15 = _mm512_shuffle_f32x4 (s[8 + m], s[12 + m], _MM_SHUFFLE (1, 0, 1, 0));
        // Selector (2, 0, 2, 0) takes the lane-m blocks in row order, so c[m] lane j equals r[j]
        // lane m.
        c[m] = _mm512_shuffle_f32x4 (rows0to7, rows8to15, _MM_SHUFFLE (2, 0, 2, 0));
        c[4 + m] = _mm512_shuffle_f32x4 (rows0to7, rows8to15, _MM_SHUFFLE (3, 1, 3, 1));
    }
    // Block 2 of s[0] and s[4] holds lane 8 for rows 0-3 and 4-7; the second shuffle lines the
    // four blocks up in row order.
    const __m512 low0to7 = _mm512_shuffle_f32x4 (s[0], s[4], _MM_SHUFFLE (2, 2, 2, 2));
    const __m512 low8to15 = _mm512_shuffle_f32x4 (s[8], s[12], _MM_SHUFFLE (2, 2, 2, 2));
    c[fastLowBandLane] = _mm512_shuffle_f32x4 (low0to7, low8to15, _MM_SHUFFLE (2, 0, 2, 0));
}

QUENVALE_AVX512 __m512i withFlag (__m512i flags, __mmask16 condition, unsigned bit) noexcept
{
    // Lanes where condition is set gain bit; the others keep their flags unchanged.
    return _mm512_mask_or_epi32 (flags, condition, flags, _mm512_set1_epi32 ((int) bit));
}
} // namespace

// Checks the running processor, not the build, so the result can differ from machine to machine.
bool wideDetectorKernelSupported() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f");
}

__attribute__ ((target ("avx512f"))) void detectAvx512 (const DetectorRun& run) noexcept
{
    const __m512 attack = _mm512_load_ps (run.attack), release = _mm512_load_ps (run.release);
    const __m512 attackComplement = _mm512_sub_ps (_mm512_set1_ps (1.0f), attack);
    const __m512 releaseComplement = _mm512_sub_ps (_mm512_set1_ps (1.0f), release);
    __m512 envelope = _mm512_load_ps (run.envelopes);

    // A sample's energies, lane by lane as the followers want them. The
    // squared bands come from the first source, the sibilance energy from
    // lane lowerSibilance of the second; the input lanes are filled in from
    // the mono signal. Lanes past the low band read padding.
    constexpr int sibilance = 16 + AnalysisFilterBank::lowerSibilance, padding = AnalysisFilterBank::lanes - 1;
    // Entry k is the energy fed to follower lane k; indexes of 16 and above select from the second
    // permute source, the pooled sibilance energy.
    const __m512i energyLanes = _mm512_setr_epi32 (AnalysisFilterBank::body, sibilance, padding, AnalysisFilterBank::presence,
                                                   AnalysisFilterBank::body, sibilance, padding, AnalysisFilterBank::presence,
                                                   AnalysisFilterBank::lowBand, padding, padding, padding, padding, padding, padding, padding);
    // These two lanes read padding in the table and are overwritten with the squared mono sample.
    const auto inputLanes = (__mmask16) ((1u << fastInputLane) | (1u << slowInputLane));
    const __m512 eps = _mm512_set1_ps (1.0e-9f);
    LaggingDetector detector { *run.detector, *run.settings, run.depth };
    const float* const __restrict monoIn = run.mono;
    const float* const __restrict bandsIn = run.bands;

    // Each group fills all sixteen entries of detector.tests.
    for (int group = 0; group < run.n; group += 16)
    {
        // 3. and 4. Energies and envelopes, sample by sample; rows past the
        //    run's end repeat the last envelopes and are never used.
        const int count = std::min (16, run.n - group);
        __m512 rows[16];
        for (int i = 0; i < 16; ++i)
        {
            if (i < count)
            {
                const float* bands = bandsIn + (size_t) (group + i) * AnalysisFilterBank::lanes;
                const __m512 b = _mm512_castps256_ps512 (_mm256_loadu_ps (bands));
                // The upper sibilance band in the lower one's lane.
                const __m512 upper = _mm512_castps128_ps512 (_mm_loadu_ps (bands + 1));
                const __m512 squares = _mm512_mul_ps (b, b);
                const __m512 sibilanceEnergy = _mm512_add_ps (squares, mul16 (0.82f, _mm512_mul_ps (upper, upper)));
                const __m512 mono = _mm512_set1_ps (monoIn[group + i]);
                // Squared bands are permuted into follower order, then the mono square is
                // multiplied into just the input lanes.
                const __m512 energy = _mm512_mask_mul_ps (_mm512_permutex2var_ps (squares, energyLanes, sibilanceEnergy), inputLanes, mono, mono);

                // Both outcomes first, then the choice: a shorter chain from
                // one sample's envelope to the next.
                const __mmask16 rising = _mm512_cmp_ps_mask (energy, envelope, _CMP_GT_OQ);
                // A NaN energy fails the comparison and blends in the released value.
                const __m512 released = _mm512_add_ps (_mm512_mul_ps (releaseComplement, energy), _mm512_mul_ps (release, envelope));
                const __m512 attacked = _mm512_add_ps (_mm512_mul_ps (attackComplement, energy), _mm512_mul_ps (attack, envelope));
                envelope = _mm512_mask_blend_ps (rising, released, attacked);
            }
            rows[i] = envelope;
            detector.advance (i);
        }

        // 5. Tests, sixteen samples at a time.
        __m512 c[fastLowBandLane + 1];
        transposeEnvelopes (rows, c);
        const __m512 fastBody = c[fastBodyLane], fastSibilance = c[fastSibilanceLane], fastInput = c[fastInputLane];
        const __m512 fastPresence = c[fastPresenceLane], slowBody = c[slowBodyLane], slowSibilance = c[slowSibilanceLane];
        const __m512 slowInput = c[slowInputLane], presenceHold = c[presenceHoldLane], fastLowBand = c[fastLowBandLane];

        const __m512 slowBodyE = _mm512_add_ps (slowBody, eps), slowSibilanceE = _mm512_add_ps (slowSibilance, eps);
        const __m512 slowInputE = _mm512_add_ps (slowInput, eps), fastBodyE = _mm512_add_ps (fastBody, eps);
        const __m512 fastSibilanceE = _mm512_add_ps (fastSibilance, eps), fastInputE = _mm512_add_ps (fastInput, eps);
        const __m512 fastPresenceE = _mm512_add_ps (fastPresence, eps), fastLowBandE = _mm512_add_ps (fastLowBand, eps);
        const __m512 presenceHoldE = _mm512_add_ps (presenceHold, eps);

        const __mmask16 aboveFloor = isGreaterOrEqual (slowSibilance, atLeast16 (7.84e-8f, 0.0064f, slowInput));
        const __mmask16 strong = aboveFloor & isLessOrEqual (slowBodyE, slowSibilanceE)
                                 & isLessOrEqual (mul16 (0.015848932f, slowInputE), slowSibilanceE);
        const __mmask16 weak = aboveFloor & isLess (mul16 (0.39810717f, slowBodyE), slowSibilanceE)
                               & isLess (mul16 (0.003981071f, slowInputE), slowSibilanceE);
        const __mmask16 trigger = isGreaterOrEqual (fastSibilance, atLeast16 (1.96e-8f, 0.002025f, fastInput))
                                  & isGreaterOrEqual (fastSibilanceE, mul16 (0.7943282f, fastBodyE))
                                  & isGreaterOrEqual (fastSibilanceE, mul16 (0.01f, fastInputE));
        const __mmask16 presenceHeld = isGreaterOrEqual (presenceHold, atLeast16 (1.69e-8f, 0.001225f, slowInput))
                                       & isGreaterOrEqual (presenceHoldE, mul16 (0.01f, slowInputE))
                                       & isGreaterOrEqual (presenceHoldE, mul16 (0.012589254f, slowBodyE));
        const __mmask16 quietHiss = isGreaterOrEqual (fastPresence, atLeast16 (1.69e-8f, 0.001225f, fastInput))
                                    & isNotGreater (fastInput, _mm512_set1_ps (0.0004f))
                                    & isNotGreater (slowInput, _mm512_set1_ps (0.0004f))
                                    & isGreaterOrEqual (fastPresenceE, mul16 (0.015848932f, fastInputE))
                                    & isGreaterOrEqual (fastPresenceE, mul16 (0.12589255f, fastBodyE))
                                    & isGreaterOrEqual (fastLowBandE, mul16 (0.039810721f, fastInputE));
        const __mmask16 bodyDominates = isGreaterOrEqual (mul16 (0.07943282f, slowBodyE), presenceHoldE);
        const __mmask16 audible = isGreaterOrEqual (slowInput, _mm512_set1_ps (0.000576f));

        // Starts from zero, with testAboveFloor set only in the lanes where it holds.
        __m512i flags = _mm512_maskz_mov_epi32 (aboveFloor, _mm512_set1_epi32 ((int) testAboveFloor));
        flags = withFlag (flags, strong, testStrong);
        flags = withFlag (flags, weak, testWeak);
        flags = withFlag (flags, trigger, testTrigger);
        flags = withFlag (flags, presenceHeld, testPresenceHeld);
        flags = withFlag (flags, quietHiss, testQuietHiss);
        flags = withFlag (flags, bodyDominates, testBodyDominates);
        flags = withFlag (flags, audible, testAudible);
        // The aligned 512-bit store relies on tests being alignas (64).
        _mm512_store_si512 (detector.tests, flags);
        detector.takeGroup (group, count);
    }
    detector.finish (*run.detector);

    // Stores all sixteen lanes, including the ones fed from padding, which are carried from run to
    // run.
    _mm512_store_ps (run.envelopes, envelope);
}
} // namespace quenvale::detail
 #undef QUENVALE_AVX512
#elif defined(__SSE2__) || defined(_M_X64)
namespace quenvale::detail
{
// Builds without the GCC x86 intrinsics report no AVX-512 kernel, and detectAvx512 sends the run
// to the SSE2 kernel instead.
bool wideDetectorKernelSupported() noexcept { return false; }
void detectAvx512 (const DetectorRun& run) noexcept { detectSse2 (run); }
} // namespace quenvale::detail
#endif
