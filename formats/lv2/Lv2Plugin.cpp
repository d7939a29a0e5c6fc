#include "Lv2Features.h"
#include "Lv2Plugin.h"
#include "Lv2Runtime.h"

#include "FormatSupport.h"
#include "common/HostParameter.h"
#include "common/PreparedPieces.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// createPluginFilter(), the framework's plug-in creation function, is defined
// by the composition root (source/PluginEntry.cpp). This layer sees the
// processor as a juce::AudioProcessor and, where it needs more, through
// FormatSupport.

namespace quenvale::lv2
{
namespace
{

// Without a block-length option the host may still send any length: run()
// processes in pieces of this many samples.
constexpr int defaultBlockCapacity = 4096;
constexpr int largestBlockCapacity = 1 << 16;

std::uint32_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// An integer option as hosts really send it: atom:Int of 4 bytes (as the
// LV2 options specification says), an 8-byte atom:Int (seen from a desktop editor) or an
// atom:Long.
bool readIntegerOption (const LV2_Options_Option& option, LV2_URID atomInt, LV2_URID atomLong, std::int64_t& result) noexcept
{
    if (option.value == nullptr)
        return false;

    if ((option.type == atomInt || option.type == atomLong) && option.size == sizeof (std::int64_t))
    {
        std::memcpy (&result, option.value, sizeof (result));
        return true;
    }

    if (option.type == atomInt && option.size == sizeof (std::int32_t))
    {
        std::int32_t value;
        std::memcpy (&value, option.value, sizeof (value));
        result = value;
        return true;
    }

    return false;
}

//==============================================================================
// One LV2 plug-in instance around one QuenvaleAudioProcessor.
//
// Threads (LV2's): instantiate, activate, deactivate, cleanup and state
// restore are the host's "instantiation" calls; run() is the audio thread and
// neither allocates, locks, waits nor logs; state save may run beside run().
class Instance final : public PluginView
{
public:
    Instance (const Variant& variantIn, double rate, const LV2_Feature* const* features)
        : variant (variantIn), sampleRate (rate)
    {
        readFeatures (features);

        const juce::MessageManagerLock lock;
        processorOwner.reset (createPluginFilter());

        if (processorOwner == nullptr)
            return;

        auto& p = *processorOwner;
        p.setProcessingPrecision (juce::AudioProcessor::singlePrecision);
        p.setNonRealtime (false);

        const auto set = variant.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout busesLayout;
        busesLayout.inputBuses.add (set);
        busesLayout.outputBuses.add (set);

        if (! p.setBusesLayout (busesLayout))
        {
            processorOwner.reset();
            return;
        }

        formatSupport = dynamic_cast<FormatSupport*> (processorOwner.get());

        for (auto* parameter : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

            if (ranged == nullptr || controls.size() == 32)
                continue;

            controls.push_back ({ formats::HostParameter (*ranged, formatSupport) });
        }

        portLayout.channels = variant.channels;
        portLayout.parameterCount = static_cast<int> (controls.size());
        inputs.assign (static_cast<std::size_t> (variant.channels), nullptr);
        outputs.assign (static_cast<std::size_t> (variant.channels), nullptr);
        scratchPointers.assign (static_cast<std::size_t> (variant.channels), nullptr);
    }

    ~Instance() override
    {
        if (processorOwner == nullptr)
            return;

        if (active)
            deactivate();

        // The processor's parameter tree runs a timer on the message thread.
        const juce::MessageManagerLock lock;
        processorOwner.reset();
    }

    bool isUsable() const noexcept { return processorOwner != nullptr; }

    //==============================================================================
    void connectPort (std::uint32_t port, void* data) noexcept
    {
        for (int ch = 0; ch < variant.channels; ++ch)
        {
            if (port == portLayout.audioInput (ch))
                inputs[static_cast<std::size_t> (ch)] = static_cast<const float*> (data);
            else if (port == portLayout.audioOutput (ch))
                outputs[static_cast<std::size_t> (ch)] = static_cast<float*> (data);
        }

        if (const auto index = portLayout.parameterIndexOf (port); index >= 0)
            controls[static_cast<std::size_t> (index)].port = static_cast<const float*> (data);
        else if (port == portLayout.latency())
            latencyPort = static_cast<float*> (data);
    }

    void activate()
    {
        if (active || ! (sampleRate > 0.0))
            return;

        auto& p = *processorOwner;
        p.setRateAndBufferSizeDetails (sampleRate, blockCapacity);
        p.prepareToPlay (sampleRate, blockCapacity);

        scratch.setSize (variant.channels, blockCapacity, false, true, false);
        for (int ch = 0; ch < variant.channels; ++ch)
            scratchPointers[static_cast<std::size_t> (ch)] = scratch.getWritePointer (ch);

        midi.ensureSize (256);
        latencySamples = static_cast<float> (std::max (0, p.getLatencySamples()));
        active = true;
    }

