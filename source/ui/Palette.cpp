/*
 * Defines the shared palette entries with their dark values, and applyThemePalette rewrites them
 * for dark or light and records the choice in uiLightTheme. Entries no theme changes are rewritten
 * too, so one call leaves all thirteen in a known state.
 */
#include "Palette.h"

namespace quenvale::ui
{
// Dark values at load; applyThemePalette switches them.
juce::uint32 swoop50 = 0xFFFFFFFF;
juce::uint32 swoop100 = 0xFFCAD5DF;
juce::uint32 swoop200 = 0xFFB2BEC9;
juce::uint32 swoop300 = 0xFF959DA5;
juce::uint32 swoop600 = 0xFF515B63;
juce::uint32 swoop700 = 0xFF3C444B;
juce::uint32 swoop800 = 0xFF272C30;
juce::uint32 swoop900 = 0xFF1C1E20;
juce::uint32 swoop950 = 0xFF0C0C0C;
juce::uint32 cyan500 = 0xFF0BCFAF;
juce::uint32 blue500 = 0xFF0490BE;
juce::uint32 red500 = 0xFFDB0751;
juce::uint32 clipRed = 0xFFFF304D;

bool uiLightTheme = false;

void applyThemePalette (bool light)
{
    uiLightTheme = light;

    // swoop50 and the four accent colours hold the same value in both themes.
    swoop50 = 0xFFFFFFFF;
    swoop100 = light ? 0xFF17212A : 0xFFCAD5DF;
    swoop200 = light ? 0xFF33414D : 0xFFB2BEC9;
    swoop300 = light ? 0xFF657584 : 0xFF959DA5;
    swoop600 = light ? 0xFFC6D0D9 : 0xFF515B63;
    swoop700 = light ? 0xFFDCE3E9 : 0xFF3C444B;
    swoop800 = light ? 0xFFEEF3F6 : 0xFF272C30;
    swoop900 = light ? 0xFFF8FAFC : 0xFF1C1E20;
    swoop950 = light ? 0xFFFFFFFF : 0xFF0C0C0C;
    cyan500 = 0xFF0BCFAF;
    blue500 = 0xFF0490BE;
    red500 = 0xFFDB0751;
    clipRed = 0xFFFF304D;
}
}
