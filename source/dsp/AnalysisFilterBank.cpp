#include "AnalysisFilterBank.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <utility>

#if QUENVALE_SIMD_KERNELS
#include <immintrin.h>

#include "FollowersAvx512.h"
#endif

namespace quenvale::dsp
{

// Floating-point contraction stays off for this file (the build sets
// -ffp-contract=off, and no kernel uses fused multiply-add): every kernel
// must round exactly like the scalar reference.

#if QUENVALE_SIMD_KERNELS
// The vector helpers below are always inlined and never cross a function-call
// ABI, so GCC's note about passing wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
constexpr int lanes = AnalysisFilterBank::lanes;
constexpr int chainLength = AnalysisFilterBank::sectionsPerChain;
constexpr int bankLength = AnalysisFilterBank::sectionsPerBank;

//==============================================================================
// Band-parallel wavefront (SSE2): a row holds one section of all five bands
// (eight lanes, three of them padding). At step t, section s processes
// sample t - s with the output section s - 1 produced at step t - 1, so the
// twelve sections of a step are independent. Written in GCC's vector
// extensions, for any width that divides a row.
template <int Width> struct VectorTypes;
template <> struct VectorTypes<4>
{
    typedef float Vec __attribute__ ((vector_size (16)));
    typedef int Mask __attribute__ ((vector_size (16)));
};
template <> struct VectorTypes<8>
{
    typedef float Vec __attribute__ ((vector_size (32)));
    typedef int Mask __attribute__ ((vector_size (32)));
};

template <int Width>
struct BandRows
{
    using Vec = typename VectorTypes<Width>::Vec;
    using Mask = typename VectorTypes<Width>::Mask;
    static constexpr int perRow = lanes / Width;

    __attribute__ ((always_inline)) static Vec load (const float* p) noexcept
    {
        Vec v = {};
        std::memcpy (&v, p, sizeof v);
        return v;
    }
    __attribute__ ((always_inline)) static void store (float* p, Vec v) noexcept { std::memcpy (p, &v, sizeof v); }

    __attribute__ ((always_inline)) static Vec splat (float x) noexcept
    {
        Vec v = {};
        for (int i = 0; i < Width; ++i)
            v[i] = x;
        return v;
    }

    struct Coefficients
    {
        Vec c0, c1, c2, c3, c4;
    };

    // juce::IIRFilter::processSingleSampleRaw, lane by lane.
    __attribute__ ((always_inline)) static Vec section (const Coefficients& c, Vec& v1, Vec& v2, Vec in) noexcept
    {
        Vec out = c.c0 * in + v1;

        // Keep out only where |out| > 1e-8 (NaN compares false and becomes
        // +0, as in the scalar code's "snap to zero").
        const Mask magnitudeBits = (Mask) out & splatMask (0x7fffffff);
        const Mask keep = (Vec) magnitudeBits > splat (1.0e-8f);
        out = (Vec) ((Mask) out & keep);

        v1 = c.c1 * in - c.c3 * out + v2;
        v2 = c.c2 * in - c.c4 * out;
        return out;
    }

    // The same section, for a chain of sections on one sample: c0In is
    // c0 * in, worked out by the section before; the products of the output
    // with c3 and with the next section's c0 (c0Next) are taken from the
    // unsnapped output and replaced by c * 0 where it snaps (the same
    // values, bit for bit), so that they need not wait for the test. The
    // next section's c0 * in is returned; out receives the output.
    __attribute__ ((always_inline)) static Vec sectionCarryingProduct (const Coefficients& c, Vec c0Next, Vec& v1, Vec& v2, Vec in,
                                                                       Vec c0In, Vec& out) noexcept
    {
        const Vec raw = c0In + v1;
        const Mask keep = (Vec) ((Mask) raw & splatMask (0x7fffffff)) > splat (1.0e-8f);
        out = (Vec) ((Mask) raw & keep);
        const Vec c3Out = keep ? c.c3 * raw : c.c3 * splat (0.0f);
        v1 = c.c1 * in - c3Out + v2;
        v2 = c.c2 * in - c.c4 * out;
        return keep ? c0Next * raw : c0Next * splat (0.0f);
    }

    __attribute__ ((always_inline)) static Mask splatMask (int x) noexcept
    {
        Mask m = {};
        for (int i = 0; i < Width; ++i)
            m[i] = x;
        return m;
    }

