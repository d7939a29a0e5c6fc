// What the de-esser does to audio: delay, gain law, detection timing, both
// detectors' counters, and robustness against hostile input.
#include "TestSignals.h"
#include "engine/FlushDenormals.h"
#include "engine/SignalPath.h"

#include <gtest/gtest.h>

using namespace quenvale::test;

namespace
{
// The lookahead delay is in samples at this rate: 960 / 48000 is 20 ms. Every test that compares
// output with input shifts by this many samples.
constexpr double rate = 48000.0;
constexpr int latency = 960;

// The signal path on its own, driven as the processor drives it: the
// parameters as typed values, denormals flushed for every block.
struct Path
{
    // prepare must run before any process call. channels sets how many channels the path handles,
    // and later tests rely on any extra channels passing through untouched.
    explicit Path (double sampleRate, int channels = 2) { path.prepare (sampleRate, channels); }

    void process (juce::AudioBuffer<float>& block)
    {
        // The guard is scoped to this call, so denormals are flushed only while the path runs, as
        // the processor does it per block.
        const quenvale::engine::FlushDenormalsForBlock noDenormals;
        // values is read on every call, so changing p.values between blocks takes effect from the
        // next block on.
        path.process (block, values, nullptr);
    }

    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, int blockSize)
    {
        // The input is left untouched and the processed copy is returned. Each block sees the
        // current values.
        return processInBlocks (path, input, blockSize, values);
    }

    quenvale::engine::SignalPath path;
    quenvale::parameters::Values values;
};

// Processes in blocks and records the reduction depth applied to each sample.
struct TracedRun
{
    juce::AudioBuffer<float> output;
    std::vector<float> depth;
};

TracedRun runTraced (Path& p, const juce::AudioBuffer<float>& input, int blockSize = 512)
{
    // output starts as a copy of the input and is processed in place. depth holds one
    // zero-initialised entry per sample, so samples that are never traced read as 0.
    TracedRun run { input, std::vector<float> ((size_t) input.getNumSamples(), 0.0f) };
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 9600 samples in blocks of 512 give 18 full blocks (9216)
        // and a final 384.
        const int n = std::min (blockSize, input.getNumSamples() - start);
        // The view borrows output's channel pointers from offset start. Processing the view
        // therefore writes straight into run.output, with no copying back.
        juce::AudioBuffer<float> view (run.output.getArrayOfWritePointers(), run.output.getNumChannels(), start, n);
        // The trace slice is moved along with the view, so depth[i] is the reduction applied to
        // output sample i.
        p.path.setDepthTrace (run.depth.data() + start, n);
        p.process (view);
    }
    // The trace is detached so the path keeps no pointer into run.depth once the vector is
    // returned.
    p.path.setDepthTrace (nullptr, 0);
    return run;
}

// One-sample blocks, recording the detector after every sample.
std::vector<quenvale::dsp::DetectorState> runDetector (Path& p, const juce::AudioBuffer<float>& input)
{
    std::vector<quenvale::dsp::DetectorState> states;
    states.reserve ((size_t) input.getNumSamples());
    // The copy is the buffer processed in place. The const input stays intact.
    juce::AudioBuffer<float> work (input);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        // One-sample views make detectorState after each call describe exactly sample i.
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), i, 1);
        p.process (view);
        states.push_back (p.path.detectorState());
    }
    return states;
}

// A steady tone inside the lower sibilance band ("Auto": 3600-7600 Hz).
juce::AudioBuffer<float> sibilantTone (int numSamples, int onset, float amplitude = 0.1f)
{
    // Both channels carry the same tone. Samples before onset stay exactly zero, so detection can
    // be timed from onset.
    juce::AudioBuffer<float> b (2, numSamples);
    b.clear();
    addSine (b, rate, 5000.0, amplitude, onset);
    return b;
}
} // namespace

TEST (SignalPath, SilenceStaysSilentAndDetectsNothing)
{
    // Both the normal and the delta output must be exact zeros, not merely small.
    for (const bool delta : { false, true })
    {
        Path p (rate);
        p.values.delta = delta;
        juce::AudioBuffer<float> silence (2, 9600);
        silence.clear();
        const auto run = runTraced (p, silence);
        EXPECT_EQ (run.output.getMagnitude (0, 9600), 0.0f);
        EXPECT_EQ (*std::max_element (run.depth.begin(), run.depth.end()), 0.0f);
    }
}

