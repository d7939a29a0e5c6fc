#pragma once

#include <algorithm>
#include <cmath>

// The parameters as the signal path sees them: plain typed values and the
// gain's meaning, without the framework's parameter classes (Parameters.h
// declares those).
namespace quenvale::parameters
{
// Sibilance gain, in dB: -96 is "-inf" (full removal), +12 the most boost.
inline constexpr float minusInfinityDb = -96.0f;
inline constexpr float maxGainDb = 12.0f;
inline constexpr float defaultGainDb = -6.0f;
// At or below this the gain reads "-inf" and means full removal.
inline constexpr float fullRemovalThresholdDb = -95.9f;

// The gain the signal path applies to the sibilant portion (0 for "-inf").
inline float linearGain (float gainDb) noexcept
{
    return gainDb <= fullRemovalThresholdDb
               ? 0.0f
               : std::pow (10.0f, 0.05f * std::min (std::max (gainDb, minusInfinityDb), maxGainDb));
}

// What one block of the signal path works with, as typed values.
struct Values
{
    float sibilanceGainDb = defaultGainDb;
    bool delta = false;
    int scopeBarsIndex = 0; // 0: one second ("1/2"), 1: two seconds ("1")
    int smoothIndex = 1;
    int focusIndex = 0;
};
} // namespace quenvale::parameters
