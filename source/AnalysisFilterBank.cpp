#include "AnalysisFilterBank.h"

#include <algorithm>
#include <cstring>

// The wavefront kernels use GCC/Clang vector extensions, target attributes
// and x86 intrinsics. Other compilers and processors get the serial schedule,
// which gives the same results.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define QUENVALE_SIMD_KERNELS 1
 #include <immintrin.h>
#else
 #define QUENVALE_SIMD_KERNELS 0
#endif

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
// Band-parallel wavefront (SSE2 and AVX): a row holds one section of all five
// bands (eight lanes, three of them padding). At step t, section s processes
// sample t - s with the output section s - 1 produced at step t - 1, so the
// twelve sections of a step are independent. GCC's vector extensions compile
// the same code to SSE2 or AVX depending on the function it is inlined into.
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

    __attribute__ ((always_inline)) static Vec load (const float* p) noexcept { Vec v = {}; std::memcpy (&v, p, sizeof v); return v; }
    __attribute__ ((always_inline)) static void store (float* p, Vec v) noexcept { std::memcpy (p, &v, sizeof v); }

    __attribute__ ((always_inline)) static Vec splat (float x) noexcept
    {
        Vec v = {};
        for (int i = 0; i < Width; ++i)
            v[i] = x;
        return v;
    }

    struct Coefficients { Vec c0, c1, c2, c3, c4; };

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
            const auto step = [&] (int t, int first, int last) __attribute__ ((always_inline))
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
// Chain-parallel wavefront (AVX-512): all sixty sections in one long row of
// 64 lanes (band * 12 + section), four 16-lane registers. A step moves every
// output one lane up (across register boundaries) to feed the next section,
// puts the new mono sample into each chain's first section, and runs all
// sixty sections at once. During the ramps at the block's ends, lanes whose
// sample lies outside the block keep their state.
} // namespace

