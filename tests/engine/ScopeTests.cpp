// The scope store through its one contract: the writing rule, driven by the
// processor or, kept sample by kept sample, as the signal path drives it, and
// the copy the window reads. Ring length and sweep per sample rate and span,
// gap fill, quiet input, non-finite values, and capture switched by the editor.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

using namespace quenvale::test;
using quenvale::engine::ScopeSnapshot;

namespace
{
// One bucket as the window reads it: delta min, delta max, output min, output max.
using Bucket = std::array<float, 4>;

Bucket bucketOf (const ScopeSnapshot& s, int i)
{
    const auto k = (size_t) i;
    return { s.deltaMin[k], s.deltaMax[k], s.outputMin[k], s.outputMax[k] };
}

// At 48 kHz with the "1/2" span the ring sweeps once a second: 48000 input
// samples, of which every fourth is kept.
constexpr int keptSamplesPerSecondAt48k = 12000;

// What a block does first while capture is on: the ring's length for the
// span the parameter asks for, at the prepared rate.
void configure (QuenvaleAudioProcessor& p)
{
    p.scopeStore().configureScope (quenvale::parameters::Reader (p.apvts).read().scopeBarsIndex, p.getSampleRate());
}

// The same kept pair n times, as the signal path hands them over.
void capture (QuenvaleAudioProcessor& p, int n, float delta, float output)
{
    for (int i = 0; i < n; ++i)
        p.scopeStore().captureScopeSample (delta, output);
}

void process (QuenvaleAudioProcessor& p, juce::AudioBuffer<float> signal, int blockSize = 512)
{
    processInBlocks (p, signal, blockSize);
}

// Loud kept samples until the cursor, having left bucket 0, is back on it:
// the length of one sweep in kept samples (-1 if it never comes back).
int keptSamplesPerSweep (QuenvaleAudioProcessor& p)
{
    ScopeSnapshot copy;
    bool left = false;
    for (int kept = 1; kept <= 100000; ++kept)
    {
        p.scopeStore().captureScopeSample (0.1f, 0.2f);
        p.scopeStore().copyTo (copy);
        left = left || copy.writeIndex != 0;
        if (left && copy.writeIndex == 0)
            return kept;
    }
    return -1;
}
} // namespace

// The ring's length per rate and span, and the time one sweep takes: the
// span, one second for "1/2" and two for "1" (a quarter of that in kept
// samples), give or take one kept sample.
TEST (Scope, RingLengthAndSweepPerRateAndSpan)
{
    struct Case
    {
        double rate;
        int bars;
        int buckets;
        int keptSamplesPerSweep;
    };
    const Case cases[] = {
        { 48000.0, 0, 768, 12000 },
        { 48000.0, 1, 768, 24000 },
        { 44100.0, 0, 768, 11025 },
        { 44100.0, 1, 768, 22050 },
        { 2000.0, 0, 500, 500 },
        { 2000.0, 1, 768, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, bars " + juce::String (c.bars));
        auto p = makeProcessor (c.rate);
        EXPECT_EQ (scopeCopyOf (*p).outputMax.size(), 768u); // the whole capacity once prepared
        setPlain (*p, "scope_bars", (float) c.bars);
        p->scopeStore().startScopeCapture();
        configure (*p);
        const auto copy = scopeCopyOf (*p);
        EXPECT_EQ (copy.bucketCount, c.buckets);
        EXPECT_EQ (copy.outputMax.size(), (size_t) c.buckets); // the ring length limits the copy
        EXPECT_NEAR (keptSamplesPerSweep (*p), c.keptSamplesPerSweep, 1);
    }
}

TEST (Scope, SpanSwitchClearsTheRingOnlyWhenTheCountChanges)
{
    // 48 kHz: 768 buckets either way, the data stays.
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 24000, 48000.0, 300.0, 0.5f));
    const auto before = scopeCopyOf (*p);
    ASSERT_GT (bucketsShowingData (before), 100);
    setPlain (*p, "scope_bars", 1.0f);
    configure (*p);
    EXPECT_EQ (scopeDifference (scopeCopyOf (*p), before), "");

    // 2 kHz: "1" wants 768, "1/2" wants 500 (268 apart): the ring shrinks and clears.
    auto q = makeProcessor (2000.0);
    setPlain (*q, "scope_bars", 1.0f);
    q->scopeStore().startScopeCapture();
    process (*q, sine (2, 2000, 2000.0, 50.0, 0.5f));
    ASSERT_GT (bucketsShowingData (scopeCopyOf (*q)), 0);
    setPlain (*q, "scope_bars", 0.0f);
    configure (*q);
    const auto after = scopeCopyOf (*q);
    EXPECT_EQ (after.bucketCount, 500);
    EXPECT_EQ (bucketsShowingData (after), 0);
    EXPECT_EQ (after.writeIndex, 0);
}

