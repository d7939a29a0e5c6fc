/*
 * Draws the editor's buttons, popup menus, combo boxes, labels and rotary knob from the current
 * palette, choosing each style by comparing the component's name with styleNames. refreshColours
 * copies palette entries into the look-and-feel's colour table, which only the framework's lookups
 * see. The draw methods instead read the palette globals at paint time, so a palette switch
 * reaches them at the next repaint, but reaches table colours only after refreshColours runs
 * again. Fonts come from makeFont.
 */
#include "QuenvaleLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace quenvale::ui
{
// The bounds only supply the centre: the chevron is always 6.4 px wide and 3.2 px tall.
void drawChevronDown (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    const auto c = bounds.getCentre();

    juce::Path chevron;
    chevron.startNewSubPath (c.x - 3.2f, c.y - 1.8f);
    chevron.lineTo (c.x, c.y + 1.4f);
    chevron.lineTo (c.x + 3.2f, c.y - 1.8f);

    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

namespace
{

// The given alpha replaces the palette entry's alpha rather than scaling it.
juce::Colour withAlphaByte (juce::uint32 argb, juce::uint8 alpha)
{
    return juce::Colour (argb).withAlpha (alpha);
}

// Alpha scaled and rounded to the nearest step (halves away from zero).
juce::Colour withScaledAlpha (juce::Colour colour, float factor)
{
    // For example, alpha 255 times 0.45 is 114.75, which gives 115. The min guards against factors
    // above 1.
    const auto alpha = std::min (255L, std::lround ((float) colour.getAlpha() * factor));
    return colour.withAlpha ((juce::uint8) alpha);
}
}

//==============================================================================
QuenvaleLookAndFeel::QuenvaleLookAndFeel()
{
    // The colour table takes whatever the palette holds at construction.
    refreshColours();
}

QuenvaleLookAndFeel::~QuenvaleLookAndFeel() = default;

void QuenvaleLookAndFeel::refreshColours()
{
    const auto transparent = juce::Colour (0x00000000);

    setColour (juce::ComboBox::backgroundColourId, juce::Colour (swoop700));
    setColour (juce::ComboBox::textColourId, juce::Colour (swoop100));
    setColour (juce::ComboBox::outlineColourId, transparent);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (swoop800));
    setColour (juce::PopupMenu::textColourId, juce::Colour (swoop100));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (swoop700));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (swoop50));
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (swoop300));
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Label::textColourId, juce::Colour (swoop100));
}

//==============================================================================
void QuenvaleLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool highlighted, bool down)
{
    const auto name = button.getName();

    // No fill is drawn for the theme button, so nothing of the default button look shows.
    if (name == styleNames::themeButton)
        return; // the editor paints the theme icon itself

    auto area = button.getLocalBounds().toFloat();

    // A pressed button shrinks by 1 px on each side.
    if (down)
        area = area.reduced (1.0f);

    juce::uint32 fill;
    float radius;

    if (name == styleNames::scopeBarsButton)
    {
        // The toggled colour wins over hover. Hover only lightens an untoggled button.
        fill = button.getToggleState() ? cyan500 : (highlighted ? swoop700 : swoop800);
        radius = 16.0f;
    }
    else if (name == styleNames::deltaButton)
    {
        fill = button.getToggleState() ? blue500 : (highlighted ? swoop600 : swoop700);
        radius = 3.0f;
    }
    else
    {
        // A disabled button never shows hover.
        fill = (highlighted && button.isEnabled()) ? swoop700 : swoop800;
        radius = 8.0f;
    }

    g.setColour (juce::Colour (fill));
    g.fillRoundedRectangle (area, radius);
}

void QuenvaleLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto name = button.getName();

    if (name == styleNames::themeButton)
        return;

    const auto bounds = juce::Rectangle<int> (0, 0, button.getWidth(), button.getHeight());

    if (name == styleNames::deltaButton)
    {
        // The delta icon's triangle on its 20 x 20 grid, stretched to the button;
        // the stroke width stays unscaled.
        const auto sx = (float) button.getWidth() / 20.0f;
        const auto sy = (float) button.getHeight() / 20.0f;

        // The coordinates scale per axis, so a 40 x 20 button doubles only the x positions.
        juce::Path triangle;
        triangle.startNewSubPath (4.33337f * sx, 15.6667f * sy);
        triangle.lineTo (15.6667f * sx, 15.6667f * sy);
        triangle.lineTo (10.0f * sx, 3.33334f * sy);
        triangle.closeSubPath();

        // When toggled, the triangle is swoop50 on the blue500 fill. Otherwise it is blue500 on
        // the grey fill.
        g.setColour (juce::Colour (button.getToggleState() ? swoop50 : blue500));
        g.strokePath (triangle, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        return;
    }

    juce::Colour colour;

    if (name == styleNames::scopeBarsButton)
    {
        g.setFont (makeFont (12.0f, FontRole::bold));

        // The text sits on the cyan fill: black in the light theme, swoop50 in the dark.
        if (button.getToggleState())
            colour = uiLightTheme ? juce::Colour (0xFF000000) : juce::Colour (swoop50);
        else
            colour = juce::Colour (swoop200);
    }
    else
    {
        g.setFont (makeFont (12.0f, FontRole::regular));
        // Disabled text is swoop300 with its alpha set to 0xA6.
        colour = button.isEnabled() ? juce::Colour (swoop100) : withAlphaByte (swoop300, 0xA6);
    }

    g.setColour (colour);
    g.drawText (button.getButtonText(), bounds, juce::Justification::centred, true);
}

//==============================================================================
void QuenvaleLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (0, 0, width, height);

    g.setColour (juce::Colour (swoop800));
    g.fillRect (bounds);

    // A 1 px border inside the filled rectangle.
    g.setColour (withAlphaByte (swoop700, 0xA6));
    g.drawRect (bounds.toFloat(), 1.0f);
}

void QuenvaleLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                             bool hasSubMenu, const juce::String& text, const juce::String&,
                                             const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        // The rule is 24 px shorter than the item and centred. For example, width 132 gives a 108
        // px rule starting at x + 12.
        const auto w = std::max (0, area.getWidth() - 24);
        g.setColour (withAlphaByte (swoop700, 0xB2));
        g.fillRect (juce::Rectangle<float> ((float) (area.getX() + area.getWidth() / 2 - w / 2),
                                            (float) (area.getY() + area.getHeight() / 2),
                                            (float) w, 1.0f));
        return;
    }

    // The highlight is inset 4 px left and right and 3 px top and bottom. The max calls stop tiny
    // items from getting negative sizes.
    const juce::Rectangle<float> r ((float) (area.getX() + 4), (float) (area.getY() + 3),
                                    (float) std::max (0, area.getWidth() - 8),
                                    (float) std::max (0, area.getHeight() - 6));

    const auto activeAndHighlighted = isActive && isHighlighted;

    if (activeAndHighlighted)
    {
        g.setColour (withAlphaByte (swoop700, 0xC7));
        g.fillRoundedRectangle (r, 6.0f);
    }

    if (isTicked)
    {
        // A 3 px bar, 10 px shorter than r. For a 38 px item, r is 32 tall, so the bar is 22.
        const auto markerHeight = std::max (0.0f, r.getHeight() - 10.0f);
        g.setColour (juce::Colour (cyan500));
        g.fillRoundedRectangle (r.getX() + 6.5f, r.getCentreY() - markerHeight * 0.5f, 3.0f, markerHeight, 1.5f);
    }

    if (icon != nullptr)
        icon->drawWithin (g, { r.getX() + 14.0f, r.getY() + 5.0f, 16.0f, std::max (0.0f, r.getHeight() - 10.0f) },
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    // An item's own colour beats the table colour. The highlighted colour below overrides both.
    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);

    if (activeAndHighlighted)
        colour = juce::Colour (uiLightTheme ? swoop100 : swoop50);

    // Inactive items draw at 45% of their colour's alpha.
    colour = withScaledAlpha (colour, isActive ? 1.0f : 0.45f);

    g.setFont (getPopupMenuFont());
    g.setColour (colour);

    // Text starts 22 px in. Its width is the item's width less 44, less 22 with a submenu or 8
    // without. For example, 132 less 44 less 8 gives 80.
    const juce::Rectangle<int> textArea (area.getX() + 22, area.getY(),
                                         std::max (0, std::max (0, area.getWidth() - 44) - (hasSubMenu ? 22 : 8)),
                                         std::max (0, area.getHeight()));
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1, 1.0f);

    if (hasSubMenu)
    {
        // drawChevronDown's shape turned a quarter turn anticlockwise: points right.
        const auto cx = (float) (area.getX() + area.getWidth() - 17);
        // Centred 17 px from the item's right edge. The half height uses integer division.
        const auto cy = (float) (area.getY() + area.getHeight() / 2);

        juce::Path chevron;
        chevron.startNewSubPath (cx - 1.8f, cy + 3.2f);
        chevron.lineTo (cx + 1.4f, cy);
        chevron.lineTo (cx - 1.8f, cy - 3.2f);

        g.setColour (juce::Colour (swoop300));
        g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

juce::Font QuenvaleLookAndFeel::getPopupMenuFont()
{
    return makeFont (14.0f, FontRole::caption);
}

void QuenvaleLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                     int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 48;
        idealHeight = 8;
        return;
    }

    // Measured with the menu's own font. The width is at least 132, otherwise the text width
    // rounded up plus 48: 100.2 gives 149.
    const auto textWidth = juce::GlyphArrangement::getStringWidth (getPopupMenuFont(), text);
    idealHeight = 38;
    idealWidth = std::max (132, (int) std::ceil (textWidth) + 48);
}