    template <typename Rows>
    __attribute__ ((always_inline)) static void run (const Rows& c0, const Rows& c1, const Rows& c2, const Rows& c3, const Rows& c4,
                                                     Rows& v1Rows, Rows& v2Rows, const float* mono, float* bandsOut, int n) noexcept
    {
        for (int part = 0; part < perRow; ++part)
        {
            const int offset = part * Width;

            // All high-pass sections of a band share coefficients, as do all
            // low-pass ones.
            const Coefficients highPass { load (c0[0].v + offset), load (c1[0].v + offset), load (c2[0].v + offset),
                                          load (c3[0].v + offset), load (c4[0].v + offset) };
            const Coefficients lowPass { load (c0[bankLength].v + offset), load (c1[bankLength].v + offset), load (c2[bankLength].v + offset),
                                         load (c3[bankLength].v + offset), load (c4[bankLength].v + offset) };

            Vec v1[chainLength], v2[chainLength], outputs[chainLength];
            for (int s = 0; s < chainLength; ++s)
            {
                v1[s] = load (v1Rows[(size_t) s].v + offset);
                v2[s] = load (v2Rows[(size_t) s].v + offset);
                outputs[s] = splat (0.0f);
            }

            // Sections first..last of step t; `carry` passes each section the
            // output its predecessor made on the previous step.
            const auto step = [&](int t, int first, int last) __attribute__ ((always_inline))
            {
                Vec carry = first == 0 ? splat (mono[t]) : outputs[first - 1];
                for (int s = first; s <= last; ++s)
                {
                    const Vec in = carry;
                    carry = outputs[s];
                    outputs[s] = section (s < bankLength ? highPass : lowPass, v1[s], v2[s], in);
                }
                if (last == chainLength - 1)
                    store (bandsOut + (size_t) (t - last) * lanes + (size_t) offset, outputs[last]);
            };

            for (int t = 0; t < chainLength - 1; ++t)
                step (t, 0, t);
            for (int t = chainLength - 1; t < n; ++t)
                step (t, 0, chainLength - 1);
            for (int t = n; t < n + chainLength - 1; ++t)
                step (t, t - n + 1, chainLength - 1);

            for (int s = 0; s < chainLength; ++s)
            {
                store (v1Rows[(size_t) s].v + offset, v1[s]);
                store (v2Rows[(size_t) s].v + offset, v2[s]);
            }
        }
    }
};

//==============================================================================
// The serial schedule in band rows: each sample through the twelve sections
// in turn, the lane groups of a row side by side (two independent chains).
// highPass and lowPass: c0..c4 of a high-pass and a low-pass section, one
// row each; v1s and v2s: the sections' memory, one row of lanes per section.
// CarryProducts: each section hands the next its c0 * input (see
// sectionCarryingProduct), which pays in one register per row (AVX) but not
// in two (SSE2), where the extra work costs more than the chain gains
// (measured).
template <int Width, bool CarryProducts>
__attribute__ ((always_inline)) inline void runSerialRows (const float* const (&highPassRows)[5], const float* const (&lowPassRows)[5],
                                                           float* v1s, float* v2s, const float* mono, float* bandsOut, int n) noexcept
{
    using Rows = BandRows<Width>;
    using Vec = typename Rows::Vec;
    constexpr auto perRow = (size_t) Rows::perRow;

    typename Rows::Coefficients highPass[perRow], lowPass[perRow];
    for (size_t part = 0; part < perRow; ++part)
    {
        const size_t offset = part * Width;
        const auto coefficients = [offset] (const float* const(&rows)[5]) -> typename Rows::Coefficients {
            return { Rows::load (rows[0] + offset), Rows::load (rows[1] + offset), Rows::load (rows[2] + offset),
                     Rows::load (rows[3] + offset), Rows::load (rows[4] + offset) };
        };
        highPass[part] = coefficients (highPassRows);
        lowPass[part] = coefficients (lowPassRows);
    }

    for (int i = 0; i < n; ++i)
    {
        // x: each section's input, then the chain's output; c0x: c0 * x.
        Vec x[perRow], c0x[perRow];
        for (size_t part = 0; part < perRow; ++part)
        {
            x[part] = Rows::splat (mono[i]);
            c0x[part] = highPass[part].c0 * x[part];
        }
#pragma GCC unroll 12
        for (int s = 0; s < chainLength; ++s)
            for (size_t part = 0; part < perRow; ++part)
            {
                float* const v1p = v1s + (size_t) (s * lanes) + part * Width;
                float* const v2p = v2s + (size_t) (s * lanes) + part * Width;
                Vec v1 = Rows::load (v1p), v2 = Rows::load (v2p), out;
                const auto& c = s < bankLength ? highPass[part] : lowPass[part];
                const Vec c0Next = s + 1 < bankLength ? highPass[part].c0 : lowPass[part].c0;
                if constexpr (CarryProducts)
                {
                    c0x[part] = Rows::sectionCarryingProduct (c, c0Next, v1, v2, x[part], c0x[part], out);
                    x[part] = out;
                }
                else
                {
                    x[part] = Rows::section (c, v1, v2, x[part]);
                }
                Rows::store (v1p, v1);
                Rows::store (v2p, v2);
            }
        for (size_t part = 0; part < perRow; ++part)
            Rows::store (bandsOut + (size_t) i * lanes + part * Width, x[part]);
    }
}

// The same with all eight lanes of a row in one AVX register: half the
// instructions of the SSE2 form, which is what short blocks are made of.
__attribute__ ((target ("avx2"))) void serialRowsAvx2 (const float* const (&highPassRows)[5], const float* const (&lowPassRows)[5],
                                                       float* v1s, float* v2s, const float* mono, float* bandsOut, int n) noexcept
{
    runSerialRows<8, true> (highPassRows, lowPassRows, v1s, v2s, mono, bandsOut, n);
}

// Which lanes of register r (`width` lanes of the 64-lane row) hold a
// section that works on a sample of the block at a ramp step: at start-ramp
// step t the sections 0..t, at end-ramp step n + k the sections k + 1..11.
// Padding lanes count as working: they hold zero coefficients and memory,
// which a step leaves at zero, and their outputs feed no section.
constexpr unsigned rampLanes (int width, int r, int k, bool startRamp) noexcept
{
    unsigned mask = 0;
    for (int lane = 0; lane < width; ++lane)
    {
        const int wide = width * r + lane;
        const int section = chainLength - 1 - wide / numBands;
        const bool works = wide >= chainLength * numBands || (startRamp ? section <= k : section > k);
        mask |= works ? 1u << lane : 0u;
    }
    return mask;
}

// Whether register r has a section (not only padding) that works at that
// ramp step; a register without one is skipped.
constexpr bool rampWorks (int width, int r, int k, bool startRamp) noexcept
{
    const int sectionLanes = std::min (width, std::max (0, chainLength * numBands - width * r));
    const unsigned sectionMask = sectionLanes >= 32 ? ~0u : (1u << sectionLanes) - 1u;
    return (rampLanes (width, r, k, startRamp) & sectionMask) != 0;
}

// Calls f (std::integral_constant<int, i>) for each i of the sequence, inside
// a kernel of that instruction set.
template <int... I, typename F>
__attribute__ ((always_inline, target ("avx2"))) inline void unrolledAvx2 (std::integer_sequence<int, I...>, F&& f) noexcept
{
    (f (std::integral_constant<int, I> {}), ...);
}

template <int... I, typename F>
__attribute__ ((always_inline, target ("avx512f"))) inline void unrolledAvx512 (std::integer_sequence<int, I...>, F&& f) noexcept
{
    (f (std::integral_constant<int, I> {}), ...);
}

//==============================================================================
// Chain-parallel wavefront (AVX2 and AVX-512): all sixty sections in one row
// of 64 lanes (eight AVX2 registers, four AVX-512 ones), section-major and
// last section first: lane
// wideLane (section, band). The chains' outputs (section 11) sit in lanes 0-4
// of the first register, ready to store, and the first sections in lanes
// 55-59, where the new mono sample enters. A step moves every output five
// lanes down (across register boundaries) to feed the next section of its
// chain and runs all sixty sections at once. During the ramps at the block's
// ends, lanes whose sample lies outside the block keep their state.
// When every section's c0 equals its c2 (true of high- and low-pass
// designs), c2 * in is the product c0 * in already computed.
//
// Sixteen registers cannot hold the sixty sections' memory and outputs: the
// kernel runs in three parts (ramp, steady steps, ramp), each with its own
// registers, and the outputs of the last step stay in memory between them.
#define QUENVALE_AVX2 __attribute__ ((always_inline, target ("avx2"))) inline
namespace avx2
{
constexpr int R = 8;

// The sections' memory and their outputs of the last step, in registers.
struct Row
{
    __m256 V1[R], V2[R], out[R];
};

QUENVALE_AVX2 void load (Row& row, const float* v1s, const float* v2s, const float* outs) noexcept
{
    for (int r = 0; r < R; ++r)
    {
        row.V1[r] = _mm256_load_ps (v1s + 8 * r);
        row.V2[r] = _mm256_load_ps (v2s + 8 * r);
        row.out[r] = _mm256_load_ps (outs + 8 * r);
    }
}

QUENVALE_AVX2 void store (const Row& row, float* v1s, float* v2s, float* outs) noexcept
{
    for (int r = 0; r < R; ++r)
    {
        _mm256_store_ps (v1s + 8 * r, row.V1[r]);
        _mm256_store_ps (v2s + 8 * r, row.V2[r]);
        _mm256_store_ps (outs + 8 * r, row.out[r]);
    }
}

// Register r rotated so that lane i holds lane i + 5: lanes 0-2 feed the
// same register's next sections, lanes 3-7 the previous register's.
QUENVALE_AVX2 __m256 rotated (const Row& row, int r) noexcept
{
    return _mm256_permutevar8x32_ps (row.out[r], _mm256_setr_epi32 (5, 6, 7, 0, 1, 2, 3, 4));
}

// Register r's inputs from the rotated outputs of registers r and r + 1
// (lane 55 and lanes 56-59 are the first sections, 60-63 padding).
QUENVALE_AVX2 __m256 inputOf (const __m256 (&rotatedOut)[R], int r, __m256 sample) noexcept
{
    if (r == R - 1)
        return sample;
    const __m256 in = _mm256_blend_ps (rotatedOut[r], rotatedOut[r + 1], 0xf8);
    return r == R - 2 ? _mm256_blend_ps (in, sample, 0x80) : in;
}

// Register r's sections on their inputs; the memory moves on only in the
// lanes of Working. Outputs of the other lanes feed only lanes that do not
// work either. Sixteen registers cannot hold the coefficients as well: they
// come from memory, as operands of the products.
template <bool SharedFeedForward, int Working = 0xff>
QUENVALE_AVX2 void sections (Row& row, const float* const* coefficients, int r, __m256 in) noexcept
{
    const auto coefficient = [ coefficients, r ](int which) __attribute__ ((always_inline, target ("avx2")))
    {
        return _mm256_load_ps (coefficients[which] + 8 * r);
    };
    const __m256 c0In = _mm256_mul_ps (coefficient (0), in);
    __m256 o = _mm256_add_ps (c0In, row.V1[r]);
    const __m256 magnitude = _mm256_and_ps (o, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
    o = _mm256_and_ps (o, _mm256_cmp_ps (magnitude, _mm256_set1_ps (1.0e-8f), _CMP_GT_OQ));
    const __m256 c2In = SharedFeedForward ? c0In : _mm256_mul_ps (coefficient (2), in);
    const __m256 newV1 = _mm256_add_ps (_mm256_sub_ps (_mm256_mul_ps (coefficient (1), in), _mm256_mul_ps (coefficient (3), o)), row.V2[r]);
    const __m256 newV2 = _mm256_sub_ps (c2In, _mm256_mul_ps (coefficient (4), o));
    row.V1[r] = Working == 0xff ? newV1 : _mm256_blend_ps (row.V1[r], newV1, Working & 0xff);
    row.V2[r] = Working == 0xff ? newV2 : _mm256_blend_ps (row.V2[r], newV2, Working & 0xff);
    row.out[r] = o;
}

// The chains' outputs (section 11, lanes 0-4) of step t.
QUENVALE_AVX2 void storeOutputs (const Row& row, float* bandsOut, int t) noexcept
{
    if (t >= chainLength - 1)
        _mm256_maskstore_ps (bandsOut + (size_t) (t - (chainLength - 1)) * lanes, _mm256_setr_epi32 (-1, -1, -1, -1, -1, 0, 0, 0), row.out[0]);
}

// The steady steps chainLength - 1 .. n - 1: every section works.
template <bool SharedFeedForward>
__attribute__ ((target ("avx2"))) void steadySteps (const float* const* coefficients, float* v1s, float* v2s, float* outs,
                                                    const float* mono, float* bandsOut, int n) noexcept
{
    Row row;
    load (row, v1s, v2s, outs);
    for (int t = chainLength - 1; t < n; ++t)
    {
        const __m256 sample = _mm256_set1_ps (mono[t]);
        __m256 rotatedOut[R], in[R];
        for (int r = 0; r < R; ++r)
            rotatedOut[r] = rotated (row, r);
        for (int r = 0; r < R; ++r)
            in[r] = inputOf (rotatedOut, r, sample);
        for (int r = 0; r < R; ++r)
            sections<SharedFeedForward> (row, coefficients, r, in[r]);
        storeOutputs (row, bandsOut, t);
    }
    store (row, v1s, v2s, outs);
}

// One ramp, step by step at compile time as in the AVX-512 kernel: registers
// with no working section are skipped, the others keep the state of their
// idle lanes with an immediate blend.
template <bool SharedFeedForward, bool StartRamp>
__attribute__ ((target ("avx2"))) void ramp (const float* const* coefficients, float* v1s, float* v2s, float* outs, const float* mono,
                                             float* bandsOut, int n) noexcept
{
    Row row;
    load (row, v1s, v2s, outs);
    unrolledAvx2 (
        std::make_integer_sequence<int, chainLength - 1> {}, [&](auto k) __attribute__ ((always_inline, target ("avx2"))) {
            const int t = StartRamp ? k : n + k;
            const __m256 sample = _mm256_set1_ps (StartRamp ? mono[t] : 0.0f);
            __m256 rotatedOut[R], in[R];
            unrolledAvx2 (
                std::make_integer_sequence<int, R> {}, [&](auto r) __attribute__ ((always_inline, target ("avx2"))) {
                    if constexpr (rampWorks (8, r, k, StartRamp) || (r > 0 && rampWorks (8, r - 1, k, StartRamp)))
                        rotatedOut[r] = rotated (row, r);
                });
            unrolledAvx2 (
                std::make_integer_sequence<int, R> {}, [&](auto r) __attribute__ ((always_inline, target ("avx2"))) {
                    if constexpr (rampWorks (8, r, k, StartRamp))
                        in[r] = inputOf (rotatedOut, r, sample);
                });
            unrolledAvx2 (
                std::make_integer_sequence<int, R> {}, [&](auto r) __attribute__ ((always_inline, target ("avx2"))) {
                    if constexpr (rampWorks (8, r, k, StartRamp))
                        sections<SharedFeedForward, (int) rampLanes (8, r, k, StartRamp)> (row, coefficients, r, in[r]);
                });
            storeOutputs (row, bandsOut, t);
        });
    store (row, v1s, v2s, outs);
}
} // namespace avx2
#undef QUENVALE_AVX2

template <bool SharedFeedForward>
void wavefrontAvx2 (const float* const* coefficients, float* v1s, float* v2s, const float* mono, float* bandsOut, int n) noexcept
{
    assert (n >= chainLength - 1);
    alignas (32) float outs[avx2::R * 8] = {};
    avx2::ramp<SharedFeedForward, true> (coefficients, v1s, v2s, outs, mono, bandsOut, n);
    avx2::steadySteps<SharedFeedForward> (coefficients, v1s, v2s, outs, mono, bandsOut, n);
    avx2::ramp<SharedFeedForward, false> (coefficients, v1s, v2s, outs, mono, bandsOut, n);
}

// GCC 12's _mm512_alignr_epi32 (and the unpack intrinsics of the tests)
// hand the builtin an undefined vector as the merge source of a mask that
// keeps nothing from it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
// The tests on the rows the end ramp followed (see wavefrontAvx512).
__attribute__ ((noinline, target ("avx512f"))) void testsAhead (const float* rows, unsigned* tests) noexcept
{
    __m512 r[FollowersAhead::aheadSamples];
    for (int i = 0; i < FollowersAhead::aheadSamples; ++i)
        r[i] = _mm512_load_ps (rows + 16 * i);
    _mm512_store_si512 (tests, avx512::testsOf (r));
}

//
// With Ahead (a block of at least chainLength - 1 + aheadSamples samples),
// the end ramp also runs the detector's followers for the block's first
// samples: their bands are out by then, and the ramp's steps, each waiting
// on the chain of sections, leave the processor room for another chain.
template <bool SharedFeedForward, bool Ahead>
__attribute__ ((target ("avx512f"))) void wavefrontAvx512 (const float* const* coefficients, const float* sectionOf, float* v1s,
                                                           float* v2s, const float* mono, float* bandsOut, int n,
                                                           FollowersAhead* ahead) noexcept
{
    constexpr int R = 4;
    __m512 C0[R], C1[R], C3[R], C4[R], V1[R], V2[R], out[R];
    for (int r = 0; r < R; ++r)
    {
        C0[r] = _mm512_load_ps (coefficients[0] + 16 * r);
        C1[r] = _mm512_load_ps (coefficients[1] + 16 * r);
        C3[r] = _mm512_load_ps (coefficients[3] + 16 * r);
        C4[r] = _mm512_load_ps (coefficients[4] + 16 * r);
        V1[r] = _mm512_load_ps (v1s + 16 * r);
        V2[r] = _mm512_load_ps (v2s + 16 * r);
        out[r] = _mm512_setzero_ps();
    }

    const __m512 limit = _mm512_set1_ps (1.0e-8f);
    const __m512i magnitude = _mm512_set1_epi32 (0x7fffffff);
    // Lanes of the last register fed from the register itself; the rest
    // (first sections and padding) take the mono sample.
    constexpr __mmask16 fedFromChain = 0x007f;
    constexpr auto bandMask = (__mmask16) ((1u << numBands) - 1);

    // Each section's input at step t: the output its predecessor made at
    // step t - 1, five lanes up; the first sections take the mono sample.
    const auto inputOf = [&](int r, float sample) __attribute__ ((always_inline, target ("avx512f")))
    {
        if (r < R - 1)
            return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (out[r + 1]), _mm512_castps_si512 (out[r]), numBands));
        const __m512i x = _mm512_castps_si512 (_mm512_set1_ps (sample));
        return _mm512_castsi512_ps (_mm512_mask_alignr_epi32 (x, fedFromChain, x, _mm512_castps_si512 (out[R - 1]), numBands));
    };

