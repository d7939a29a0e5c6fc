#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quenvale::clap
{
// The plug-in's window in the host's: a plain component of the scaled size
// holding the editor, whose transform is the host's content scale.
//
// The editor is not itself put on the desktop: the framework maps a
// transformed desktop component's window back to its own size through the
// inverse transform in single precision and rounds outwards, so at some
// scales (1.75) the editor grew by a pixel, the size get_size reported
// grew with it, and a host that sized its window by that grew it again.
// Here the window's size is the scaled size, rounded once.
class EditorWindow final : public juce::Component
{
public:
    explicit EditorWindow (std::unique_ptr<juce::AudioProcessorEditor> editorIn) : editor (std::move (editorIn))
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        setScale (1.0);
    }

    juce::AudioProcessorEditor& content() noexcept { return *editor; }

    void setScale (double newScale)
    {
        scale = newScale;
        editor->setScaleFactor (static_cast<float> (scale));
        fitToEditor();
    }

    // The editor's size is its own (fixed) one; the window follows it.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get())
            fitToEditor();
    }

private:
    void fitToEditor()
    {
        editor->setTopLeftPosition (0, 0);
        setSize (juce::roundToInt (editor->getWidth() * scale), juce::roundToInt (editor->getHeight() * scale));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale = 1.0;
};
} // namespace quenvale::clap
