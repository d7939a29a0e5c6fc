#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's visual style: the process-wide palette with its dark and light
// variants, the embedded Inter typeface and the look and feel that redraws the
// framework's buttons, combo boxes, popup menus, labels and rotary sliders.
// Everything here runs on the message thread.
namespace quenvale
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

    // True while the light palette is in force.
    extern bool uiLightTheme;

    enum class FontRole
    {
        regular,
        caption, // renders exactly as regular
        bold
    };

    // Writes all thirteen palette entries for the chosen theme.
    void applyThemePalette (bool light);

    // A font of the embedded Inter typeface; the height is size * 1.12.
    juce::Font makeFont (float size, FontRole role);

    // The small downward chevron of combo boxes, centred in bounds, fixed size.
    void drawChevronDown (juce::Graphics&, juce::Rectangle<float> bounds, juce::Colour colour);
}

// Styles controls by their component name ("ThemeButton", "ScopeBarsButton",
// "DeltaButton", "CompactSelector", "SliderValue", "KnobLabel",
// "DropdownTitle", "ComboText"); everything else keeps LookAndFeel_V4.
class QuenvaleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuenvaleLookAndFeel();
    ~QuenvaleLookAndFeel() override;

    // Copies the current palette into this look and feel's colour table.
    void refreshColours();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::BorderSize<int> getLabelBorderSize (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaleLookAndFeel)
};
