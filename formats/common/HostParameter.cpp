/*
 * Turns host-supplied values into the framework's normalised 0..1 and applies them to a parameter.
 * Both free conversions return nothing for NaN or infinities; the plain one clamps to the range
 * found by converting 0 and 1, which HostParameter computes once at construction for the audio
 * thread. applyNormalised sets the parameter only when the value differs, yet always rewrites the
 * processor's plain atomic from it.
 */
#include "common/HostParameter.h"

#include "FormatSupport.h"

#include <algorithm>
#include <cmath>

namespace quenvale::formats
{
namespace
{
std::optional<float> clampedNormalised (const juce::RangedAudioParameter& parameter, float minimum, float maximum,
                                        float plainValue) noexcept
{
    if (! std::isfinite (plainValue))
        return std::nullopt;

    return parameter.convertTo0to1 (std::clamp (plainValue, minimum, maximum));
}
} // namespace

std::optional<float> normalisedFromPlain (const juce::RangedAudioParameter& parameter, float plainValue) noexcept
{
    return clampedNormalised (parameter, parameter.convertFrom0to1 (0.0f), parameter.convertFrom0to1 (1.0f), plainValue);
}

std::optional<float> normalisedFromHost (double normalisedValue) noexcept
{
    if (! std::isfinite (normalisedValue))
        return std::nullopt;

    return static_cast<float> (std::clamp (normalisedValue, 0.0, 1.0));
}

// plainValue is looked up by the parameter's ID and stays null without a support object.
HostParameter::HostParameter (juce::RangedAudioParameter& p, FormatSupport* support) noexcept
    : parameter (&p),
      plainValue (support != nullptr ? support->plainValue (p.paramID) : nullptr),
      minimum (p.convertFrom0to1 (0.0f)),
      maximum (p.convertFrom0to1 (1.0f))
{
}

std::optional<float> HostParameter::normalisedFromPlain (float plain) const noexcept
{
    return clampedNormalised (*parameter, minimum, maximum, plain);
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
