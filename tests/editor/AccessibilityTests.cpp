// The window as a screen reader and the keyboard meet it: the accessibility
// handler tree (titles, roles, value texts, the read-only scope), the focus
// order, keys moving parameters as host gestures, and focus leaving the
// pixels alone. The handlers exist only for a window on the desktop, so
// these tests open the editor in its own window on the X server.

#include "EditorTestSupport.h"

#include <set>

using namespace editor_test;

namespace editor_test
{
// Whether this process can open windows on the X server (BareXServer.cpp).
bool canOpenWindows();
}

namespace
{
// Begin ('b'), value ('v') and end ('e') of one parameter, in the order the host sees them.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { log += "v"; }
    void parameterGestureChanged (int, bool starting) override { log += starting ? "b" : "e"; }

    juce::AudioProcessorParameter& parameter;
    std::string log;
};

class AccessibilityTest : public PaletteReset
{
protected:
    void SetUp() override
    {
        PaletteReset::SetUp();

        if (! canOpenWindows())
            GTEST_SKIP() << "needs an X server (DISPLAY)";

        editor.reset (processor.createEditor());
        access = std::make_unique<QuenvaleEditorTestAccess> (*editor);
        access->stopTimer(); // the tests drive the ticks
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (50);
        // The X server gives the window its input focus asynchronously; until
        // then a focus change is only pending. Wait for it, on a busy machine too.
        waitFor ([this] { return editor->getPeer() != nullptr && editor->getPeer()->isFocused(); });
    }

    // Delivers messages until `done` holds (true) or two seconds pass (false).
    template <typename Done>
    static bool waitFor (Done done)
    {
        for (int waited = 0; waited < 2000; waited += 10)
        {
            if (done())
                return true;
            pumpMessages (10);
        }
        return done();
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();

        access.reset();
        editor.reset();
        PaletteReset::TearDown();
    }

    static void collect (juce::AccessibilityHandler& handler, std::vector<juce::AccessibilityHandler*>& all)
    {
        for (auto* child : handler.getChildren())
        {
            all.push_back (child);
            collect (*child, all);
        }
    }

    // Every handler below the window's, walked as a screen reader does.
    std::vector<juce::AccessibilityHandler*> handlerTree()
    {
        std::vector<juce::AccessibilityHandler*> all;

        if (auto* root = editor->getAccessibilityHandler())
            collect (*root, all);

        return all;
    }

    std::vector<juce::AccessibilityHandler*> handlersTitled (const juce::String& title)
    {
        std::vector<juce::AccessibilityHandler*> found;

        for (auto* h : handlerTree())
            if (h->getTitle() == title)
                found.push_back (h);

        return found;
    }

    static juce::String valueText (const juce::AccessibilityHandler& h)
    {
        auto* value = h.getValueInterface();
        return value != nullptr ? value->getCurrentValueAsString() : juce::String ("<no value>");
    }

    juce::String valueTextOf (const juce::String& title)
    {
        const auto found = handlersTitled (title);
        return found.size() == 1 ? valueText (*found.front()) : "<" + juce::String ((int) found.size()) + " handlers>";
    }

    // Tab order from the window: theme, span buttons, Delta, knob, Focus, Smoothing.
    std::vector<juce::Component*> expectedOrder()
    {
        return { &access->themeButton(), &access->halfBarButton(), &access->oneBarButton(), &access->deltaButton(),
                 &access->sibilanceSlider(), &access->focusBox(), &access->smoothingBox() };
    }

    bool press (const juce::KeyPress& key)
    {
        auto* peer = editor->getPeer();
        const auto used = peer != nullptr && peer->handleKeyPress (key);
        pumpMessages (30); // a button's click is posted
        return used;
    }

    static juce::String describe (juce::Component* c)
    {
        return c == nullptr ? "nothing" : (c->getTitle().isNotEmpty() ? c->getTitle() : c->getName());
    }

    QuenvaleAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<QuenvaleEditorTestAccess> access;
};