//==============================================================================
namespace
{
bool isFullSizeCombo (const juce::ComboBox& box)
{
    // A box is compact when under 25 px tall or named compactSelector. Compact boxes get the
    // lighter fill and the 10 px font.
    return box.getHeight() >= 25 && box.getName() != styleNames::compactSelector;
}
}

void QuenvaleLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int, int, int, int, juce::ComboBox& box)
{
    auto fill = juce::Colour (isFullSizeCombo (box) ? swoop800 : swoop700);

    // A disabled box sets its fill's alpha to 0x8C.
    if (! box.isEnabled())
        fill = fill.withAlpha ((juce::uint8) 0x8C);

    g.setColour (fill);
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 0, width, height).toFloat(), 8.0f);

    // A 12 px square centred 16 px from the right edge and 1 px below the middle.
    const auto chevronBounds = juce::Rectangle<float> (12.0f, 12.0f)
                                   .withCentre ({ (float) width - 16.0f, (float) height * 0.5f + 1.0f });
    drawChevronDown (g, chevronBounds, withAlphaByte (swoop300, box.isEnabled() ? 0xE6 : 0x73));
}

juce::Font QuenvaleLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return isFullSizeCombo (box) ? makeFont (14.0f, FontRole::regular)
                                 : makeFont (10.0f, FontRole::regular);
}

void QuenvaleLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // drawLabel takes its font from getLabelFont, which for this name picks the size by the
    // label's height alone.
    label.setName (styleNames::comboText);
    // The text starts 12 px in and ends 30 px before the right edge, clear of the chevron.
    label.setBounds (12, 0, box.getWidth() - 42, box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    label.setMinimumHorizontalScale (1.0f);
}

//==============================================================================
void QuenvaleLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Passing false skips parent components, so the lookup uses the label's own colour or the
    // look-and-feel's.
    auto colour = label.findColour (juce::Label::textColourId, false);

    if (! label.isEnabled())
        colour = withScaledAlpha (colour, 0.72f);

    g.setColour (colour);
    g.setFont (getLabelFont (label));
    // At most two lines, never squeezed sideways.
    g.drawFittedText (label.getText(), label.getLocalBounds(), label.getJustificationType(), 2, 1.0f);
}

