// The window's layout, component names, focus and cursors, parameter
// bindings, theme switch with its stored property, and the scope-bars buttons.

#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
// Fixture whose editor is built only when a test calls open(), so a test can first put stored
// state on the processor, as StoredThemeIsReadWhenOpening does with ui_theme. PaletteReset starts
// and ends every test on the dark palette.
class EditorTest : public PaletteReset
{
protected:
    // Builds the editor through the processor and wraps it in the access object. The access object
    // keeps a reference to the editor it wraps, so a second call must come only after both have
    // been reset, as StoredThemeIsReadWhenOpening does at the end of each round.
    void open()
    {
        editor.reset (processor.createEditor());
        access = std::make_unique<QuenvaleEditorTestAccess> (*editor);
    }

    // The access object goes first because it refers to the editor. The editor goes before the
    // base restores the dark palette.
    void TearDown() override
    {
        access.reset();
        editor.reset();
        PaletteReset::TearDown();
    }

    // Declared before the editor, so it is destroyed after it. Members are destroyed in reverse
    // order, and the editor refers to its processor.
    QuenvaleAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<QuenvaleEditorTestAccess> access;
};

// The sun has its upper-right bar where the moon has its bite.
bool showsSun (const juce::Image& image)
{
    // Pixel (788, 12) lies 16 right and 4 down inside the 20 by 20 theme button at (772, 8). A
    // distance above 60 from the header colour swoop950 means the icon covers that spot. swoop950
    // is read at call time, so the test follows whichever palette is applied.
    return colourDistance (image.getPixelAt (788, 12), juce::Colour (quenvale::ui::swoop950)) > 60;
}
}

TEST_F (EditorTest, FixedSizeAndLayoutTable)
{
    open();
    // The window is a fixed 800 by 404. The areas below leave a 16 pixel margin on every side: 16
    // + 768 = 784, and 404 − 388 = 16. The header takes y 0 to 36, the scope y 50 to 250, and the
    // controls y 264 to 388.
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 404);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->resizableCorner, nullptr);

    using R = juce::Rectangle<int>;
    EXPECT_EQ (access->headerArea(), R (0, 0, 800, 36));
    EXPECT_EQ (access->themeButtonArea(), R (772, 8, 20, 20));
    EXPECT_EQ (access->scopeArea(), R (16, 50, 768, 200));
    EXPECT_EQ (access->controlsArea(), R (16, 264, 768, 124));
    EXPECT_EQ (access->deltaButtonArea(), R (209, 322, 20, 20));
    EXPECT_EQ (access->focusArea(), R (367, 276, 104, 68));
    EXPECT_EQ (access->smoothingArea(), R (487, 276, 104, 68));

    // One row per child: its expected bounds and component name. The name is also the text printed
    // when a check fails.
    struct Child
    {
        juce::Component* c;
        R bounds;
        const char* name;
    };
    // The sibilance slider is expected to have an empty name. The look and feel picks its drawing
    // rules by name, and a slider needs none. The row runs from the delta button at x 209 to the
    // smoothing box's right edge at 487 + 104 = 591, which leaves 209 pixels on each side.
    const Child children[] = {
        { &access->themeButton(), R (772, 8, 20, 20), "ThemeButton" },
        { &access->halfBarButton(), R (704, 54, 42, 24), "ScopeBarsButton" },
        { &access->oneBarButton(), R (750, 54, 30, 24), "ScopeBarsButton" },
        { &access->deltaButton(), R (209, 322, 20, 20), "DeltaButton" },
        { &access->sibilanceLabel(), R (245, 276, 66, 16), "KnobLabel" },
        { &access->sibilanceSlider(), R (245, 299, 66, 77), "" },
        { &access->focusLabel(), R (371, 302, 72, 16), "DropdownTitle" },
        { &access->focusBox(), R (367, 320, 104, 24), "CompactSelector" },
        { &access->smoothingLabel(), R (491, 302, 88, 16), "DropdownTitle" },
        { &access->smoothingBox(), R (487, 320, 104, 24), "CompactSelector" },
    };

    for (const auto& child : children)
    {
        EXPECT_EQ (child.c->getBounds(), child.bounds) << child.name;
        EXPECT_EQ (child.c->getName(), child.name);
        // Every control must be a direct child of the editor, not nested in another component.
        EXPECT_EQ (child.c->getParentComponent(), editor.get());
        EXPECT_TRUE (child.c->isVisible()) << child.name;
    }

    // The row from the delta button to the smoothing selector is centred on x = 400.
    EXPECT_EQ (access->deltaButton().getX() + access->smoothingBox().getRight(), 800);

    // Texts the look and feel relies on.
    EXPECT_EQ (access->halfBarButton().getButtonText(), "1/2");
    EXPECT_EQ (access->oneBarButton().getButtonText(), "1");
    EXPECT_EQ (access->sibilanceLabel().getText(), "Sibilance");
    EXPECT_EQ (access->focusLabel().getText(), "Focus");
    EXPECT_EQ (access->smoothingLabel().getText(), "Smoothing");
    // Item texts are indexed from zero, so index 2 is the third item. Selector IDs start at 1, so
    // "Soft" is ID 3, the last of the three smoothing items.
    EXPECT_EQ (access->focusBox().getNumItems(), 4);
    EXPECT_EQ (access->focusBox().getItemText (2), "Natural");
    EXPECT_EQ (access->smoothingBox().getNumItems(), 3);
    EXPECT_EQ (access->smoothingBox().getItemText (2), "Soft");
}

