// The scope store the window draws from (its writing rule; the reading copy
// is checked through the window): ring geometry per sample rate and
// span, gap fill, quiet handling, and capture switched by the editor.
#include "ScopeStoreProbe.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace quenvale::test;
using Scope = ScopeStoreProbe;

namespace
{
Scope::Bucket bucket (const QuenvaleAudioProcessor& p, int i) { return Scope::bucket (p.scopeStore(), i); }

quenvale::engine::ScopeSnapshot copyOf (const QuenvaleAudioProcessor& p)
{
    quenvale::engine::ScopeSnapshot copy;
    p.scopeStore().copyTo (copy);
    return copy;
}

// What a block does first while capture is on: the ring's length for the
// span the parameter asks for, at the prepared rate.
void configure (QuenvaleAudioProcessor& p)
{
    p.scopeStore().configureScope (quenvale::parameters::Reader (p.apvts).read().scopeBarsIndex, p.getSampleRate());
}

void process (QuenvaleAudioProcessor& p, juce::AudioBuffer<float> signal, int blockSize = 512)
{
    processInBlocks (p, signal, blockSize);
}
} // namespace

TEST (Scope, RingGeometryPerRateAndSpan)
{
    struct Case
    {
        double rate;
        int bars;
        int buckets;
        double samplesPerBucket;
    };
    const Case cases[] = {
        { 48000.0, 0, 768, 62.5 },
        { 48000.0, 1, 768, 125.0 },
        { 44100.0, 0, 768, 57.421875 },
        { 44100.0, 1, 768, 114.84375 },
        { 2000.0, 0, 500, 4.0 },
        { 2000.0, 1, 768, 5.208333333333333 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, bars " + juce::String (c.bars));
        auto p = makeProcessor (c.rate);
        EXPECT_EQ (copyOf (*p).outputMax.size(), 768u); // the whole capacity once prepared
        setPlain (*p, "scope_bars", (float) c.bars);
        p->scopeStore().startScopeCapture();
        configure (*p);
        EXPECT_EQ (Scope::bucketCount (p->scopeStore()), c.buckets);
        EXPECT_DOUBLE_EQ (Scope::samplesPerBucket (p->scopeStore()), c.samplesPerBucket);
    }
}

TEST (Scope, SpanSwitchClearsTheRingOnlyWhenTheCountChanges)
{
    // 48 kHz: 768 buckets either way, the data stays.
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 24000, 48000.0, 300.0, 0.5f));
    const int written = Scope::validCount (p->scopeStore());
    ASSERT_GT (written, 100);
    setPlain (*p, "scope_bars", 1.0f);
    configure (*p);
    EXPECT_EQ (Scope::validCount (p->scopeStore()), written);
    EXPECT_EQ (bucket (*p, 5).valid, 1);

    // 2 kHz: "1" wants 768, "1/2" wants 500 (268 apart): the ring shrinks and clears.
    auto q = makeProcessor (2000.0);
    setPlain (*q, "scope_bars", 1.0f);
    q->scopeStore().startScopeCapture();
    process (*q, sine (2, 2000, 2000.0, 50.0, 0.5f));
    ASSERT_GT (Scope::validCount (q->scopeStore()), 0);
    setPlain (*q, "scope_bars", 0.0f);
    configure (*q);
    EXPECT_EQ (Scope::bucketCount (q->scopeStore()), 500);
    EXPECT_EQ (Scope::validCount (q->scopeStore()), 0);
    EXPECT_EQ (Scope::writeIndex (q->scopeStore()), 0);
    EXPECT_EQ (bucket (*q, 5).valid, 0);
}