// Pixels that differ between two images of the same size.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}
} // namespace

TEST_F (AccessibilityTest, EveryControlIsOneLabelledElementWithItsParametersText)
{
    using Role = juce::AccessibilityRole;

    struct Case
    {
        const char* title;
        juce::Component* component;
        Role role;
        const char* value; // "<no value>": none
        bool checkable, checked, pressable;
    };

    const Case cases[] = {
        { "Theme", &access->themeButton(), Role::button, "Dark", false, false, true },
        { "Scope Bars 1/2", &access->halfBarButton(), Role::toggleButton, "1/2", true, true, true },
        { "Scope Bars 1", &access->oneBarButton(), Role::toggleButton, "1/2", true, false, true },
        { "Delta", &access->deltaButton(), Role::toggleButton, "Off", true, false, true },
        { "Sibilance Gain", &access->sibilanceSlider(), Role::slider, "-6.0 dB", false, false, false },
        { "Focus", &access->focusBox(), Role::comboBox, "Auto", false, false, true },
        { "Smooth", &access->smoothingBox(), Role::comboBox, "Normal", false, false, true },
        { "Scope: output and removed sibilance, last 1 s", &access->scopeView(), Role::image, "<no value>", false, false, false },
    };

    ASSERT_NE (editor->getAccessibilityHandler(), nullptr);
    // These elements and no others: the captions and the knob's value box
    // are read with their control, not again on their own.
    EXPECT_EQ (handlerTree().size(), std::size (cases));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto found = handlersTitled (c.title);
        ASSERT_EQ (found.size(), 1u);
        const auto& h = *found.front();

        EXPECT_EQ (&h.getComponent(), c.component);
        EXPECT_EQ (h.getRole(), c.role);
        EXPECT_EQ (valueText (h), c.value);
        EXPECT_EQ (h.getCurrentState().isCheckable(), c.checkable);
        EXPECT_EQ (h.getCurrentState().isChecked(), c.checked);
        EXPECT_EQ (h.getActions().contains (juce::AccessibilityActionType::press), c.pressable);
        EXPECT_FALSE (h.isIgnored());

        // Controls say what they do; the scope's title says it all.
        if (c.role != Role::image)
        {
            EXPECT_TRUE (h.getDescription().isNotEmpty());
        }
    }

    // The scope is read-only: nothing to press, set or focus.
    auto& scope = access->scopeView();
    EXPECT_EQ (scope.getAccessibilityHandler()->getValueInterface(), nullptr);
    EXPECT_FALSE (scope.getWantsKeyboardFocus());
    bool clicksOnScope = true, clicksOnChildren = true;
    scope.getInterceptsMouseClicks (clicksOnScope, clicksOnChildren);
    EXPECT_FALSE (clicksOnScope || clicksOnChildren);

    // Nothing a user can operate is left without a title, and no element
    // repeats another's (the captions on screen are the controls' titles).
    std::set<juce::String> titles;
    for (auto* h : handlerTree())
    {
        const auto role = h->getRole();
        if (role == Role::button || role == Role::toggleButton || role == Role::slider || role == Role::comboBox)
        {
            EXPECT_TRUE (h->getTitle().isNotEmpty()) << describe (&h->getComponent());
        }

        if (h->getTitle().isNotEmpty())
        {
            EXPECT_TRUE (titles.insert (h->getTitle()).second) << h->getTitle();
        }
    }
}

