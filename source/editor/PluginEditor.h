#pragma once

#include "PluginProcessor.h"
#include "editor/AccessibleControls.h"
#include "editor/ParameterBinding.h"
#include "editor/ScopeView.h"
#include "parameters/Parameters.h"
#include "ui/QuenvaleLookAndFeel.h"

#include <memory>
#include <vector>

// The plug-in window: fixed 800 x 404, a header with the wordmark and the theme
// switch, the scope with its "1/2" / "1" span buttons, and the controls panel.
// Lives on the message thread; holds only a reference to the processor and
// never outlives it. Scope capture runs exactly while an editor exists.
struct QuenvaleEditorTestAccess; // the tests' view of the editor's insides

namespace quenvale::editor
{
class QuenvaleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    explicit QuenvaleAudioProcessorEditor (QuenvaleAudioProcessor&);
    ~QuenvaleAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Keyboard: the window takes focus when it opens, and Tab walks
    // focusOrder() from it, round and round.
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Theme, span buttons, Delta, the knob, Focus, Smoothing.
    std::vector<juce::Component*> focusOrder();

private:
    void timerCallback() override;
    void takeFocusWhenShown();
    void setupAccessibility();

    void applyThemeToControls();
    void setupScopeBarsButtons();
    void setupDropdown (juce::Label& title, const juce::String& text, ParameterSelector& box, const juce::StringArray& items,
                        std::unique_ptr<SelectorBinding>& binding, const juce::String& parameterID);
    void setupThemeButton();
    void switchTheme();
    void followProcessTheme();
    void selectScopeBars (int index);
    void syncScopeBarsButtons();

    void drawQuenvaleLogo (juce::Graphics&, juce::Rectangle<float> area);
    void drawThemeIcon (juce::Graphics&);
    void paintWindow (juce::Graphics&);

    // Members in construction order; bindings (see ParameterBinding.h) follow
    // the control they bind, so they die first.
    QuenvaleAudioProcessor& audioProcessor;
    ui::QuenvaleLookAndFeel editorLookAndFeel;

    ParameterKnob sibilanceSlider;
    juce::Label sibilanceLabel;
    std::unique_ptr<KnobBinding> sibilanceBinding;

    ParameterSelector smoothingBox;
    juce::Label smoothingLabel;
    std::unique_ptr<SelectorBinding> smoothingBinding;

    ParameterSelector focusBox;
    juce::Label focusLabel;
    std::unique_ptr<SelectorBinding> focusBinding;

    AccessibleButton deltaButton;
    AccessibleButton themeButton;
    // Labelled with the scope bars parameter's own choices.
    AccessibleButton halfBarButton { quenvale::parameters::scopeBarsChoices()[0] };
    AccessibleButton oneBarButton { quenvale::parameters::scopeBarsChoices()[1] };
    std::unique_ptr<ToggleBinding> deltaBinding;

    // The scope (below every other child, so the span buttons lie over it),
    // and the timer's copy of the scope store: swapped with the one the view
    // shows, so both keep their storage from tick to tick.
    ScopeView scopeView;
    engine::ScopeSnapshot scopeCopy;
    float displayedWritePosition = 0.0f;
    bool hasDisplayedWritePosition = false;
    int timerTicks = 0;
    bool lightTheme = false;

    // The area the last tick repainted.
    juce::Rectangle<int> lastScopeRepaint;

    // Partial repaints of the window's own drawing are drawn here first (see paint).
    juce::Image partialRepaintImage;

    // The theme icon for the theme and colour it was built for: parsed once
    // per theme switch, not on every paint.
    std::unique_ptr<juce::Drawable> themeIcon;
    bool themeIconLight = false;
    juce::Colour themeIconColour;

    juce::Rectangle<int> scopeArea, headerArea, controlsArea, themeButtonArea,
        deltaButtonArea, smoothingArea, focusArea;

    // Lets the editor tests drive the timer and read the scope copy.
    friend struct ::QuenvaleEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaleAudioProcessorEditor)
};
} // namespace quenvale::editor
