#pragma once

namespace quenvale
{
// What a format layer needs beyond juce::AudioProcessor when its host asks
// whether a state was taken (CLAP's state.load answers true or false, which
// setStateInformation cannot tell).
class StateAcceptance
{
public:
    virtual ~StateAcceptance() = default;

    // Restores as setStateInformation does; false, with nothing changed, when
    // the blob is refused.
    virtual bool restoreState (const void* data, int sizeInBytes) = 0;
};
} // namespace quenvale