TEST (SignalPath, ZeroDecibelsGivesTheInputDelayedExactly)
{
    Path p (rate);
    p.values.sibilanceGainDb = 0.0f;
    const auto input = vowelsAndSibilants (2, rate, 1.0, 11);
    // A block size of 333 puts block boundaries at odd offsets, so the exact match below must hold
    // however the audio is split.
    const auto run = runTraced (p, input, 333);

    // This guards against a trivial pass: 0 dB must be exact even while the detector is fully
    // engaged.
    ASSERT_GT (*std::max_element (run.depth.begin(), run.depth.end()), 0.9f); // the detector did act
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // The delay line starts empty, so the first latency samples are zero and sample i
            // carries input sample i - latency bit for bit.
            const float expected = i < latency ? 0.0f : input.getSample (ch, i - latency);
            ASSERT_EQ (run.output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }

    // Delta mode at 0 dB is the delayed input times the depth.
    Path q (rate);
    q.values.sibilanceGainDb = 0.0f;
    q.values.delta = true;
    const auto deltaRun = runTraced (q, input, 333);
    for (int i = latency; i < input.getNumSamples(); ++i)
        ASSERT_EQ (deltaRun.output.getSample (1, i), input.getSample (1, i - latency) * deltaRun.depth[(size_t) i]) << i;
}

TEST (SignalPath, FullRemovalScalesByOneMinusDepthAndDeltaIsSilent)
{
    // The bottom value and one just above it must both behave as full removal. The output keeps
    // only the part the depth leaves untouched.
    for (const float gainDb : { -96.0f, -95.9f })
    {
        Path p (rate);
        p.values.sibilanceGainDb = gainDb;
        const auto input = vowelsAndSibilants (2, rate, 1.0, 5);
        const auto run = runTraced (p, input);
        for (int i = latency; i < input.getNumSamples(); ++i)
        {
            const float d = input.getSample (0, i - latency);
            // ASSERT_FLOAT_EQ allows a few units of rounding, because the product here is computed
            // differently from the path's own arithmetic.
            ASSERT_FLOAT_EQ (run.output.getSample (0, i), d * (1.0f - run.depth[(size_t) i])) << i;
        }

        Path q (rate);
        q.values.sibilanceGainDb = gainDb;
        q.values.delta = true;
        const auto deltaRun = runTraced (q, input);
        EXPECT_EQ (deltaRun.output.getMagnitude (0, input.getNumSamples()), 0.0f);
    }
}

TEST (SignalPath, SteadySibilantToneIsReducedBeforeItReachesTheOutput)
{
    struct Case
    {
        float gainDb;
        float factor;
    };
    // Each factor is 10^(gainDb/20): -6 dB gives 0.501, +12 dB gives 3.981, and -20 dB gives
    // exactly 0.1.
    const Case cases[] = { { -6.0f, 0.50118724f }, { 12.0f, 3.98107f }, { -20.0f, 0.1f } };
    constexpr int onset = 4800;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gainDb);
        Path p (rate);
        p.values.sibilanceGainDb = c.gainDb;
        const auto input = sibilantTone (48000, onset);
        const auto run = runTraced (p, input);

        // The onset reaches the output at onset + latency; by then the gain
        // change is well under way (lookahead).
        EXPECT_EQ (run.depth[onset - 1], 0.0f);
        // The depth already exceeds 0.5 on the last sample before the tone leaves the delay line.
        EXPECT_GT (run.depth[onset + latency - 1], 0.5f);
        // At this sample the output still holds a delayed zero, because the tone starts at onset
        // and arrives at onset + latency.
        EXPECT_EQ (run.output.getSample (0, onset + latency - 1), 0.0f);

        // Settled: the output is the delayed tone times the gain.
        for (int i = 40000; i < 40100; ++i)
        {
            const float d = input.getSample (0, i - latency);
            // Samples near zero crossings are skipped, where dividing by a tiny d would make the
            // ratio meaningless.
            if (std::abs (d) > 0.05f)
            {
                EXPECT_NEAR (run.output.getSample (0, i) / d, c.factor, 1.0e-3f);
            }
        }
    }
}

