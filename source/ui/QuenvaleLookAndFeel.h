#pragma once

#include "Fonts.h"
#include "Palette.h"
#include "StyleNames.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The look and feel that redraws the framework's buttons, combo boxes, popup
// menus, labels and rotary sliders in the palette and the embedded typeface.
// Everything here runs on the message thread.
namespace quenvale::ui
{
// The small downward chevron of combo boxes, centred in bounds, fixed size.
void drawChevronDown (juce::Graphics&, juce::Rectangle<float> bounds, juce::Colour colour);

// Styles controls by their component name (the names in StyleNames.h);
// everything else keeps LookAndFeel_V4.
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
} // namespace quenvale::ui
