/*
 * Builds the five parameters' layout for the tree, the gain's host-facing 0..1 range with its
 * snapping and text conversions, and the reader the audio thread uses to turn raw atomics into
 * typed Values. createLayout wires makeSibilanceGainRange, gainToText and textToGain into the gain
 * parameter, so the host's normalised value, the shown text and the stored plain value all pass
 * through snapGainDb. Reader looks up the raw value pointers once in its constructor. Each read
 * then does only relaxed loads, takes a default where a pointer is null, and folds stray indices
 * onto valid choices.
 */
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace quenvale::parameters
{
namespace
{
// Nearest integer, halves away from zero (std::round's rule, unlike banker's
// or round-half-up helpers).
float roundHalfAway (float x) noexcept { return std::round (x); }

// A plain choice/flag value to an index, halves away from zero (as
// std::lround); non-finite values give 0. Every block reads three of these,
// so the usual range goes without a library call: the whole part, then the
// fraction (exact for any float) decides.
long roundToIndex (float x) noexcept
{
    // The cast to long is exact only while the value fits, so larger values go to lround instead,
    // and NaN or infinity give 0.
    if (std::fabs (x) < 1.0e9f)
    {
        const auto whole = (long) x;
        const float fraction = x - (float) whole;
        // The cast truncates toward zero, so the fraction keeps the sign of x. For example, 2.5
        // gives whole 2 and fraction 0.5, so 3; -1.5 gives whole -1 and fraction -0.5, so -2.
        return whole + (fraction >= 0.5f ? 1L : 0L) - (fraction <= -0.5f ? 1L : 0L);
    }
    return std::isfinite (x) ? std::lround (x) : 0L;
}

float load (const std::atomic<float>* value, float fallback) noexcept
{
    // Null when the ID is not in the tree. The load is relaxed because each value is read on its
    // own, with no ordering against other memory.
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

juce::NormalisableRange<float> makeSibilanceGainRange()
{
    // Hosts see 0..1: the lower half is the linear gain (0 = -inf, 0.5 =
    // 0 dB), the upper half boosts up to +12 dB in even steps.
    auto convertFrom0To1 = [] (float, float, float p) {
        p = juce::jlimit (0.0f, 1.0f, p);
        if (p <= 0.0f)
            return minusInfinityDb;
        if (p < 0.5f)
            return std::max (minusInfinityDb, 20.0f * std::log10 (2.0f * p));
        // For example, p = 0.75 gives 0.25 * 2 * maxGainDb, which is half the boost.
        return (p - 0.5f) * 2.0f * maxGainDb;
    };

    auto convertTo0To1 = [] (float, float, float gainDb) {
        if (gainDb <= minusInfinityDb)
            return 0.0f;
        if (gainDb <= 0.0f)
            return 0.5f * std::pow (10.0f, gainDb * 0.05f);
        // The min caps anything above maxGainDb at 1.
        return 0.5f + 0.5f * std::min (1.0f, gainDb / maxGainDb);
    };

    auto snapToLegalValue = [] (float, float, float gainDb) { return snapGainDb (gainDb); };

    // The lambdas ignore the start and end passed to them, so these two values only bound the
    // range.
    juce::NormalisableRange<float> range (minusInfinityDb, maxGainDb, convertFrom0To1, convertTo0To1, snapToLegalValue);
    range.interval = 0.1f;
    return range;
}
} // namespace

juce::StringArray scopeBarsChoices() { return { "1/2", "1" }; }
juce::StringArray smoothChoices() { return { "Tight", "Normal", "Soft" }; }
juce::StringArray focusChoices() { return { "Auto", "Low", "Natural", "Bright" }; }

float snapGainDb (float gainDb) noexcept
{
    if (gainDb <= fullRemovalThresholdDb)
        return minusInfinityDb;

    // For example, -3.14 becomes -31.4, which rounds to -31 and gives -3.1 dB. The result is then
    // clamped to the legal range.
    return juce::jlimit (minusInfinityDb, maxGainDb, roundHalfAway (gainDb / 0.1f) * 0.1f);
}

juce::String gainToText (float gainDb, int maximumLength)
{
    juce::String text;

    if (gainDb <= fullRemovalThresholdDb)
        text = "-inf";
    else
    {
        text = juce::String (gainDb, 1);
        if (text == "-0.0") // a negative zero would otherwise read "-0.0"
            text = "0.0";
        if (gainDb > 0.0f)
            text = "+" + text;
    }

    // A length of 0 or less means no limit. A positive length can cut trailing digits off the
    // text.
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

float textToGain (const juce::String& text)
{
    const auto cleaned = text.trim().toLowerCase();

    // Any text containing "inf", such as a typed "-inf", maps to minus infinity before any number
    // is read.
    if (cleaned.contains ("inf"))
        return minusInfinityDb;

    // getDoubleValue reads the leading number, so "-6 dB" gives -6, and text with no number reads
    // as 0 before snapping.
    return snapGainDb ((float) cleaned.getDoubleValue());
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { sibilanceGainId, versionHint }, "Sibilance Gain", makeSibilanceGainRange(), defaultGainDb,
        juce::AudioParameterFloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction (gainToText)
            .withValueFromStringFunction (textToGain)));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { deltaId, versionHint }, "Delta", false));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { scopeBarsId, versionHint }, "Scope Bars", scopeBarsChoices(), 0));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { smoothId, versionHint }, "Smooth", smoothChoices(), 1));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { focusId, versionHint }, "Focus", focusChoices(), 0));

    return layout;
}

bool setPlainValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float plainValue)
{
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr)
        return false;

    // convertTo0to1 uses each parameter's own range, so a gain in dB goes through convertTo0To1
    // above and a choice index through the choice's own mapping.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    return true;
}

//==============================================================================
Reader::Reader (juce::AudioProcessorValueTreeState& tree)
    : sibilanceGain (tree.getRawParameterValue (sibilanceGainId)),
      delta (tree.getRawParameterValue (deltaId)),
      scopeBars (tree.getRawParameterValue (scopeBarsId)),
      smooth (tree.getRawParameterValue (smoothId)),
      focus (tree.getRawParameterValue (focusId))
{
}

Values Reader::read() const noexcept
{
    Values v;
    v.sibilanceGainDb = load (sibilanceGain, defaultGainDb);
    v.delta = load (delta, 0.0f) >= 0.5f;
    // Any index other than 1, including the fallback 0, reads as 0.
    v.scopeBarsIndex = roundToIndex (load (scopeBars, 0.0f)) == 1 ? 1 : 0;

    const auto smoothIndex = roundToIndex (load (smooth, 1.0f));
    // Anything other than 0 or 2 reads as 1, the layout's default, "Normal".
    v.smoothIndex = smoothIndex == 0 ? 0 : (smoothIndex == 2 ? 2 : 1);

    const auto focusIndex = roundToIndex (load (focus, 0.0f));
    // Anything outside 1..3 reads as 0, "Auto".
    v.focusIndex = focusIndex >= 1 && focusIndex <= 3 ? (int) focusIndex : 0;
    return v;
}
} // namespace quenvale::parameters
