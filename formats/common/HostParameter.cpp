#include "common/HostParameter.h"

#include "FormatSupport.h"

#include <algorithm>
#include <cmath>

namespace quenvale::formats
{
std::optional<float> normalisedFromPlain (const juce::RangedAudioParameter& parameter, float plainValue) noexcept
{
    if (! std::isfinite (plainValue))
        return std::nullopt;

    const auto minimum = parameter.convertFrom0to1 (0.0f);
    const auto maximum = parameter.convertFrom0to1 (1.0f);
    return parameter.convertTo0to1 (std::clamp (plainValue, minimum, maximum));
}

std::optional<float> normalisedFromHost (double normalisedValue) noexcept
{
    if (! std::isfinite (normalisedValue))
        return std::nullopt;

    return static_cast<float> (std::clamp (normalisedValue, 0.0, 1.0));
}

HostParameter::HostParameter (juce::RangedAudioParameter& p, FormatSupport* support) noexcept
    : parameter (&p), plainValue (support != nullptr ? support->plainValue (p.paramID) : nullptr)
{
}

bool HostParameter::applyNormalised (float normalised) const noexcept
{
    const auto changed = ! juce::exactlyEqual (parameter->getValue(), normalised);

    if (changed)
        parameter->setValue (normalised);

    // Also when unchanged: a notification that raced an earlier host value
    // may have left the processor's copy a step behind the parameter.
    if (plainValue != nullptr)
        plainValue->store (parameter->convertFrom0to1 (parameter->getValue()));

    return changed;
}
} // namespace quenvale::formats