TEST_F (AccessibilityTest, ValueTextsFollowTheHost)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* title;
        const char* value;
    };

    const Case cases[] = {
        { "sibilance_reduction_db", -96.0f, "Sibilance Gain", "-inf dB" },
        { "sibilance_reduction_db", -95.8f, "Sibilance Gain", "-95.8 dB" },
        { "sibilance_reduction_db", 3.46f, "Sibilance Gain", "+3.5 dB" },
        { "sibilance_reduction_db", -0.01f, "Sibilance Gain", "0.0 dB" },
        { "sibilance_reduction_db", 12.0f, "Sibilance Gain", "+12.0 dB" },
        { "delta_mode", 1.0f, "Delta", "On" },
        { "focus_mode", 3.0f, "Focus", "Bright" },
        { "focus_mode", 2.0f, "Focus", "Natural" },
        { "smooth_mode", 0.0f, "Smooth", "Tight" },
        { "smooth_mode", 2.0f, "Smooth", "Soft" },
        { "scope_bars", 1.0f, "Scope Bars 1/2", "1" },
        { "scope_bars", 1.0f, "Scope Bars 1", "1" },
    };

    for (const auto& c : cases)
    {
        setPlain (processor, c.id, c.plain);
        EXPECT_EQ (valueTextOf (c.title), c.value) << c.id << " = " << c.plain;
    }

    // The span buttons and the scope's title follow within the buttons' poll.
    for (int tick = 0; tick < 15; ++tick)
        access->tick();

    EXPECT_TRUE (handlersTitled ("Scope Bars 1").front()->getCurrentState().isChecked());
    EXPECT_FALSE (handlersTitled ("Scope Bars 1/2").front()->getCurrentState().isChecked());
    EXPECT_EQ (handlersTitled ("Scope: output and removed sibilance, last 2 s").size(), 1u);
    EXPECT_EQ (access->scopeView().getAccessibilityHandler()->getTitle(), "Scope: output and removed sibilance, last 2 s");

    // A mouse click on the theme button: its state reads the new theme.
    access->themeButton().triggerClick();
    pumpMessages (30);
    EXPECT_EQ (valueTextOf ("Theme"), "Light");
}

TEST_F (AccessibilityTest, TabAndShiftTabWalkTheControlsInOrderFromTheWindow)
{
    // The order Tab and Shift+Tab take, from the window and from each control,
    // as the window's traverser gives it. (Walked without the X server's focus
    // events, which arrive late on a busy machine and would move the focus
    // back under the test.)
    const auto order = expectedOrder();
    const auto traverser = editor->createKeyboardFocusTraverser();
    ASSERT_NE (traverser, nullptr);

    for (const auto shift : { false, true })
    {
        SCOPED_TRACE (shift ? "Shift+Tab" : "Tab");
        juce::Component* current = editor.get();
        const auto n = order.size();

        for (size_t step = 0; step <= n; ++step) // one more than the controls: round to the start
        {
            current = shift ? traverser->getPreviousComponent (current) : traverser->getNextComponent (current);
            auto* expected = order[shift ? n - 1 - (step % n) : step % n];
            EXPECT_EQ (current, expected) << "step " << step << ": " << describe (current) << ", expected " << describe (expected);
        }
    }

    // Every control in the order takes the keyboard focus; a click does not.
    for (auto* c : order)
    {
        EXPECT_TRUE (c->getWantsKeyboardFocus()) << describe (c);
        EXPECT_FALSE (c->getMouseClickGrabsKeyboardFocus()) << describe (c);
    }

    // A screen reader's next and previous element follow the same order.
    std::vector<juce::Component*> readerOrder;
    for (auto* h : editor->getAccessibilityHandler()->getChildren())
        if (std::find (order.begin(), order.end(), &h->getComponent()) != order.end())
            readerOrder.push_back (&h->getComponent());

    EXPECT_EQ (readerOrder, order);
}

