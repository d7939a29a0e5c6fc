// Preparation, latency and the analysis filter banks.
#include "ProcessorProbe.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace quenvale::test;
using Probe = QuenvaleProcessorProbe;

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

// The corner a bank was built for, found by comparing with the maker's output.
void expectBank (QuenvaleAudioProcessor& p, int bank, double hz)
{
    const auto rate = Probe::currentSampleRate (p);
    const bool highPass = bank % 2 == 0;
    const auto expected = highPass ? juce::IIRCoefficients::makeHighPass (rate, hz)
                                   : juce::IIRCoefficients::makeLowPass (rate, hz);
    for (int stage = 0; stage < 6; ++stage)
        EXPECT_TRUE (sameCoefficients (Probe::stageCoefficients (p, bank, stage), expected))
            << "bank " << bank << " stage " << stage << " should be at " << hz << " Hz";
}
} // namespace

TEST (Preparation, LatencyIsTwentyMilliseconds)
{
    const std::pair<double, int> cases[] = { { 8000.0, 160 }, { 22050.0, 441 }, { 44100.0, 882 }, { 48000.0, 960 }, { 96000.0, 1920 }, { 50.0, 1 } };
    for (const auto& [rate, samples] : cases)
    {
        auto p = makeProcessor (rate);
        EXPECT_EQ (p->getLatencySamples(), samples) << rate;
        EXPECT_EQ (Probe::lookaheadSamples (*p), samples);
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
        QuenvaleAudioProcessor p;
        setPlain (p, "focus_mode", (float) c.focus);
        p.prepareToPlay (c.rate, 512);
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
    const std::pair<float, int> cases[] = { { 2.4f, 2 }, { 2.5f, 3 }, { 3.4f, 3 }, { 3.5f, 0 }, { 0.5f, 1 }, { -0.4f, 0 }, { -3.0f, 0 } };
    auto p = makeProcessor (48000.0);
    for (const auto& [raw, index] : cases)
    {
        // The raw value is what the block reads; set it directly, past the
        // parameter's own snapping, as a misbehaving host value would arrive.
        p->apvts.getRawParameterValue ("focus_mode")->store (raw);
        Probe::updateFilters (*p);
        EXPECT_EQ (Probe::lastFocusMode (*p), index) << raw;
    }
}

TEST (Preparation, FocusChangeKeepsFilterMemoryAndActsFromTheNextBlock)
{
    // The JUCE sections of the reference path show their memory directly; the
    // SIMD bank is held to the same results by the equivalence tests.
    auto p = std::make_unique<QuenvaleAudioProcessor>();
    p->setReferenceAnalysis (true);
    p->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> noise (1, 512);
    noise.clear();
    Lcg rng (7);
    addNoise (noise, rng, 0.5f);
    processInBlocks (*p, noise, 512);

    // Switching back and forth between two blocks changes nothing.
    setPlain (*p, "focus_mode", 1.0f);
    setPlain (*p, "focus_mode", 0.0f);
    Probe::updateFilters (*p);
    EXPECT_EQ (Probe::lastFocusMode (*p), 0);

    setPlain (*p, "focus_mode", 1.0f);
    EXPECT_EQ (Probe::lastFocusMode (*p), 0); // not before the next block
    juce::AudioBuffer<float> one (1, 1);
    one.clear();
    juce::MidiBuffer midi;
    p->processBlock (one, midi);
    EXPECT_EQ (Probe::lastFocusMode (*p), 1);
    expectBank (*p, lowerLP, 7200.0);
    expectBank (*p, upperLP, 10500.0);

    // The stages kept the memory of the noise: a zero input still rings.
    EXPECT_NE (Probe::pokeStage (*p, lowerHP, 0, 0.0f), 0.0f);
}

TEST (Preparation, RepeatedPrepareStartsFromAClearState)
{
    auto p = makeProcessor (48000.0);
    auto signal = vowelsAndSibilants (2, 48000.0, 0.6, 3);
    const auto first = processInBlocks (*p, signal, 256);

    p->prepareToPlay (48000.0, 256);
    p->prepareToPlay (48000.0, 256);
    const auto d = Probe::detector (*p);
    EXPECT_EQ (d.slowInputEnergy, 0.0f);
    EXPECT_EQ (d.reductionDepth, 0.0f);
    EXPECT_EQ (d.quietWindow, 0);
    EXPECT_EQ (Probe::lookaheadWritePosition (*p), 0);
    EXPECT_EQ (Probe::lookaheadBuffer (*p).getMagnitude (0, Probe::lookaheadSamples (*p)), 0.0f);

    // Same input again, same output, bit for bit.
    const auto second = processInBlocks (*p, signal, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (first.getSample (ch, i), second.getSample (ch, i)) << i;
}

TEST (Preparation, ReleaseThenPrepareAtAnotherRate)
{
    auto p = makeProcessor (44100.0);
    p->releaseResources();
    EXPECT_FALSE (Probe::filtersValid (*p));
    EXPECT_EQ (Probe::lookaheadBuffer (*p).getNumSamples(), 0);

    // A released processor hands audio back untouched instead of crashing.
    auto tone = sine (2, 64, 44100.0, 1000.0, 0.5f);
    auto copy = tone;
    juce::MidiBuffer midi;
    p->processBlock (copy, midi);
    EXPECT_EQ (copy.getSample (0, 10), tone.getSample (0, 10));

    p->prepareToPlay (96000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 1920);
    EXPECT_TRUE (Probe::filtersValid (*p));
    expectBank (*p, upperLP, 14000.0);
    EXPECT_TRUE (sameCoefficients (Probe::stageCoefficients (*p, bodyHP, 0), juce::IIRCoefficients::makeHighPass (96000.0, 250.0)));
}

TEST (Preparation, NonPositiveRateLeavesFiltersInvalid)
{
    QuenvaleAudioProcessor p;
    p.prepareToPlay (0.0, 512);
    EXPECT_FALSE (Probe::filtersValid (p));
    EXPECT_EQ (p.getLatencySamples(), 1);
    auto buffer = sine (2, 64, 48000.0, 1000.0, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi); // must not crash
    EXPECT_TRUE (allFinite (buffer));
}
