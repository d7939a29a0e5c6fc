// The SIMD analysis must give exactly what the reference (JUCE filters, one
// sample at a time) gives: every output sample, every delta sample and every
// scope bucket, equal to the bit, whatever the host does between blocks.
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace quenvale::test;

namespace
{
using Kernel = quenvale::dsp::Kernel;

std::unique_ptr<QuenvaleAudioProcessor> makePath (bool reference, double rate, int channels, Kernel kernel = Kernel::avx512)
{
    auto p = std::make_unique<QuenvaleAudioProcessor>();
    p->setReferenceAnalysis (reference);
    p->setAnalysisKernel (kernel);
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    p->setBusesLayout ({ { set }, { set } });
    p->prepareToPlay (rate, 4096);
    p->scopeStore().startScopeCapture();
    return p;
}

// Noise, tones, a sweep, the vowel/sibilant pattern and, between them, a
// burst of non-finite samples.
juce::AudioBuffer<float> mixedProgramme (int channels, double rate, std::uint32_t seed)
{
    const int second = (int) rate;
    auto b = vowelsAndSibilants (channels, rate, 4.0, seed);
    Lcg rng (seed);
    addNoise (b, rng, 0.4f, 0, second / 2);
    addSine (b, rate, 5500.0, 0.2f, second, second / 2);
    addSine (b, rate, 9000.0, 0.05f, second, second / 2);
    for (int i = 2 * second; i < 3 * second; ++i) // logarithmic sweep 100 Hz .. 0.45 fs
    {
        const double x = (double) (i - 2 * second) / second;
        const double phase = juce::MathConstants<double>::twoPi * 100.0 * second / std::log (0.45 * rate / 100.0)
                             * (std::pow (0.45 * rate / 100.0, x) - 1.0) / rate;
        for (int ch = 0; ch < channels; ++ch)
            b.getWritePointer (ch)[i] += 0.3f * (float) std::sin (phase);
    }
    for (int i = 3 * second + 100; i < 3 * second + 140; ++i)
        b.setSample (0, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());

    // Digital silence, then a faint presence tone over a faint low one with
    // a little hiss: energies near the tests' 1e-9 offsets and floors, and a
    // quiet passage that starts the quiet-passage detector.
    const int silence = 3 * second + second / 5, hiss = 3 * second + second / 2;
    for (int ch = 0; ch < channels; ++ch)
        b.clear (ch, silence, hiss - silence);
    for (int i = hiss; i < hiss + second / 4; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const double t = (double) i / rate;
            const double tones = 2.0e-3 * (std::sin (juce::MathConstants<double>::twoPi * 700.0 * t) + std::sin (juce::MathConstants<double>::twoPi * 4500.0 * t));
            b.setSample (ch, i, (float) tones + 5.0e-4f * rng.uniform());
        }

    // Last, finite samples so large that their energies overflow: infinite
    // envelopes, ties between them, and no way back until a re-prepare.
    for (int i = b.getNumSamples() - second / 20; i < b.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, 1.0e20f * rng.uniform());
    return b;
}

// Speech from the demo's synthesiser, when it is installed.
juce::AudioBuffer<float> synthesisedSpeech (double rate)
{
    juce::TemporaryFile wav (".wav");
    juce::ChildProcess espeak;
    if (! espeak.start (juce::StringArray { "espeak-ng", "-w", wav.getFile().getFullPathName(),
                                            "Sister Suzie sits and sews six sharp scissors" }))
        return {};
    espeak.waitForProcessToFinish (20000);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav.getFile()));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> speech (1, (int) reader->lengthInSamples);
    reader->read (&speech, 0, speech.getNumSamples(), 0, true, true);

    // Resampled by sample-and-hold: only the equality of the two paths matters here.
    const auto ratio = reader->sampleRate / rate;
    juce::AudioBuffer<float> out (2, (int) (speech.getNumSamples() / ratio));
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            out.setSample (ch, i, speech.getSample (0, std::min (speech.getNumSamples() - 1, (int) (i * ratio))));
    return out;
}