    void deactivate()
    {
        if (! active)
            return;

        active = false;
        processorOwner->releaseResources();
    }

    void run (std::uint32_t sampleCount) noexcept
    {
        if (latencyPort != nullptr)
            *latencyPort = latencySamples;

        takeControlValues();

        const auto frames = static_cast<int> (std::min<std::uint32_t> (sampleCount, static_cast<std::uint32_t> (std::numeric_limits<int>::max())));

        if (! active)
        {
            for (auto* out : outputs)
                if (out != nullptr)
                    std::fill (out, out + frames, 0.0f);

            return;
        }

        // In pieces of at most the prepared length. Each piece is read whole
        // before any of it is written, so inputs and outputs may share
        // memory in any arrangement the host likes.
        formats::forEachPreparedPiece (frames, blockCapacity, [this] (int offset, int length) {
            const auto bytes = sizeof (float) * static_cast<std::size_t> (length);

            for (std::size_t ch = 0; ch < inputs.size(); ++ch)
            {
                if (inputs[ch] != nullptr)
                    std::memcpy (scratchPointers[ch], inputs[ch] + offset, bytes);
                else
                    std::memset (scratchPointers[ch], 0, bytes);
            }

            // Refers to the scratch memory; up to 32 channels it allocates nothing.
            juce::AudioBuffer<float> buffer (scratchPointers.data(), variant.channels, length);
            processorOwner->processBlock (buffer, midi);
            midi.clear();

            for (std::size_t ch = 0; ch < outputs.size(); ++ch)
                if (outputs[ch] != nullptr)
                    std::memcpy (outputs[ch] + offset, scratchPointers[ch], bytes);
        });
    }