TEST_F (AccessibilityTest, KeysMoveTheParameterAsOneHostGesture)
{
    using K = juce::KeyPress;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    struct Case
    {
        juce::Component* component;
        const char* id;
        float start;
        K key;
        float expected;
        const char* gestures; // as the host sees them: begin, value, end
    };

    auto* knob = &access->sibilanceSlider();
    auto* focus = &access->focusBox();
    auto* smoothing = &access->smoothingBox();

    const Case cases[] = {
        // The knob: 1 dB, Shift 0.1 dB (the parameter's step), pages of 6 dB, held at its ends.
        { knob, "sibilance_reduction_db", -6.0f, K (K::upKey), -5.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::rightKey), -5.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::downKey), -7.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::leftKey), -7.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::upKey, shift, 0), -5.9f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::downKey, shift, 0), -6.1f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::pageUpKey), 0.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::pageDownKey), -12.0f, "bve" },
        { knob, "sibilance_reduction_db", 11.5f, K (K::upKey), 12.0f, "bve" },
        { knob, "sibilance_reduction_db", 12.0f, K (K::upKey), 12.0f, "" },
        { knob, "sibilance_reduction_db", -95.0f, K (K::downKey), -96.0f, "bve" },
        { knob, "sibilance_reduction_db", -96.0f, K (K::downKey), -96.0f, "" },
        { knob, "sibilance_reduction_db", -96.0f, K (K::upKey), -95.0f, "bve" },
        { knob, "sibilance_reduction_db", -6.0f, K (K::upKey, ctrl, 0), -6.0f, "" },
        // The selectors step one choice, no wrap.
        { focus, "focus_mode", 0.0f, K (K::downKey), 1.0f, "bve" },
        { focus, "focus_mode", 0.0f, K (K::rightKey), 1.0f, "bve" },
        { focus, "focus_mode", 2.0f, K (K::upKey), 1.0f, "bve" },
        { focus, "focus_mode", 2.0f, K (K::leftKey), 1.0f, "bve" },
        { focus, "focus_mode", 0.0f, K (K::upKey), 0.0f, "" },
        { focus, "focus_mode", 3.0f, K (K::downKey), 3.0f, "" },
        { smoothing, "smooth_mode", 1.0f, K (K::downKey), 2.0f, "bve" },
        { smoothing, "smooth_mode", 1.0f, K (K::upKey), 0.0f, "bve" },
        // Space and Return press the buttons.
        { &access->deltaButton(), "delta_mode", 0.0f, K (K::spaceKey), 1.0f, "bve" },
        { &access->deltaButton(), "delta_mode", 1.0f, K (K::returnKey), 0.0f, "bve" },
        { &access->oneBarButton(), "scope_bars", 0.0f, K (K::spaceKey), 1.0f, "bve" },
        { &access->halfBarButton(), "scope_bars", 1.0f, K (K::returnKey), 0.0f, "bve" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.component) + " from " + juce::String (c.start) + ", " + c.key.getTextDescription());
        setPlain (processor, c.id, c.start);
        c.component->grabKeyboardFocus();
        ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), c.component);

        GestureLog gestures (*processor.apvts.getParameter (c.id));
        press (c.key);

        EXPECT_NEAR (plainValue (processor, c.id), c.expected, 1.0e-3f);
        EXPECT_EQ (gestures.log, c.gestures);
    }

    // The knob follows the parameter it moved.
    setPlain (processor, "sibilance_reduction_db", -6.0f);
    knob->grabKeyboardFocus();
    press (K (K::pageUpKey));
    EXPECT_NEAR (access->sibilanceSlider().getValue(), 0.0, 1.0e-3);
    EXPECT_EQ (valueTextOf ("Sibilance Gain"), "0.0 dB");

    // The theme button has no parameter: Space switches the theme, the host sees nothing.
    access->themeButton().grabKeyboardFocus();
    press (K (K::spaceKey));
    EXPECT_TRUE (access->lightTheme());
}

TEST_F (AccessibilityTest, FocusLeavesEveryPixelAsItWas)
{
    juce::Component::unfocusAllComponents();
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    const auto unfocused = snapshot (*editor);

    std::vector<juce::Component*> targets { editor.get() };
    for (auto* c : expectedOrder())
        targets.push_back (c);

    for (auto* c : targets)
    {
        c->grabKeyboardFocus();
        ASSERT_TRUE (c->hasKeyboardFocus (false)) << describe (c);
        pumpMessages (10);
        EXPECT_EQ (differingPixels (snapshot (*editor), unfocused), 0) << describe (c);
    }
}
