#pragma once

#include "ParameterValues.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The five parameters, declared once: IDs, names, choices, the gain's range,
// snapping and texts, the layout the parameter tree is built from, and the
// typed values the signal path reads. Everything else (the window, the
// tools, the tests) takes them from here.
namespace quenvale::parameters
{
// Part of saved projects and automation: never rename an ID. The version
// hint is the one every ID was released with.
inline constexpr const char* sibilanceGainId = "sibilance_reduction_db";
inline constexpr const char* deltaId = "delta_mode";
inline constexpr const char* scopeBarsId = "scope_bars";
inline constexpr const char* smoothId = "smooth_mode";
inline constexpr const char* focusId = "focus_mode";
inline constexpr int versionHint = 1;

// Choices, in index order (the stored value is the index).
juce::StringArray scopeBarsChoices(); // "1/2", "1"
juce::StringArray smoothChoices();    // "Tight", "Normal", "Soft"
juce::StringArray focusChoices();     // "Auto", "Low", "Natural", "Bright"

// The gain's limits, its linear value and the typed values a block works
// with are in ParameterValues.h, which the signal path uses without the rest.
// The nearest legal gain: steps of 0.1 dB, "-inf" below the threshold.
float snapGainDb (float gainDb) noexcept;
juce::String gainToText (float gainDb, int maximumLength);
float textToGain (const juce::String& text);

//==============================================================================
// The layout the processor's parameter tree is built from, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Sets a parameter from its plain value (dB, flag or choice index) as a host
// does: normalised by the parameter's own range, listeners notified. False
// for an unknown ID.
bool setPlainValue (juce::AudioProcessorValueTreeState&, const juce::String& id, float plainValue);

// Reads the tree's plain values on the audio thread: looked up once, then
// plain atomic loads. Out-of-range or non-finite values read as the nearest
// sensible choice, never as an index outside its list.
class Reader
{
public:
    explicit Reader (juce::AudioProcessorValueTreeState&);

    Values read() const noexcept;

private:
    // Owned by the tree, which outlives the reader.
    const std::atomic<float>* sibilanceGain = nullptr;
    const std::atomic<float>* delta = nullptr;
    const std::atomic<float>* scopeBars = nullptr;
    const std::atomic<float>* smooth = nullptr;
    const std::atomic<float>* focus = nullptr;
};
} // namespace quenvale::parameters
