#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window's controls as a screen reader and the keyboard see them. The
// framework reads a component only through its accessibility handler: these
// give each control the parameter's own name and value text, and make the
// keys move the parameter itself, one host gesture per key press (the
// attachments then bring the control along, as they do for automation).
// Message thread only; none of them changes how a control is drawn.
namespace quenvale::editor
{
// Sets a parameter to a normalised value as one complete gesture; nothing
// (no gesture either) when it already has that value.
void setAsGesture (juce::RangedAudioParameter&, float normalisedValue);

// The sibilance knob: arrows move by 1 dB, with Shift by the parameter's own
// step (0.1 dB, the finest value it stores), Page Up/Down by 6 dB.
class ParameterKnob : public juce::Slider
{
public:
    static constexpr float arrowStepDb = 1.0f;
    static constexpr float pageStepDb = 6.0f;

    void bindParameter (juce::RangedAudioParameter& p) { parameter = &p; }
    juce::RangedAudioParameter* getParameter() const noexcept { return parameter; }

    // The parameter's text and unit ("-6.0 dB", "-inf dB"); the box under the
    // knob keeps its compact "-6.0dB".
    juce::String getAccessibleValueText() const;

    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::RangedAudioParameter* parameter = nullptr;
};

// A choice selector: arrows step through the choices (no wrap), Return opens
// the list as before.
class ParameterSelector : public juce::ComboBox
{
public:
    void bindParameter (juce::RangedAudioParameter& p) { parameter = &p; }

    bool keyPressed (const juce::KeyPress&) override;

private:
    juce::RangedAudioParameter* parameter = nullptr;
};

// A text button that Space and Return press, read with the role and value
// text its owner gives it (and as checked while its toggle state is on, when
// checkable).
class AccessibleButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void setAccessibility (juce::AccessibilityRole newRole, bool isCheckable, std::function<juce::String()> valueText);

    juce::AccessibilityRole getAccessibleRole() const noexcept { return role; }
    bool isCheckable() const noexcept { return checkable; }
    juce::String getAccessibleValueText() const { return valueTextFunction != nullptr ? valueTextFunction() : juce::String(); }

    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::AccessibilityRole role = juce::AccessibilityRole::button;
    bool checkable = false;
    std::function<juce::String()> valueTextFunction;
};

// Tells the accessibility layer that a control's value text changed, for the
// changes the framework does not report itself.
void notifyValueChanged (juce::Component&);
} // namespace quenvale::editor