    // One register's sections on their inputs; the memory moves on only in
    // the lanes of `working`. Outputs of the other lanes are never read.
    const auto sections = [&](int r, __m512 in, __mmask16 working) __attribute__ ((always_inline, target ("avx512f")))
    {
        const __m512 c0In = _mm512_mul_ps (C0[r], in);
        __m512 o = _mm512_add_ps (c0In, V1[r]);
        const __m512 m = _mm512_castsi512_ps (_mm512_and_si512 (_mm512_castps_si512 (o), magnitude));
        o = _mm512_maskz_mov_ps (_mm512_cmp_ps_mask (m, limit, _CMP_GT_OQ), o);
        const __m512 c2In = SharedFeedForward ? c0In : _mm512_mul_ps (_mm512_load_ps (coefficients[2] + 16 * r), in);
        const __m512 newV1 = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (C1[r], in), _mm512_mul_ps (C3[r], o)), V2[r]);
        const __m512 newV2 = _mm512_sub_ps (c2In, _mm512_mul_ps (C4[r], o));
        if (working == 0xffff)
        {
            V1[r] = newV1;
            V2[r] = newV2;
        }
        else
        {
            V1[r] = _mm512_mask_mov_ps (V1[r], working, newV1);
            V2[r] = _mm512_mask_mov_ps (V2[r], working, newV2);
        }
        out[r] = o;
    };

    const auto storeOutputs = [&](int t) __attribute__ ((always_inline, target ("avx512f")))
    {
        if (t >= chainLength - 1)
            _mm512_mask_storeu_ps (bandsOut + (size_t) (t - (chainLength - 1)) * lanes, bandMask, out[0]);
    };

    if (n >= chainLength - 1)
    {
        // The ramps, step by step at compile time: registers whose sections
        // all wait (start) or are all done (end) are skipped, and the others
        // know their working lanes.
        const auto rampStep = [&](int t, auto k, auto startRamp) __attribute__ ((always_inline, target ("avx512f")))
        {
            const float sample = startRamp ? mono[t] : 0.0f;
            __m512 in[R];
            unrolledAvx512 (
                std::make_integer_sequence<int, R> {}, [&](auto r) __attribute__ ((always_inline, target ("avx512f"))) {
                    if constexpr (rampWorks (16, r, k, startRamp))
                        in[r] = inputOf (r, sample);
                });
            unrolledAvx512 (
                std::make_integer_sequence<int, R> {}, [&](auto r) __attribute__ ((always_inline, target ("avx512f"))) {
                    if constexpr (rampWorks (16, r, k, startRamp))
                        sections (r, in[r], (__mmask16) rampLanes (16, r, k, startRamp));
                });
            storeOutputs (t);
        };

        unrolledAvx512 (
            std::make_integer_sequence<int, chainLength - 1> {}, [&](auto k) __attribute__ ((always_inline, target ("avx512f"))) {
                rampStep (k, k, std::true_type {});
            });
        for (int t = chainLength - 1; t < n; ++t)
        {
            __m512 in[R];
            for (int r = 0; r < R; ++r)
                in[r] = inputOf (r, mono[t]);
            for (int r = 0; r < R; ++r)
                sections (r, in[r], 0xffff);
            storeOutputs (t);
        }
        if constexpr (Ahead)
        {
            constexpr int aheadSamples = FollowersAhead::aheadSamples;
            static_assert (aheadSamples >= chainLength - 1);
            assert (n >= chainLength - 1 + aheadSamples);
            const auto followers = avx512::loadFollowers (ahead->attack, ahead->release);
            __m512 envelope = _mm512_load_ps (ahead->envelopes);
            alignas (64) float rows[aheadSamples * 16];
            // Steps 0-7 of the ramp follow two samples each, step 8 tests
            // them (out of line, so that the tests' registers do not crowd
            // the steady steps').
            constexpr int perStep = 2, testStep = aheadSamples / perStep;
            static_assert (testStep < chainLength - 1);
            unrolledAvx512 (
                std::make_integer_sequence<int, chainLength - 1> {}, [&](auto k) __attribute__ ((always_inline, target ("avx512f"))) {
                    rampStep (n + k, k, std::false_type {});
                    if constexpr (k < testStep)
                        for (int i = perStep * k; i < perStep * (k + 1); ++i)
                        {
                            avx512::follow (followers, envelope, bandsOut + (size_t) i * lanes, mono[i]);
                            _mm512_store_ps (rows + 16 * i, envelope);
                        }
                    else if constexpr (k == testStep)
                        testsAhead (rows, ahead->tests);
                });
            _mm512_store_ps (ahead->envelopes, envelope);
            ahead->count = aheadSamples;
        }
        else
        {
            unrolledAvx512 (
                std::make_integer_sequence<int, chainLength - 1> {}, [&](auto k) __attribute__ ((always_inline, target ("avx512f"))) {
                    rampStep (n + k, k, std::false_type {});
                });
        }
    }
    else
    {
        // Below chainLength - 1 samples the two ramps meet, with no steady
        // step between them: each step works out its lanes, a sample inside
        // the block (t - n < section <= t).
        for (int t = 0; t < n + chainLength - 1; ++t)
        {
            const __m512 now = _mm512_set1_ps ((float) t), end = _mm512_set1_ps ((float) (t - n));
            __m512 in[R];
            for (int r = 0; r < R; ++r)
                in[r] = inputOf (r, t < n ? mono[t] : 0.0f);
            for (int r = 0; r < R; ++r)
            {
                const __m512 section = _mm512_load_ps (sectionOf + 16 * r);
                sections (r, in[r], _mm512_cmp_ps_mask (section, now, _CMP_LE_OQ) & _mm512_cmp_ps_mask (section, end, _CMP_GT_OQ));
            }
            storeOutputs (t);
        }
    }

    for (int r = 0; r < R; ++r)
    {
        _mm512_store_ps (v1s + 16 * r, V1[r]);
        _mm512_store_ps (v2s + 16 * r, V2[r]);
    }
}
#pragma GCC diagnostic pop
} // namespace

