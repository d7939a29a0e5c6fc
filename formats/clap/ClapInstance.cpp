// The CLAP instance's life cycle: creation, init and destroy, activation,
// start/stop/reset of processing, the main-thread callback, and the table of
// extensions the host asks for.

#include "ClapInstance.h"
#include "ClapParamIds.h"

#include <algorithm>

namespace quenvale::clap
{
namespace
{
bool QCLAP_CALL clapInit (const qclap::Plugin* p) { return Instance::from (p).init(); }
void QCLAP_CALL clapDestroy (const qclap::Plugin* p) { Instance::from (p).destroy(); }

bool QCLAP_CALL clapActivate (const qclap::Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    return Instance::from (p).activate (rate, minFrames, maxFrames);
}

void QCLAP_CALL clapDeactivate (const qclap::Plugin* p) { Instance::from (p).deactivate(); }
bool QCLAP_CALL clapStartProcessing (const qclap::Plugin* p) { return Instance::from (p).startProcessing(); }
void QCLAP_CALL clapStopProcessing (const qclap::Plugin* p) { Instance::from (p).stopProcessing(); }
void QCLAP_CALL clapReset (const qclap::Plugin* p) { Instance::from (p).reset(); }

qclap::ProcessStatus QCLAP_CALL clapProcess (const qclap::Plugin* p, const qclap::Process* process)
{
    return Instance::from (p).process (process);
}

const void* QCLAP_CALL clapGetExtension (const qclap::Plugin* p, const char* id) { return Instance::from (p).extension (id); }
void QCLAP_CALL clapOnMainThread (const qclap::Plugin* p) { Instance::from (p).onMainThread(); }
} // namespace

void copyText (char* destination, std::size_t capacity, const juce::String& text) noexcept
{
    if (capacity == 0)
        return;

    // Cut at a byte count, then step back so no UTF-8 sequence is split.
    const auto* utf8 = text.toRawUTF8();
    auto length = std::min (std::strlen (utf8), capacity - 1);

    while (length > 0 && length < std::strlen (utf8) && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
        --length;

    std::memcpy (destination, utf8, length);
    destination[length] = 0;
}

Instance::Instance (const qclap::Host* hostIn) : host (hostIn)
{
    plugin.descriptor = &pluginDescriptor();
    plugin.pluginData = this;
    plugin.init = &clapInit;
    plugin.destroy = &clapDestroy;
    plugin.activate = &clapActivate;
    plugin.deactivate = &clapDeactivate;
    plugin.startProcessing = &clapStartProcessing;
    plugin.stopProcessing = &clapStopProcessing;
    plugin.reset = &clapReset;
    plugin.process = &clapProcess;
    plugin.getExtension = &clapGetExtension;
    plugin.onMainThread = &clapOnMainThread;
}

bool Instance::init()
{
    mainThread = std::this_thread::get_id();

    hostParams = hostExtension<qclap::HostParams> (qclap::ids::params);
    hostLatency = hostExtension<qclap::HostLatency> (qclap::ids::latency);
    hostState = hostExtension<qclap::HostState> (qclap::ids::state);

    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    eventLoop = std::make_unique<HostEventLoop> (*host, mainThread);

#if JUCE_LINUX || JUCE_BSD
    // The host's main thread runs JUCE's messages from now on.
    if (eventLoop->canDrive())
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
#endif

    processor.reset (createPluginFilter());

    if (processor == nullptr)
        return false;

    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->setNonRealtime (false);

    auto* support = dynamic_cast<FormatSupport*> (processor.get());
    const auto& parameters = processor->getParameters();
    slotForParameterIndex.assign (static_cast<std::size_t> (parameters.size()), -1);

    for (auto* p : parameters)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (ranged == nullptr)
            continue;

        if (slots.size() == formats::HostChanges::capacity)
            break; // one bit per parameter in hostChanges

        ParamSlot slot { formats::HostParameter (*ranged, support), parameterIdFor (ranged->paramID.toRawUTF8()), 0 };

        // Hosts see what the usual JUCE-to-CLAP bridge shows with its
        // defaults, so projects and automation lanes carry over: every
        // parameter on 0..1 (JUCE's normalised value), only a switch
        // stepped, no enum flag.
        if (ranged->isAutomatable())
            slot.flags |= qclap::paramFlags::automatable;

        if (ranged->isBoolean())
            slot.flags |= qclap::paramFlags::stepped;

        slotForParameterIndex[static_cast<std::size_t> (ranged->getParameterIndex())] = static_cast<int> (slots.size());
        slots.push_back (slot);
    }

    for (auto& slot : slots)
        slot.parameter->addListener (this);

    processor->addListener (this);

    if (support != nullptr)
    {
        formatSupport = support;
        stateTree = &support->stateTree();
        stateTree->addListener (this);
    }

    eventLoop->attach();
    return true;
}

void Instance::destroy()
{
    guiDestroy();

    if (active)
        deactivate();

    if (eventLoop != nullptr)
        eventLoop->detach();

    if (processor != nullptr)
    {
        if (stateTree != nullptr)
            stateTree->removeListener (this);

        for (auto& slot : slots)
            slot.parameter->removeListener (this);

        processor->removeListener (this);
        processor.reset();
    }

    eventLoop.reset();
    juceInitialiser.reset();
    delete this;
}

bool Instance::activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
    if (processor == nullptr || active || sampleRate <= 0.0)
        return false;

