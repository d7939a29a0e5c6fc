// The scope store the window draws from: ring geometry per sample rate and
// span, gap fill, quiet handling, and capture switched by the editor.
#include "ProcessorProbe.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace quenvale::test;
using Probe = QuenvaleProcessorProbe;

namespace
{
int load (const std::atomic<int>& a) { return a.load(); }

struct Bucket { float dMin, dMax, oMin, oMax; int dValid, oValid; };

Bucket bucket (const QuenvaleAudioProcessor& p, int i)
{
    return { p.scopeDeltaMin[(size_t) i].load(), p.scopeDeltaMax[(size_t) i].load(),
             p.scopeOutputMin[(size_t) i].load(), p.scopeOutputMax[(size_t) i].load(),
             p.scopeDeltaValid[(size_t) i].load(), p.scopeOutputValid[(size_t) i].load() };
}

void process (QuenvaleAudioProcessor& p, juce::AudioBuffer<float> signal, int blockSize = 512)
{
    processInBlocks (p, signal, blockSize);
}
} // namespace

TEST (Scope, RingGeometryPerRateAndSpan)
{
    struct Case { double rate; int bars; int buckets; double samplesPerBucket; };
    const Case cases[] = {
        { 48000.0, 0, 768, 62.5 }, { 48000.0, 1, 768, 125.0 },
        { 44100.0, 0, 768, 57.421875 }, { 44100.0, 1, 768, 114.84375 },
        { 2000.0, 0, 500, 4.0 }, { 2000.0, 1, 768, 5.208333333333333 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, bars " + juce::String (c.bars));
        auto p = makeProcessor (c.rate);
        EXPECT_EQ (load (p->scopeCapacity), 768);
        setPlain (*p, "scope_bars", (float) c.bars);
        p->startScopeCapture();
        Probe::configureScope (*p);
        EXPECT_EQ (load (p->scopeBucketCount), c.buckets);
        EXPECT_DOUBLE_EQ (p->scopeSamplesPerBucket.load(), c.samplesPerBucket);
    }
}

TEST (Scope, SpanSwitchClearsTheRingOnlyWhenTheCountChanges)
{
    // 48 kHz: 768 buckets either way, the data stays.
    auto p = makeProcessor (48000.0);
    p->startScopeCapture();
    process (*p, sine (2, 24000, 48000.0, 300.0, 0.5f));
    const int written = load (p->scopeValidCount);
    ASSERT_GT (written, 100);
    setPlain (*p, "scope_bars", 1.0f);
    Probe::configureScope (*p);
    EXPECT_EQ (load (p->scopeValidCount), written);
    EXPECT_EQ (bucket (*p, 5).oValid, 1);

    // 2 kHz: "1" wants 768, "1/2" wants 500 (268 apart): the ring shrinks and clears.
    auto q = makeProcessor (2000.0);
    setPlain (*q, "scope_bars", 1.0f);
    q->startScopeCapture();
    process (*q, sine (2, 2000, 2000.0, 50.0, 0.5f));
    ASSERT_GT (load (q->scopeValidCount), 0);
    setPlain (*q, "scope_bars", 0.0f);
    Probe::configureScope (*q);
    EXPECT_EQ (load (q->scopeBucketCount), 500);
    EXPECT_EQ (load (q->scopeValidCount), 0);
    EXPECT_EQ (load (q->scopeWriteIndex), 0);
    EXPECT_EQ (bucket (*q, 5).oValid, 0);
}

TEST (Scope, TwoBucketsAtOnceAreFilledByTheNextWrite)
{
    auto p = makeProcessor (48000.0);
    setPlain (*p, "scope_bars", 1.0f);   // 125 samples per bucket
    p->startScopeCapture();
    Probe::configureScope (*p);

    // 30 kept samples: bucket 0 written at 125, counter then at 120-... build
    // up a counter just below one bucket, then halve the span.
    for (int i = 0; i < 31; ++i)
        Probe::captureScopeSample (*p, 0.1f, 0.2f);   // 124 samples counted: bucket 0 still open
    ASSERT_EQ (load (p->scopeWriteIndex), 0);
    ASSERT_DOUBLE_EQ (p->scopeSampleCounter.load(), 124.0);

    setPlain (*p, "scope_bars", 0.0f);   // 62.5 per bucket: the next sample completes two
    Probe::configureScope (*p);
    Probe::captureScopeSample (*p, -0.3f, 0.4f);
    EXPECT_EQ (load (p->scopeWriteIndex), 2);
    EXPECT_EQ (load (p->scopeValidCount), 2);
    EXPECT_DOUBLE_EQ (p->scopeSampleCounter.load(), 3.0);
    const auto b0 = bucket (*p, 0);
    EXPECT_FLOAT_EQ (b0.dMin, -0.3f);
    EXPECT_FLOAT_EQ (b0.dMax, 0.1f);
    EXPECT_FLOAT_EQ (b0.oMax, 0.4f);
    EXPECT_EQ (bucket (*p, 1).oValid, 0);   // skipped for now

    // The next completed bucket (2) fills the gap at 1 with its own values.
    for (int i = 0; i < 15; ++i)
        Probe::captureScopeSample (*p, 0.05f, -0.6f);
    EXPECT_EQ (load (p->scopeWriteIndex), 3);
    const auto b1 = bucket (*p, 1), b2 = bucket (*p, 2);
    EXPECT_EQ (b1.oValid, 1);
    EXPECT_EQ (b1.dValid, 1);
    EXPECT_FLOAT_EQ (b1.oMin, -0.6f);
    EXPECT_FLOAT_EQ (b2.oMin, -0.6f);
    EXPECT_FLOAT_EQ (b1.dMax, b2.dMax);
}

TEST (Scope, QuietInputStopsTheRingAndFlushesThePendingBucket)
{
    auto p = makeProcessor (48000.0);
    p->startScopeCapture();
    Probe::configureScope (*p);
    for (int i = 0; i < 5; ++i)
        Probe::captureScopeSample (*p, 0.0f, 0.5f);   // bucket 0 pending, 20 of 62.5 samples
    EXPECT_EQ (load (p->scopePendingBucket), 0);
    EXPECT_EQ (bucket (*p, 0).oValid, 0);

    const double counter = p->scopeSampleCounter.load();
    for (int i = 0; i < 100; ++i)
        Probe::captureScopeSample (*p, 1.0e-6f, -9.0e-6f);
    EXPECT_EQ (load (p->scopePendingBucket), -1);
    EXPECT_EQ (bucket (*p, 0).oValid, 1);   // written out at the first quiet sample
    EXPECT_FLOAT_EQ (bucket (*p, 0).oMax, 0.5f);
    EXPECT_EQ (p->scopeSampleCounter.load(), counter);
    EXPECT_EQ (load (p->scopeWriteIndex), 0);

    // Silence through the whole processor: nothing moves.
    auto q = makeProcessor (48000.0);
    q->startScopeCapture();
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    process (*q, silence);
    EXPECT_EQ (load (q->scopeValidCount), 0);
    EXPECT_EQ (load (q->scopeWriteIndex), 0);
}

TEST (Scope, NonFiniteValuesAreStoredAsZero)
{
    auto p = makeProcessor (48000.0);
    p->startScopeCapture();
    Probe::configureScope (*p);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 16; ++i)   // 64 samples: bucket 0 completes on the last one
        Probe::captureScopeSample (*p, i == 3 ? 0.1f : nan, i == 3 ? inf : 0.25f);
    ASSERT_EQ (load (p->scopeWriteIndex), 1);
    const auto b = bucket (*p, 0);
    EXPECT_EQ (b.dMin, 0.0f);
    EXPECT_EQ (b.dMax, 0.1f);
    EXPECT_EQ (b.oMin, 0.0f);
    EXPECT_EQ (b.oMax, 0.25f);
}