    //==============================================================================
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (store == nullptr || map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        juce::MemoryBlock blob;
        {
            std::optional<juce::MessageManagerLock> lock;
            lockForState (lock);
            processorOwner->getStateInformation (blob);
        }

        const auto text = blob.toBase64Encoding();
        const auto status = store (handle, uris.stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, uris.atomString,
                                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS)
            return status;

        const std::int32_t yes = 1;
        return store (handle, uris.portsKey, &yes, sizeof (yes), uris.atomBool, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (retrieve == nullptr || map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        std::size_t size = 0;
        std::uint32_t type = 0, flags = 0;

        if (const auto* data = retrieve (handle, uris.stateKey, &size, &type, &flags))
        {
            if (type != uris.atomString)
                return LV2_STATE_ERR_BAD_TYPE;

            // The text may or may not include its terminating zero.
            const auto* text = static_cast<const char*> (data);
            const auto length = static_cast<std::size_t> (std::find (text, text + size, '\0') - text);

            juce::MemoryBlock blob;
            if (! blob.fromBase64Encoding (juce::String::fromUTF8 (text, static_cast<int> (length))))
                return LV2_STATE_ERR_UNKNOWN;

            bool accepted = false;
            {
                std::optional<juce::MessageManagerLock> lock;
                lockForState (lock);
                accepted = formatSupport != nullptr ? formatSupport->restoreState (blob.getData(), static_cast<int> (blob.getSize()))
                                                    : (processorOwner->setStateInformation (blob.getData(), static_cast<int> (blob.getSize())), true);
            }

            // A state of this layer comes with the host's port values, which
            // then decide the next run as always. One of the first release
            // has none: its settings stand until the host moves a port.
            if (accepted)
            {
                const auto* ports = retrieve (handle, uris.portsKey, &size, &type, &flags);
                afterRestore.store (ports != nullptr ? AfterRestore::applyPorts : AfterRestore::keepUntilPortsMove);
            }

            return accepted ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
        }

        // A preset of the first release names its program; there is one, the
        // default, which a program preset never changed.
        if (retrieve (handle, uris.programKey, &size, &type, &flags) != nullptr)
            return LV2_STATE_SUCCESS;

        return LV2_STATE_ERR_NO_PROPERTY;
    }

    //==============================================================================
    // PluginView
    juce::AudioProcessor& processor() noexcept override { return *processorOwner; }
    const PortLayout& layout() const noexcept override { return portLayout; }

    juce::RangedAudioParameter* parameter (int index) const noexcept override
    {
        return index >= 0 && static_cast<std::size_t> (index) < controls.size() ? controls[static_cast<std::size_t> (index)].value.parameter : nullptr;
    }

    std::uint32_t takeHostChanges() noexcept override { return static_cast<std::uint32_t> (hostChanges.take()); }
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
    void lockForState (std::optional<juce::MessageManagerLock>& lock) const
    {
        if (openEditors.load() > 0)
            lock.emplace();
    }

    void readFeatures (const LV2_Feature* const* features)
    {
        if (auto* feature = findFeature (features, LV2_URID__map); feature != nullptr && feature->data != nullptr)
        {
            map = static_cast<const LV2_URID_Map*> (feature->data);

            if (map->map == nullptr)
                map = nullptr;
        }

        if (map != nullptr)
        {
            auto id = [this] (const char* uri) { return map->map (map->handle, uri); };
            uris.atomInt = id (LV2_ATOM__Int);
            uris.atomLong = id (LV2_ATOM__Long);
            uris.atomString = id (LV2_ATOM__String);
            uris.atomBool = id (LV2_ATOM__Bool);
            uris.maxBlockLength = id (LV2_BUF_SIZE__maxBlockLength);
            uris.nominalBlockLength = id (LV2_BUF_SIZE__nominalBlockLength);
            uris.stateKey = id (stateKey);
            uris.programKey = id (programKey);
            uris.portsKey = id (portsKey);
        }

        // Options are only a hint for the size of the pieces run() works in;
        // without them (or without a map to read them) the default serves.
        std::int64_t maxBlock = 0, nominalBlock = 0;
        auto* options = findFeature (features, LV2_OPTIONS__options);

        if (map != nullptr && options != nullptr && options->data != nullptr)
        {
            for (auto* o = static_cast<const LV2_Options_Option*> (options->data); o->key != 0 || o->value != nullptr; ++o)
            {
                if (o->context != LV2_OPTIONS_INSTANCE)
                    continue;

                if (o->key == uris.maxBlockLength)
                    readIntegerOption (*o, uris.atomInt, uris.atomLong, maxBlock);
                else if (o->key == uris.nominalBlockLength)
                    readIntegerOption (*o, uris.atomInt, uris.atomLong, nominalBlock);
            }
        }

        const auto wanted = maxBlock > 0 ? maxBlock : (nominalBlock > 0 ? nominalBlock : defaultBlockCapacity);
        blockCapacity = static_cast<int> (std::clamp<std::int64_t> (wanted, 1, largestBlockCapacity));
    }

    // The controls as the host's ports hold them, read once per run(): a
    // finite value is clamped to the port's range and snapped as the
    // parameter snaps it; a NaN or an infinity is ignored, and the last good
    // value stays.
    void takeControlValues() noexcept
    {
        switch (afterRestore.exchange (AfterRestore::nothing))
        {
            case AfterRestore::nothing:
                break;

            case AfterRestore::applyPorts:
                for (auto& control : controls)
                    control.seen = false;
                break;

            case AfterRestore::keepUntilPortsMove:
                for (auto& control : controls)
                    if (control.port != nullptr)
                    {
                        control.lastBits = bitsOf (*control.port);
                        control.seen = true;
                    }
                return;
        }

        for (std::size_t i = 0; i < controls.size(); ++i)
        {
            auto& control = controls[i];

            if (control.port == nullptr)
                continue;

            const auto value = *control.port;
            const auto bits = bitsOf (value);

            if (control.seen && bits == control.lastBits)
                continue;

            control.seen = true;
            control.lastBits = bits;

            // The framework's listener notification is left to the UI, on the
            // message thread, even when the value stayed: the editor's control
            // may still show what the user dragged it to.
            if (const auto normalised = formats::normalisedFromPlain (*control.value.parameter, value))
            {
                control.value.applyNormalised (*normalised);
                hostChanges.mark (i);
            }
        }
    }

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
};

//==============================================================================
Instance& from (LV2_Handle handle) noexcept { return *static_cast<Instance*> (handle); }

template <int variantIndex>
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return nullptr;

    auto instance = std::make_unique<Instance> (variants[variantIndex], rate, features);

    if (! instance->isUsable())
        return nullptr;

    Runtime::stopMessageLoopAtExit();
    return instance.release();
}

void connectPort (LV2_Handle h, std::uint32_t port, void* data) { from (h).connectPort (port, data); }
void activate (LV2_Handle h) { from (h).activate(); }
void run (LV2_Handle h, std::uint32_t sampleCount) { from (h).run (sampleCount); }
void deactivate (LV2_Handle h) { from (h).deactivate(); }
void cleanup (LV2_Handle h) { delete &from (h); }

LV2_State_Status saveState (LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
{
    return from (h).save (store, handle);
}

LV2_State_Status restoreState (LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, std::uint32_t, const LV2_Feature* const*)
{
    return from (h).restore (retrieve, handle);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { &saveState, &restoreState };

    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return nullptr;
}

const LV2_Descriptor descriptors[] {
    { variants[0].uri, &instantiate<0>, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData },
    { variants[1].uri, &instantiate<1>, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData },
};

} // namespace

PluginView* viewOf (void* instanceHandle) noexcept
{
    return instanceHandle != nullptr ? static_cast<PluginView*> (static_cast<Instance*> (instanceHandle)) : nullptr;
}

} // namespace quenvale::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    using namespace quenvale::lv2;
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
