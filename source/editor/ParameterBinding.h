#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quenvale::editor
{
// The window's controls bound to their parameters as the framework's control
// attachments bind them (ranges, texts, the default on double-click, host
// gestures), but for one thing: a value that changes on another thread is
// not posted to the message queue from that thread. The framework's VST3
// client sets parameters from the host on the audio thread and tells their
// listeners there; the framework's attachment then posts a message, which
// locks the queue and allocates when the queue has to grow, on the audio
// thread. Here such a change only raises a flag, and the window's timer
// shows it at its next tick (show()). Changes on the thread that made the
// window (the message thread, or a host's UI thread holding the message
// manager's lock) show at once, as with the framework's attachments. (The
// framework's own test for the message thread takes a mutex: not usable on
// the audio thread.)
//
// The window's thread, except parameterValueChanged, which is any thread's.
class ParameterBinding : private juce::AudioProcessorParameter::Listener
{
public:
    // `showPlain` puts a plain value on the control (message thread).
    ParameterBinding (juce::RangedAudioParameter&, std::function<void (float)> showPlain);
    ~ParameterBinding() override;

    ParameterBinding (const ParameterBinding&) = delete;
    ParameterBinding& operator= (const ParameterBinding&) = delete;

    // The window's timer: shows a value that changed on another thread.
    void show();
    // Shows the value now (once the control is set up).
    void showCurrent();

    // The control moved: the parameter follows, in host gestures.
    void setAsCompleteGesture (float plain);
    void beginGesture();
    void setAsPartOfGesture (float plain);
    void endGesture();

    juce::RangedAudioParameter& parameter;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    std::function<void (float)> showPlain;
    const std::thread::id windowThread;
    std::atomic<bool> changedElsewhere { false };
};

// The knob: its range, value texts and double-click default are the
// parameter's; a drag is one gesture.
class KnobBinding final : private juce::Slider::Listener
{
public:
    KnobBinding (juce::RangedAudioParameter&, juce::Slider&);
    ~KnobBinding() override;
    void show() { binding.show(); }

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { binding.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { binding.endGesture(); }

    juce::Slider& slider;
    bool showing = false;
    ParameterBinding binding;
};

// A selector whose items are the choices in order; a selection is one gesture.
class SelectorBinding final : private juce::ComboBox::Listener
{
public:
    SelectorBinding (juce::RangedAudioParameter&, juce::ComboBox&);
    ~SelectorBinding() override;
    void show() { binding.show(); }

private:
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& box;
    bool showing = false;
    ParameterBinding binding;
};

// A toggle: on at 0.5 and above; a click is one gesture.
class ToggleBinding final : private juce::Button::Listener
{
public:
    ToggleBinding (juce::RangedAudioParameter&, juce::Button&);
    ~ToggleBinding() override;
    void show() { binding.show(); }

private:
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    bool showing = false;
    ParameterBinding binding;
};
} // namespace quenvale::editor
