#pragma once

#include "Detector.h"
#include "Simd.h"

// Steps 3 to 10 of the per-sample path (numbered in processReference) for a
// run of samples: the band energies, the nine envelope followers, the tests
// and the detector, giving the reduction depth of every sample. The
// arithmetic is exactly the reference path's, in single precision and in the
// same order; the kernels only schedule it differently: the followers side
// by side in SIMD lanes, the tests for a group of samples at once, and the
// detector one group behind, sample for sample interleaved with the
// followers of the next group. (The followers' chain of products and the
// detector's chain of decisions do not depend on each other, so the
// processor works on both at once.)
namespace quenvale::dsp
{
// Where each follower lives in an envelope set: the four fast followers, the
// three slow ones with the presence hold, then the fast low-band follower.
enum EnvelopeLane
{
    fastBodyLane,
    fastSibilanceLane,
    fastInputLane,
    fastPresenceLane,
    slowBodyLane,
    slowSibilanceLane,
    slowInputLane,
    presenceHoldLane,
    fastLowBandLane,
    envelopeLanes = 16 // padded to one AVX-512 register
};

// The followers and tests of a run's first aheadSamples samples, worked out
// by the filter bank's AVX-512 kernel while its last steps wait on their
// chain (AnalysisFilterBank::process). The bank reads the coefficients and
// moves the envelopes on; the tests go to the detector's AVX-512 kernel
// through DetectorRun.
struct FollowersAhead
{
    static constexpr int aheadSamples = 16; // one group of the AVX-512 kernel
    const float* attack = nullptr;          // envelopeLanes coefficients each (64-byte aligned)
    const float* release = nullptr;
    float* envelopes = nullptr; // envelopeLanes followers (64-byte aligned), moved on past those samples
    unsigned* tests = nullptr;  // aheadSamples sets of test flags (TestFlag bits; 64-byte aligned)
    int count = 0;              // set by the bank: 0, or aheadSamples when it did this
};

struct DetectorRun
{
    const float* mono = nullptr;  // n samples of the analysis signal
    const float* bands = nullptr; // bandLanes values per sample (see Bands.h)
    int n = 0;
    float* envelopes = nullptr;    // envelopeLanes followers (64-byte aligned), carried across runs
    const float* attack = nullptr; // envelopeLanes coefficients each (64-byte aligned)
    const float* release = nullptr;
    DetectorState* detector = nullptr; // steps 6 to 10 (its energies are not used: see envelopes)
    const DetectorSettings* settings = nullptr;
    float* depth = nullptr;    // n reduction depths out
    unsigned* tests = nullptr; // optional: n sets of test flags out (TestFlag bits), for the tests
    // Optional: the test flags of the first aheadCount samples, already
    // followed (envelopes holds the state after them); AVX-512 only.
    const unsigned* aheadTests = nullptr;
    int aheadCount = 0;
};

// Runs the widest kernel up to `widest` that suits the run's length (the
// caller checks that the processor supports `widest`). Only builds with SIMD
// kernels (QUENVALE_SIMD_KERNELS) have them.
void detect (const DetectorRun&, Kernel widest) noexcept;

// The kernels: SSE2 (followers four per register, tests for four samples at
// a time), AVX (eight and eight) and AVX-512 (sixteen and sixteen).
void detectSse2 (const DetectorRun&) noexcept;
void detectAvx (const DetectorRun&) noexcept;
void detectAvx512 (const DetectorRun&) noexcept;
} // namespace quenvale::dsp
