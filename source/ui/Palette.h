#pragma once

#include <juce_graphics/juce_graphics.h>

// The window's palette. Everything here runs on the message thread.
namespace quenvale::ui
{
// Palette: 32-bit ARGB values, shared by every instance and editor in the
// process and read at the moment of drawing. Start dark; changed only by
// applyThemePalette. In the light palette the grey scale is turned over
// (100 darkest text, 950 lightest surface) except swoop50, which stays white.
extern juce::uint32 swoop50;
extern juce::uint32 swoop100;
extern juce::uint32 swoop200;
extern juce::uint32 swoop300;
extern juce::uint32 swoop600;
extern juce::uint32 swoop700;
extern juce::uint32 swoop800;
extern juce::uint32 swoop900;
extern juce::uint32 swoop950;
extern juce::uint32 cyan500;
extern juce::uint32 blue500;
extern juce::uint32 red500;
extern juce::uint32 clipRed;

// Fixed colours that no theme changes, named for where they are drawn.
constexpr juce::uint32 transparentColour = 0x00000000;
constexpr juce::uint32 scopeLevelLineLight = 0xFFC4CDD5;  // the light scope's level lines (the dark takes swoop600)
constexpr juce::uint32 scopeCentreLineLight = 0xFF8796A3; // the scope's 0 line, light
constexpr juce::uint32 scopeCentreLineDark = 0xFF7B8791;  // the scope's 0 line, dark
constexpr juce::uint32 themeIconDrawnColour = 0xFFCAD5DF; // the theme icons' own fill, replaced by swoop100 when drawn

// True while the light palette is in force.
extern bool uiLightTheme;

// Writes all thirteen palette entries for the chosen theme.
void applyThemePalette (bool light);
}
