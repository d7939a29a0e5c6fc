#pragma once

#include "Detector.h"

// Steps 3 to 10 of the signal path for a run of samples: the band energies,
// the nine envelope followers, the tests and the detector, giving the
// reduction depth of every sample. The arithmetic is exactly the reference
// path's, in single precision and in the same order; the kernels only
// schedule it differently: the followers side by side in SIMD lanes, the
// tests for a group of samples at once, and the detector one group behind,
// sample for sample interleaved with the followers of the next group. (The
// followers' chain of products and the detector's chain of decisions do not
// depend on each other, so the processor works on both at once.)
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

struct DetectorRun
{
    const float* mono = nullptr;       // n samples of the analysis signal
    const float* bands = nullptr;      // AnalysisFilterBank::lanes values per sample
    int n = 0;
    float* envelopes = nullptr;        // envelopeLanes followers (64-byte aligned), carried across runs
    const float* attack = nullptr;     // envelopeLanes coefficients each (64-byte aligned)
    const float* release = nullptr;
    DetectorState* detector = nullptr; // steps 6 to 10 (its energies are not used: see envelopes)
    const BlockSettings* settings = nullptr;
    float* depth = nullptr;            // n reduction depths out
};

// Four followers per SSE register, the tests for four samples at a time.
void detectSse2 (const DetectorRun&) noexcept;

// All followers in one AVX-512 register, the tests for sixteen samples at a
// time. Only where wideDetectorKernelSupported() says so.
void detectAvx512 (const DetectorRun&) noexcept;
bool wideDetectorKernelSupported() noexcept;
} // namespace quenvale::detail
