#pragma once

#include "PluginProcessor.h"
#include "parameters/Parameters.h"
#include "ui/QuenvaleLookAndFeel.h"

#include <memory>
#include <vector>

// The plug-in window: fixed 800 x 404, a header with the wordmark and the theme
// switch, the scope with its "1/2" / "1" span buttons, and the controls panel.
// Lives on the message thread; holds only a reference to the processor and
// never outlives it. Scope capture runs exactly while an editor exists.
class QuenvaleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    explicit QuenvaleAudioProcessorEditor (QuenvaleAudioProcessor&);
    ~QuenvaleAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    void applyThemeToControls();
    void setupScopeBarsButtons();
    void setupDropdown (juce::Label& title, const juce::String& text, juce::ComboBox& box, const juce::StringArray& items,
                        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment,
                        const juce::String& parameterID);
    void setupThemeButton();
    void switchTheme();
    void selectScopeBars (int index);
    void syncScopeBarsButtons();

    static void drawScopeWaveform (juce::Graphics&, juce::Rectangle<int> area,
                                   const std::vector<float>& lows, const std::vector<float>& highs,
                                   int count, juce::Colour colour);
    void drawQuenvaleLogo (juce::Graphics&, juce::Rectangle<float> area);
    void drawThemeIcon (juce::Graphics&);
    void paintWindow (juce::Graphics&);

    // The columns of the scope that bucket i of count touches, and those of
    // the cursor at bucket p of count.
    juce::Rectangle<int> bucketColumns (int i, int count) const;
    juce::Rectangle<int> cursorColumns (int p, int count) const;

    // Members in construction order; attachments follow the control they bind,
    // so they die first.
    QuenvaleAudioProcessor& audioProcessor;
    QuenvaleLookAndFeel editorLookAndFeel;

    juce::Slider sibilanceSlider;
    juce::Label sibilanceLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sibilanceAttachment;

    juce::ComboBox smoothingBox;
    juce::Label smoothingLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> smoothingAttachment;

    juce::ComboBox focusBox;
    juce::Label focusLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> focusAttachment;

    juce::TextButton deltaButton;
    juce::TextButton themeButton;
    // Labelled with the scope bars parameter's own choices.
    juce::TextButton halfBarButton { quenvale::parameters::scopeBarsChoices()[0] };
    juce::TextButton oneBarButton { quenvale::parameters::scopeBarsChoices()[1] };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> deltaAttachment;

    // The timer's copy of the scope buckets; storage kept from tick to tick.
    std::vector<float> deltaMin, deltaMax, outputMin, outputMax;
    float displayedWritePosition = 0.0f;
    bool hasDisplayedWritePosition = false;
    int timerTicks = 0;
    bool lightTheme = false;

    // What the scope showed at the last tick, so that a tick repaints only
    // the columns it changes: those of the buckets whose values moved and of
    // the cursor where it was and where it is. The area the last tick
    // repainted.
    int shownBucketCount = -1;
    int shownCursorBucket = -1;   // -1: no cursor
    juce::Rectangle<int> lastScopeRepaint;

    // Partial repaints are drawn here first (see paint); columns of margin
    // beyond the area shown, so that no clip edge touches a shown pixel.
    juce::Image partialRepaintImage;
    static constexpr int partialRepaintMargin = 2;

    // The theme icon for the theme and colour it was built for: parsed once
    // per theme switch, not on every paint.
    std::unique_ptr<juce::Drawable> themeIcon;
    bool themeIconLight = false;
    juce::Colour themeIconColour;

    juce::Rectangle<int> scopeArea, headerArea, controlsArea, themeButtonArea,
                         deltaButtonArea, smoothingArea, focusArea;

    // Lets the editor tests drive the timer and read the scope copy.
    friend struct QuenvaleEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaleAudioProcessorEditor)
};
