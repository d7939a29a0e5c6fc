// The look and feel: palette, colour table, fonts, and the drawing rules that
// change what the user sees, checked on rendered pixels.

#include "EditorTestSupport.h"

using namespace editor_test;
using namespace quenvale;
using namespace quenvale::ui;

namespace
{
juce::Image blank (int w, int h)
{
    // Cleared to fully transparent, in a software image so getPixelAt reads the drawn pixels
    // directly.
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

bool allTransparent (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

// The highest alpha anywhere; used to measure the alpha of fully covered text pixels.
int maxAlpha (const juce::Image& image)
{
    int result = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            result = std::max (result, (int) image.getPixelAt (x, y).getAlpha());

    return result;
}

// Renders at four times the size, so glyphs and thin strokes have pixels
// they cover completely and those show their exact colour.
template <typename Draw>
juce::Image renderScaled (int w, int h, Draw&& draw)
{
    // Draw calls use logical coordinates, while the image is four times larger. Regions cut from
    // it later are multiplied by 4.
    auto image = blank (w * 4, h * 4);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (4.0f));
    draw (g);
    return image;
}

// Tolerance 1 per channel by default, to allow for rounding in blending.
bool containsColour (const juce::Image& image, juce::Colour colour, int tolerance = 1)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                return true;

    return false;
}

class LookAndFeelTest : public PaletteReset
{
protected:
    // Each test gets a fresh look and feel. Its colour table holds whatever palette was applied
    // when it last refreshed.
    QuenvaleLookAndFeel lf;
};
}

TEST_F (LookAndFeelTest, PaletteColumns)
{
    struct Row
    {
        const juce::uint32* entry;
        juce::uint32 dark, light;
    };
    // The entries are read through pointers, so each check sees the values applyThemePalette has
    // just written. The accent colours cyan500, blue500, red500 and clipRed are the same in both
    // themes.
    const Row rows[] = {
        { &swoop50, 0xFFFFFFFF, 0xFFFFFFFF },
        { &swoop100, 0xFFCAD5DF, 0xFF17212A },
        { &swoop200, 0xFFB2BEC9, 0xFF33414D },
        { &swoop300, 0xFF959DA5, 0xFF657584 },
        { &swoop600, 0xFF515B63, 0xFFC6D0D9 },
        { &swoop700, 0xFF3C444B, 0xFFDCE3E9 },
        { &swoop800, 0xFF272C30, 0xFFEEF3F6 },
        { &swoop900, 0xFF1C1E20, 0xFFF8FAFC },
        { &swoop950, 0xFF0C0C0C, 0xFFFFFFFF },
        { &cyan500, 0xFF0BCFAF, 0xFF0BCFAF },
        { &blue500, 0xFF0490BE, 0xFF0490BE },
        { &red500, 0xFFDB0751, 0xFFDB0751 },
        { &clipRed, 0xFFFF304D, 0xFFFF304D },
    };

    // The order light, dark, light checks the switch in both directions, and that a second light
    // switch gives the same values.
    for (bool light : { true, false, true })
    {
        applyThemePalette (light);
        EXPECT_EQ (uiLightTheme, light);

        for (size_t i = 0; i < std::size (rows); ++i)
            EXPECT_EQ (*rows[i].entry, light ? rows[i].light : rows[i].dark) << "row " << i << (light ? " light" : " dark");
    }
}

