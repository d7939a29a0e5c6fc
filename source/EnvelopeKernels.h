#pragma once

#include "Detector.h"

// Steps 3 to 5 of the signal path for a run of samples: the band energies,
// the nine envelope followers and the detector's tests, as flags per sample.
// The arithmetic is exactly the reference path's, in single precision and in
// the same order; the kernels only schedule it differently (the followers
// side by side in SIMD lanes, the tests for several samples at once).
namespace quenvale::detail
{
// Where each follower lives in an envelope set: the four fast followers, the
// three slow ones with the presence hold, then the fast low-band follower.
enum EnvelopeLane
{
    fastBodyLane, fastSibilanceLane, fastInputLane, fastPresenceLane,
    slowBodyLane, slowSibilanceLane, slowInputLane, presenceHoldLane,
    fastLowBandLane,
    envelopeLanes = 16   // padded to one AVX-512 register
};

struct EnvelopeRun
{
    const float* mono = nullptr;       // n samples of the analysis signal
    const float* bands = nullptr;      // AnalysisFilterBank::lanes values per sample
    int n = 0;
    float* envelopes = nullptr;        // envelopeLanes followers (64-byte aligned), carried across runs
    const float* attack = nullptr;     // envelopeLanes coefficients each (64-byte aligned)
    const float* release = nullptr;
    unsigned* tests = nullptr;         // flags of sample i at tests[i]; room for n rounded up to 16
};

// Four followers per SSE register and the tests for four samples at a time.
void followAndTestSse2 (const EnvelopeRun&) noexcept;

// All followers in one AVX-512 register and the tests for sixteen samples at
// a time. Only where wideEnvelopeKernelSupported() says so.
void followAndTestAvx512 (const EnvelopeRun&) noexcept;
bool wideEnvelopeKernelSupported() noexcept;
} // namespace quenvale::detail