TEST (SignalPath, AttackTimeFollowsTheSmoothingMode)
{
    struct Case
    {
        int mode;
        double attackMs;
    };
    // Modes 0, 1 and 2 should give attack times of 5, 10 and 18 ms. At 48 kHz that is 240, 480 and
    // 864 samples.
    for (const auto& c : { Case { 0, 5.0 }, Case { 1, 10.0 }, Case { 2, 18.0 } })
    {
        Path p (rate);
        p.values.smoothIndex = c.mode;
        const auto run = runTraced (p, sibilantTone (24000, 4800));
        const auto first = std::find_if (run.depth.begin(), run.depth.end(), [] (float d) { return d > 0.0f; });
        // 1 - e^-1 ≈ 0.632 is the level a one-pole smoother reaches after one time constant, so
        // the distance from first to reached measures the attack time.
        const auto reached = std::find_if (first, run.depth.end(), [] (float d) { return d >= 1.0f - std::exp (-1.0f); });
        const auto samples = (double) std::distance (first, reached);
        EXPECT_NEAR (samples, rate * c.attackMs / 1000.0, 3.0) << "mode " << c.mode;
    }
}

TEST (SignalPath, HoldAndTriggerCountsAtFortyEightKilohertz)
{
    // The hold counts are 4, 8 and 16 ms at 48 kHz.
    const std::pair<int, int> holds[] = { { 0, 192 }, { 1, 384 }, { 2, 768 } };
    for (const auto& [mode, holdCount] : holds)
    {
        Path p (rate);
        p.values.smoothIndex = mode;
        auto input = sibilantTone (9600, 480);
        for (int ch = 0; ch < 2; ++ch)
            input.clear (ch, 4800, 4800); // burst of 90 ms, then silence
        const auto states = runDetector (p, input);

        int maxHold = 0, maxTrigger = 0, lastTriggerSample = -1;
        for (size_t i = 0; i < states.size(); ++i)
        {
            maxHold = std::max (maxHold, states[i].sibilanceHold);
            maxTrigger = std::max (maxTrigger, states[i].triggerHold);
            // triggerHold is reloaded to 960 while the trigger fires. The last sample showing 960
            // is the final retrigger.
            if (states[i].triggerHold == 960)
                lastTriggerSample = (int) i;
        }
        EXPECT_EQ (maxHold, holdCount) << "mode " << mode;
        EXPECT_EQ (maxTrigger, 960);

        ASSERT_GE (lastTriggerSample, 0);
        // After the last trigger the trigger stays active for the 20 ms count
        // (the triggering sample included); the level clears one sample later.
        const auto after = [&] (int offset) { return states[(size_t) (lastTriggerSample + offset)]; };
        // The count drops by one per sample: 959 samples later it reads 1, and at 960 it reaches
        // 0.
        EXPECT_EQ (after (959).triggerHold, 1);
        EXPECT_EQ (after (960).triggerHold, 0);
        // triggerLevel still reads 1 on the sample where the count hits zero, and clears only on
        // the next one.
        EXPECT_EQ (after (960).triggerLevel, 1.0f);
        EXPECT_EQ (after (961).triggerLevel, 0.0f);
    }
}

namespace
{
// Quiet hiss: presence-band content (5 kHz) over a low-band tone (600 Hz),
// far below -34 dBFS RMS, with the body band stronger than the sibilance band
// so the sibilance detector stays silent.
juce::AudioBuffer<float> quietHiss (int numSamples)
{
    juce::AudioBuffer<float> b (1, numSamples);
    b.clear();
    // A single channel keeps the levels exactly as given, with no averaging across channels.
    addSine (b, rate, 600.0, 0.008f);
    addSine (b, rate, 5000.0, 0.006f);
    return b;
}

// This is a linear scan from `from`. It returns -1 when no state matches, which the callers check
// with ASSERT_GE before using the index.
int firstIndex (const std::vector<quenvale::dsp::DetectorState>& s, size_t from, bool (*pred) (const quenvale::dsp::DetectorState&))
{
    for (size_t i = from; i < s.size(); ++i)
        if (pred (s[i]))
            return (int) i;
    return -1;
}
} // namespace

