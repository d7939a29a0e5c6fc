// Every SIMD kernel of the filter bank and of the detector against the
// straightforward form: the filter bank against a cascade of the framework's
// filters, the detector kernels against the scalar detector, to the bit.
#include "dsp/AnalysisFilterBank.h"
#include "dsp/DetectorKernels.h"
#include "engine/SignalPath.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quenvale::test;

namespace
{
using quenvale::dsp::AnalysisFilterBank;
using Kernel = quenvale::dsp::Kernel;
} // namespace

TEST (Equivalence, EveryKernelMatchesTheJuceCascade)
{
    Lcg rng (5);
    for (const auto kernel : { Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512 })
    {
        AnalysisFilterBank bank;
        bank.setKernel (kernel);
        if (! quenvale::dsp::isSupported (kernel))
        {
            std::printf ("kernel %d is not supported here\n", (int) kernel);
            continue;
        }

        std::array<juce::SingleThreadedIIRFilter, 60> cascade;
        // Band-pass sections have c2 == -c0, unlike the high- and low-pass
        // ones, and take the kernels' general form.
        const auto design = [&] (double rate, bool bandPass = false) {
            for (int band = 0; band < 5; ++band)
            {
                const auto hp = bandPass ? juce::IIRCoefficients::makeBandPass (rate, 500.0 + 1000.0 * band)
                                         : juce::IIRCoefficients::makeHighPass (rate, 60.0 + 2000.0 * band + 10.0 * rng.below (100));
                const auto lp = juce::IIRCoefficients::makeLowPass (rate, 3000.0 + 2500.0 * band + 10.0 * rng.below (100));
                bank.setCoefficients (band, quenvale::engine::toBiquad (hp), quenvale::engine::toBiquad (lp));
                for (int s = 0; s < 12; ++s)
                    cascade[(size_t) (band * 12 + s)].setCoefficients (s < 6 ? hp : lp);
            }
        };
        design (48000.0);

        std::vector<float> mono (4096), out (4096 * 8);
        for (int block = 0; block < 300; ++block)
        {
            // Every third block short, through every length from 1 to 40
            // (around the switch to the wavefront schedules), the rest long.
            const int n = block % 3 == 0 ? 1 + (block / 3) % 40 : 1 + (int) rng.below (4096);
            for (int i = 0; i < n; ++i)
                mono[(size_t) i] = (block % 50 == 7) ? 1.0e-30f * rng.uniform() : 0.7f * rng.uniform();
            if (block % 37 == 0)
                design (44100.0, block % 74 == 37); // coefficients change, memory stays

            bank.process (mono.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                for (int band = 0; band < 5; ++band)
                {
                    float x = mono[(size_t) i];
                    for (int s = 0; s < 12; ++s)
                        x = cascade[(size_t) (band * 12 + s)].processSingleSampleRaw (x);
                    ASSERT_TRUE (sameBits (out[(size_t) i * 8 + (size_t) band], x))
                        << "kernel " << (int) kernel << ", block " << block << ", sample " << i << ", band " << band;
                }
        }
    }
}

#if QUENVALE_SIMD_KERNELS
// The tests' comparisons at exact ties, where ">=" and ">" part, which real
// signals hardly ever reach: each detector kernel's flags and depths against
// the reference's scalar tests and detector. The followers jump straight to
// their input (coefficients 0), and bands and mono take a few levels, so
// that energies coincide with each other, with the floors (0.00013 squared
// is exactly 1.69e-8f, 0.02 squared 0.0004f, 0.024 squared 0.000576f), with
// ratios to a body or input energy of 1 (0.281838298 and 0.354813397
// squared are exactly -11 and -9 dB; 0.099999994 and 0.125892535 squared
// plus 1e-9 exactly -20 and -18 dB), and where the 1e-9 offsets decide (a
// body energy of 1.2e-8 against no presence).
TEST (Equivalence, DetectorKernelsAtTies)
{
    using namespace quenvale::dsp;
    const float levels[] = { 0.0f, 3.1623e-5f, 1.0954e-4f, 0.00013f, 0.02f, 0.024f, 0.099999994f,
                             0.125892535f, 0.281838298f, 0.354813397f, 0.5f, -0.5f, 1.0f };
    constexpr int numSamples = 20000;
    constexpr auto bandLanes = (size_t) AnalysisFilterBank::lanes;

    DetectorSettings settings; // short counts, so that the detector goes through all its states
    settings.depthAttack = 0.9f;
    settings.depthRelease = 0.95f;
    settings.depthAttackComplement = 1.0f - settings.depthAttack;
    settings.depthReleaseComplement = 1.0f - settings.depthRelease;
    settings.holdCount = 3;
    settings.triggerCount = 4;
    settings.quietArmCount = 3;
    settings.quietSustainCount = 5;
    settings.quietWindowCount = 12;
    settings.quietReleaseCount = 2;

    const std::pair<Kernel, void (*) (const DetectorRun&) noexcept> kernels[] = {
        { Kernel::sse2, detectSse2 }, { Kernel::avx2, detectAvx }, { Kernel::avx512, detectAvx512 }
    };
    for (const auto& [kernel, detectRun] : kernels)
    {
        if (! quenvale::dsp::isSupported (kernel))
            continue;
        SCOPED_TRACE ("kernel " + std::to_string ((int) kernel));

        Lcg rng (11);
        std::vector<float> mono (numSamples), bands (numSamples * bandLanes), depth (numSamples);
        std::vector<unsigned> tests (numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            mono[(size_t) i] = levels[rng.below (std::size (levels))];
            for (size_t band = 0; band < (size_t) quenvale::dsp::numBands; ++band)
                bands[(size_t) i * bandLanes + band] = levels[rng.below (std::size (levels))];
        }

        alignas (64) float envelopes[envelopeLanes] = {}, attack[envelopeLanes] = {}, release[envelopeLanes] = {};
        DetectorState kernelState;
        for (int start = 0; start < numSamples;)
        {
            DetectorRun run;
            run.n = std::min (1 + (int) rng.below (64), numSamples - start);
            run.mono = mono.data() + start;
            run.bands = bands.data() + (size_t) start * bandLanes;
            run.envelopes = envelopes;
            run.attack = attack;
            run.release = release;
            run.detector = &kernelState;
            run.settings = &settings;
            run.depth = depth.data() + start;
            run.tests = tests.data() + start;
            detectRun (run);
            start += run.n;
        }

        DetectorState d;
        for (int i = 0; i < numSamples; ++i)
        {
            const float* b = bands.data() + (size_t) i * bandLanes;
            d.fastBodyEnergy = d.slowBodyEnergy = b[quenvale::dsp::body] * b[quenvale::dsp::body];
            d.fastSibilanceEnergy = d.slowSibilanceEnergy = b[quenvale::dsp::lowerSibilance] * b[quenvale::dsp::lowerSibilance]
                                                            + 0.82f * (b[quenvale::dsp::upperSibilance] * b[quenvale::dsp::upperSibilance]);
            d.fastInputEnergy = d.slowInputEnergy = mono[(size_t) i] * mono[(size_t) i];
            d.fastPresenceEnergy = d.presenceHoldEnergy = b[quenvale::dsp::presence] * b[quenvale::dsp::presence];
            d.fastLowBandEnergy = b[quenvale::dsp::lowBand] * b[quenvale::dsp::lowBand];
            const unsigned expected = evaluateTests (d);
            ASSERT_EQ (expected, tests[(size_t) i]) << "sample " << i;
            advanceDetector (d, expected, settings);
            ASSERT_TRUE (sameBits (d.reductionDepth, depth[(size_t) i])) << "sample " << i;
        }
        ASSERT_EQ (d.sibilanceHold, kernelState.sibilanceHold);
        ASSERT_EQ (d.quietRun, kernelState.quietRun);
        ASSERT_EQ (d.quietWindow, kernelState.quietWindow);
    }
}
#endif
