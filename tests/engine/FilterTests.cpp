// Preparation, latency and the analysis filter banks.
#include "TestSignals.h"
#include "engine/SignalPath.h"

#include <gtest/gtest.h>

using namespace quenvale::test;
using quenvale::engine::SignalPath;

namespace
{
enum Bank
{
    bodyHP,
    bodyLP,
    lowerHP,
    lowerLP,
    upperHP,
    upperLP,
    presenceHP,
    presenceLP,
    lowHP,
    lowLP
};

bool sameCoefficients (const juce::IIRCoefficients& a, const juce::IIRCoefficients& b)
{
    return std::equal (std::begin (a.coefficients), std::end (a.coefficients), std::begin (b.coefficients));
}

juce::IIRCoefficients stageCoefficients (const SignalPath& path, int bank, int stage)
{
    return path.analysisSection (bank, stage).getCoefficients();
}

// The corner a bank was built for, found by comparing with the maker's output.
void expectBank (const SignalPath& p, int bank, double hz)
{
    const auto rate = p.sampleRate();
    const bool highPass = bank % 2 == 0;
    const auto expected = highPass ? juce::IIRCoefficients::makeHighPass (rate, hz)
                                   : juce::IIRCoefficients::makeLowPass (rate, hz);
    for (int stage = 0; stage < 6; ++stage)
        EXPECT_TRUE (sameCoefficients (stageCoefficients (p, bank, stage), expected))
            << "bank " << bank << " stage " << stage << " should be at " << hz << " Hz";
}
} // namespace

TEST (Preparation, LatencyIsTwentyMilliseconds)
{
    const std::pair<double, int> cases[] = { { 8000.0, 160 }, { 22050.0, 441 }, { 44100.0, 882 }, { 48000.0, 960 }, { 96000.0, 1920 }, { 50.0, 1 } };
    for (const auto& [rate, samples] : cases)
    {
        SignalPath path;
        EXPECT_EQ (path.prepare (rate, 2), samples) << rate;
        EXPECT_EQ (path.delayLine().getNumSamples(), samples);
        // The host hears the same figure from the processor.
        EXPECT_EQ (makeProcessor (rate)->getLatencySamples(), samples) << rate;
    }
}