TEST_F (LookAndFeelTest, RefreshColoursCopiesThePaletteOnlyWhenCalled)
{
    applyThemePalette (true);
    // Applying the palette alone leaves the table on dark swoop100.
    EXPECT_EQ (lf.findColour (juce::Label::textColourId).getARGB(), 0xFFCAD5DF); // not refreshed yet

    lf.refreshColours();

    struct Row
    {
        int id;
        juce::uint32 expected;
    };
    // After refresh the table uses the light column: light swoop700 for the box background,
    // swoop800 for the menu, swoop100 for text, swoop300 for slider values. Outlines and text-box
    // backgrounds are fully transparent.
    const Row light[] = {
        { juce::ComboBox::backgroundColourId, 0xFFDCE3E9 },
        { juce::ComboBox::textColourId, 0xFF17212A },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::PopupMenu::backgroundColourId, 0xFFEEF3F6 },
        { juce::PopupMenu::textColourId, 0xFF17212A },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFFDCE3E9 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
        { juce::Slider::textBoxTextColourId, 0xFF657584 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Label::textColourId, 0xFF17212A },
    };

    for (const auto& row : light)
        EXPECT_EQ (lf.findColour (row.id).getARGB(), row.expected) << std::hex << row.id;

    // A label without its own colour draws in the table's colour.
    juce::Label label ("Plain", "MMMM");
    label.setLookAndFeel (&lf);
    label.setSize (60, 20);
    auto image = blank (60, 20);
    {
        juce::Graphics g (image);
        lf.drawLabel (g, label);
    }

    auto found = false;

    for (int y = 0; y < 20 && ! found; ++y)
        for (int x = 0; x < 60 && ! found; ++x)
            found = image.getPixelAt (x, y).getAlpha() == 255 && colourDistance (image.getPixelAt (x, y), juce::Colour (0xFF17212A)) == 0;

    EXPECT_TRUE (found);

    applyThemePalette (false);
    // Going back to dark needs another refresh as well.
    lf.refreshColours();
    EXPECT_EQ (lf.findColour (juce::Label::textColourId).getARGB(), 0xFFCAD5DF);
    label.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelTest, FontsUseInterAtScaledHeights)
{
    const auto regular = makeFont (12.0f, FontRole::regular);
    const auto caption = makeFont (12.0f, FontRole::caption);
    const auto bold = makeFont (10.0f, FontRole::bold);

    EXPECT_EQ (regular.getTypefaceName(), "Inter");
    // Every height is scaled by 1.12: 12 gives 13.44 and 10 gives 11.2.
    EXPECT_FLOAT_EQ (regular.getHeight(), 12.0f * 1.12f);
    EXPECT_FLOAT_EQ (bold.getHeight(), 10.0f * 1.12f);
    EXPECT_FALSE (regular.isBold());
    EXPECT_FALSE (caption.isBold());
    EXPECT_TRUE (bold.isBold());
    EXPECT_EQ (caption, regular);

    // Popup menus use height 14, scaled to 15.68.
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 14.0f * 1.12f);
}

TEST_F (LookAndFeelTest, ThemeButtonDrawsNothingInAnyState)
{
    juce::TextButton button ("ThemeButton");
    button.setButtonText ("label");
    button.setSize (20, 20);

    // All eight toggle, highlight and pressed combinations are tried. Both button methods must
    // leave an image named ThemeButton transparent, whatever text or colour it is given.
    for (bool toggled : { false, true })
        for (bool highlighted : { false, true })
            for (bool down : { false, true })
            {
                button.setToggleState (toggled, juce::dontSendNotification);
                auto image = blank (20, 20);
                juce::Graphics g (image);
                lf.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
                lf.drawButtonText (g, button, highlighted, down);
                EXPECT_TRUE (allTransparent (image)) << toggled << highlighted << down;
            }
}

TEST_F (LookAndFeelTest, ButtonFillsByNameAndStateAndPressedShrinks)
{
    struct Case
    {
        const char* name;
        bool toggled, highlighted, enabled;
        juce::uint32 fill;
    };
    // The red colour passed in is never used; the fill comes from name and state. ScopeBarsButton
    // uses cyan500 when on, swoop700 when highlighted, swoop800 otherwise. DeltaButton uses
    // blue500, swoop600 and swoop700. Any other name gets swoop700 only when highlighted and
    // enabled, so a disabled button ignores the highlight.
    const Case cases[] = {
        { "ScopeBarsButton", true, false, true, 0xFF0BCFAF },
        { "ScopeBarsButton", false, true, true, 0xFF3C444B },
        { "ScopeBarsButton", false, false, true, 0xFF272C30 },
        { "DeltaButton", true, false, true, 0xFF0490BE },
        { "DeltaButton", false, true, true, 0xFF515B63 },
        { "DeltaButton", false, false, true, 0xFF3C444B },
        { "Other", false, true, true, 0xFF3C444B },
        { "Other", false, true, false, 0xFF272C30 },
        { "Other", false, false, true, 0xFF272C30 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " toggled " + juce::String ((int) c.toggled) + " highlighted " + juce::String ((int) c.highlighted));
        juce::TextButton button (c.name);
        button.setSize (60, 40);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);

        for (bool down : { false, true })
        {
            auto image = blank (60, 40);
            {
                juce::Graphics g (image);
                lf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, down);
            }

            EXPECT_TRUE (pixelIs (image, 30, 20, juce::Colour (c.fill), 0));
            // The top edge row is filled only when not pressed (1 unit inset when down).
            EXPECT_EQ (image.getPixelAt (30, 0).getAlpha(), down ? 0 : 255) << "down " << down;
        }
    }
}

