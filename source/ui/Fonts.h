#pragma once

#include <juce_graphics/juce_graphics.h>

// The embedded Inter typeface.
namespace quenvale::ui
{
enum class FontRole
{
    regular,
    caption, // renders exactly as regular
    bold
};

// A font of the embedded Inter typeface; the height is size * 1.12.
juce::Font makeFont (float size, FontRole role);
}
