#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's state blob: the parameter tree as XML in the framework's
// binary wrapper (magic, length, UTF-8 text). Root properties beside the
// parameters: "ui_theme" (the window's) and "sibilance_gain_semantics" (1:
// the gain is a gain; states without it keep a reduction amount).
namespace quenvale::state
{
// The root properties beside the parameters, and the theme's two values.
inline constexpr const char* themeProperty = "ui_theme";
inline constexpr const char* gainSemanticsProperty = "sibilance_gain_semantics";
inline constexpr const char* darkTheme = "dark";
inline constexpr const char* lightTheme = "light";

// The tree as it stands, with every parameter's current value.
void write (juce::AudioProcessorValueTreeState&, juce::MemoryBlock& destination);

// Replaces the tree's state with the blob's. False, with nothing changed,
// when the blob is refused: anything the framework's reader would not take,
// or could not read safely and completely.
bool read (juce::AudioProcessorValueTreeState&, const void* data, int sizeInBytes);
} // namespace quenvale::state