void AnalysisFilterBank::processWavefrontAvx512 (const float* mono, float* bandsOut, int n, FollowersAhead* ahead) noexcept
{
    if (! wide.holdsState)
        moveStateToWide();

    const float* const coefficients[] = { wide.c0.data(), wide.c1.data(), wide.c2.data(), wide.c3.data(), wide.c4.data() };
    const auto run = [&] (auto sharedFeedForward, auto withAhead) {
        wavefrontAvx512<decltype (sharedFeedForward)::value, decltype (withAhead)::value> (
            coefficients, wide.sectionOf.data(), wide.v1.data(), wide.v2.data(), mono, bandsOut, n, ahead);
    };
    const bool withAhead = ahead != nullptr && n >= sectionsPerChain - 1 + FollowersAhead::aheadSamples;
    if (wide.sharedFeedForward)
        withAhead ? run (std::true_type {}, std::true_type {}) : run (std::true_type {}, std::false_type {});
    else
        withAhead ? run (std::false_type {}, std::true_type {}) : run (std::false_type {}, std::false_type {});
}

void AnalysisFilterBank::processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept
{
    assert (n >= chainLength - 1);
    if (wide.holdsState)
        moveStateToRows();
    BandRows<4>::run (c0, c1, c2, c3, c4, v1, v2, mono, bandsOut, n);
}

