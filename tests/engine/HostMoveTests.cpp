// What hosts do besides playing blocks: stop and restart elsewhere (reset),
// and hand over blocks longer than they prepared for.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <optional>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

using namespace quenvale::test;

namespace
{
constexpr double rate = 48000.0;

// Settings away from every default, so that a reset that touched them shows.
void setNonDefaults (QuenvaleAudioProcessor& p)
{
    setPlain (p, "sibilance_reduction_db", 3.5f);
    setPlain (p, "smooth_mode", 2.0f);
    setPlain (p, "focus_mode", 3.0f);
    setPlain (p, "scope_bars", 1.0f);
    p.apvts.state.setProperty ("ui_theme", "light", nullptr);
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! sameBits (a.getSample (ch, i), b.getSample (ch, i)))
                return false;

    return true;
}

} // namespace

// After loud vocals, reset() leaves the signal state as a fresh preparation
// does: the old audio no longer sounds (silence in gives exact silence out),
// and later audio comes out as from a fresh instance, to the bit. Settings,
// theme, scope span and capture stay. Both schedules of the signal path.
TEST (HostMoves, ResetLeavesWhatAFreshPrepareLeaves)
{
    for (const bool reference : { false, true })
    {
        SCOPED_TRACE (reference ? "reference schedule" : "fast schedule");
        auto makeReady = [reference] {
            auto p = makeProcessor (rate, 2, 512);
            setNonDefaults (*p);
            p->setReferenceAnalysis (reference);
            p->prepareToPlay (rate, 512);
            return p;
        };

        auto p = makeReady();
        p->scopeStore().startScopeCapture();
        processInBlocks (*p, vowelsAndSibilants (2, rate, 0.5, 5), 512);
        ASSERT_NE (p->inspectSignalPath().detectorState().slowInputEnergy, 0.0f);

        p->reset();

        const auto d = p->inspectSignalPath().detectorState();
        const quenvale::dsp::DetectorState zero {};
        EXPECT_EQ (std::memcmp (&d, &zero, sizeof d), 0) << "detector state survived the reset";
        EXPECT_EQ (p->inspectSignalPath().delayLineWritePosition(), 0);
        EXPECT_EQ (p->inspectSignalPath().delayLine().getMagnitude (0, p->inspectSignalPath().delayLine().getNumSamples()), 0.0f);

        EXPECT_EQ (getPlain (*p, "sibilance_reduction_db"), 3.5f);
        EXPECT_EQ (getPlain (*p, "smooth_mode"), 2.0f);
        EXPECT_EQ (getPlain (*p, "focus_mode"), 3.0f);
        EXPECT_EQ (getPlain (*p, "scope_bars"), 1.0f);
        EXPECT_EQ (p->apvts.state.getProperty ("ui_theme").toString(), "light");
        EXPECT_TRUE (p->scopeStore().scopeCaptureEnabled());
        EXPECT_EQ (p->inspectSignalPath().focusInForce(), 3);
        EXPECT_EQ (p->getLatencySamples(), 960);

        juce::AudioBuffer<float> silence (2, 2 * 960);
        silence.clear();
        EXPECT_EQ (processInBlocks (*p, silence, 512).getMagnitude (0, silence.getNumSamples()), 0.0f);

        auto fresh = makeReady();
        processInBlocks (*fresh, silence, 512);
        const auto later = vowelsAndSibilants (2, rate, 0.5, 6);
        EXPECT_TRUE (sameAudio (processInBlocks (*p, later, 512), processInBlocks (*fresh, later, 512)));
        p->scopeStore().stopScopeCapture();
    }
}

// A reset before any preparation, or after a release, does nothing harmful.
TEST (HostMoves, ResetOutsidePreparationIsHarmless)
{
    QuenvaleAudioProcessor unprepared;
    unprepared.reset();

    auto p = makeProcessor (rate);
    p->releaseResources();
    p->reset();
    p->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> silence (2, 1024);
    silence.clear();
    EXPECT_EQ (processInBlocks (*p, silence, 1024).getMagnitude (0, 1024), 0.0f);
}