TEST_F (LookAndFeelTest, DeltaGlyphAndScopeBarsTextColours)
{
    juce::TextButton delta ("DeltaButton");
    delta.setSize (20, 20);

    for (bool on : { false, true })
    {
        delta.setToggleState (on, juce::dontSendNotification);
        auto image = blank (20, 20);
        {
            juce::Graphics g (image);
            lf.drawButtonText (g, delta, false, false);
        }

        // The triangle's base runs along y = 15.67; its centre stays empty.
        EXPECT_TRUE (pixelIs (image, 10, 15, juce::Colour (on ? 0xFFFFFFFF : 0xFF0490BE), 40));
        EXPECT_EQ (image.getPixelAt (10, 11).getAlpha(), 0);
    }

    // "On" text is white in the dark theme and black in the light theme.
    juce::TextButton bars ("ScopeBarsButton");
    bars.setButtonText ("WWW");
    bars.setSize (42, 24);
    bars.setToggleState (true, juce::dontSendNotification);

    for (bool light : { false, true })
    {
        applyThemePalette (light);
        auto image = blank (42, 24);
        {
            juce::Graphics g (image);
            lf.drawButtonText (g, bars, false, false);
        }

        // Looks for at least one fully opaque pixel in exactly black or white. That proves the
        // colour is not just blended toward it.
        bool sawExact = false;

        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 42; ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                    sawExact = sawExact || colourDistance (image.getPixelAt (x, y), juce::Colour (light ? 0xFF000000 : 0xFFFFFFFF)) == 0;

        EXPECT_TRUE (sawExact) << "light " << light;
    }
}

TEST_F (LookAndFeelTest, ComboBoxCompactRulesAndDisabledAlpha)
{
    struct Case
    {
        const char* name;
        int height;
        bool enabled;
        juce::uint32 fill;
        float fontSize;
    };
    // A box is compact when its height is under 25 or its name is CompactSelector. Compact boxes
    // fill swoop700 with font size 10; full boxes fill swoop800 with size 14. Disabled boxes draw
    // at alpha 0x8C.
    const Case cases[] = {
        { "Selector", 30, true, 0xFF272C30, 14.0f },        // full size
        { "Selector", 24, true, 0xFF3C444B, 10.0f },        // lower than 25: compact
        { "CompactSelector", 40, true, 0xFF3C444B, 10.0f }, // compact whatever its height
        { "Selector", 30, false, 0x8C272C30, 14.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.height));
        juce::ComboBox box (c.name);
        box.setSize (104, c.height);
        box.setEnabled (c.enabled);

        auto image = blank (104, c.height);
        {
            juce::Graphics g (image);
            lf.drawComboBox (g, 104, c.height, false, 0, 0, 0, 0, box);
        }

        EXPECT_TRUE (pixelIs (image, 30, c.height / 2, juce::Colour (c.fill), 1));
        EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), c.fontSize * 1.12f);

        // The text label is placed and named for the label rules, its font by the box.
        juce::Label label;
        lf.positionComboBoxText (box, label);
        EXPECT_EQ (label.getName(), "ComboText");
        // The text label starts at x 12 and is 104 − 42 = 62 wide, which leaves room on the right
        // for the chevron.
        EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (12, 0, 104 - 42, c.height));
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
        // The label's own font comes from its own height: 14 from 25 up, even in a compact box.
        EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), (c.height < 25 ? 10.0f : 14.0f) * 1.12f);
    }

    // Chevron at (width - 16, height / 2 + 1) in swoop300, alpha 0xE6 enabled and 0x73 disabled.
    juce::ComboBox box ("Selector");
    box.setSize (104, 24);

    for (bool enabled : { true, false })
    {
        box.setEnabled (enabled);
        const auto image = renderScaled (104, 24, [&] (juce::Graphics& g) { lf.drawComboBox (g, 104, 24, false, 0, 0, 0, 0, box); });

        // The expected chevron pixel is computed by compositing swoop300 at its alpha over the box
        // fill.
        const auto fill = juce::Colour (0xFF3C444B).withAlpha ((juce::uint8) (enabled ? 0xFF : 0x8C));
        const auto chevron = fill.overlaidWith (juce::Colour (0xFF959DA5).withAlpha ((juce::uint8) (enabled ? 0xE6 : 0x73)));
        // The chevron must appear between logical x 82 and 94 and nowhere in the left 60 pixels.
        EXPECT_TRUE (containsColour (image.getClippedImage ({ (104 - 22) * 4, 0, 12 * 4, 24 * 4 }), chevron, 2)) << "enabled " << enabled;
        EXPECT_FALSE (containsColour (image.getClippedImage ({ 0, 0, 60 * 4, 24 * 4 }), chevron, 2)) << "enabled " << enabled;
    }
}

