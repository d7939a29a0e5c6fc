#pragma once

// The component names the look and feel styles controls by. The window sets
// them and the look and feel compares against them, so both take them from
// here: a misspelt name would silently fall back to the default look.
namespace quenvale::ui::styleNames
{
inline constexpr const char* themeButton = "ThemeButton";
inline constexpr const char* scopeBarsButton = "ScopeBarsButton";
inline constexpr const char* deltaButton = "DeltaButton";
inline constexpr const char* compactSelector = "CompactSelector"; // the smoothing and focus boxes
inline constexpr const char* comboText = "ComboText";             // a combo box's own label
inline constexpr const char* sliderValue = "SliderValue";         // the knob's value text
inline constexpr const char* knobLabel = "KnobLabel";
inline constexpr const char* dropdownTitle = "DropdownTitle";
} // namespace quenvale::ui::styleNames