// Blocks longer than prepared give what the same audio in prepared-size
// blocks gives: the output and the applied depth to the bit, and the scope's
// ring bucket for bucket (it keeps every fourth sample counted within a
// block, so a wrong cut would show there).
TEST (HostMoves, LongerBlocksPlayAsPreparedSizeBlocks)
{
    const auto input = vowelsAndSibilants (2, rate, 0.5, 9);
    const int n = input.getNumSamples();

    for (const int prepared : { 1, 254, 512 })
    {
        SCOPED_TRACE (testing::Message() << "prepared for " << prepared);
        ASSERT_GT (n % prepared + prepared, prepared == 1 ? 0 : prepared);
        auto a = makeProcessor (rate, 2, prepared);
        auto b = makeProcessor (rate, 2, prepared);
        a->scopeStore().startScopeCapture();
        b->scopeStore().startScopeCapture();

        juce::AudioBuffer<float> outA (input), outB (input);
        std::vector<float> depthA ((size_t) n), depthB ((size_t) n);
        juce::MidiBuffer midi;

        for (int start = 0; start < n; start += prepared)
        {
            const int length = std::min (prepared, n - start);
            juce::AudioBuffer<float> view (outA.getArrayOfWritePointers(), 2, start, length);
            a->setDepthTrace (depthA.data() + start, length);
            a->processBlock (view, midi);
        }

        // Two long blocks: all the prepared-size pieces but one, then that
        // one with the short remainder, so both runs cut the audio alike.
        const int first = (n / prepared - 1) * prepared;
        for (const auto& [start, length] : { std::pair { 0, first }, std::pair { first, n - first } })
        {
            b->setDepthTrace (depthB.data() + start, length);
            juce::AudioBuffer<float> view (outB.getArrayOfWritePointers(), 2, start, length);
            b->processBlock (view, midi);
        }

        EXPECT_TRUE (sameAudio (outA, outB));
        EXPECT_EQ (depthA, depthB);
        EXPECT_EQ (scopeDifference (scopeCopyOf (*a), scopeCopyOf (*b)), "");
        EXPECT_GT (bucketsShowingData (scopeCopyOf (*a)), 0);
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Some hosts run their audio thread with denormals flushed, others leave it
// to the plug-in. Either way a block runs flushed (so denormal input gives
// the same output, to the bit) and the thread's flags are left as the host
// set them.
TEST (HostMoves, BlocksRunFlushedAndTheHostThreadsFlagsStay)
{
    constexpr unsigned flushFlags = 0x8040;  // MXCSR: flush to zero, denormals are zero
    constexpr unsigned controlBits = 0xFFC0; // the rest are sticky status flags any arithmetic sets
    constexpr int length = 4096;             // past the lookahead, so the input reaches the output

    juce::AudioBuffer<float> input (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            input.setSample (ch, i, (i % 3 == 0 ? 1.0e-39f : -3.0e-40f) * (float) (1 + ch));

    const auto original = _mm_getcsr();
    std::optional<juce::AudioBuffer<float>> firstOutput;

    for (const unsigned hostFlags : { 0u, flushFlags })
    {
        SCOPED_TRACE (hostFlags != 0 ? "host flushes" : "host does not flush");
        auto p = makeProcessor (rate, 2, length);
        juce::AudioBuffer<float> block (input);
        juce::MidiBuffer midi;

        const auto before = (original & ~flushFlags) | hostFlags;
        _mm_setcsr (before);
        p->processBlock (block, midi);
        const auto after = _mm_getcsr();
        _mm_setcsr (original);

        EXPECT_EQ (after & controlBits, before & controlBits);

        if (! firstOutput)
            firstOutput = block;
        else
            EXPECT_TRUE (sameAudio (*firstOutput, block));
    }
}
#endif