TEST (Scope, TwoBucketsAtOnceAreFilledByTheNextWrite)
{
    auto p = makeProcessor (48000.0);
    setPlain (*p, "scope_bars", 1.0f); // 125 samples per bucket
    p->scopeStore().startScopeCapture();
    configure (*p);

    // 30 kept samples: bucket 0 written at 125, counter then at 120-... build
    // up a counter just below one bucket, then halve the span.
    for (int i = 0; i < 31; ++i)
        p->scopeStore().captureScopeSample (0.1f, 0.2f); // 124 samples counted: bucket 0 still open
    ASSERT_EQ (Scope::writeIndex (p->scopeStore()), 0);
    ASSERT_DOUBLE_EQ (Scope::sampleCounter (p->scopeStore()), 124.0);

    setPlain (*p, "scope_bars", 0.0f); // 62.5 per bucket: the next sample completes two
    configure (*p);
    p->scopeStore().captureScopeSample (-0.3f, 0.4f);
    EXPECT_EQ (Scope::writeIndex (p->scopeStore()), 2);
    EXPECT_EQ (Scope::validCount (p->scopeStore()), 2);
    EXPECT_DOUBLE_EQ (Scope::sampleCounter (p->scopeStore()), 3.0);
    const auto b0 = bucket (*p, 0);
    EXPECT_FLOAT_EQ (b0.dMin, -0.3f);
    EXPECT_FLOAT_EQ (b0.dMax, 0.1f);
    EXPECT_FLOAT_EQ (b0.oMax, 0.4f);
    EXPECT_EQ (bucket (*p, 1).valid, 0); // skipped for now

    // The next completed bucket (2) fills the gap at 1 with its own values.
    for (int i = 0; i < 15; ++i)
        p->scopeStore().captureScopeSample (0.05f, -0.6f);
    EXPECT_EQ (Scope::writeIndex (p->scopeStore()), 3);
    const auto b1 = bucket (*p, 1), b2 = bucket (*p, 2);
    EXPECT_EQ (b1.valid, 1);
    EXPECT_EQ (b1.valid, 1);
    EXPECT_FLOAT_EQ (b1.oMin, -0.6f);
    EXPECT_FLOAT_EQ (b2.oMin, -0.6f);
    EXPECT_FLOAT_EQ (b1.dMax, b2.dMax);
}

TEST (Scope, QuietInputStopsTheRingAndFlushesThePendingBucket)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    configure (*p);
    for (int i = 0; i < 5; ++i)
        p->scopeStore().captureScopeSample (0.0f, 0.5f); // bucket 0 pending, 20 of 62.5 samples
    EXPECT_EQ (Scope::pendingBucket (p->scopeStore()), 0);
    EXPECT_EQ (bucket (*p, 0).valid, 0);

    const double counter = Scope::sampleCounter (p->scopeStore());
    for (int i = 0; i < 100; ++i)
        p->scopeStore().captureScopeSample (1.0e-6f, -9.0e-6f);
    EXPECT_EQ (Scope::pendingBucket (p->scopeStore()), -1);
    EXPECT_EQ (bucket (*p, 0).valid, 1); // written out at the first quiet sample
    EXPECT_FLOAT_EQ (bucket (*p, 0).oMax, 0.5f);
    EXPECT_EQ (Scope::sampleCounter (p->scopeStore()), counter);
    EXPECT_EQ (Scope::writeIndex (p->scopeStore()), 0);

    // Silence through the whole processor: nothing moves.
    auto q = makeProcessor (48000.0);
    q->scopeStore().startScopeCapture();
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    process (*q, silence);
    EXPECT_EQ (Scope::validCount (q->scopeStore()), 0);
    EXPECT_EQ (Scope::writeIndex (q->scopeStore()), 0);
}

TEST (Scope, NonFiniteValuesAreStoredAsZero)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    configure (*p);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 16; ++i) // 64 samples: bucket 0 completes on the last one
        p->scopeStore().captureScopeSample (i == 3 ? 0.1f : nan, i == 3 ? inf : 0.25f);
    ASSERT_EQ (Scope::writeIndex (p->scopeStore()), 1);
    const auto b = bucket (*p, 0);
    EXPECT_EQ (b.dMin, 0.0f);
    EXPECT_EQ (b.dMax, 0.1f);
    EXPECT_EQ (b.oMin, 0.0f);
    EXPECT_EQ (b.oMax, 0.25f);
}

