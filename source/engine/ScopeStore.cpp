/*
 * Keeps the scope's ring of min/max buckets on the audio thread and copies it out for the window
 * on the message thread. Each kept sample widens a pending bucket at the write index. The pending
 * bucket reaches the ring when enough input samples have passed to move the index, when the next
 * sample lands elsewhere, or when a quiet sample or stopping capture flushes it. prepareScope must
 * run first: until it has published the arrays through arraysReady, every other method returns
 * early or copies empty arrays. configureScope then sets the ring length and the samples per
 * bucket each block, and every other shared value is a relaxed atomic.
 */
#include "ScopeStore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quenvale::engine
{
namespace
{
// Relaxed ordering throughout, since a reader tolerates a bucket one update off; only arraysReady
// needs acquire and release.
template <typename T>
void storeRelaxed (std::atomic<T>& a, T v) noexcept { a.store (v, std::memory_order_relaxed); }

template <typename T>
T loadRelaxed (const std::atomic<T>& a) noexcept { return a.load (std::memory_order_relaxed); }
} // namespace

void ScopeStore::prepareScope()
{
    // A later preparation only clears the ring; the pointers a reader may hold stay valid.
    if (! scopeArraysExist())
    {
        // Allocated once and never replaced, so an open editor can keep
        // reading while the host prepares again on another thread.
        scopeDeltaMin = std::make_unique<std::atomic<float>[]> (scopeCapacity);
        scopeDeltaMax = std::make_unique<std::atomic<float>[]> (scopeCapacity);
        scopeOutputMin = std::make_unique<std::atomic<float>[]> (scopeCapacity);
        scopeOutputMax = std::make_unique<std::atomic<float>[]> (scopeCapacity);
        scopeValid = std::make_unique<std::atomic<std::uint8_t>[]> (scopeCapacity);
    }

    // Cleared before the release store, so a thread that acquires arraysReady as true also sees
    // these zeros.
    for (int i = 0; i < scopeCapacity; ++i)
        storeScopeBucket (i, 0.0f, 0.0f, 0.0f, 0.0f, 0);

    arraysReady.store (true, std::memory_order_release);

    // The full capacity stands until configureScope derives a length from the sample rate.
    storeRelaxed (scopeBucketCount, scopeCapacity);
    storeRelaxed (scopeWriteIndex, 0);
    storeRelaxed (scopeLastWrittenBucket, -1);
    storeRelaxed (scopePendingBucket, -1);
    for (auto& v : scopePendingValues)
        storeRelaxed (v, 0.0f);
    storeRelaxed (scopeSamplesPerBucket, 4.0);
    storeRelaxed (scopeSampleCounter, 0.0);
    storeRelaxed (scopeValidCount, 0);
    storeRelaxed (scopeHasData, false);
}

void ScopeStore::storeScopeBucket (int index, float deltaMin, float deltaMax,
                                   float outputMin, float outputMax, std::uint8_t valid) noexcept
{
    const auto i = (std::size_t) index; // callers keep index inside the ring
    storeRelaxed (scopeDeltaMin[i], deltaMin);
    storeRelaxed (scopeDeltaMax[i], deltaMax);
    storeRelaxed (scopeOutputMin[i], outputMin);
    storeRelaxed (scopeOutputMax[i], outputMax);
    storeRelaxed (scopeValid[i], valid);
}

void ScopeStore::resetScope()
{
    const int bucketCount = loadRelaxed (scopeBucketCount);
    if (! scopeArraysExist() || bucketCount <= 0)
        return;

    // The pending bucket is dropped, not written, so a reset leaves nothing from before it.
    storeRelaxed (scopePendingBucket, -1);
    for (auto& v : scopePendingValues)
        storeRelaxed (v, 0.0f);

    const int limit = std::min (bucketCount, scopeCapacity);
    for (int i = 0; i < limit; ++i)
        storeScopeBucket (i, 0.0f, 0.0f, 0.0f, 0.0f, 0);

    storeRelaxed (scopeLastWrittenBucket, -1);
    storeRelaxed (scopeWriteIndex, 0);
    storeRelaxed (scopeSampleCounter, 0.0);
    storeRelaxed (scopeValidCount, 0);
}

void ScopeStore::configureScope (int scopeBarsIndex, double sampleRate)
{
    // The capacity is there once the arrays are.
    if (! scopeArraysExist() || ! (sampleRate > 0.0))
        return;
    const int capacity = scopeCapacity;

    // Example: index 0 at 48000 Hz gives span 48000, wanted 12000, capped to 768 buckets, then
    // 48000 / 768 = 62.5 samples per bucket; at 1000 Hz the span is 1000, giving 250 buckets of 4
    // samples.
    const double bars = scopeBarsIndex == 1 ? 1.0 : 0.5;
    const double span = 2.0 * bars * sampleRate;
    const auto wanted = std::llround (span * 0.25);
    const int newCount = wanted > 0 ? (int) std::min<long long> (wanted, capacity) : 1;

    const int bucketCount = loadRelaxed (scopeBucketCount);
    // Hysteresis: the ring is resized and cleared only when the length moves by more than max(32,
    // count / 200), which is 32 for 768; smaller moves keep the data, and the line below rescales
    // the samples per bucket to the kept length.
    if (std::abs (newCount - bucketCount) > std::max (32, bucketCount / 200))
    {
        storeRelaxed (scopeBucketCount, newCount);
        resetScope();
    }

    storeRelaxed (scopeSamplesPerBucket, std::max (span / loadRelaxed (scopeBucketCount), 4.0));
    storeRelaxed (scopeHasData, loadRelaxed (scopeValidCount) > 0);
}

void ScopeStore::captureScopeSample (float delta, float output)
{
    const int bucketCount = loadRelaxed (scopeBucketCount);
    if (! scopeArraysExist() || bucketCount <= 0)
        return;

    // Clamped because a ring that shrank may leave the write index past its end.
    const int index = std::clamp (loadRelaxed (scopeWriteIndex), 0, bucketCount - 1);

    if (! std::isfinite (delta)) delta = 0.0f;
    if (! std::isfinite (output)) output = 0.0f;

    // Quiet: the ring stands still.
    if (std::abs (delta) < 1.0e-5f && std::abs (output) < 1.0e-5f)
    {
        // A quiet sample moves neither the index nor the counter, so silence freezes the display.
        flushPendingScopeBucket();
        return;
    }

    const int pending = loadRelaxed (scopePendingBucket);
    if (pending == index)
    {
        storeRelaxed (scopePendingValues[0], std::min (loadRelaxed (scopePendingValues[0]), delta));
        storeRelaxed (scopePendingValues[1], std::max (loadRelaxed (scopePendingValues[1]), delta));
        storeRelaxed (scopePendingValues[2], std::min (loadRelaxed (scopePendingValues[2]), output));
        storeRelaxed (scopePendingValues[3], std::max (loadRelaxed (scopePendingValues[3]), output));
    }
    else
    {
        // A pending bucket beyond a ring that has since shrunk is dropped.
        if (pending >= 0 && pending < bucketCount)
            writePendingBucket (pending);

        storeRelaxed (scopePendingBucket, index);
        storeRelaxed (scopePendingValues[0], delta);
        storeRelaxed (scopePendingValues[1], delta);
        storeRelaxed (scopePendingValues[2], output);
        storeRelaxed (scopePendingValues[3], output);
    }

    // Each kept sample stands for four input samples.
    const double samplesPerBucket = std::max (loadRelaxed (scopeSamplesPerBucket), 4.0);
    // Example: at 62.5 samples per bucket a counter of 60 becomes 64, so k = 1 and 1.5 carries
    // over. k can exceed 1 after the samples per bucket drops below a large leftover counter; the
    // index then jumps, and writeOscilloscopeBucket fills the skipped buckets.
    double counter = loadRelaxed (scopeSampleCounter) + 4.0;
    const auto k = (int) (counter / samplesPerBucket);

    if (k == 0)
    {
        storeRelaxed (scopeSampleCounter, counter);
        return;
    }

    writePendingBucket (index);
    storeRelaxed (scopePendingBucket, -1);

    counter -= k * samplesPerBucket;
    while (counter < 0.0)
        counter += samplesPerBucket;
    storeRelaxed (scopeSampleCounter, counter);

    storeRelaxed (scopeWriteIndex, (index + k) % bucketCount);
    // The count of filled buckets stops at the ring length once the ring has wrapped.
    storeRelaxed (scopeValidCount, std::min (loadRelaxed (scopeValidCount) + k, bucketCount));
}

void ScopeStore::writePendingBucket (int index)
{
    writeOscilloscopeBucket (index,
                             loadRelaxed (scopePendingValues[0]), loadRelaxed (scopePendingValues[1]),
                             loadRelaxed (scopePendingValues[2]), loadRelaxed (scopePendingValues[3]));
}

void ScopeStore::flushPendingScopeBucket()
{
    const int pending = loadRelaxed (scopePendingBucket);
    if (pending < 0)
        return;

    // A pending bucket past a ring that shrank is cleared without being written.
    if (pending < loadRelaxed (scopeBucketCount) && scopeArraysExist())
        writePendingBucket (pending);

    storeRelaxed (scopePendingBucket, -1);
}

void ScopeStore::writeOscilloscopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax)
{
    const int bucketCount = std::min (loadRelaxed (scopeBucketCount), scopeCapacity);
    if (! scopeArraysExist() || index < 0 || index >= bucketCount)
        return;

    const auto store = [&] (int i) { storeScopeBucket (i, deltaMin, deltaMax, outputMin, outputMax, 1); };

    // A short gap (a bucket skipped when two completed at once) takes this
    // bucket's values, so the display shows no hole.
    const int from = loadRelaxed (scopeLastWrittenBucket);
    // Example: last written 766 and index 1 in a ring of 768 give to = 769, so buckets 767 and 0
    // take these values; a gap of more than 64 buckets stays as it is.
    if (from >= 0)
    {
        const int to = index < from ? index + bucketCount : index;
        if (to - from >= 2 && to - from <= 64)
            for (int j = from + 1; j < to; ++j)
                store (j % bucketCount);
    }

    store (index);
    storeRelaxed (scopeLastWrittenBucket, index);
}

