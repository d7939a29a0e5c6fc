#pragma once

#include "Lv2Layout.h"

#include <atomic>
#include <cstdint>

namespace juce
{
class AudioProcessor;
class RangedAudioParameter;
} // namespace juce

namespace quenvale::lv2
{

// What the UI, which reaches the plug-in through instance-access, sees of
// one plug-in instance.
class PluginView
{
public:
    virtual ~PluginView() = default;

    virtual juce::AudioProcessor& processor() noexcept = 0;
    virtual const PortLayout& layout() const noexcept = 0;

    // The parameter behind a control port's index in host order.
    virtual juce::RangedAudioParameter* parameter (int index) const noexcept = 0;

    // Bits (one per parameter index) of values that run() took from the
    // host's ports since the last call. The UI brings the editor's controls
    // up to date with them; message thread.
    virtual std::uint32_t takeHostChanges() noexcept = 0;

    // Whether the host called run() since the last call (message thread).
    virtual bool takeRunning() noexcept = 0;

    // Counts the states restored into the instance (any thread): a port
    // event the UI received before a restore is older than the state.
    virtual std::uint32_t restoredStates() const noexcept = 0;

    // The UI set these parameters (bits by index) from the host's port
    // events: the next run() takes their ports again, so that the port, the
    // host's own value, decides once the host runs the plug-in.
    virtual void retakePorts (std::uint32_t bits) noexcept = 0;

    // An editor of this instance opens or closes (UI thread). While one is
    // open, state calls from host threads hold the message-manager lock,
    // since the editor works on the state tree on the message thread.
    virtual void editorOpened() noexcept = 0;
    virtual void editorClosed() noexcept = 0;
};

// The view of an instance handle that this module's lv2_descriptor made.
PluginView* viewOf (void* instanceHandle) noexcept;

} // namespace quenvale::lv2