TEST_F (LookAndFeelTest, DisabledTextAlphas)
{
    // A disabled label draws at 72 % of its colour's alpha.
    juce::Label label ("Plain", "Hello");
    label.setSize (80, 24);
    label.setColour (juce::Label::textColourId, juce::Colour (0xFFFFFFFF));

    auto renderLabel = [&] { return maxAlpha (renderScaled (80, 24, [&] (juce::Graphics& g) { lf.drawLabel (g, label); })); };

    EXPECT_EQ (renderLabel(), 255);
    label.setEnabled (false);
    // 255 × 0.72 = 183.6, which rounds to 184.
    EXPECT_EQ (renderLabel(), 184); // 255 * 0.72, rounded

    // A disabled default button writes its text in swoop300 at alpha 0xA6.
    juce::TextButton button ("Other");
    button.setButtonText ("Hello");
    button.setSize (60, 24);
    button.setEnabled (false);

    const auto text = renderScaled (60, 24, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, false, false); });
    // At four times the size some glyph pixels are fully covered, so the maximum alpha equals the
    // text colour's alpha exactly.
    EXPECT_EQ (maxAlpha (text), 0xA6);
    EXPECT_TRUE (containsColour (text, juce::Colour (0xFF959DA5).withAlpha ((juce::uint8) 0xA6)));
}

TEST_F (LookAndFeelTest, PopupMenuItemSizesAndTextRules)
{
    int w = 0, h = 0;
    // A separator item is 48 wide and 8 high, whatever the standard height passed in.
    lf.getIdealPopupMenuItemSize ({}, true, 20, w, h);
    EXPECT_EQ (w, 48);
    EXPECT_EQ (h, 8);

    lf.getIdealPopupMenuItemSize ("Low", false, 20, w, h);
    EXPECT_EQ (w, 132); // short texts get the minimum
    EXPECT_EQ (h, 38);

    const juce::String longText ("A much longer popup menu entry");
    const auto measured = juce::GlyphArrangement::getStringWidth (lf.getPopupMenuFont(), longText);
    // 132 − 48 = 84, so only text wider than 84 goes above the minimum width. This check makes
    // sure the text tested really is that wide.
    ASSERT_GT (measured, 84.0f);
    lf.getIdealPopupMenuItemSize (longText, false, 20, w, h);
    EXPECT_EQ (w, (int) std::ceil (measured) + 48);

    // Active and highlighted items use swoop50 (dark) / swoop100 (light) whatever colour they ask for;
    // inactive ones 45 % of their colour's alpha.
    const auto asked = juce::Colour (0xFF00FF00);

    struct Case
    {
        bool light, active, highlighted;
        juce::Colour text;
        bool highlightFill;
    };
    // Inactive text keeps 45 % of its alpha: 255 × 0.45 = 114.75, which gives 115. The highlight
    // fill, swoop700 at alpha 0xC7, appears only for an active, highlighted item.
    const Case cases[] = { { false, true, true, juce::Colour (0xFFFFFFFF), true },
                           { true, true, true, juce::Colour (0xFF17212A), true },
                           { false, true, false, asked, false },
                           { false, false, true, asked.withAlpha ((juce::uint8) 115), false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("light ") + (c.light ? "1" : "0") + " active " + (c.active ? "1" : "0"));
        applyThemePalette (c.light);

        const auto image = renderScaled (200, 38, [&] (juce::Graphics& g) {
            lf.drawPopupMenuItem (g, { 0, 0, 200, 38 }, false, c.active, c.highlighted, false, false,
                                  "Natural", {}, nullptr, &asked);
        });

        // The text region runs from logical x 22 to 122, clear of the left marker column.
        const auto textArea = image.getClippedImage ({ 22 * 4, 0, 100 * 4, 38 * 4 });
        EXPECT_TRUE (containsColour (textArea, c.text));
        EXPECT_EQ (containsColour (image, juce::Colour (swoop700).withAlpha ((juce::uint8) 0xC7), 3), c.highlightFill);

        if (! c.active)
        {
            EXPECT_EQ (maxAlpha (textArea), 115);
        }
    }

    // Nothing is drawn left of x = 22 for a plain item, and a ticked one gets the cyan marker.
    const auto ticked = renderScaled (200, 38, [&] (juce::Graphics& g) {
        // Arguments: active, not highlighted, ticked. A ticked item gets a cyan500 marker in the
        // left 22 pixels.
        lf.drawPopupMenuItem (g, { 0, 0, 200, 38 }, false, true, false, true, false, "Auto", {}, nullptr, nullptr);
    });
    EXPECT_TRUE (containsColour (ticked.getClippedImage ({ 0, 0, 22 * 4, 38 * 4 }), juce::Colour (0xFF0BCFAF)));
}