__attribute__ ((target ("avx512f"))) void AnalysisFilterBank::processWavefrontAvx512 (const float* mono, float* bandsOut, int n) noexcept
{
    constexpr int R = 4;
    alignas (64) float c0s[64] = {}, c1s[64] = {}, c2s[64] = {}, c3s[64] = {}, c4s[64] = {}, v1s[64] = {}, v2s[64] = {}, sectionOf[64];
    for (int lane = 0; lane < 64; ++lane)
    {
        const int band = lane / chainLength, s = lane % chainLength;
        sectionOf[lane] = band < numBands ? (float) s : 99.0f;
        if (band < numBands)
        {
            const auto row = (size_t) s, b = (size_t) band;
            c0s[lane] = c0[row].v[b]; c1s[lane] = c1[row].v[b]; c2s[lane] = c2[row].v[b];
            c3s[lane] = c3[row].v[b]; c4s[lane] = c4[row].v[b];
            v1s[lane] = v1[row].v[b]; v2s[lane] = v2[row].v[b];
        }
    }

    __m512 C0[R], C1[R], C2[R], C3[R], C4[R], V1[R], V2[R], out[R], sec[R];
    for (int r = 0; r < R; ++r)
    {
        C0[r] = _mm512_load_ps (c0s + 16 * r); C1[r] = _mm512_load_ps (c1s + 16 * r); C2[r] = _mm512_load_ps (c2s + 16 * r);
        C3[r] = _mm512_load_ps (c3s + 16 * r); C4[r] = _mm512_load_ps (c4s + 16 * r);
        V1[r] = _mm512_load_ps (v1s + 16 * r); V2[r] = _mm512_load_ps (v2s + 16 * r);
        out[r] = _mm512_setzero_ps();
        sec[r] = _mm512_load_ps (sectionOf + 16 * r);
    }

    const __m512 limit = _mm512_set1_ps (1.0e-8f);
    const __m512i magnitude = _mm512_set1_epi32 (0x7fffffff);
    // Lanes that take the mono sample: the first section of each chain.
    // Lanes 0, 12, 24, 36 and 48.
    const __mmask16 chainStart[R] = { (__mmask16) ((1u << 0) | (1u << 12)), (__mmask16) (1u << 8),
                                      (__mmask16) (1u << 4), (__mmask16) (1u << 0) };
    // Where each band's last section sits: lanes 11, 23, 35, 47, 59.
    const __m512i pickA = _mm512_setr_epi32 (11, 16 + 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i pickB = _mm512_setr_epi32 (0, 0, 3, 15, 16 + 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

    for (int t = 0; t < n + chainLength - 1; ++t)
    {
        const bool ramp = t < chainLength - 1 || t >= n;
        const __m512 sample = _mm512_set1_ps (t < n ? mono[t] : 0.0f);
        __m512 in[R];
        in[0] = _mm512_mask_blend_ps (chainStart[0], _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (out[0]), _mm512_setzero_si512(), 15)), sample);
        for (int r = 1; r < R; ++r)
            in[r] = _mm512_mask_blend_ps (chainStart[r],
                                          _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (out[r]), _mm512_castps_si512 (out[r - 1]), 15)),
                                          sample);

        // Lanes working on a sample inside the block: t - n < section <= t.
        __mmask16 valid[R];
        if (ramp)
        {
            const __m512 now = _mm512_set1_ps ((float) t), end = _mm512_set1_ps ((float) (t - n));
            for (int r = 0; r < R; ++r)
                valid[r] = _mm512_cmp_ps_mask (sec[r], now, _CMP_LE_OQ) & _mm512_cmp_ps_mask (sec[r], end, _CMP_GT_OQ);
        }

        for (int r = 0; r < R; ++r)
        {
            __m512 o = _mm512_add_ps (_mm512_mul_ps (C0[r], in[r]), V1[r]);
            const __m512 m = _mm512_castsi512_ps (_mm512_and_si512 (_mm512_castps_si512 (o), magnitude));
            o = _mm512_maskz_mov_ps (_mm512_cmp_ps_mask (m, limit, _CMP_GT_OQ), o);
            const __m512 newV1 = _mm512_add_ps (_mm512_sub_ps (_mm512_mul_ps (C1[r], in[r]), _mm512_mul_ps (C3[r], o)), V2[r]);
            const __m512 newV2 = _mm512_sub_ps (_mm512_mul_ps (C2[r], in[r]), _mm512_mul_ps (C4[r], o));
            if (ramp)
            {
                V1[r] = _mm512_mask_mov_ps (V1[r], valid[r], newV1);
                V2[r] = _mm512_mask_mov_ps (V2[r], valid[r], newV2);
                out[r] = _mm512_mask_mov_ps (out[r], valid[r], o);
            }
            else
            {
                V1[r] = newV1;
                V2[r] = newV2;
                out[r] = o;
            }
        }

        if (t >= chainLength - 1)
        {
            const __m512 a = _mm512_permutex2var_ps (out[0], pickA, out[1]);
            const __m512 b = _mm512_permutex2var_ps (out[2], pickB, out[3]);
            const __m512 bands = _mm512_maskz_mov_ps ((__mmask16) 0x1f, _mm512_mask_blend_ps ((__mmask16) 0x1c, a, b));
            _mm256_storeu_ps (bandsOut + (size_t) (t - (chainLength - 1)) * lanes, _mm512_castps512_ps256 (bands));
        }
    }

    for (int r = 0; r < R; ++r)
    {
        _mm512_store_ps (v1s + 16 * r, V1[r]);
        _mm512_store_ps (v2s + 16 * r, V2[r]);
    }
    for (int lane = 0; lane < numBands * chainLength; ++lane)
    {
        const auto row = (size_t) (lane % chainLength), b = (size_t) (lane / chainLength);
        v1[row].v[b] = v1s[lane];
        v2[row].v[b] = v2s[lane];
    }
}

void AnalysisFilterBank::processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept
{
    BandRows<4>::run (c0, c1, c2, c3, c4, v1, v2, mono, bandsOut, n);
}