void AnalysisFilterBank::processWavefrontAvx2 (const float* mono, float* bandsOut, int n) noexcept
{
    if (! wide.holdsState)
        moveStateToWide();

    const float* const coefficients[] = { wide.c0.data(), wide.c1.data(), wide.c2.data(), wide.c3.data(), wide.c4.data() };
    if (wide.sharedFeedForward)
        wavefrontAvx2<true> (coefficients, wide.v1.data(), wide.v2.data(), mono, bandsOut, n);
    else
        wavefrontAvx2<false> (coefficients, wide.v1.data(), wide.v2.data(), mono, bandsOut, n);
}
#else
void AnalysisFilterBank::processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept
{
    processSerial (mono, bandsOut, n);
}
void AnalysisFilterBank::processWavefrontAvx2 (const float* mono, float* bandsOut, int n) noexcept { processSerial (mono, bandsOut, n); }
void AnalysisFilterBank::processWavefrontAvx512 (const float* mono, float* bandsOut, int n, FollowersAhead*) noexcept
{
    processSerial (mono, bandsOut, n);
}
#endif

//==============================================================================
AnalysisFilterBank::AnalysisFilterBank()
{
    for (auto* rows : { &c0, &c1, &c2, &c3, &c4, &v1, &v2 })
        for (auto& row : *rows)
            std::fill (std::begin (row.v), std::end (row.v), 0.0f);

    // Padding lanes never hold a sample of the block.
    std::fill (wide.sectionOf.begin(), wide.sectionOf.end(), 1.0e9f);
    updateWideRow();
    setKernel (Kernel::avx512);
}