TEST (QuietPassage, ArmsAfterTwentyEightMillisecondsAndRunsAtMostTheWindow)
{
    Path p (rate, 1);
    const auto states = runDetector (p, quietHiss (24000));

    const int armed = firstIndex (states, 0, [] (const quenvale::dsp::DetectorState& d) { return d.quietSustain > 0; });
    // 1344 samples is 28 ms at 48 kHz.
    ASSERT_GE (armed, 1344) << "the quiet hiss test never held for 28 ms";

    // 28 ms of consecutive hiss: the run starts 1343 samples before arming.
    const auto at = [&] (int offset) { return states[(size_t) (armed + offset)]; };
    // quietRun counts consecutive qualifying samples. It is 0 just before the run, so the run
    // begins 1343 samples before the arming sample and reaches 1344 on it.
    EXPECT_EQ (at (-1344).quietRun, 0);
    EXPECT_EQ (at (-1343).quietRun, 1);
    EXPECT_EQ (at (-1).quietRun, 1343);
    EXPECT_EQ (at (0).quietRun, 1344);
    // On arming, the sustain is loaded with 1152 samples (24 ms). The window holds 10559, one less
    // than 220 ms (10560).
    EXPECT_EQ (states[(size_t) armed].quietSustain, 1152);
    EXPECT_EQ (states[(size_t) armed].quietWindow, 10559);
    EXPECT_EQ (states[(size_t) armed - 1].quietDepth, 0.0f);
    EXPECT_GT (states[(size_t) armed].quietDepth, 0.0f); // t2 is 1 on the arming sample

    // Presence held all along: the window runs out 10559 samples later and
    // the depth releases.
    const int windowEnd = firstIndex (states, (size_t) armed, [] (const quenvale::dsp::DetectorState& d) { return d.quietWindow == 0; });
    // With no early exit, the window counts down one per sample to zero.
    EXPECT_EQ (windowEnd - armed, 10559);
    EXPECT_GT (states[(size_t) windowEnd].quietDepth, 0.99f);
    // 960 samples (20 ms) after the window ends, the depth has already fallen below half.
    EXPECT_LT (states[(size_t) windowEnd + 960].quietDepth, 0.5f);
}

TEST (QuietPassage, EndsEarlyWhenTheBodyDominatesAudibly)
{
    Path p (rate, 1);
    auto input = quietHiss (12000);
    constexpr int loudFrom = 3000; // after arming (about 1400 samples in)
    // The hiss is cut at loudFrom and replaced by a loud tone alone, so the body band clearly
    // dominates from there on.
    input.clear (0, loudFrom, 12000 - loudFrom);
    addSine (input, rate, 600.0, 0.3f, loudFrom); // loud vowel-like body

    const auto states = runDetector (p, input);
    const int armed = firstIndex (states, 0, [] (const quenvale::dsp::DetectorState& d) { return d.quietSustain > 0; });
    ASSERT_GE (armed, 0);
    ASSERT_LT (armed, loudFrom);

    const int ended = firstIndex (states, (size_t) loudFrom, [] (const quenvale::dsp::DetectorState& d) { return d.quietWindow == 0; });
    ASSERT_GE (ended, 0);
    // 480 samples is 10 ms.
    EXPECT_LT (ended - loudFrom, 480); // well before the 220 ms window
    // 288 samples is 6 ms.
    EXPECT_LE (states[(size_t) ended].quietSustain, 288);
    EXPECT_EQ (states[(size_t) ended].quietRun, 0);
    EXPECT_LT (states.back().quietDepth, 0.01f);
}

TEST (SignalPath, SmoothingChangeMidEventKeepsTheDepth)
{
    Path p (rate);
    p.values.smoothIndex = 2; // Soft
    // 600 samples after onset the Soft attack is mid-way, which the two asserts below confirm.
    const auto input = sibilantTone (4800 + 600, 4800);
    p.run (input, 512);
    const float before = p.path.detectorState().sibilanceDepth;
    ASSERT_GT (before, 0.1f);
    ASSERT_LT (before, 0.9f);

    p.values.smoothIndex = 0; // Tight
    // The tone is regenerated one sample longer, with the same onset and phase, so sample 5400
    // continues the signal already processed.
    auto more = sibilantTone (4800 + 601, 4800);
    juce::AudioBuffer<float> one (more.getArrayOfWritePointers(), 2, 4800 + 600, 1);
    p.process (one);

    // The coefficient for a 5 ms attack is 240 samples at 48 kHz: exp(-1/240) ≈ 0.99584.
    const float tightAttack = std::exp (-1.0f / (float) (rate * 5.0 / 1000.0));
    // The next depth applies the new coefficient to the old depth and heads for 1. The switch must
    // neither reset nor jump the state.
    EXPECT_FLOAT_EQ (p.path.detectorState().sibilanceDepth, (1.0f - tightAttack) * 1.0f + tightAttack * before);
}