TEST (Preparation, FrequencyCeilingLimitsCornersAtLowRates)
{
    struct Case
    {
        double rate;
        int focus;
        double lower, split, upper;
    };
    const Case cases[] = {
        { 22050.0, 3, 6500.0, 9922.5, 9922.5 }, // "Bright": both upper corners at the ceiling
        { 22050.0, 0, 3600.0, 7600.0, 9922.5 },
        { 22050.0, 1, 3600.0, 7200.0, 9922.5 },
        { 32000.0, 3, 6500.0, 12000.0, 14400.0 },
        { 32000.0, 2, 4800.0, 9000.0, 12500.0 },
        { 44100.0, 3, 6500.0, 12000.0, 15500.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, focus " + juce::String (c.focus));
        SignalPath p;
        p.prepare (c.rate, 2);
        p.setFocus (c.focus);
        expectBank (p, lowerHP, c.lower);
        expectBank (p, lowerLP, c.split);
        expectBank (p, upperHP, c.split);
        expectBank (p, upperLP, c.upper);
        expectBank (p, bodyHP, 250.0);
        expectBank (p, bodyLP, 3500.0);
        expectBank (p, presenceHP, 1200.0);
        expectBank (p, presenceLP, 7000.0);
        expectBank (p, lowHP, 80.0);
        expectBank (p, lowLP, 1400.0);
    }
}

TEST (Preparation, FocusValueRoundsHalfAwayAndFallsBackToAuto)
{
    // Just below a half (where adding 0.5 would round up), a half's
    // neighbours, and values far out of range.
    const std::pair<float, int> cases[] = { { 2.4f, 2 }, { 2.5f, 3 }, { 3.4f, 3 }, { 3.5f, 0 }, { 0.5f, 1 }, { -0.4f, 0 }, { -3.0f, 0 }, { 0.49999997f, 0 }, { 1.4999999f, 1 }, { 1.5000001f, 2 }, { 2.9999998f, 3 }, { -0.5f, 0 }, { 4.0e9f, 0 }, { 1.0e30f, 0 }, { -1.0e30f, 0 }, { 3.0000002f, 3 } };
    QuenvaleAudioProcessor p;
    const quenvale::parameters::Reader reader (p.apvts);
    SignalPath path;
    path.prepare (48000.0, 2);
    for (const auto& [raw, index] : cases)
    {
        // The raw value is what the block reads; set it directly, past the
        // parameter's own snapping, as a misbehaving host value would arrive.
        p.apvts.getRawParameterValue ("focus_mode")->store (raw);
        path.setFocus (reader.read().focusIndex);
        EXPECT_EQ (path.focusInForce(), index) << raw;
    }
}

TEST (Preparation, FocusChangeKeepsFilterMemory)
{
    // The framework's sections of the reference path show their memory; the
    // SIMD bank is held to the same results by the equivalence tests.
    SignalPath path;
    path.setReferenceAnalysis (true);
    path.prepare (48000.0, 1);
    juce::AudioBuffer<float> noise (1, 512);
    noise.clear();
    Lcg rng (7);
    addNoise (noise, rng, 0.5f);
    path.process (noise, quenvale::parameters::Values {}, nullptr);

    quenvale::parameters::Values bright;
    bright.focusIndex = 1;
    juce::AudioBuffer<float> one (1, 1);
    one.clear();
    path.process (one, bright, nullptr);
    EXPECT_EQ (path.focusInForce(), 1);
    expectBank (path, lowerLP, 7200.0);
    expectBank (path, upperLP, 10500.0);

    // The sections kept the memory of the noise: a zero input still rings.
    EXPECT_NE (path.analysisSection (lowerHP, 0).processSingleSampleRaw (0.0f), 0.0f);
}

TEST (Preparation, FocusActsFromTheNextBlock)
{
    auto p = makeProcessor (48000.0, 1);
    juce::AudioBuffer<float> one (1, 1);
    juce::MidiBuffer midi;
    const auto block = [&] {
        one.clear();
        p->processBlock (one, midi);
    };
    block();

    // Switching back and forth between two blocks changes nothing.
    setPlain (*p, "focus_mode", 1.0f);
    setPlain (*p, "focus_mode", 0.0f);
    block();
    EXPECT_EQ (p->inspectSignalPath().focusInForce(), 0);

    setPlain (*p, "focus_mode", 1.0f);
    EXPECT_EQ (p->inspectSignalPath().focusInForce(), 0); // not before the next block
    block();
    EXPECT_EQ (p->inspectSignalPath().focusInForce(), 1);
    expectBank (p->inspectSignalPath(), lowerLP, 7200.0);
}

TEST (Preparation, RepeatedPrepareStartsFromAClearState)
{
    SignalPath path;
    path.prepare (48000.0, 2);
    auto signal = vowelsAndSibilants (2, 48000.0, 0.6, 3);
    const auto first = processInBlocks (path, signal, 256);

    path.prepare (48000.0, 2);
    path.prepare (48000.0, 2);
    const auto d = path.detectorState();
    EXPECT_EQ (d.slowInputEnergy, 0.0f);
    EXPECT_EQ (d.reductionDepth, 0.0f);
    EXPECT_EQ (d.quietWindow, 0);
    EXPECT_EQ (path.delayLineWritePosition(), 0);
    EXPECT_EQ (path.delayLine().getMagnitude (0, path.delayLine().getNumSamples()), 0.0f);

    // Same input again, same output, bit for bit.
    const auto second = processInBlocks (path, signal, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (first.getSample (ch, i), second.getSample (ch, i)) << i;
}

TEST (Preparation, ReleaseThenPrepareAtAnotherRate)
{
    SignalPath path;
    path.prepare (44100.0, 2);
    path.setFocus (0);
    path.release();
    EXPECT_FALSE (path.hasFocus());
    EXPECT_EQ (path.delayLine().getNumSamples(), 0);

    // A released path hands audio back untouched instead of crashing.
    auto tone = sine (2, 64, 44100.0, 1000.0, 0.5f);
    auto copy = tone;
    path.process (copy, {}, nullptr);
    EXPECT_EQ (copy.getSample (0, 10), tone.getSample (0, 10));

    EXPECT_EQ (path.prepare (96000.0, 2), 1920);
    path.setFocus (0);
    EXPECT_TRUE (path.hasFocus());
    expectBank (path, upperLP, 14000.0);
    EXPECT_TRUE (sameCoefficients (stageCoefficients (path, bodyHP, 0), juce::IIRCoefficients::makeHighPass (96000.0, 250.0)));
}

TEST (Preparation, NonPositiveRateLeavesFiltersInvalid)
{
    SignalPath path;
    EXPECT_EQ (path.prepare (0.0, 2), 1);
    path.setFocus (0);
    EXPECT_FALSE (path.hasFocus());
    auto buffer = sine (2, 64, 48000.0, 1000.0, 0.5f);
    path.process (buffer, {}, nullptr); // must not crash
    EXPECT_TRUE (allFinite (buffer));
    // The processor reports that one sample to the host.
    QuenvaleAudioProcessor p;
    p.prepareToPlay (0.0, 512);
    EXPECT_EQ (p.getLatencySamples(), 1);
}
