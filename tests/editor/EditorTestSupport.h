/*
 * Shared helpers for the editor tests. A friend struct reaches into the editor's private layout,
 * controls and timer; a pump drives the message loop without a modal loop; colour and pixel
 * comparisons work on snapshots; a fixture base resets the process-wide palette; short helpers
 * write and read plain parameter values; and a listener counts one parameter's gestures. A typical
 * test opens an editor, acts through the access struct, then pumps messages or calls tick(), and
 * finally compares parameters or snapshot pixels.
 */
#pragma once

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>

namespace juce::detail
{
// The message loop's own dispatch step (Linux); lets a test deliver posted
// messages such as a button's triggerClick without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Reaches the editor's private state for the tests (the editor befriends it).
struct QuenvaleEditorTestAccess
{
    // A dynamic_cast on a reference throws std::bad_cast when the editor is not the plugin's own
    // editor, so that test fails at once.
    explicit QuenvaleEditorTestAccess (juce::AudioProcessorEditor& e)
        : editor (dynamic_cast<quenvale::editor::QuenvaleAudioProcessorEditor&> (e)) {}

    // Runs the editor's timer callback directly. With the timer stopped, tests decide exactly how
    // many ticks happen.
    void tick() { editor.timerCallback(); }
    void stopTimer() { editor.stopTimer(); }

    float cursor() const { return editor.displayedWritePosition; }
    bool hasCursor() const { return editor.hasDisplayedWritePosition; }
    bool lightTheme() const { return editor.lightTheme; }
    int ticks() const { return editor.timerTicks; }

    // The window's scope view, and the copy of the scope store it shows.
    quenvale::editor::ScopeView& scopeView() { return editor.scopeView; }
    const quenvale::engine::ScopeSnapshot& shownScope() const { return editor.scopeView.shown(); }

    juce::Rectangle<int> lastScopeRepaint() const { return editor.lastScopeRepaint; }
    juce::Rectangle<int> scopeArea() const { return editor.scopeArea; }
    juce::Rectangle<int> headerArea() const { return editor.headerArea; }
    juce::Rectangle<int> controlsArea() const { return editor.controlsArea; }
    juce::Rectangle<int> themeButtonArea() const { return editor.themeButtonArea; }
    juce::Rectangle<int> deltaButtonArea() const { return editor.deltaButtonArea; }
    juce::Rectangle<int> smoothingArea() const { return editor.smoothingArea; }
    juce::Rectangle<int> focusArea() const { return editor.focusArea; }

    juce::Slider& sibilanceSlider() { return editor.sibilanceSlider; }
    juce::Label& sibilanceLabel() { return editor.sibilanceLabel; }
    juce::ComboBox& smoothingBox() { return editor.smoothingBox; }
    juce::Label& smoothingLabel() { return editor.smoothingLabel; }
    juce::ComboBox& focusBox() { return editor.focusBox; }
    juce::Label& focusLabel() { return editor.focusLabel; }
    juce::TextButton& deltaButton() { return editor.deltaButton; }
    juce::TextButton& themeButton() { return editor.themeButton; }
    juce::TextButton& halfBarButton() { return editor.halfBarButton; }
    juce::TextButton& oneBarButton() { return editor.oneBarButton; }

    // Static forwarder, so tests can draw a waveform into any Graphics without an editor.
    static void drawScopeWaveform (juce::Graphics& g, juce::Rectangle<int> area,
                                   const std::vector<float>& lows, const std::vector<float>& highs,
                                   int count, juce::Colour colour)
    {
        quenvale::editor::ScopeView::drawScopeWaveform (g, area, lows, highs, count, colour);
    }

    // A plain reference: the wrapped editor must outlive this object.
    quenvale::editor::QuenvaleAudioProcessorEditor& editor;
};

namespace editor_test
{
// Delivers posted messages for roughly the given time.
inline void pumpMessages (int milliseconds)
{
    // The deadline is in the unsigned millisecond counter. The do loop runs at least once, and
    // each pass drains every pending message before sleeping 1 ms.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

inline juce::Image snapshot (juce::Component& c)
{
    // Includes child components at scale 1, so image pixel (x, y) is component pixel (x, y).
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Largest per-channel difference, alpha included.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    // Example: 0xFF0C0C0C against 0xFF1C1E20 gives channel differences 16, 18, 20 and 0, so the
    // distance is 20.
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()),
                       std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}

// Default tolerance is 2 per channel; tests pass 0 for exact flat fills. A failure message names
// the coordinate and both colours.
inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);

    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                         << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// Every test starts from the dark palette: it is one per process.
class PaletteReset : public ::testing::Test
{
protected:
    // Runs on both sides of each test, so a light switch in one test never leaks into the next.
    void SetUp() override { quenvale::ui::applyThemePalette (false); }
    void TearDown() override { quenvale::ui::applyThemePalette (false); }
};

inline void setPlain (QuenvaleAudioProcessor& p, const char* id, float plain)
{
    // An ASSERT in a void helper returns only from the helper. The test records the failure and
    // carries on.
    ASSERT_TRUE (quenvale::parameters::setPlainValue (p.apvts, id, plain)) << id;
}

inline float plainValue (QuenvaleAudioProcessor& p, const char* id)
{
    // Reads the raw plain value stored by the parameter tree, not the normalised 0 to 1 value.
    return p.apvts.getRawParameterValue (id)->load();
}

// Counts change gestures and value changes of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and removes itself on destruction, so it must not outlive the
    // parameter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++valueChanges; }
    // The starting flag picks which counter goes up: true for a begin, false for an end.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valueChanges = 0;
};
}