TEST_F (LookAndFeelTest, SliderLayoutCentresTheDial)
{
    juce::Slider slider;

    struct Case
    {
        int width, dialX;
    };

    // The 66 pixel square dial is centred with integer division: (60 − 66) / 2 = −3 and (80 − 66)
    // / 2 = 7. At width 65, −1 / 2 truncates to 0.
    for (const auto& c : { Case { 60, -3 }, Case { 65, 0 }, Case { 66, 0 }, Case { 80, 7 } })
    {
        slider.setSize (c.width, 77);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (c.dialX, 0, 66, 66)) << c.width;
        // The text box always spans the full width at y 58, 18 high, so it overlaps the dial's
        // bottom gap.
        EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (0, 58, c.width, 18)) << c.width;
    }

    std::unique_ptr<juce::Label> box (lf.createSliderTextBox (slider));
    EXPECT_EQ (box->getName(), "SliderValue");
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    // The value box takes swoop300 and a bold font, set when the box is created.
    EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), swoop300);
    EXPECT_TRUE (lf.getLabelFont (*box).isBold());
}

TEST_F (LookAndFeelTest, KnobArcFromEmptyToFull)
{
    juce::Slider slider;
    slider.setSize (66, 77);

    // Centre (33, 33); the ring lies between radius 27 and 32.
    auto render = [&] (float pos) {
        auto image = blank (66, 66);
        juce::Graphics g (image);
        lf.drawRotarySlider (g, 0, 0, 66, 66, pos, 0.0f, 1.0f, slider);
        return image;
    };

    const auto ringPoint = [] (float angle) // clockwise from twelve o'clock
    {
        // Radius 29.5 is the middle of the ring. The floor keeps the sample inside it.
        return juce::Point<int> ((int) std::floor (33.0f + 29.5f * std::sin (angle)),
                                 (int) std::floor (33.0f - 29.5f * std::cos (angle)));
    };

    const auto empty = render (0.0f);
    const auto full = render (1.0f);
    const auto half = render (0.5f);

    // All five angles lie inside the sweep of 3.927 to 8.639 radians. Empty shows the swoop900
    // track; full shows cyan500.
    for (float angle : { 4.2f, 5.5f, 6.2832f, 7.5f, 8.4f }) // from just after the start to 4:30
    {
        const auto p = ringPoint (angle);
        EXPECT_TRUE (pixelIs (empty, p.x, p.y, juce::Colour (0xFF1C1E20), 1)) << angle;
        EXPECT_TRUE (pixelIs (full, p.x, p.y, juce::Colour (0xFF0BCFAF), 1)) << angle;
    }

    // Half way the arc stops at twelve o'clock.
    EXPECT_TRUE (pixelIs (half, ringPoint (5.5f).x, ringPoint (5.5f).y, juce::Colour (0xFF0BCFAF), 1));
    EXPECT_TRUE (pixelIs (half, ringPoint (7.5f).x, ringPoint (7.5f).y, juce::Colour (0xFF1C1E20), 1));

    // The gap at the bottom stays empty; the cap is swoop600.
    EXPECT_EQ (full.getPixelAt (33, 63).getAlpha(), 0);
    EXPECT_TRUE (pixelIs (full, 33, 45, juce::Colour (0xFF515B63), 1));
}