bool sameState (const quenvale::dsp::DetectorState& a, const quenvale::dsp::DetectorState& b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// Runs both paths over the signal in random blocks and compares every output
// sample, the applied depth of every sample and the detector state after
// every block. Returns whether the quiet-passage detector ever ran.
bool runSideBySide (double rate, const juce::AudioBuffer<float>& signal, std::uint32_t seed, Kernel kernel = Kernel::avx512)
{
    const int channels = signal.getNumChannels();
    auto reference = makePath (true, rate, channels);
    auto fast = makePath (false, rate, channels, kernel);
    Lcg rng (seed);

    juce::AudioBuffer<float> a (channels, 4096), b (channels, 4096);
    std::vector<float> depthA (4096), depthB (4096);
    reference->setDepthTrace (depthA.data(), (int) depthA.size());
    fast->setDepthTrace (depthB.data(), (int) depthB.size());
    juce::MidiBuffer midi;
    int position = 0, block = 0;
    bool quietDetectorRan = false;
    while (position < signal.getNumSamples())
    {
        // Block sizes from 1 to 4096, mostly small or host-like. The small
        // ones reach past where the kernels change their schedule: the
        // serial filter bank below 5 or 11 samples, the followers run ahead
        // by the AVX-512 bank from 27.
        const int choice = (int) rng.below (4);
        int n = choice == 0 ? 1 + (int) rng.below (48) : choice == 1 ? 1 + (int) rng.below (4096)
                                                                     : 64 << rng.below (4);
        n = std::min (n, signal.getNumSamples() - position);
        a.setSize (channels, n, false, false, true);
        b.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
        {
            a.copyFrom (ch, 0, signal, ch, position, n);
            b.copyFrom (ch, 0, signal, ch, position, n);
        }

        // Host activity between blocks, the same on both sides.
        if (rng.below (8) == 0)
        {
            const auto focus = (float) rng.below (4), smooth = (float) rng.below (3), delta = (float) rng.below (2);
            const auto bars = (float) rng.below (2);
            const auto gain = -96.0f + (float) rng.below (1081) * 0.1f;
            for (auto* p : { reference.get(), fast.get() })
            {
                setPlain (*p, "focus_mode", focus);
                setPlain (*p, "smooth_mode", smooth);
                setPlain (*p, "delta_mode", delta);
                setPlain (*p, "scope_bars", bars);
                setPlain (*p, "sibilance_reduction_db", gain);
            }
        }
        if (rng.below (200) == 0)
            for (auto* p : { reference.get(), fast.get() })
                p->prepareToPlay (rate, 4096);
        if (rng.below (16) == 0) // the window opens or closes: the fast path changes its schedule
        {
            const bool open = ! reference->scopeStore().scopeCaptureEnabled();
            for (auto* p : { reference.get(), fast.get() })
                open ? p->scopeStore().startScopeCapture() : p->scopeStore().stopScopeCapture();
        }

        reference->processBlock (a, midi);
        fast->processBlock (b, midi);

        const auto where = [&] { return std::to_string (rate) + " Hz, block " + std::to_string (block) + " (" + std::to_string (n)
                                        + " samples at " + std::to_string (position) + ")"; };
        // The first difference is enough.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                {
                    ADD_FAILURE() << where() << ", channel " << ch << ", sample " << i << ": " << a.getSample (ch, i) << " vs " << b.getSample (ch, i);
                    return quietDetectorRan;
                }
        for (int i = 0; i < n; ++i)
            if (! sameBits (depthA[(size_t) i], depthB[(size_t) i]))
            {
                ADD_FAILURE() << where() << ", depth of sample " << i << ": " << depthA[(size_t) i] << " vs " << depthB[(size_t) i];
                return quietDetectorRan;
            }
        const auto detectorA = reference->inspectSignalPath().detectorState();
        if (! sameState (detectorA, fast->inspectSignalPath().detectorState()))
        {
            ADD_FAILURE() << where() << ": the detector states differ";
            return quietDetectorRan;
        }

        quietDetectorRan = quietDetectorRan || detectorA.quietDepth > 0.0f;
        position += n;
        ++block;
    }
    EXPECT_EQ (scopeDifference (scopeCopyOf (*reference), scopeCopyOf (*fast)), "") << "the scope";
    return quietDetectorRan;
}
} // namespace

// Every kernel the dispatcher can choose on this machine, each forced in
// turn: the widest is what the plug-in runs here, the narrower ones what it
// runs elsewhere (serial: the filter bank's plain schedule).
TEST (Equivalence, FastAnalysisIsBitIdenticalToTheReference)
{
    for (const auto kernel : { Kernel::avx512, Kernel::avx2, Kernel::sse2, Kernel::scalar })
    {
        if (! quenvale::dsp::isSupported (kernel))
            continue;
        SCOPED_TRACE ("kernel " + std::to_string ((int) kernel));
        std::uint32_t seed = 1;
        for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0 })
        {
            SCOPED_TRACE (rate);
            for (const int channels : { 2, 1 })
            {
                const bool quietDetectorRan = runSideBySide (rate, mixedProgramme (channels, rate, seed), seed, kernel);
                ASSERT_FALSE (HasFailure());
                EXPECT_TRUE (quietDetectorRan) << "the faint hiss should start the quiet-passage detector";
                ++seed;
            }
        }
    }
}

// A host that re-prepares at a rate that is not greater than 0 (or not a
// number) after a valid one: both paths go on alike, with finite output.
TEST (Equivalence, InvalidRateAfterAValidOne)
{
    for (const double badRate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (badRate);
        auto reference = makePath (true, 48000.0, 2);
        auto fast = makePath (false, 48000.0, 2);
        const auto signal = vowelsAndSibilants (2, 48000.0, 0.5, 7);
        juce::MidiBuffer midi;
        for (int pass = 0; pass < 2; ++pass)
        {
            auto a = signal, b = signal;
            reference->processBlock (a, midi);
            fast->processBlock (b, midi);
            ASSERT_TRUE (allFinite (a));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    ASSERT_TRUE (sameBits (a.getSample (ch, i), b.getSample (ch, i))) << "pass " << pass << ", sample " << i;
            reference->prepareToPlay (badRate, 4096);
            fast->prepareToPlay (badRate, 4096);
        }
    }
}

TEST (Equivalence, SynthesisedSpeech)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto speech = synthesisedSpeech (rate);
        if (speech.getNumSamples() == 0)
            GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it)";
        runSideBySide (rate, speech, 99);
    }
}