    blockCapacity = static_cast<int> (std::clamp<std::uint32_t> (maxFrames, 1u, 1u << 20));

    beingActivated = true;
    processor->setRateAndBufferSizeDetails (sampleRate, blockCapacity);
    processor->prepareToPlay (sampleRate, blockCapacity);
    beingActivated = false;

    channelCount = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    spareChannels.setSize (std::max (1, channelCount), blockCapacity, false, true, false);
    channelPointers.assign (static_cast<std::size_t> (std::max (1, channelCount)), nullptr);
    midi.ensureSize (2048);

    // The processor delays its output by its lookahead; hosts must know it
    // to align tracks. CLAP allows announcing a change only from inside
    // activate, which is where the value can first change.
    const auto latencyNow = processor->getLatencySamples();

    if (latencyNow != latencyAtLastActivation && hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);

    latencyAtLastActivation = latencyNow;
    active = true;
    return true;
}

void Instance::deactivate()
{
    if (! active)
        return;

    active = false;
    processing = false;
    processor->releaseResources();
}

bool Instance::startProcessing() noexcept
{
    processing = active;
    return active;
}

// A stop means the next block may come from elsewhere in the project:
// nothing of the old audio may sound after it (as VST3's
// setProcessing (false) does through the framework).
void Instance::stopProcessing() noexcept
{
    if (processing && processor != nullptr)
        processor->reset();

    processing = false;
}

void Instance::reset() noexcept
{
    if (processor != nullptr)
        processor->reset();
}

void Instance::onMainThread()
{
    syncHostChanges();

    if (eventLoop != nullptr)
        eventLoop->onMainThread();

    if (dirtyPending.exchange (false) && hostState != nullptr && hostState->markDirty != nullptr)
        hostState->markDirty (host);
}

const void* Instance::extension (const char* id) const
{
    if (id == nullptr)
        return nullptr;

    if (sameText (id, qclap::ids::params)) return &paramsExtension;
    if (sameText (id, qclap::ids::state)) return &stateExtension;
    if (sameText (id, qclap::ids::audioPorts)) return &audioPortsExtension;
    if (sameText (id, qclap::ids::notePorts)) return &notePortsExtension;
    if (sameText (id, qclap::ids::latency)) return &latencyExtension;
    if (sameText (id, qclap::ids::tail)) return &tailExtension;
#if QUENVALE_CLAP_EDITOR_PROBE
    if (sameText (id, editorProbeExtensionId)) return &probeExtension;
#endif

    // Offered whenever there is an editor, so that scanners (which offer no
    // timers) still record it; create() checks the host can run the window.
    if (sameText (id, qclap::ids::gui))
        return (nativeWindowApi != nullptr && processor != nullptr && processor->hasEditor()) ? &guiExtension : nullptr;

#if JUCE_LINUX || JUCE_BSD
    if (sameText (id, qclap::ids::timerSupport)) return &timerExtension;
    if (sameText (id, qclap::ids::posixFdSupport)) return &fdExtension;
#endif

    return nullptr;
}

const qclap::Plugin* createPluginInstance (const qclap::Host* host)
{
    if (host == nullptr || ! qclap::isCompatible (host->version))
        return nullptr;

    return (new Instance (host))->clapPlugin();
}

} // namespace quenvale::clap
