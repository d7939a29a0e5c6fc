/*
 * Gives the editor's knob, selector and button their keyboard and screen-reader behaviour. Key
 * presses and a screen reader's adjustments both end in setAsGesture, which wraps one parameter
 * change in a begin/end gesture pair and skips it when the value is already stored. Each control's
 * createAccessibilityHandler returns a private handler that reads value text, state and range back
 * from the control and its bound parameter. A control with no bound parameter falls back to the
 * framework's own key handling and value.
 */
#include "editor/AccessibleControls.h"

#include <cmath>

namespace quenvale::editor
{
void setAsGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    // A key held at the end of the range repeats: no empty gestures for it.
    if (juce::exactlyEqual (parameter.getValue(), normalisedValue))
        return;

    // Begin, set and end come in this order, so the host sees the change as one complete gesture.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

void notifyValueChanged (juce::Component& component)
{
    // A component can be without a handler, for instance when it is not accessible; then nothing
    // is sent.
    if (auto* handler = component.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

namespace
{
// Plain modifiers only: anything with Ctrl, Alt or Command belongs to the host.
bool hasCommandModifier (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
}

class KnobHandler final : public juce::AccessibilityHandler
{
public:
    // A slider role with no actions of its own: reading and setting go through the Value interface
    // alone.
    explicit KnobHandler (ParameterKnob& k)
        : juce::AccessibilityHandler (k, juce::AccessibilityRole::slider, {}, { std::make_unique<Value> (k) }),
          knob (k)
    {
    }

    juce::String getHelp() const override { return knob.getTooltip(); }

private:
    struct Value final : public juce::AccessibilityValueInterface
    {
        explicit Value (ParameterKnob& k) : knob (k) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return knob.getValue(); }
        juce::String getCurrentValueAsString() const override { return knob.getAccessibleValueText(); }

        // A screen reader's own adjustments are host gestures too.
        void setValue (double newValue) override
        {
            // The screen reader works in the knob's plain units and the parameter stores 0..1, so
            // the value is converted first. An unbound knob ignores the request.
            if (auto* p = knob.getParameter())
                setAsGesture (*p, p->convertTo0to1 ((float) newValue));
        }

        void setValueAsString (const juce::String& text) override
        {
            // getValueForText turns the text straight into a normalised value, so no conversion is
            // needed here.
            if (auto* p = knob.getParameter())
                setAsGesture (*p, p->getValueForText (text));
        }

        AccessibleValueRange getRange() const override
        {
            const auto* p = knob.getParameter();
            // The step is the bound parameter's interval (0.1 dB for the sibilance knob),
            // otherwise the slider's own. The range is the slider's plain minimum and maximum.
            const auto interval = p != nullptr ? (double) p->getNormalisableRange().interval : knob.getInterval();
            return { { knob.getMinimum(), knob.getMaximum() }, interval };
        }

        ParameterKnob& knob;
    };

    ParameterKnob& knob;
};

class ButtonHandler final : public juce::AccessibilityHandler
{
public:
    // The role comes from the owner through setAccessibility; the actions are fixed when the
    // handler is built.
    explicit ButtonHandler (AccessibleButton& b)
        : juce::AccessibilityHandler (b, b.getAccessibleRole(), actionsFor (b), { std::make_unique<Value> (b) }),
          button (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // This starts from the framework's state (focus and the like). Only a checkable button is
        // reported as checked when its toggle is on.
        auto state = juce::AccessibilityHandler::getCurrentState();

        if (button.isCheckable())
        {
            state = state.withCheckable();

            if (button.getToggleState())
                state = state.withChecked();
        }

        return state;
    }

    juce::String getHelp() const override { return button.getTooltip(); }

private:
    // Pressing and toggling are a click: the click is what reaches the parameter.
    static juce::AccessibilityActions actionsFor (AccessibleButton& b)
    {
        // Both actions run the button's own click path, so the toggle, onClick and listeners such
        // as ToggleBinding all see it. The lambdas hold the button by reference; the button owns
        // its handler.
        auto actions = juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&b] { b.triggerClick(); });

        if (b.isCheckable())
            actions = actions.addAction (juce::AccessibilityActionType::toggle, [&b] { b.triggerClick(); });

        return actions;
    }

    struct Value final : public juce::AccessibilityTextValueInterface
    {
        explicit Value (AccessibleButton& b) : button (b) {}

        // The value text is only reported: anything a screen reader writes is ignored.
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.getAccessibleValueText(); }
        void setValueAsString (const juce::String&) override {}

        AccessibleButton& button;
    };