void AnalysisFilterBank::setKernel (Kernel k) noexcept
{
    kernel = widestSupportedUpTo (k);
}

void AnalysisFilterBank::setCoefficients (int band, const BiquadCoefficients& highPass, const BiquadCoefficients& lowPass) noexcept
{
    assert (band >= 0 && band < numBands);
    const auto lane = (size_t) band;
    for (int s = 0; s < sectionsPerChain; ++s)
    {
        const auto& c = s < sectionsPerBank ? highPass.c : lowPass.c;
        const auto row = (size_t) s;
        c0[row].v[lane] = c[0];
        c1[row].v[lane] = c[1];
        c2[row].v[lane] = c[2];
        c3[row].v[lane] = c[3];
        c4[row].v[lane] = c[4];
    }
    updateWideRow();
}

// The AVX-512 kernel's copy of the coefficients, one lane per section.
void AnalysisFilterBank::updateWideRow() noexcept
{
    wide.sharedFeedForward = true;
    for (int s = 0; s < sectionsPerChain; ++s)
        for (int band = 0; band < numBands; ++band)
        {
            const auto lane = (size_t) wideLane (s, band);
            const auto row = (size_t) s;
            wide.c0[lane] = c0[row].v[band];
            wide.c1[lane] = c1[row].v[band];
            wide.c2[lane] = c2[row].v[band];
            wide.c3[lane] = c3[row].v[band];
            wide.c4[lane] = c4[row].v[band];
            wide.sectionOf[lane] = (float) s;
            // Equal bit for bit, so that the products are too (a zero's
            // sign included).
            wide.sharedFeedForward = wide.sharedFeedForward && std::memcmp (&wide.c0[lane], &wide.c2[lane], sizeof (float)) == 0;
        }
}

