#pragma once

#include "ClapAbi.h"
#include "ClapHostEventLoop.h"
#include "ClapOutgoingQueue.h"
#include "ClapPlugin.h"

#include "FormatSupport.h"
#include "common/HostParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// createPluginFilter(), the framework's plug-in creation function, is declared
// by the framework and defined by the composition root (source/PluginEntry.cpp).
// This layer sees the processor as a juce::AudioProcessor and, where it needs
// more, through FormatSupport.

namespace quenvale::clap
{

// Copies text into a host's fixed buffer, cut at a byte count without
// splitting a UTF-8 sequence, always terminated.
void copyText (char* destination, std::size_t capacity, const juce::String& text) noexcept;

inline bool sameText (const char* a, const char* b) noexcept
{
    return a != nullptr && b != nullptr && std::strcmp (a, b) == 0;
}

#if JUCE_LINUX || JUCE_BSD
inline constexpr const char* nativeWindowApi = qclap::ids::windowApiX11;
#elif JUCE_WINDOWS
inline constexpr const char* nativeWindowApi = qclap::ids::windowApiWin32;
#elif JUCE_MAC
inline constexpr const char* nativeWindowApi = qclap::ids::windowApiCocoa;
#else
inline constexpr const char* nativeWindowApi = nullptr;
#endif

//==============================================================================
// One CLAP plug-in instance around one QuenvaleAudioProcessor. Its work is
// split by concern, one file each: ClapInstance.cpp (life cycle, the
// extension table), ClapAudio.cpp (process, ports, latency, tail),
// ClapParams.cpp (parameters both ways), ClapState.cpp, ClapGui.cpp (the
// window and the host's timers and file descriptors). Each file also holds
// the C functions of its extensions.
//
// Threads (CLAP's): init, destroy, activate, deactivate, the params queries,
// state, ports, latency, gui, timer and fd callbacks run on the host's main
// thread, which is also JUCE's message thread. process, start/stop, reset and
// (while active) params.flush run on the audio thread and neither allocate nor
// wait; the only locks they can meet are the framework's own uncontended
// listener locks inside a parameter's change notification (see applyHostValue).
class Instance final : private juce::AudioProcessorListener,
                       private juce::AudioProcessorParameter::Listener,
                       private juce::ValueTree::Listener
{
public:
    explicit Instance (const qclap::Host* hostIn);
    ~Instance() override = default;

    const qclap::Plugin* clapPlugin() const noexcept { return &plugin; }
    static Instance& from (const qclap::Plugin* p) noexcept { return *static_cast<Instance*> (p->pluginData); }

    // Life cycle (ClapInstance.cpp)
    bool init();
    void destroy();
    bool activate (double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    void onMainThread();
    const void* extension (const char* id) const;

    // Audio (ClapAudio.cpp)
    qclap::ProcessStatus process (const qclap::Process* p) noexcept;
    std::uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (std::uint32_t index, bool isInput, qclap::AudioPortInfo* info) const;
    std::uint32_t notePortCount (bool isInput) const { return hasNotePort (isInput) ? 1u : 0u; }
    bool notePortInfo (std::uint32_t index, bool isInput, qclap::NotePortInfo* info) const;
    std::uint32_t latencySamples() const;
    std::uint32_t tailSamples() const noexcept;

    // Parameters (ClapParams.cpp)
    std::uint32_t paramsCount() const noexcept { return static_cast<std::uint32_t> (slots.size()); }
    bool paramsInfo (std::uint32_t index, qclap::ParamInfo* info) const;
    bool paramsValue (qclap::Id id, double* value) const;
    bool paramsValueToText (qclap::Id id, double value, char* text, std::uint32_t capacity) const;
    bool paramsTextToValue (qclap::Id id, const char* text, double* value) const;
    void paramsFlush (const qclap::InputEvents* in, const qclap::OutputEvents* out) noexcept;
#if QUENVALE_CLAP_EDITOR_PROBE
    bool probeEditParameter (qclap::Id id, double plainValue);
#endif

    // State (ClapState.cpp)
    bool stateSave (const qclap::OutStream* stream);
    bool stateLoad (const qclap::InStream* stream);

    // Window, timers and file descriptors (ClapGui.cpp)
    bool guiApiSupported (const char* api, bool isFloating) const;
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiSize (std::uint32_t* width, std::uint32_t* height) const;
    bool guiAdjustSize (std::uint32_t* width, std::uint32_t* height) const;
    bool guiSetSize (std::uint32_t width, std::uint32_t height) const;
    bool guiSetParent (const qclap::Window* window);
    bool guiShow();
    bool guiHide();
    void onTimer (qclap::Id timerId);
    void onFd (int fd, std::uint32_t flags);

    // The tables of C functions the host calls, one per extension, each in
    // the file of its concern.
    static const qclap::PluginAudioPorts audioPortsExtension;
    static const qclap::PluginNotePorts notePortsExtension;
    static const qclap::PluginLatency latencyExtension;
    static const qclap::PluginTail tailExtension;
    static const qclap::PluginParams paramsExtension;
    static const qclap::PluginState stateExtension;
    static const qclap::PluginGui guiExtension;
    static const qclap::PluginTimerSupport timerExtension;
    static const qclap::PluginPosixFdSupport fdExtension;
#if QUENVALE_CLAP_EDITOR_PROBE
    static const EditorProbe probeExtension;
#endif

private:
    //==============================================================================
    // A parameter with the id and flags hosts see.
    struct ParamSlot : formats::HostParameter
    {
        qclap::Id id = 0;
        std::uint32_t flags = 0;
    };

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        if (host->getExtension == nullptr)
            return nullptr;

        return static_cast<const Extension*> (host->getExtension (host, id));
    }

    const ParamSlot* findSlot (qclap::Id id) const noexcept
    {
        for (auto& slot : slots)
            if (slot.id == id)
                return &slot;

        return nullptr;
    }

    bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }

    // Audio thread (ClapAudio.cpp)
    void collectMidi (const qclap::InputEvents* events) noexcept;
    bool hasNotePort (bool isInput) const;

    // Parameters both ways (ClapParams.cpp)
    void applyHostValue (qclap::Id id, double value) noexcept;
    void applyInputEvents (const qclap::InputEvents* events, bool onMain) noexcept;
    void syncHostChanges();
    std::size_t slotIndex (const ParamSlot& slot) const noexcept;
    void sendOutgoing (const qclap::OutputEvents* out) noexcept;
    void requestFlush();
    bool isOwnHostChange() const noexcept;
    void queueOutgoing (int parameterIndex, OutgoingChange::Kind kind, float normalisedValue);
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    // State (ClapState.cpp)
    bool restoreState (const juce::MemoryBlock& blob);
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;

    // Window (ClapGui.cpp)
    static double guiScale();
    static void sendQueuedWindowRequests();

    //==============================================================================
    qclap::Plugin plugin {};
    const qclap::Host* host = nullptr;
    std::thread::id mainThread;

    const qclap::HostParams* hostParams = nullptr;
    const qclap::HostLatency* hostLatency = nullptr;
    const qclap::HostState* hostState = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<HostEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    FormatSupport* formatSupport = nullptr; // the processor, when it offers more than juce::AudioProcessor
    juce::ValueTree* stateTree = nullptr;

    std::vector<ParamSlot> slots;
    std::vector<int> slotForParameterIndex;

    bool active = false;
    bool processing = false;
    // gui.set_scale's last value (1 until a host sets one).
    double hostScale = 1.0;
    bool beingActivated = false;
    int latencyAtLastActivation = 0;

    int blockCapacity = 1;
    int channelCount = 0;
    juce::AudioBuffer<float> spareChannels;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;

    OutgoingQueue outgoing;
    std::atomic<bool> flushRequested { false };
    formats::EchoSuppression echoes;
    formats::HostChanges hostChanges; // by slot index, set by the audio thread
    std::atomic<bool> callbackRequested { false };
    std::atomic<bool> suppressOutgoing { false };
    std::atomic<bool> dirtyPending { false };
};

static_assert (std::atomic<std::thread::id>::is_always_lock_free);
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

} // namespace quenvale::clap