__attribute__ ((target ("avx"))) void AnalysisFilterBank::processWavefrontAvx (const float* mono, float* bandsOut, int n) noexcept
{
    BandRows<8>::run (c0, c1, c2, c3, c4, v1, v2, mono, bandsOut, n);
}
#else
void AnalysisFilterBank::processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept { processSerial (mono, bandsOut, n); }
void AnalysisFilterBank::processWavefrontAvx (const float* mono, float* bandsOut, int n) noexcept { processSerial (mono, bandsOut, n); }
void AnalysisFilterBank::processWavefrontAvx512 (const float* mono, float* bandsOut, int n) noexcept { processSerial (mono, bandsOut, n); }
#endif

//==============================================================================
AnalysisFilterBank::AnalysisFilterBank()
{
    for (auto* rows : { &c0, &c1, &c2, &c3, &c4, &v1, &v2 })
        for (auto& row : *rows)
            std::fill (std::begin (row.v), std::end (row.v), 0.0f);

    setKernel (Kernel::avx512);
}

bool AnalysisFilterBank::isSupported (Kernel k) noexcept
{
#if ! QUENVALE_SIMD_KERNELS
    return k == Kernel::serial;
#else
    __builtin_cpu_init();
    switch (k)
    {
        case Kernel::avx512: return __builtin_cpu_supports ("avx512f");
        case Kernel::avx:    return __builtin_cpu_supports ("avx");
        case Kernel::sse2:
        case Kernel::serial: return true;
    }
    return false;
#endif
}

void AnalysisFilterBank::setKernel (Kernel k) noexcept
{
    // The widest supported kernel at or below the one asked for.
    while (! isSupported (k))
        k = (Kernel) ((int) k - 1);
    kernel = k;
}

void AnalysisFilterBank::setCoefficients (int band, const juce::IIRCoefficients& highPass, const juce::IIRCoefficients& lowPass) noexcept
{
    jassert (band >= 0 && band < numBands);
    const auto lane = (size_t) band;
    for (int s = 0; s < sectionsPerChain; ++s)
    {
        const auto& c = s < sectionsPerBank ? highPass.coefficients : lowPass.coefficients;
        const auto row = (size_t) s;
        c0[row].v[lane] = c[0];
        c1[row].v[lane] = c[1];
        c2[row].v[lane] = c[2];
        c3[row].v[lane] = c[3];
        c4[row].v[lane] = c[4];
    }
}

void AnalysisFilterBank::reset() noexcept
{
    for (auto* rows : { &v1, &v2 })
        for (auto& row : *rows)
            std::fill (std::begin (row.v), std::end (row.v), 0.0f);
}

void AnalysisFilterBank::processSerial (const float* mono, float* bandsOut, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        for (size_t band = 0; band < (size_t) numBands; ++band)
        {
            float x = mono[i];
            for (size_t s = 0; s < (size_t) sectionsPerChain; ++s)
            {
                auto out = c0[s].v[band] * x + v1[s].v[band];
                if (! (out < -1.0e-8f || out > 1.0e-8f))
                    out = 0.0f;
                v1[s].v[band] = c1[s].v[band] * x - c3[s].v[band] * out + v2[s].v[band];
                v2[s].v[band] = c2[s].v[band] * x - c4[s].v[band] * out;
                x = out;
            }
            bandsOut[(size_t) i * lanes + band] = x;
        }
        for (size_t pad = (size_t) numBands; pad < (size_t) lanes; ++pad)
            bandsOut[(size_t) i * lanes + pad] = 0.0f;
    }
}

void AnalysisFilterBank::process (const float* mono, float* bandsOut, int n) noexcept
{
    if (n < minimumWavefrontLength)
    {
        processSerial (mono, bandsOut, n);
        return;
    }

    switch (kernel)
    {
        case Kernel::avx512: processWavefrontAvx512 (mono, bandsOut, n); break;
        case Kernel::avx:    processWavefrontAvx (mono, bandsOut, n); break;
        case Kernel::sse2:   processWavefrontSse2 (mono, bandsOut, n); break;
        case Kernel::serial: processSerial (mono, bandsOut, n); break;
    }
}
