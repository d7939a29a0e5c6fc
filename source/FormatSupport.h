#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace quenvale
{
// What our own format layers need of the processor beyond
// juce::AudioProcessor. They see only these two, never the concrete class.
class FormatSupport
{
public:
    virtual ~FormatSupport() = default;

    // Restores as setStateInformation does; false, with nothing changed, when
    // the blob is refused (CLAP's state.load answers true or false, which
    // setStateInformation cannot tell).
    virtual bool restoreState (const void* data, int sizeInBytes) = 0;

    // The plain value of a parameter that the processor reads at the start of
    // each block (null for an unknown ID). A layer that applies host values on
    // the audio thread stores here as well as in the parameter, so the value
    // acts in that very block without the framework's listener notification
    // (which locks); a saved state includes it.
    virtual std::atomic<float>* plainValue (const juce::String& parameterId) noexcept = 0;

    // The state tree, whose root properties hold what is not a parameter
    // (the window's theme). Listen to it to learn that a project needs saving;
    // message thread only.
    virtual juce::ValueTree& stateTree() noexcept = 0;
};
} // namespace quenvale
