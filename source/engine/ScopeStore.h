#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quenvale::engine
{
// The scope as the window reads it: the ring copied once, by the store's
// reading rules (see ScopeStore::copyTo). Plain values, owned by the reader.
struct ScopeSnapshot
{
    // One entry per bucket of the ring, index 0 at the left edge: the
    // smallest and largest delta and output values. A bucket not written
    // since the last reset reads as 0 and 0, and so does any value that is
    // not finite. Empty until the store is first prepared.
    std::vector<float> deltaMin, deltaMax, outputMin, outputMax;
    int bucketCount = 0;  // the ring's length N; 0 before the first preparation
    int writeIndex = 0;   // the bucket being filled (where the cursor heads)
    bool hasData = false; // some bucket held data at the start of the last block
};

// The scope's ring of buckets, each the minimum and maximum of the delta and
// the output over a stretch of time. Written by the audio thread while
// capture is on; read by the editor's timer on the message thread through
// copyTo. Every shared element is a relaxed atomic, so the two never race: a
// reader may see a bucket one update early or late, which only changes one
// frame of the display. The arrays are allocated once, by the first
// preparation, and never freed or moved until the store dies, so a reader
// that has seen them exist may index them at any time.
class ScopeStore
{
public:
    // Buckets allocated by preparation; the ring uses up to this many.
    static constexpr int scopeCapacity = 768;

    // Editor side (message thread): capture runs exactly while a window is open.
    void startScopeCapture(); // clears the ring, then switches capture on
    void stopScopeCapture();  // writes out the bucket being gathered, then switches it off

    // Read once per block by the audio thread.
    bool scopeCaptureEnabled() const noexcept { return captureEnabled.load (std::memory_order_relaxed); }

    // Preparation (not the audio thread): allocates the arrays the first time
    // and empties the ring.
    void prepareScope();

    // Audio thread, once per block while capture is on: the ring's length
    // for the span the scope shows ("1/2": one second, "1": two seconds).
    void configureScope (int scopeBarsIndex, double sampleRate);

    // Audio thread: one kept sample (every fourth of the block).
    void captureScopeSample (float delta, float output);

    // Message thread: the ring as the window draws it. Reads min(capacity, N)
    // buckets; those at or beyond the count written since the last reset, and
    // those without data, read as 0; values that are not finite read as 0.
    // Before the first preparation the four arrays come out empty. Reuses
    // the snapshot's storage, so a steady ring length allocates nothing.
    void copyTo (ScopeSnapshot&) const;

private:
    void resetScope();
    void flushPendingScopeBucket();
    void writeOscilloscopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax);
    void writePendingBucket (int index);
    void storeScopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax, std::uint8_t valid) noexcept;

    // True once the arrays exist (after the first preparation). Acquire /
    // release so the array pointers are visible to any thread that sees it.
    bool scopeArraysExist() const noexcept { return arraysReady.load (std::memory_order_acquire); }

    std::unique_ptr<std::atomic<float>[]> scopeDeltaMin;
    std::unique_ptr<std::atomic<float>[]> scopeDeltaMax;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMin;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMax;
    // 1 where a bucket holds data. One flag for both pairs: they are always
    // written together.
    std::unique_ptr<std::atomic<std::uint8_t>[]> scopeValid;

    std::atomic<int> scopeBucketCount { 0 };
    // The bucket the audio thread is filling, which is also where the
    // reader's cursor heads.
    std::atomic<int> scopeWriteIndex { 0 };
    std::atomic<int> scopeLastWrittenBucket { -1 };
    std::atomic<int> scopePendingBucket { -1 };
    std::array<std::atomic<float>, 4> scopePendingValues {};
    std::atomic<double> scopeSamplesPerBucket { 4.0 };
    std::atomic<double> scopeSampleCounter { 0.0 };
    std::atomic<int> scopeValidCount { 0 };
    std::atomic<bool> scopeHasData { false };
    std::atomic<bool> captureEnabled { false };
    std::atomic<bool> arraysReady { false };
};
} // namespace quenvale::engine