TEST (SignalPath, MonoOnOneOfTwoChannelsIsAnalysedAtHalfAmplitude)
{
    const auto voice = vowelsAndSibilants (1, rate, 0.8, 21);

    juce::AudioBuffer<float> stereo (2, voice.getNumSamples());
    stereo.clear();
    stereo.copyFrom (0, 0, voice, 0, 0, voice.getNumSamples());
    auto halved = voice;
    // Two channels with one silent are expected to analyse like a mono signal at half amplitude,
    // so both paths must trace identical depths.
    halved.applyGain (0.5f);

    Path a (rate, 2);
    Path b (rate, 1);
    const auto runA = runTraced (a, stereo);
    const auto runB = runTraced (b, halved);
    EXPECT_EQ (runA.depth, runB.depth);
    // The silent right channel must stay exactly silent.
    EXPECT_EQ (runA.output.getMagnitude (1, 0, voice.getNumSamples()), 0.0f);
}

TEST (SignalPath, ChannelsBeyondThePreparedCountPassUntouched)
{
    Path p (rate, 2);
    // The input has four channels, but the path was prepared for two.
    const auto input = vowelsAndSibilants (4, rate, 0.3, 2);
    const auto output = p.run (input, 256);
    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));
}

TEST (SignalPath, DetectionRecoversRightAfterNonFiniteInput)
{
    Path p (rate);
    constexpr int burstStart = 9600, burstLength = 64;
    auto input = sibilantTone (48000, 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = burstStart; i < burstStart + burstLength; ++i)
            input.setSample (ch, i, (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity()));

    const auto run = runTraced (p, input);
    const auto d = p.path.detectorState();
    // The detector's internal energy and depth must come back finite after the burst.
    EXPECT_TRUE (std::isfinite (d.slowInputEnergy) && std::isfinite (d.sibilanceDepth));
    // Within 20 ms of the burst the tone is detected as sibilance again.
    EXPECT_GT (run.depth[burstStart + burstLength + 960], 0.9f);

    // The bad samples themselves pass the delay line as they are, and only them.
    for (int i = burstStart + burstLength + latency; i < 48000; ++i)
        ASSERT_TRUE (std::isfinite (run.output.getSample (0, i))) << i;
}

TEST (SignalPath, FiniteInputNeverGivesNonFiniteOrDenormalOutput)
{
    Lcg rng (99);
    // Sample rates other than the 48 kHz used elsewhere are covered, together with the full
    // removal, cut, neutral and boost settings.
    for (const double sampleRate : { 22050.0, 44100.0, 96000.0 })
        for (const float gainDb : { -96.0f, -6.0f, 0.0f, 12.0f })
        {
            Path p (sampleRate);
            p.values.sibilanceGainDb = gainDb;
            // Half a second is split into quarters: full-scale noise, then a ±1 alternation on the
            // left channel, then values near 1e-30 on the right channel.
            juce::AudioBuffer<float> input (2, (int) sampleRate / 2);
            input.clear();
            addNoise (input, rng, 1.0f, 0, input.getNumSamples() / 4); // full-scale noise
            for (int i = input.getNumSamples() / 4; i < input.getNumSamples() / 2; ++i)
                input.setSample (0, i, (i % 2 == 0 ? 1.0f : -1.0f)); // Nyquist square
            for (int i = input.getNumSamples() / 2; i < input.getNumSamples(); ++i)
                input.setSample (1, i, 1.0e-30f * (float) ((i % 7) - 3)); // tiny values
            const auto output = p.run (input, 128);
            EXPECT_TRUE (allFinite (output));
            EXPECT_FALSE (anyDenormal (output));
        }
}