TEST (Scope, ValidCountStopsAtTheRingLengthAndTheRingWraps)
{
    auto p = makeProcessor (48000.0);
    p->startScopeCapture();
    process (*p, sine (2, 48000 * 3 / 2, 48000.0, 200.0, 0.5f));   // 1.5 s on a 1 s ring
    EXPECT_EQ (load (p->scopeValidCount), 768);
    EXPECT_TRUE (p->scopeHasData.load());
    const int writeIndex = load (p->scopeWriteIndex);
    EXPECT_GT (writeIndex, 0);
    EXPECT_LT (writeIndex, 768);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ (bucket (*p, i).oValid, 1) << i;
}

TEST (Scope, DeltaPairIsZeroWhileNothingIsDetectedAndOutputIsTheDelayedInput)
{
    auto p = makeProcessor (48000.0, 1);
    p->startScopeCapture();
    process (*p, sine (1, 9600, 48000.0, 200.0, 0.5f));   // a low tone: no sibilance
    int checked = 0;
    for (int i = 0; i < load (p->scopeValidCount); ++i)
    {
        const auto b = bucket (*p, i);
        EXPECT_EQ (b.dMin, 0.0f);
        EXPECT_EQ (b.dMax, 0.0f);
        EXPECT_LE (b.oMax, 0.5f);
        EXPECT_GE (b.oMin, -0.5f);
        ++checked;
    }
    EXPECT_GT (checked, 50);
}

