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
