// The composition root: the one file that knows both the processor and the
// editor. Every format (the framework's clients and our CLAP layer) creates
// the processor through createPluginFilter; the processor asks for its window
// through createEditor.

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenvaleAudioProcessor();
}

juce::AudioProcessorEditor* QuenvaleAudioProcessor::createEditor()
{
    return new quenvale::editor::QuenvaleAudioProcessorEditor (*this);
}