TEST_F (EditorTest, InteractiveControlsUseTheHandCursorAndTakeFocusOnlyFromTheKeyboard)
{
    open();

    // The casts give the initializer list one common element type.
    for (juce::Component* c : { (juce::Component*) &access->sibilanceSlider(), (juce::Component*) &access->smoothingBox(),
                                (juce::Component*) &access->focusBox(), (juce::Component*) &access->deltaButton(),
                                (juce::Component*) &access->themeButton(), (juce::Component*) &access->halfBarButton(),
                                (juce::Component*) &access->oneBarButton() })
    {
        EXPECT_EQ (c->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor)) << c->getName();
        EXPECT_TRUE (c->getWantsKeyboardFocus()) << c->getName();
        // Clicking does not take keyboard focus; only keyboard traversal gives it.
        EXPECT_FALSE (c->getMouseClickGrabsKeyboardFocus()) << c->getName();
    }

    // Only the delta button flips its own toggle state on a click. The scope-bar buttons' states
    // are set from the scope_bars parameter, as the later scope-bar tests show.
    EXPECT_TRUE (access->deltaButton().getClickingTogglesState());
    EXPECT_FALSE (access->themeButton().getClickingTogglesState());
    EXPECT_FALSE (access->halfBarButton().getClickingTogglesState());
}

TEST_F (EditorTest, ControlsFollowAndDriveTheirParameters)
{
    open();
    auto& slider = access->sibilanceSlider();

    // The slider opens at the parameter's default of −6 dB. The minimum is shown as −inf.
    EXPECT_EQ (slider.getTextFromValue (slider.getValue()), "-6.0dB");
    EXPECT_EQ (slider.getTextFromValue (slider.getMinimum()), "-infdB");
    EXPECT_EQ (slider.getTextFromValue (slider.getMaximum()), "+12.0dB");
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (slider.isTextBoxEditable());
    // The angles are 1.25π and 2.75π, measured clockwise from twelve o'clock. That is a 270° sweep
    // from half past seven to half past four, with a gap at the bottom. stopAtEnd keeps a drag
    // from wrapping across that gap.
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().startAngleRadians, 3.9269907f);
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().endAngleRadians, 8.6393795f);
    EXPECT_TRUE (slider.getRotaryParameters().stopAtEnd);

    // Typing into the value box goes through the parameter's own parsing.
    slider.setValue (slider.getValueFromText ("3.46"), juce::sendNotificationSync);
    // Typing 3.46 stores 3.5, so the parameter's own text parsing quantises what is typed.
    EXPECT_FLOAT_EQ (plainValue (processor, "sibilance_reduction_db"), 3.5f);
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    // A double-click returns the knob to −6 dB, the default checked above.
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), -6.0, 1.0e-4);

    // Delta toggle, both ways.
    access->deltaButton().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (plainValue (processor, "delta_mode"), 1.0f);
    // Writing the parameter directly must reach the button without any message pumping.
    setPlain (processor, "delta_mode", 0.0f);
    EXPECT_FALSE (access->deltaButton().getToggleState());

    // Selectors: item index is the choice index.
    access->smoothingBox().setSelectedId (3, juce::sendNotificationSync); // "Soft"
    // Choice index = selected ID − 1, so ID 3 gives plain value 2.
    EXPECT_EQ (plainValue (processor, "smooth_mode"), 2.0f);
    access->focusBox().setSelectedId (4, juce::sendNotificationSync); // "Bright"
    EXPECT_EQ (plainValue (processor, "focus_mode"), 3.0f);
    setPlain (processor, "focus_mode", 1.0f);
    // Plain value 1 shows as "Low", the second focus item.
    EXPECT_EQ (access->focusBox().getText(), "Low");
}

