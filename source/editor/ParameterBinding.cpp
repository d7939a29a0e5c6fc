/*
 * Connects one parameter to one control in both directions. ParameterBinding listens to the
 * parameter: a change on the thread that built it calls the control's show function at once, and a
 * change on any other thread only sets an atomic flag, which show() later clears and acts on. The
 * knob, selector and toggle bindings each own a ParameterBinding and send control moves into it as
 * gestures. While they move the control themselves they set a showing flag, so the control's own
 * change callback does not send the value back.
 */
#include "editor/ParameterBinding.h"

namespace quenvale::editor
{
// The constructing thread becomes the window's thread. The listener is added last, after showPlain
// and that id are set, since a change can arrive from another thread at once.
ParameterBinding::ParameterBinding (juce::RangedAudioParameter& p, std::function<void (float)> show)
    : parameter (p), showPlain (std::move (show)), windowThread (std::this_thread::get_id())
{
    parameter.addListener (this);
}

ParameterBinding::~ParameterBinding() { parameter.removeListener (this); }

void ParameterBinding::parameterValueChanged (int, float)
{
    // Any thread: only a flag, unless this is the window's thread.
    if (std::this_thread::get_id() == windowThread)
        showCurrent();
    else
        changedElsewhere.store (true);
}

void ParameterBinding::show()
{
    // The flag is cleared before showing, so a change that arrives during showCurrent raises it
    // again for the next tick.
    if (changedElsewhere.exchange (false))
        showCurrent();
}

void ParameterBinding::showCurrent()
{
    // An empty show function shows nothing.
    if (showPlain)
        showPlain (parameter.convertFrom0to1 (parameter.getValue()));
}

void ParameterBinding::setAsCompleteGesture (float plain)
{
    const auto normalised = parameter.convertTo0to1 (plain);

    // When the control's value maps to the stored one, nothing is sent, not even a gesture.
    if (juce::approximatelyEqual (parameter.getValue(), normalised))
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

void ParameterBinding::beginGesture() { parameter.beginChangeGesture(); }

void ParameterBinding::setAsPartOfGesture (float plain)
{
    const auto normalised = parameter.convertTo0to1 (plain);

    // Only a value within a drag: the gesture was begun by sliderDragStarted and is ended by
    // sliderDragEnded.
    if (! juce::approximatelyEqual (parameter.getValue(), normalised))
        parameter.setValueNotifyingHost (normalised);
}

void ParameterBinding::endGesture() { parameter.endChangeGesture(); }

//==============================================================================
KnobBinding::KnobBinding (juce::RangedAudioParameter& p, juce::Slider& s)
    : slider (s), binding (p, [this] (float plain) {
          // With showing set, sliderValueChanged ignores this move, so a value coming from the
          // parameter is not sent back to it.
          const juce::ScopedValueSetter<bool> guard (showing, true);
          slider.setValue (plain, juce::sendNotificationSync);
      })
{
    // Typed text and shown text both go through the parameter's own text conversion and its
    // normalised form.
    slider.valueFromTextFunction = [&p] (const juce::String& text) { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The parameter's own mapping, on whatever range the slider holds.
    const auto range = p.getNormalisableRange();
    // This copies the parameter's range with only its ends replaced, so the slider maps between
    // values with the parameter's own functions on whatever start and end the slider passes.
    const auto on = [range] (double start, double end) {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };
    juce::NormalisableRange<double> sliderRange {
        (double) range.start, (double) range.end,
        [on] (double start, double end, double normalised) { return (double) on (start, end).convertFrom0to1 ((float) normalised); },
        [on] (double start, double end, double plain) { return (double) on (start, end).convertTo0to1 ((float) plain); },
        [on] (double start, double end, double plain) { return (double) on (start, end).snapToLegalValue ((float) plain); }
    };
    // Step and skew are the parameter's, copied onto the slider's range.
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    binding.showCurrent();
    slider.valueChanged();
    // The listener is added after the first show, so setting the starting value sends nothing to
    // the parameter.
    slider.addListener (this);
}

KnobBinding::~KnobBinding() { slider.removeListener (this); }

void KnobBinding::sliderValueChanged (juce::Slider*)
{
    if (! showing)
        binding.setAsPartOfGesture ((float) slider.getValue());
}

//==============================================================================
SelectorBinding::SelectorBinding (juce::RangedAudioParameter& p, juce::ComboBox& b)
    : box (b), binding (p, [this, &p] (float plain) {
          // For example, three items and a normalised 0.5 give index 1. If that item is already
          // selected, nothing is set and no notification is sent.
          const auto index = juce::roundToInt (p.convertTo0to1 (plain) * (float) (box.getNumItems() - 1));

          if (index == box.getSelectedItemIndex())
              return;

          const juce::ScopedValueSetter<bool> guard (showing, true);
          box.setSelectedItemIndex (index, juce::sendNotificationSync);
      })
{
    binding.showCurrent();
    box.addListener (this);
}

SelectorBinding::~SelectorBinding() { box.removeListener (this); }

void SelectorBinding::comboBoxChanged (juce::ComboBox*)
{
    if (showing)
        return;

    const auto items = box.getNumItems();
    // This is the inverse of the index mapping; with one item or none it is 0. The plain value is
    // then converted back to 0..1 inside setAsCompleteGesture.
    const auto normalised = items > 1 ? (float) box.getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    binding.setAsCompleteGesture (binding.parameter.convertFrom0to1 (normalised));
}

//==============================================================================
ToggleBinding::ToggleBinding (juce::RangedAudioParameter& p, juce::Button& b)
    : button (b), binding (p, [this] (float plain) {
          const juce::ScopedValueSetter<bool> guard (showing, true);
          // A plain value of 0.5 or above shows as on.
          button.setToggleState (plain >= 0.5f, juce::sendNotificationSync);
      })
{
    binding.showCurrent();
    button.addListener (this);
}

ToggleBinding::~ToggleBinding() { button.removeListener (this); }

void ToggleBinding::buttonClicked (juce::Button*)
{
    // The toggle state is read after the click, so 1 or 0 is the state the button now shows.
    if (! showing)
        binding.setAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
} // namespace quenvale::editor