juce::Font QuenvaleLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto name = label.getName();

    if (name == styleNames::sliderValue)
        return makeFont (12.0f, FontRole::bold);

    if (name == styleNames::knobLabel)
        return makeFont (12.0f, FontRole::caption);

    if (name == styleNames::dropdownTitle)
        return makeFont (10.0f, FontRole::regular);

    if (name == styleNames::comboText)
        return label.getHeight() < 25 ? makeFont (10.0f, FontRole::regular)
                                      : makeFont (14.0f, FontRole::regular);

    // Any other name gets the plain 12 px font.
    return makeFont (12.0f, FontRole::regular);
}

juce::BorderSize<int> QuenvaleLookAndFeel::getLabelBorderSize (juce::Label&)
{
    // No border, so the text uses the label's whole bounds.
    return juce::BorderSize<int> (0);
}

//==============================================================================
void QuenvaleLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int,
                                            float sliderPos, float, float, juce::Slider&)
{
    // A fixed 270 degree arc with its gap at the bottom, whatever the slider says.
    constexpr float arcStart = 3.9269907f; // 5 pi / 4
    constexpr float arcEnd = 8.6393795f;   // 11 pi / 4
    constexpr float arcSweep = 4.712389f;  // 3 pi / 2

    // A square of side width - 2, inset 1 px. The height is ignored, so a taller slider draws at
    // its top.
    const auto d = (float) std::max (0, width - 2);
    const juce::Rectangle<float> square ((float) x + 1.0f, (float) y + 1.0f, d, d);
    const auto c = square.getCentre();

    juce::Path track;
    // An inner radius of 0 makes a full pie. The discs drawn below cover its centre.
    track.addPieSegment (square, arcStart, arcEnd, 0.0f);
    g.setColour (juce::Colour (swoop900));
    g.fillPath (track);

    // 0 gives arcStart and 1 gives arcEnd. For example, 0.5 gives 5 pi / 4 + 3 pi / 4 = 2 pi,
    // straight up.
    const auto theta = sliderPos * arcSweep + arcStart;

    juce::Path value;
    value.addPieSegment (square, arcStart, theta, 0.0f);
    g.setColour (juce::Colour (cyan500));
    g.fillPath (value);

    // The body covers the pies' centres, leaving a ring between radius 27 and d/2.
    g.setColour (juce::Colour (swoop800));
    g.fillEllipse (juce::Rectangle<float> (54.0f, 54.0f).withCentre (c));
    g.setColour (juce::Colour (swoop600));
    // The 48 px face leaves a 3 px swoop800 rim inside the ring. With a 66 px slider, d is 64, so
    // the ring is 5 px.
    g.fillEllipse (juce::Rectangle<float> (48.0f, 48.0f).withCentre (c));

    // Subtracting pi / 2 turns the pie's angle into the angle cos and sin use. For example, 2 pi
    // gives u = 0 and v = -1, which points up. The pointer runs from radius 10.5 to 19.5, inside
    // the 24 px face.
    const auto u = std::cos (theta - 1.5707964f);
    const auto v = std::sin (theta - 1.5707964f);
    g.setColour (withAlphaByte (swoop300, 0xE6));
    g.drawLine (c.x + 10.5f * u, c.y + 10.5f * v, c.x + 19.5f * u, c.y + 19.5f * v, 2.0f);
}

juce::Label* QuenvaleLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds the box, and every style setting after this call overrides its own.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);

    label->setName (styleNames::sliderValue);
    label->setFont (makeFont (12.0f, FontRole::bold));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::textColourId, juce::Colour (swoop300));
    label->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label->setMinimumHorizontalScale (1.0f);
    return label;
}

juce::Slider::SliderLayout QuenvaleLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const auto w = slider.getWidth();

    juce::Slider::SliderLayout layout;
    // The 66 px knob is centred across the width. The 18 px text box starts at 58, so it overlaps
    // the knob's bottom 8 px.
    layout.sliderBounds = { (w - 66) / 2, 0, 66, 66 };
    layout.textBoxBounds = { 0, 58, w, 18 };
    return layout;
}
} // namespace quenvale::ui