// Two buckets completed by one kept sample: the first gets the values, the
// skipped one reads empty until the next completed bucket fills it with its
// own. Also from a ring emptied after a whole sweep, where a bucket left
// marked from before would show the old sweep in the gap.
TEST (Scope, TwoBucketsAtOnceAreFilledByTheNextWrite)
{
    struct Case
    {
        const char* before;
        void (*empty) (QuenvaleAudioProcessor&); // nullptr: a fresh ring
    };
    const Case cases[] = {
        { "a fresh ring", nullptr },
        { "a sweep, then the window reopened", [] (QuenvaleAudioProcessor& p) { p.scopeStore().startScopeCapture(); } },
        { "a sweep, then the host prepared again", [] (QuenvaleAudioProcessor& p) { p.prepareToPlay (48000.0, 512); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.before);
        auto p = makeProcessor (48000.0);
        setPlain (*p, "scope_bars", 1.0f); // 125 samples per bucket
        p->scopeStore().startScopeCapture();
        configure (*p);
        if (c.empty != nullptr)
        {
            capture (*p, 2 * keptSamplesPerSecondAt48k, 0.7f, 0.7f);
            ASSERT_EQ (bucketsShowingData (scopeCopyOf (*p)), 768);
            c.empty (*p);
            configure (*p);
        }

        // 31 kept samples count 124 input samples: bucket 0 is still open.
        capture (*p, 31, 0.1f, 0.2f);
        ASSERT_EQ (scopeCopyOf (*p).writeIndex, 0);

        // 62.5 samples per bucket (768 buckets either way, so the ring
        // stays): the next kept sample, at 128, completes two.
        setPlain (*p, "scope_bars", 0.0f);
        configure (*p);
        capture (*p, 1, -0.3f, 0.4f);
        auto copy = scopeCopyOf (*p);
        EXPECT_EQ (copy.writeIndex, 2);
        EXPECT_EQ (bucketOf (copy, 0), (Bucket { -0.3f, 0.1f, 0.2f, 0.4f }));
        EXPECT_EQ (bucketOf (copy, 1), Bucket {}); // skipped for now

        // The 3 samples past the second bucket's end count towards the
        // next: bucket 2 completes on the 15th kept sample (3 + 60), not before.
        capture (*p, 14, 0.05f, -0.6f);
        EXPECT_EQ (scopeCopyOf (*p).writeIndex, 2);
        capture (*p, 1, 0.05f, -0.6f);
        copy = scopeCopyOf (*p);
        EXPECT_EQ (copy.writeIndex, 3);
        const Bucket third { 0.05f, 0.05f, -0.6f, -0.6f };
        EXPECT_EQ (bucketOf (copy, 2), third);
        EXPECT_EQ (bucketOf (copy, 1), third); // the gap takes the next bucket's values
        EXPECT_EQ (bucketsShowingData (copy), 3);
    }
}

// Quiet kept samples stand the ring still and write out the bucket being
// gathered; the time already gathered into it still counts when sound
// returns. The written-out bucket shows once the ring has been round: in the
// first sweep the reader shows nothing at or right of the cursor.
TEST (Scope, QuietInputStopsTheRingAndWritesOutTheBucketBeingGathered)
{
    struct Case
    {
        const char* when;
        int sweepsBefore;
        Bucket cursorBucketWhileGathering, cursorBucketWhileQuiet;
    };
    const Case cases[] = {
        { "first sweep", 0, Bucket {}, Bucket {} },
        { "after a whole sweep", 1, Bucket { 0.0f, 0.0f, 0.9f, 0.9f }, Bucket { 0.0f, 0.0f, 0.5f, 0.5f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        auto p = makeProcessor (48000.0);
        p->scopeStore().startScopeCapture();
        configure (*p);
        capture (*p, c.sweepsBefore * keptSamplesPerSecondAt48k, 0.0f, 0.9f);
        ASSERT_EQ (scopeCopyOf (*p).writeIndex, 0);

        capture (*p, 5, 0.0f, 0.5f); // 20 of bucket 0's 62.5 samples
        auto copy = scopeCopyOf (*p);
        EXPECT_EQ (bucketOf (copy, 0), c.cursorBucketWhileGathering);

        capture (*p, 100, 1.0e-6f, -9.0e-6f);
        copy = scopeCopyOf (*p);
        EXPECT_EQ (copy.writeIndex, 0);
        EXPECT_EQ (bucketOf (copy, 0), c.cursorBucketWhileQuiet);

        // 20 + 40 samples leave bucket 0 open, the 11th kept sample closes it.
        capture (*p, 10, 0.0f, 0.5f);
        EXPECT_EQ (scopeCopyOf (*p).writeIndex, 0);
        capture (*p, 1, 0.0f, 0.5f);
        EXPECT_EQ (scopeCopyOf (*p).writeIndex, 1);
    }

    // Silence through the whole processor: nothing moves.
    auto q = makeProcessor (48000.0);
    q->scopeStore().startScopeCapture();
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    process (*q, silence);
    const auto copy = scopeCopyOf (*q);
    EXPECT_EQ (bucketsShowingData (copy), 0);
    EXPECT_EQ (copy.writeIndex, 0);
    EXPECT_FALSE (copy.hasData);
}

// A non-finite kept value counts as 0: it neither poisons the bucket's
// minimum and maximum nor hides the finite values beside it.
TEST (Scope, NonFiniteValuesCountAsZero)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    configure (*p);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 16; ++i) // 64 samples: bucket 0 completes on the last one
        p->scopeStore().captureScopeSample (i == 3 ? 0.1f : nan, i == 3 ? inf : 0.25f);
    const auto copy = scopeCopyOf (*p);
    ASSERT_EQ (copy.writeIndex, 1);
    EXPECT_EQ (bucketOf (copy, 0), (Bucket { 0.0f, 0.1f, 0.0f, 0.25f }));
}

TEST (Scope, AfterAWholeSweepTheRingWrapsAndShowsEveryBucket)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 48000 * 3 / 2, 48000.0, 200.0, 0.5f)); // 1.5 s on a 1 s ring
    const auto copy = scopeCopyOf (*p);
    EXPECT_EQ (bucketsShowingData (copy), 768);
    EXPECT_TRUE (copy.hasData);
    EXPECT_GT (copy.writeIndex, 0);
    EXPECT_LT (copy.writeIndex, 768);
}