void AnalysisFilterBank::reset() noexcept
{
    for (auto* rows : { &v1, &v2 })
        for (auto& row : *rows)
            std::fill (std::begin (row.v), std::end (row.v), 0.0f);
    wide.v1.fill (0.0f);
    wide.v2.fill (0.0f);
}

// The sections' memory moves between the layouts only when the schedule
// changes (a short block between long ones, a different kernel).
void AnalysisFilterBank::moveStateToWide() noexcept
{
    for (int s = 0; s < sectionsPerChain; ++s)
        for (int band = 0; band < numBands; ++band)
        {
            wide.v1[(size_t) wideLane (s, band)] = v1[(size_t) s].v[band];
            wide.v2[(size_t) wideLane (s, band)] = v2[(size_t) s].v[band];
        }
    wide.holdsState = true;
}

void AnalysisFilterBank::moveStateToRows() noexcept
{
    for (int s = 0; s < sectionsPerChain; ++s)
        for (int band = 0; band < numBands; ++band)
        {
            v1[(size_t) s].v[band] = wide.v1[(size_t) wideLane (s, band)];
            v2[(size_t) s].v[band] = wide.v2[(size_t) wideLane (s, band)];
        }
    wide.holdsState = false;
}

void AnalysisFilterBank::processSerial (const float* mono, float* bandsOut, int n) noexcept
{
    if (wide.holdsState)
        moveStateToRows();

#if QUENVALE_SIMD_KERNELS
    static_assert (sizeof (SectionRow) == lanes * sizeof (float), "rows of lanes, back to back");
    const float* const highPass[] = { c0[0].v, c1[0].v, c2[0].v, c3[0].v, c4[0].v };
    const float* const lowPass[] = { c0[bankLength].v, c1[bankLength].v, c2[bankLength].v, c3[bankLength].v, c4[bankLength].v };
    if (kernel >= Kernel::avx2)
        serialRowsAvx2 (highPass, lowPass, v1[0].v, v2[0].v, mono, bandsOut, n);
    else
        runSerialRows<4, false> (highPass, lowPass, v1[0].v, v2[0].v, mono, bandsOut, n);
#else
    for (int i = 0; i < n; ++i)
    {
        for (size_t band = 0; band < (size_t) numBands; ++band)
        {
            float x = mono[i];
            for (size_t s = 0; s < (size_t) sectionsPerChain; ++s)
            {
                const auto out = snappedToZero (c0[s].v[band] * x + v1[s].v[band]);
                v1[s].v[band] = c1[s].v[band] * x - c3[s].v[band] * out + v2[s].v[band];
                v2[s].v[band] = c2[s].v[band] * x - c4[s].v[band] * out;
                x = out;
            }
            bandsOut[(size_t) i * lanes + band] = x;
        }
        for (size_t pad = (size_t) numBands; pad < (size_t) lanes; ++pad)
            bandsOut[(size_t) i * lanes + pad] = 0.0f;
    }
#endif
}

void AnalysisFilterBank::process (const float* mono, float* bandsOut, int n, FollowersAhead* ahead) noexcept
{
    if (ahead != nullptr)
        ahead->count = 0;

    if (n < minimumWavefrontLength (kernel))
    {
        processSerial (mono, bandsOut, n);
        return;
    }

    switch (kernel)
    {
        case Kernel::avx512: processWavefrontAvx512 (mono, bandsOut, n, ahead); break;
        case Kernel::avx2: processWavefrontAvx2 (mono, bandsOut, n); break;
        case Kernel::sse2: processWavefrontSse2 (mono, bandsOut, n); break;
        case Kernel::scalar: processSerial (mono, bandsOut, n); break;
    }
}
} // namespace quenvale::dsp
