#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// Times in milliseconds to what the per-sample code counts and multiplies by.
namespace quenvale::dsp
{
// A sample count, at least 1 (also for a rate that is not a number).
inline int samplesForMs (double sampleRate, double ms) noexcept
{
    const auto n = sampleRate * ms / 1000.0;
    if (! std::isfinite (n))
        return 1;
    const auto rounded = std::llround (n);
    return rounded < 2 ? 1 : (int) std::min<long long> (rounded, std::numeric_limits<int>::max());
}

// The coefficient of a one-pole follower with that time constant.
inline float onePoleCoefficient (double sampleRate, double ms) noexcept
{
    // At least one sample. A rate that is not a number counts as that
    // shortest time too, as in samplesForMs, instead of making every
    // coefficient (and then the output) NaN.
    const auto n = (float) (sampleRate * ms / 1000.0);
    return std::exp (-1.0f / (n >= 1.0f ? n : 1.0f));
}
} // namespace quenvale::dsp
