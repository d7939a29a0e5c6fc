#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>

// Small helpers shared by the processor's sources.
namespace quenvale::detail
{
constexpr float minusInfinityDb = -96.0f;
constexpr float maxGainDb = 12.0f;
// At or below this the gain reads "-inf" and means full removal.
constexpr float fullRemovalThresholdDb = -95.9f;

// Nearest integer, halves away from zero (std::round's rule, unlike banker's
// or round-half-up helpers).
inline float roundHalfAway (float x) noexcept { return std::round (x); }

// A plain choice/flag value to an index; non-finite values give 0.
inline long roundToIndex (float x) noexcept { return std::isfinite (x) ? std::lround (x) : 0L; }

// Time conversions shared by the signal path: milliseconds to a sample count
// (at least 1) and to a one-pole coefficient.
inline int samplesForMs (double sampleRate, double ms) noexcept
{
    const auto n = sampleRate * ms / 1000.0;
    if (! std::isfinite (n))
        return 1;
    const auto rounded = std::llround (n);
    return rounded < 2 ? 1 : (int) std::min<long long> (rounded, std::numeric_limits<int>::max());
}

inline float onePoleCoefficient (double sampleRate, double ms) noexcept
{
    // At least one sample. A rate that is not a number counts as that
    // shortest time too, as in samplesForMs, instead of making every
    // coefficient (and then the output) NaN.
    const auto n = (float) (sampleRate * ms / 1000.0);
    return std::exp (-1.0f / (n >= 1.0f ? n : 1.0f));
}

struct SmoothingTimes { double holdMs, attackMs, releaseMs; };

constexpr SmoothingTimes smoothingTable[] = {
    { 4.0, 5.0, 8.0 },     // Tight
    { 8.0, 10.0, 15.0 },   // Normal
    { 16.0, 18.0, 42.0 },  // Soft
};

inline float readParameter (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

template <typename T>
inline void storeRelaxed (std::atomic<T>& a, T v) noexcept { a.store (v, std::memory_order_relaxed); }

template <typename T>
inline T loadRelaxed (const std::atomic<T>& a) noexcept { return a.load (std::memory_order_relaxed); }

inline bool isNonFinite (float x) noexcept { return ! std::isfinite (x); }
} // namespace quenvale::detail
