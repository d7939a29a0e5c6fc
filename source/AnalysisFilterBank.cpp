#include "AnalysisFilterBank.h"

#include <algorithm>
#include <cstring>

// Floating-point contraction must stay off for this file (the build sets
// -ffp-contract=off): a fused multiply-add would round differently from the
// reference filters.

// The 32-byte vector helpers below are always inlined and never cross a
// function-call ABI, so GCC's note about AVX argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
// One row of eight lanes. GCC's vector extensions let the same kernel compile
// to two SSE2 operations per row by default and to one AVX operation inside a
// function built for AVX.
typedef float Row __attribute__ ((vector_size (32)));
typedef int RowMask __attribute__ ((vector_size (32)));

__attribute__ ((always_inline)) inline Row load (const float* p) noexcept { Row r; std::memcpy (&r, p, sizeof r); return r; }
__attribute__ ((always_inline)) inline void store (float* p, Row r) noexcept { std::memcpy (p, &r, sizeof r); }

// The section, lane-wise, exactly as juce::IIRFilter::processSingleSampleRaw
// computes it.
struct Section
{
    const float *c0, *c1, *c2, *c3, *c4;
    float *v1, *v2;
};

__attribute__ ((always_inline)) inline Row runSection (const Section& s, Row in) noexcept
{
    const Row c0 = load (s.c0), c1 = load (s.c1), c2 = load (s.c2), c3 = load (s.c3), c4 = load (s.c4);
    const Row v1 = load (s.v1), v2 = load (s.v2);

    Row out = c0 * in + v1;

    // Snap to zero: keep out only where out < -1e-8 or out > 1e-8 (NaN fails
    // both and becomes 0, as in the scalar code).
    const Row negLimit = { -1.0e-8f, -1.0e-8f, -1.0e-8f, -1.0e-8f, -1.0e-8f, -1.0e-8f, -1.0e-8f, -1.0e-8f };
    const Row posLimit = { 1.0e-8f, 1.0e-8f, 1.0e-8f, 1.0e-8f, 1.0e-8f, 1.0e-8f, 1.0e-8f, 1.0e-8f };
    const RowMask keep = (out < negLimit) | (out > posLimit);
    out = (Row) ((RowMask) out & keep);

    store (s.v1, c1 * in - c3 * out + v2);
    store (s.v2, c2 * in - c4 * out);
    return out;
}
} // namespace

// The wavefront: at step t, section s (0..11) processes sample t - s, taking
// the output section s - 1 produced at step t - 1. Sections are visited from
// the last to the first so that each still reads the previous step's output
// of the one before it. Ramp-up and ramp-down steps simply run fewer
// sections; filter memory is therefore exactly where the serial schedule
// leaves it at the end of the block.
#define QUENVALE_WAVEFRONT_BODY                                                                         \
    constexpr int last = sectionsPerChain - 1;                                                          \
    alignas (32) float outputs[sectionsPerChain][lanes] = {};                                           \
    Section sections[sectionsPerChain];                                                                 \
    for (int s = 0; s < sectionsPerChain; ++s)                                                          \
        sections[s] = { c0[(size_t) s].v, c1[(size_t) s].v, c2[(size_t) s].v, c3[(size_t) s].v,         \
                        c4[(size_t) s].v, v1[(size_t) s].v, v2[(size_t) s].v };                         \
                                                                                                        \
    const auto step = [&] (int t, int firstSection, int lastSection) __attribute__ ((always_inline))    \
    {                                                                                                   \
        for (int s = lastSection; s >= firstSection; --s)                                               \
        {                                                                                               \
            Row in;                                                                                     \
            if (s == 0)                                                                                 \
            {                                                                                           \
                const float m = mono[t];                                                                \
                in = Row { m, m, m, m, m, m, m, m };                                                    \
            }                                                                                           \
            else                                                                                        \
                in = load (outputs[s - 1]);                                                             \
            store (outputs[s], runSection (sections[s], in));                                           \
        }                                                                                               \
        if (lastSection == last)                                                                        \
            std::memcpy (bandsOut + (size_t) (t - last) * lanes, outputs[last], sizeof outputs[last]);  \
    };                                                                                                  \
                                                                                                        \
    for (int t = 0; t < last; ++t)                   /* ramp up */                                      \
        step (t, 0, t);                                                                                 \
    for (int t = last; t < n; ++t)                   /* all twelve sections busy */                     \
        step (t, 0, last);                                                                              \
    for (int t = n; t < n + last; ++t)               /* ramp down */                                    \
        step (t, t - n + 1, last);

void AnalysisFilterBank::processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept
{
    QUENVALE_WAVEFRONT_BODY
}

__attribute__ ((target ("avx"))) void AnalysisFilterBank::processWavefrontAvx (const float* mono, float* bandsOut, int n) noexcept
{
    QUENVALE_WAVEFRONT_BODY
}

#undef QUENVALE_WAVEFRONT_BODY

//==============================================================================
AnalysisFilterBank::AnalysisFilterBank()
{
    for (auto* rows : { &c0, &c1, &c2, &c3, &c4, &v1, &v2 })
        for (auto& row : *rows)
            std::fill (std::begin (row.v), std::end (row.v), 0.0f);

    __builtin_cpu_init();
    kernel = __builtin_cpu_supports ("avx") ? Kernel::avx : Kernel::serial;
}

void AnalysisFilterBank::setKernel (Kernel k) noexcept
{
    __builtin_cpu_init();
    kernel = (k == Kernel::avx && ! __builtin_cpu_supports ("avx")) ? Kernel::serial : k;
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
    }
}

void AnalysisFilterBank::process (const float* mono, float* bandsOut, int n) noexcept
{
    if (n < minimumWavefrontLength || kernel == Kernel::serial)
        processSerial (mono, bandsOut, n);
    else if (kernel == Kernel::avx)
        processWavefrontAvx (mono, bandsOut, n);
    else
        processWavefrontSse2 (mono, bandsOut, n);
}
