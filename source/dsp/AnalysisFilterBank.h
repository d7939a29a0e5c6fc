#pragma once

#include "Bands.h"
#include "DetectorKernels.h"
#include "Simd.h"

#include <array>

// The five analysis bands (body, lower sibilance, upper sibilance, presence,
// low), each six identical high-pass sections followed by six identical
// low-pass sections: sixty biquads on one mono signal.
//
// Every section does exactly what the framework's IIR filter
// (juce::IIRFilter::processSingleSampleRaw) does, operation for operation in
// single precision (transposed direct form II, outputs of magnitude <= 1e-8
// snapped to 0 where JUCE snaps them: on x86, the only place the SIMD kernels
// are built), so the results are bit-identical to a cascade of JUCE filters. Only the schedule differs: the
// twelve sections of a chain run as a skewed wavefront (section s works on
// sample t - s at step t), so the sections of one step are independent of
// each other instead of each waiting for the one before it, and they run
// side by side in SIMD lanes (the five bands across lanes with SSE2, all
// sixty sections across lanes with AVX2 and AVX-512).
namespace quenvale::dsp
{
// One biquad's coefficients as the framework's IIR filter keeps them, all
// divided by a0: b0, b1, b2, a1, a2.
struct BiquadCoefficients
{
    float c[5] {};
};

// The framework's rule for a section's output: on x86 a magnitude of at most
// 1e-8 (and NaN) becomes 0; elsewhere nothing is snapped. Written as a
// choice of values, which vectorises.
inline float snappedToZero (float x) noexcept
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    return (x < -1.0e-8f || x > 1.0e-8f) ? x : 0.0f;
#else
    return x;
#endif
}

class AnalysisFilterBank
{
public:
    static constexpr int sectionsPerBank = 6;
    static constexpr int sectionsPerChain = 2 * sectionsPerBank;
    static constexpr int lanes = bandLanes;

    AnalysisFilterBank();

    // New coefficients for one band (a Band); the sections keep their memory.
    void setCoefficients (int band, const BiquadCoefficients& highPass, const BiquadCoefficients& lowPass) noexcept;

    // Clears every section's memory.
    void reset() noexcept;

    // Runs n samples of mono through all five bands. bandsOut has lanes
    // floats per sample and receives bandsOut[i * lanes + band]; the
    // padding lanes are written as zeros or left as they are. Given `ahead`,
    // the AVX-512 kernel also runs the detector's followers for the block's
    // first samples when the block is long enough (ahead->count says
    // whether it did).
    void process (const float* mono, float* bandsOut, int n, FollowersAhead* ahead = nullptr) noexcept;

    // One sample at a time, section after section: the straightforward
    // schedule, used for short blocks where the wavefront's ramp costs more
    // than it saves.
    void processSerial (const float* mono, float* bandsOut, int n) noexcept;

    // The widest kernel this processor supports is chosen at construction.
    using Kernel = dsp::Kernel;
    Kernel wavefrontKernel() const noexcept { return kernel; }

    // Forces a kernel (tests and benchmarks compare them); an unsupported one
    // falls back to the widest supported one below it.
    void setKernel (Kernel) noexcept;

    // Below this many samples process() uses the serial schedule, which is
    // quicker there than a wavefront's ramps (measured with the bank alone).
    // The band-row kernel (SSE2) and the AVX2 one also need at least
    // sectionsPerChain - 1 samples for their ramps.
    static constexpr int minimumWavefrontLength (Kernel k) noexcept
    {
        return k == Kernel::avx512 ? 5 : (k == Kernel::avx2 ? sectionsPerChain - 1 : sectionsPerChain);
    }

private:
    // Structure of arrays: [section][lane]. Padding lanes have zero
    // coefficients and so stay at zero.
    struct alignas (32) SectionRow
    {
        float v[lanes];
    };

    std::array<SectionRow, sectionsPerChain> c0, c1, c2, c3, c4;
    std::array<SectionRow, sectionsPerChain> v1, v2;
    Kernel kernel = Kernel::scalar;

    // The AVX2 and AVX-512 kernels' layout: all sixty sections in one row, last
    // section first (see the kernel). It holds the coefficients, and the
    // sections' memory while that kernel is the one running (holdsState);
    // otherwise the rows above hold it.
    static constexpr int wideLanes = 64;
    static constexpr int wideLane (int section, int band) noexcept { return (sectionsPerChain - 1 - section) * numBands + band; }
    struct alignas (64) WideRow
    {
        alignas (64) std::array<float, wideLanes> c0 {}, c1 {}, c2 {}, c3 {}, c4 {}, sectionOf {};
        alignas (64) std::array<float, wideLanes> v1 {}, v2 {};
        bool sharedFeedForward = true; // c0 == c2 in every section
        bool holdsState = false;
    } wide;
    void moveStateToWide() noexcept;
    void moveStateToRows() noexcept;
    void updateWideRow() noexcept;

    void processWavefrontSse2 (const float* mono, float* bandsOut, int n) noexcept;
    void processWavefrontAvx2 (const float* mono, float* bandsOut, int n) noexcept;
    void processWavefrontAvx512 (const float* mono, float* bandsOut, int n, FollowersAhead*) noexcept;
};
} // namespace quenvale::dsp
