#pragma once

#include "Lv2Plugin.h"
#include "Lv2Runtime.h"

#include "FormatSupport.h"
#include "common/HostParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// createPluginFilter(), the framework's plug-in creation function, is defined
// by the composition root (source/PluginEntry.cpp). This layer sees the
// processor as a juce::AudioProcessor and, where it needs more, through
// FormatSupport.

namespace quenvale::lv2
{
// Without a block-length option the host may still send any length: run()
// processes in pieces of this many samples.
constexpr int defaultBlockCapacity = 4096;
constexpr int largestBlockCapacity = 1 << 16;

//==============================================================================
// One LV2 plug-in instance around one QuenvaleAudioProcessor.
//
// Threads (LV2's): instantiate, activate, deactivate, cleanup and state
// restore are the host's "instantiation" calls; run() is the audio thread and
// neither allocates, locks, waits nor logs; state save may run beside run().
//
// Split by concern: life cycle and features (Lv2Instance.cpp), audio and
// run() (Lv2Audio.cpp), the host's control ports (Lv2Controls.cpp), state
// (Lv2State.cpp); the C entry points are in Lv2Descriptor.cpp.
class Instance final : public PluginView
{
public:
    Instance (const Variant& variantIn, double rate, const LV2_Feature* const* features);
    ~Instance() override;

    bool isUsable() const noexcept { return processorOwner != nullptr; }

    //==============================================================================
    void connectPort (std::uint32_t port, void* data) noexcept;
    void activate();
    void deactivate();
    void run (std::uint32_t sampleCount) noexcept;

    //==============================================================================
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    //==============================================================================
    // PluginView
    juce::AudioProcessor& processor() noexcept override { return *processorOwner; }
    const PortLayout& layout() const noexcept override { return portLayout; }

    juce::RangedAudioParameter* parameter (int index) const noexcept override
    {
        return index >= 0 && static_cast<std::size_t> (index) < controls.size() ? controls[static_cast<std::size_t> (index)].value.parameter : nullptr;
    }

    std::uint32_t takeHostChanges() noexcept override { return static_cast<std::uint32_t> (hostChanges.take()); }
    bool takeRunning() noexcept override { return ranSinceAsked.exchange (false); }
    std::uint32_t restoredStates() const noexcept override { return stateRestores.load(); }
    void retakePorts (std::uint32_t bits) noexcept override { portsToRetake.fetch_or (bits); }
    void editorOpened() noexcept override { ++openEditors; }
    void editorClosed() noexcept override { --openEditors; }

private:
    struct Control
    {
        formats::HostParameter value;
        const float* port = nullptr;
        std::uint32_t lastBits = 0;
        bool seen = false;
    };

    struct Uris
    {
        LV2_URID atomInt = 0, atomLong = 0, atomString = 0, atomBool = 0;
        LV2_URID maxBlockLength = 0, nominalBlockLength = 0;
        LV2_URID stateKey = 0, programKey = 0, portsKey = 0;
    };

    // Saving and restoring work on the processor's state tree, which the
    // framework guards itself; only an open editor, which uses it on the
    // message thread, needs that thread held off. (Without an editor no lock
    // is taken, so state calls never wait on the message thread.)
    void lockForState (std::optional<juce::MessageManagerLock>& lock) const;
    void readFeatures (const LV2_Feature* const* features);
    // The controls as the host's ports hold them, read once per run(): a
    // finite value is clamped to the port's range and snapped as the
    // parameter snaps it; a NaN or an infinity is ignored, and the last good
    // value stays.
    void takeControlValues() noexcept;

    const Variant& variant;
    const double sampleRate;
    Runtime::Reference runtime;

    const LV2_URID_Map* map = nullptr;
    Uris uris;

    std::unique_ptr<juce::AudioProcessor> processorOwner;
    FormatSupport* formatSupport = nullptr;
    PortLayout portLayout;

    std::vector<Control> controls;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    float* latencyPort = nullptr;

    bool active = false;
    int blockCapacity = defaultBlockCapacity;
    float latencySamples = 0.0f;
    juce::AudioBuffer<float> scratch;
    std::vector<float*> scratchPointers;
    juce::MidiBuffer midi;

    enum class AfterRestore
    {
        nothing,
        applyPorts,
        keepUntilPortsMove
    };
    std::atomic<AfterRestore> afterRestore { AfterRestore::nothing };
    formats::HostChanges hostChanges;
    std::atomic<int> openEditors { 0 };
    std::atomic<bool> ranSinceAsked { false };
    std::atomic<std::uint32_t> portsToRetake { 0 };
    std::atomic<std::uint32_t> stateRestores { 0 };
};

} // namespace quenvale::lv2