TEST (Scope, DeltaPairIsZeroWhileNothingIsDetectedAndOutputIsTheDelayedInput)
{
    auto p = makeProcessor (48000.0, 1);
    p->scopeStore().startScopeCapture();
    process (*p, sine (1, 9600, 48000.0, 200.0, 0.5f)); // a low tone: no sibilance
    const auto copy = scopeCopyOf (*p);
    for (int i = 0; i < copy.bucketCount; ++i)
    {
        const auto b = bucketOf (copy, i);
        EXPECT_EQ (b[0], 0.0f) << i;
        EXPECT_EQ (b[1], 0.0f) << i;
        EXPECT_GE (b[2], -0.5f) << i;
        EXPECT_LE (b[3], 0.5f) << i;
    }
    EXPECT_GT (bucketsShowingData (copy), 50);
}

// Closing the window writes out the bucket being gathered (seen here after
// a whole sweep, where the reader shows the cursor's bucket), blocks then
// leave the ring alone, and reopening empties it.
TEST (Scope, ClosingWritesOutTheBucketBeingGatheredAndOpeningClears)
{
    auto p = makeProcessor (48000.0);
    auto& store = p->scopeStore();
    store.startScopeCapture();
    configure (*p);
    capture (*p, keptSamplesPerSecondAt48k, 0.0f, 0.9f);
    capture (*p, 5, 0.0f, 0.5f);
    ASSERT_EQ (bucketOf (scopeCopyOf (*p), 0), (Bucket { 0.0f, 0.0f, 0.9f, 0.9f }));

    store.stopScopeCapture();
    EXPECT_FALSE (store.scopeCaptureEnabled());
    const auto closed = scopeCopyOf (*p);
    EXPECT_EQ (bucketOf (closed, 0), (Bucket { 0.0f, 0.0f, 0.5f, 0.5f }));

    process (*p, sine (2, 4800, 48000.0, 300.0, 0.5f));
    EXPECT_EQ (scopeDifference (scopeCopyOf (*p), closed), "");

    store.startScopeCapture();
    EXPECT_TRUE (store.scopeCaptureEnabled());
    const auto reopened = scopeCopyOf (*p);
    EXPECT_EQ (bucketsShowingData (reopened), 0);
    EXPECT_EQ (reopened.writeIndex, 0);
}

// Before the first preparation there is no ring: the editor's switch still
// works, the writing rule does nothing, and the copy comes out empty.
TEST (Scope, BeforeTheFirstPreparationOnlyTheFlagChanges)
{
    QuenvaleAudioProcessor p;
    auto& store = p.scopeStore();
    store.startScopeCapture();
    EXPECT_TRUE (store.scopeCaptureEnabled());
    store.configureScope (0, 48000.0);
    store.captureScopeSample (0.5f, 0.5f);
    store.stopScopeCapture();
    EXPECT_FALSE (store.scopeCaptureEnabled());
    const auto copy = scopeCopyOf (p);
    EXPECT_TRUE (copy.deltaMin.empty() && copy.deltaMax.empty() && copy.outputMin.empty() && copy.outputMax.empty());
    EXPECT_EQ (copy.bucketCount, 0);
    EXPECT_FALSE (copy.hasData);
}

// A host preparing again while the window is open: capture stays on, the
// ring starts over. (That a window may keep reading through it is the
// concurrency stress test's business.)
TEST (Scope, PreparationKeepsCaptureAndClearsTheRing)
{
    auto p = makeProcessor (48000.0);
    p->scopeStore().startScopeCapture();
    process (*p, sine (2, 9600, 48000.0, 300.0, 0.5f));
    ASSERT_GT (bucketsShowingData (scopeCopyOf (*p)), 0);
    p->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (p->scopeStore().scopeCaptureEnabled());
    const auto copy = scopeCopyOf (*p);
    EXPECT_EQ (copy.outputMax.size(), 768u);
    EXPECT_EQ (bucketsShowingData (copy), 0);
    EXPECT_EQ (copy.writeIndex, 0);
    EXPECT_FALSE (copy.hasData);
}