TEST (Scope, ValidCountStopsAtTheRingLengthAndTheRingWraps)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 48000 * 3 / 2, 48000.0, 200.0, 0.5f)); // 1.5 s on a 1 s ring
    EXPECT_EQ (Scope::validCount (p->scopeStore()), 768);
    EXPECT_TRUE (Scope::hasData (p->scopeStore()));
    const int writeIndex = Scope::writeIndex (p->scopeStore());
    EXPECT_GT (writeIndex, 0);
    EXPECT_LT (writeIndex, 768);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ (bucket (*p, i).valid, 1) << i;
}

TEST (Scope, DeltaPairIsZeroWhileNothingIsDetectedAndOutputIsTheDelayedInput)
{
    auto p = makeProcessor (48000.0, 1);
    p->scopeStore().startScopeCapture();
    process (*p, sine (1, 9600, 48000.0, 200.0, 0.5f)); // a low tone: no sibilance
    int checked = 0;
    for (int i = 0; i < Scope::validCount (p->scopeStore()); ++i)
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
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 24000, 48000.0, 300.0, 0.5f), 500);
    ASSERT_GT (Scope::validCount (p->scopeStore()), 0);
    const int pending = Scope::pendingBucket (p->scopeStore());
    ASSERT_GE (pending, 0);

    p->scopeStore().stopScopeCapture();
    EXPECT_FALSE (p->scopeStore().scopeCaptureEnabled());
    EXPECT_EQ (Scope::pendingBucket (p->scopeStore()), -1);
    EXPECT_EQ (bucket (*p, pending).valid, 1);

    // Closed: blocks leave the store alone.
    const int validCount = Scope::validCount (p->scopeStore());
    process (*p, sine (2, 4800, 48000.0, 300.0, 0.5f));
    EXPECT_EQ (Scope::validCount (p->scopeStore()), validCount);

    p->scopeStore().startScopeCapture();
    EXPECT_EQ (Scope::validCount (p->scopeStore()), 0);
    EXPECT_EQ (Scope::writeIndex (p->scopeStore()), 0);
    EXPECT_EQ (bucket (*p, 0).valid, 0);
}

TEST (Scope, BeforeTheFirstPreparationOnlyTheFlagChanges)
{
    QuenvaleAudioProcessor p;
    EXPECT_FALSE (Scope::arraysExist (p.scopeStore()));
    p.scopeStore().startScopeCapture();
    EXPECT_TRUE (p.scopeStore().scopeCaptureEnabled());
    p.scopeStore().stopScopeCapture();
    EXPECT_FALSE (p.scopeStore().scopeCaptureEnabled());
    EXPECT_FALSE (Scope::arraysExist (p.scopeStore()));
    EXPECT_EQ (Scope::bucketCount (p.scopeStore()), 0);
    const auto copy = copyOf (p);
    EXPECT_TRUE (copy.deltaMin.empty() && copy.deltaMax.empty() && copy.outputMin.empty() && copy.outputMax.empty());
    EXPECT_EQ (copy.bucketCount, 0);
}

TEST (Scope, PreparationKeepsTheArraysAndClearsThem)
{
    auto p = makeProcessor (48000.0);
    const auto* array = Scope::outputMaxArray (p->scopeStore());
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 9600, 48000.0, 300.0, 0.5f));
    p->prepareToPlay (44100.0, 256);
    EXPECT_EQ (Scope::outputMaxArray (p->scopeStore()), array); // an open editor may still be reading it
    EXPECT_TRUE (p->scopeStore().scopeCaptureEnabled());
    EXPECT_EQ (Scope::validCount (p->scopeStore()), 0);
    for (int i = 0; i < 768; ++i)
        ASSERT_EQ (bucket (*p, i).valid, 0);
}