TEST_F (EditorTest, DeltaButtonClickIsOneGesture)
{
    open();
    GestureCounter gestures (*processor.apvts.getParameter ("delta_mode"));

    // triggerClick posts its work to the message queue, so the parameter changes only while
    // messages are pumped.
    access->deltaButton().triggerClick();
    pumpMessages (30);
    EXPECT_EQ (plainValue (processor, "delta_mode"), 1.0f);
    // One click must give one begin and one end. Without that, a host would record the change as a
    // separate gesture or leave one open.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (EditorTest, ThemeSwitchStoresAndRepaints)
{
    open();
    EXPECT_FALSE (access->lightTheme());
    EXPECT_FALSE (quenvale::ui::uiLightTheme);
    // The property is written only when the user switches theme. It is absent after opening with
    // nothing stored.
    EXPECT_FALSE (processor.apvts.state.hasProperty ("ui_theme"));

    auto image = snapshot (*editor);
    EXPECT_TRUE (showsSun (image));
    // Tolerance 0: flat areas must hold the exact palette colour, here dark swoop950 and swoop900.
    EXPECT_TRUE (pixelIs (image, 400, 5, juce::Colour (0xFF0C0C0C), 0));  // header
    EXPECT_TRUE (pixelIs (image, 5, 300, juce::Colour (0xFF1C1E20), 0));  // background
    EXPECT_TRUE (pixelIs (image, 782, 18, juce::Colour (0xFFCAD5DF), 2)); // sun disc in swoop100

    access->themeButton().triggerClick();
    pumpMessages (30);

    EXPECT_TRUE (access->lightTheme());
    EXPECT_TRUE (quenvale::ui::uiLightTheme);
    EXPECT_EQ (processor.apvts.state.getProperty ("ui_theme").toString(), "light");
    // After the switch, the controls' own colours hold light swoop700 (box background) and light
    // swoop100 (label text).
    EXPECT_EQ (access->focusBox().findColour (juce::ComboBox::backgroundColourId).getARGB(), 0xFFDCE3E9u);
    EXPECT_EQ (access->sibilanceLabel().findColour (juce::Label::textColourId).getARGB(), 0xFF17212Au);

    image = snapshot (*editor);
    EXPECT_FALSE (showsSun (image));
    EXPECT_TRUE (pixelIs (image, 400, 5, juce::Colour (0xFFFFFFFF), 0));
    EXPECT_TRUE (pixelIs (image, 5, 300, juce::Colour (0xFFF8FAFC), 0));
    EXPECT_TRUE (pixelIs (image, 780, 20, juce::Colour (0xFF17212A), 2)); // moon body in light swoop100

    access->themeButton().triggerClick();
    pumpMessages (30);
    EXPECT_FALSE (access->lightTheme());
    // Switching back writes "dark" rather than removing the property.
    EXPECT_EQ (processor.apvts.state.getProperty ("ui_theme").toString(), "dark");
    EXPECT_TRUE (showsSun (snapshot (*editor)));
}

// The palette is process-wide: a second instance's open window follows a
// switch made in the first one wholly (controls, look and feel, scope, icon)
// at its next tick, while only the first instance stores the choice.
TEST_F (EditorTest, ThemeSwitchInOneWindowRepaintsEveryOpenWindow)
{
    open();
    QuenvaleAudioProcessor otherProcessor;
    std::unique_ptr<juce::AudioProcessorEditor> otherEditor (otherProcessor.createEditor());
    QuenvaleEditorTestAccess other (*otherEditor);
    // Both timers are stopped, so the second window changes only when the test calls tick(). The
    // first window's own switch happens in its click handler.
    other.stopTimer();
    access->stopTimer();

    access->themeButton().triggerClick();
    pumpMessages (30);
    ASSERT_TRUE (access->lightTheme());
    const auto switched = snapshot (*editor);
    // Counts the pixels of an image that differ from the first window's switched snapshot. Both
    // editors have the same fixed size, so every pixel is compared.
    const auto pixelsApart = [&switched] (const juce::Image& image) {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                count += image.getPixelAt (x, y) != switched.getPixelAt (x, y) ? 1 : 0;
        return count;
    };
    // Drawing reads the palette, so much follows by itself; the controls'
    // colours and the icon do not.
    EXPECT_GT (pixelsApart (snapshot (*otherEditor)), 0) << "followed before its tick";

    // One tick lets the second window pick up the new palette into its controls and icon.
    other.tick();

    EXPECT_TRUE (other.lightTheme());
    EXPECT_EQ (other.focusBox().findColour (juce::ComboBox::backgroundColourId).getARGB(), 0xFFDCE3E9u);
    // After its tick the second window matches the first pixel for pixel.
    EXPECT_EQ (pixelsApart (snapshot (*otherEditor)), 0);

    EXPECT_EQ (processor.apvts.state.getProperty ("ui_theme").toString(), "light");
    EXPECT_FALSE (otherProcessor.apvts.state.hasProperty ("ui_theme"));

    otherEditor.reset();
}

TEST_F (EditorTest, StoredThemeIsReadWhenOpening)
{
    struct Case
    {
        juce::var stored;
        bool light;
    };
    // Only case differences are accepted: "light " with a trailing space stays dark, and so does
    // the non-string value 1.
    const Case cases[] = { { "light", true }, { "LIGHT", true }, { "Light", true }, { "light ", false }, { "dark", false }, { "", false }, { 1, false } };

    for (const auto& c : cases)
    {
        processor.apvts.state.setProperty ("ui_theme", c.stored, nullptr);
        open();
        EXPECT_EQ (access->lightTheme(), c.light) << c.stored.toString();
        EXPECT_EQ (quenvale::ui::uiLightTheme, c.light) << c.stored.toString();
        EXPECT_EQ (showsSun (snapshot (*editor)), ! c.light) << c.stored.toString();
        // Opening does not rewrite the stored value.
        EXPECT_TRUE (processor.apvts.state.getProperty ("ui_theme").equalsWithSameType (c.stored));
        // The palette is not reset between rounds. A dark case that follows a light one passes
        // only if opening applies the dark palette too.
        access.reset();
        editor.reset();
    }
}

TEST_F (EditorTest, ScopeBarsClicksAreOneGestureEachAndRepaintOnlyTheScope)
{
    open();
    auto& half = access->halfBarButton();
    auto& one = access->oneBarButton();
    // The editor opens on the half-bar span, which is scope_bars plain value 0.
    EXPECT_TRUE (half.getToggleState());
    EXPECT_FALSE (one.getToggleState());

    GestureCounter gestures (*processor.apvts.getParameter ("scope_bars"));

    one.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (plainValue (processor, "scope_bars"), 1.0f);
    EXPECT_TRUE (one.getToggleState());
    EXPECT_FALSE (half.getToggleState());
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // Clicking the selected span again is another complete gesture, nothing changes.
    one.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    EXPECT_TRUE (one.getToggleState());

    half.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (plainValue (processor, "scope_bars"), 0.0f);
    EXPECT_TRUE (half.getToggleState());
    EXPECT_FALSE (one.getToggleState());
    // Each click, changed or not, adds exactly one gesture.
    EXPECT_EQ (gestures.begins, 3);
}

TEST_F (EditorTest, ScopeBarsFollowAutomationWithinFifteenTicks)
{
    open();
    // A temporary access object is enough, because stopping the timer acts on the editor itself.
    QuenvaleEditorTestAccess (*editor).stopTimer(); // the test drives the ticks
    GestureCounter gestures (*processor.apvts.getParameter ("scope_bars"));

    // Host automation moves the parameter as a wrapper does; the buttons poll it.
    auto* parameter = processor.apvts.getParameter ("scope_bars");
    // Normalised 1.0 maps to plain 1, the one-bar span. Sending the change message by hand mimics
    // what a host wrapper does.
    parameter->setValue (1.0f);
    parameter->sendValueChangedMessageToListeners (1.0f);
    ASSERT_EQ (plainValue (processor, "scope_bars"), 1.0f);
    const auto changesBefore = gestures.valueChanges;

    // The buttons read the parameter only on every fifteenth tick, so ticks 1 to 14 leave them
    // unchanged.
    for (int tick = 1; tick <= 14; ++tick)
    {
        access->tick();
        EXPECT_FALSE (access->oneBarButton().getToggleState()) << tick;
    }

    access->tick();
    EXPECT_TRUE (access->oneBarButton().getToggleState());
    EXPECT_FALSE (access->halfBarButton().getToggleState());
    // The counter is back at 0 right after the tick that polled.
    EXPECT_EQ (access->ticks(), 0);

    // Following automation never writes the parameter.
    EXPECT_EQ (gestures.valueChanges, changesBefore);
    EXPECT_EQ (gestures.begins, 0);
}