TEST (Scope, OpeningClearsAndClosingWritesThePendingBucket)
{
    auto p = makeProcessor (48000.0);
    p->startScopeCapture();
    process (*p, sine (2, 24000, 48000.0, 300.0, 0.5f), 500);
    ASSERT_GT (load (p->scopeValidCount), 0);
    const int pending = load (p->scopePendingBucket);
    ASSERT_GE (pending, 0);

    p->stopScopeCapture();
    EXPECT_FALSE (p->scopeCaptureEnabled.load());
    EXPECT_EQ (load (p->scopePendingBucket), -1);
    EXPECT_EQ (bucket (*p, pending).oValid, 1);

    // Closed: blocks leave the store alone.
    const int validCount = load (p->scopeValidCount);
    process (*p, sine (2, 4800, 48000.0, 300.0, 0.5f));
    EXPECT_EQ (load (p->scopeValidCount), validCount);

    p->startScopeCapture();
    EXPECT_EQ (load (p->scopeValidCount), 0);
    EXPECT_EQ (load (p->scopeWriteIndex), 0);
    EXPECT_EQ (bucket (*p, 0).oValid, 0);
}

TEST (Scope, BeforeTheFirstPreparationOnlyTheFlagChanges)
{
    QuenvaleAudioProcessor p;
    EXPECT_FALSE (p.scopeArraysExist());
    p.startScopeCapture();
    EXPECT_TRUE (p.scopeCaptureEnabled.load());
    p.stopScopeCapture();
    EXPECT_FALSE (p.scopeCaptureEnabled.load());
    EXPECT_FALSE (p.scopeArraysExist());
    EXPECT_EQ (load (p.scopeCapacity), 0);
    EXPECT_EQ (load (p.scopeBucketCount), 0);
}

TEST (Scope, PreparationKeepsTheArraysAndClearsThem)
{
    auto p = makeProcessor (48000.0);
    const auto* array = p->scopeOutputMax.get();
    p->startScopeCapture();
    process (*p, sine (2, 9600, 48000.0, 300.0, 0.5f));
    p->prepareToPlay (44100.0, 256);
    EXPECT_EQ (p->scopeOutputMax.get(), array);   // an open editor may still be reading it
    EXPECT_TRUE (p->scopeCaptureEnabled.load());
    EXPECT_EQ (load (p->scopeValidCount), 0);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ (bucket (*p, i).oValid, 0);
}