void ScopeStore::startScopeCapture()
{
    storeRelaxed (captureEnabled, false);
    resetScope();
    storeRelaxed (captureEnabled, true);
}

void ScopeStore::stopScopeCapture()
{
    // Written out first so the last gathered bucket is not lost when capture stops.
    flushPendingScopeBucket();
    storeRelaxed (captureEnabled, false);
}

void ScopeStore::copyTo (ScopeSnapshot& snapshot) const
{
    // Every index stays below the ring length and the allocation, and the
    // arrays never move once they exist, so this races with nothing. A copy
    // may mix old and new buckets, which only shows until the next one.
    const int n = loadRelaxed (scopeBucketCount);
    // The count and write index are copied even before the arrays exist; the value arrays then
    // come out empty.
    snapshot.bucketCount = n;
    snapshot.writeIndex = loadRelaxed (scopeWriteIndex);
    snapshot.hasData = loadRelaxed (scopeHasData);

    const auto len = scopeArraysExist() && n > 0 ? (size_t) std::min (scopeCapacity, n) : 0;
    const auto validCount = loadRelaxed (scopeValidCount);
    snapshot.deltaMin.resize (len);
    snapshot.deltaMax.resize (len);
    snapshot.outputMin.resize (len);
    snapshot.outputMax.resize (len);

    const auto finiteOrZero = [] (float v) { return std::isfinite (v) ? v : 0.0f; };

    for (size_t i = 0; i < len; ++i)
    {
        // Before the ring wraps, the bucket at the write index, written early by a quiet sample's
        // flush, stays at 0 here until the counter completes it and the filled count passes it.
        const bool holdsData = (int) i < validCount && loadRelaxed (scopeValid[i]) != 0;
        snapshot.deltaMin[i] = holdsData ? finiteOrZero (loadRelaxed (scopeDeltaMin[i])) : 0.0f;
        snapshot.deltaMax[i] = holdsData ? finiteOrZero (loadRelaxed (scopeDeltaMax[i])) : 0.0f;
        snapshot.outputMin[i] = holdsData ? finiteOrZero (loadRelaxed (scopeOutputMin[i])) : 0.0f;
        snapshot.outputMax[i] = holdsData ? finiteOrZero (loadRelaxed (scopeOutputMax[i])) : 0.0f;
    }
}
} // namespace quenvale::engine
