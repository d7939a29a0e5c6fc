#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace quenvale::engine
{
// The scope's ring of buckets, each the minimum and maximum of the delta and
// the output over a stretch of time. Written by the audio thread while
// capture is on; read by the editor's timer on the message thread. Every
// shared element is a relaxed atomic, so the two never race: a reader may
// see a bucket one update early or late, which only changes one frame of the
// display. The six arrays are allocated once, by the first preparation, and
// never freed or moved until the store dies, so a reader that has seen
// scopeArraysExist() == true may index them at any time.
class ScopeStore
{
public:
    static constexpr int scopeFixedCapacity = 768;

    std::unique_ptr<std::atomic<float>[]> scopeDeltaMin;
    std::unique_ptr<std::atomic<float>[]> scopeDeltaMax;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMin;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMax;
    std::unique_ptr<std::atomic<std::uint8_t>[]> scopeDeltaValid;
    std::unique_ptr<std::atomic<std::uint8_t>[]> scopeOutputValid;
    std::atomic<int> scopeCapacity { 0 };
    std::atomic<int> scopeBucketCount { 0 };
    std::atomic<int> scopeCurrentBucket { 0 };
    std::atomic<int> scopeLastWrittenBucket { -1 };
    std::atomic<int> scopePendingBucket { -1 };
    std::array<std::atomic<float>, 4> scopePendingValues {};
    std::atomic<double> scopeSamplesPerBucket { 4.0 };
    std::atomic<double> scopeSampleCounter { 0.0 };
    std::atomic<bool> scopeCaptureEnabled { false };
    std::atomic<int> scopeValidCount { 0 };
    std::atomic<int> scopeWriteIndex { 0 };
    std::atomic<bool> scopeHasData { false };

    // True once the six arrays exist (after the first preparation). Acquire /
    // release so the array pointers are visible to any thread that sees it.
    bool scopeArraysExist() const noexcept { return scopeArraysReady.load (std::memory_order_acquire); }

    // Editor side (message thread).
    void startScopeCapture();
    void stopScopeCapture();

    // Shared operations.
    void resetScope();
    void flushPendingScopeBucket();
    void writeOscilloscopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax);

    // Preparation (not the audio thread): allocates the arrays the first time
    // and empties the ring.
    void prepareScope();

    // Audio thread, once per block while capture is on: the ring's length
    // for the span the scope shows ("1/2": one second, "1": two seconds).
    void configureScope (int scopeBarsIndex, double sampleRate);

    // Audio thread: one kept sample (every fourth of the block).
    void captureScopeSample (float delta, float output);

private:
    void writePendingBucket (int index);
    void storeScopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax, std::uint8_t valid) noexcept;

    std::atomic<bool> scopeArraysReady { false };
};
} // namespace quenvale::engine