    AccessibleButton& button;
};
} // namespace

//==============================================================================
juce::String ParameterKnob::getAccessibleValueText() const
{
    if (parameter == nullptr)
        return juce::String (getValue());

    const auto unit = parameter->getLabel();
    // For example "-6.0" and "dB" become "-6.0 dB"; an empty label adds no trailing space.
    return parameter->getCurrentValueAsText() + (unit.isNotEmpty() ? " " + unit : juce::String());
}

bool ParameterKnob::keyPressed (const juce::KeyPress& key)
{
    if (parameter == nullptr || ! isEnabled() || hasCommandModifier (key))
        return juce::Slider::keyPressed (key);

    const auto fineStep = parameter->getNormalisableRange().interval;
    // When the range has no interval (0), Shift with an arrow gives no change, and the key is not
    // consumed.
    const auto arrowStep = key.getModifiers().isShiftDown() ? fineStep : arrowStepDb;

    const auto change = [&]() -> float {
        const auto code = key.getKeyCode();

        if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
            return arrowStep;
        if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
            return -arrowStep;
        if (code == juce::KeyPress::pageUpKey)
            return pageStepDb;
        if (code == juce::KeyPress::pageDownKey)
            return -pageStepDb;
        return 0.0f;
    }();

    if (juce::exactlyEqual (change, 0.0f))
        return false;

    // From the parameter's value, not the knob's: a press right after
    // automation starts where the host left it.
    const auto current = parameter->convertFrom0to1 (parameter->getValue());
    // The conversion snaps to the range: at -6 dB, Up asks for -5 dB. At the end of the range the
    // same value comes back, and setAsGesture sends nothing.
    setAsGesture (*parameter, parameter->convertTo0to1 (current + change));
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> ParameterKnob::createAccessibilityHandler()
{
    return std::make_unique<KnobHandler> (*this);
}

//==============================================================================
bool ParameterSelector::keyPressed (const juce::KeyPress& key)
{
    if (parameter == nullptr || ! isEnabled() || hasCommandModifier (key))
        return juce::ComboBox::keyPressed (key);

    const auto code = key.getKeyCode();
    auto step = 0;

    if (code == juce::KeyPress::downKey || code == juce::KeyPress::rightKey)
        step = 1;
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::leftKey)
        step = -1;

    if (step == 0)
        return juce::ComboBox::keyPressed (key);

    // The plain value is taken as the choice index. With three choices last is 2; max keeps last
    // at 0 when there are no steps.
    const auto last = std::max (0, parameter->getNumSteps() - 1);
    const auto index = (int) std::lround (parameter->convertFrom0to1 (parameter->getValue()));
    // No wrap: at index 2 of 0..2, Down asks for 3, jlimit gives 2, and setAsGesture sees no
    // change.
    setAsGesture (*parameter, parameter->convertTo0to1 ((float) juce::jlimit (0, last, index + step)));
    return true;
}

//==============================================================================
void AccessibleButton::setAccessibility (juce::AccessibilityRole newRole, bool isCheckable, std::function<juce::String()> valueText)
{
    role = newRole;
    checkable = isCheckable;
    valueTextFunction = std::move (valueText);
    // Role and checkability are read only when a handler is built (ButtonHandler's base and
    // actionsFor), so the current one is dropped and the next request builds a new one.
    invalidateAccessibilityHandler();
}

bool AccessibleButton::keyPressed (const juce::KeyPress& key)
{
    // This acts only when enabled and with no modifier at all, Shift included; anything else goes
    // to TextButton.
    if (isEnabled() && ! key.getModifiers().isAnyModifierKeyDown()
        && (key.getKeyCode() == juce::KeyPress::spaceKey || key.getKeyCode() == juce::KeyPress::returnKey))
    {
        triggerClick();
        return true;
    }

    return juce::TextButton::keyPressed (key);
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleButton::createAccessibilityHandler()
{
    return std::make_unique<ButtonHandler> (*this);
}
} // namespace quenvale::editor
