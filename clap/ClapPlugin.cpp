/*
 * Adapts one framework audio processor to the CLAP plug-in ABI. createPluginInstance builds an
 * Instance whose C function table forwards host calls to members, and clapGetExtension hands out
 * static extension tables for params, state, ports, latency, tail, gui, timer and fd. Host
 * parameter events arrive in process or params.flush and are written straight into the parameters
 * and the processor's atomics. They are marked in a 64-bit mask that the main thread later turns
 * into listener notifications. Editor edits travel the other way: an outgoing queue is drained
 * into the host's output events on the next process or flush. init must succeed before activate,
 * and destroy frees the instance itself.
 */
#include "ClapPlugin.h"

#include "ClapHostEventLoop.h"
#include "ClapOutgoingQueue.h"
#include "ClapParamIds.h"

#include "FormatSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// createPluginFilter(), the framework's plug-in creation function, is declared
// by the framework and defined by the composition root (source/PluginEntry.cpp).
// This layer sees the processor as a juce::AudioProcessor and, where it needs
// more, through FormatSupport.

namespace quenvale::clap
{
namespace
{

// Writes a NUL-terminated copy of text into a buffer of capacity bytes, holding at most capacity -
// 1 bytes of text. With capacity 0 nothing is written, not even the terminator.
void copyText (char* destination, std::size_t capacity, const juce::String& text) noexcept
{
    if (capacity == 0)
        return;

    // Cut at a byte count, then step back so no UTF-8 sequence is split.
    const auto* utf8 = text.toRawUTF8();
    // Example: a 10-byte string into capacity 4 gives a length of 3 before the UTF-8 step-back
    // below.
    auto length = std::min (std::strlen (utf8), capacity - 1);

    // A byte of the form 10xxxxxx is a UTF-8 continuation byte, and while the cut lands on one the
    // cut moves left, so the copy ends before the whole character. If the string fits, length
    // equals strlen and the loop does not run. Example: "aé" is 61 C3 A9; capacity 3 gives length
    // 2, byte 2 is A9, a continuation byte, so length drops to 1 and only "a" is copied.
    while (length > 0 && length < std::strlen (utf8) && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
        --length;

    std::memcpy (destination, utf8, length);
    destination[length] = 0;
}

// Null on either side counts as different, so a null API name from the host never matches.
bool sameText (const char* a, const char* b) noexcept
{
    return a != nullptr && b != nullptr && std::strcmp (a, b) == 0;
}

#if JUCE_LINUX || JUCE_BSD
// The only window API this build can embed into, chosen per platform. A null value on other
// platforms turns the editor off everywhere: guiApiSupported, guiPreferredApiFn and
// clapGetExtension each test it.
constexpr const char* nativeWindowApi = qclap::ids::windowApiX11;
#elif JUCE_WINDOWS
constexpr const char* nativeWindowApi = qclap::ids::windowApiWin32;
#elif JUCE_MAC
constexpr const char* nativeWindowApi = qclap::ids::windowApiCocoa;
#else
constexpr const char* nativeWindowApi = nullptr;
#endif

//==============================================================================
// One CLAP plug-in instance around one QuenvaleAudioProcessor.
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
    // Fills the C plugin table with this class's static trampolines. pluginData points back here,
    // so from() can recover the instance in any callback. Neither the host nor the framework is
    // touched until init.
    explicit Instance (const qclap::Host* hostIn) : host (hostIn)
    {
        plugin.descriptor = &pluginDescriptor();
        plugin.pluginData = this;
        plugin.init = &Instance::clapInit;
        plugin.destroy = &Instance::clapDestroy;
        plugin.activate = &Instance::clapActivate;
        plugin.deactivate = &Instance::clapDeactivate;
        plugin.startProcessing = &Instance::clapStartProcessing;
        plugin.stopProcessing = &Instance::clapStopProcessing;
        plugin.reset = &Instance::clapReset;
        plugin.process = &Instance::clapProcess;
        plugin.getExtension = &Instance::clapGetExtension;
        plugin.onMainThread = &Instance::clapOnMainThread;
    }

    // Ordered teardown (editor, listeners, processor, event loop, framework initialiser) happens
    // in destroy before it deletes this object.
    ~Instance() override = default;

    const qclap::Plugin* clapPlugin() const noexcept { return &plugin; }

private:
    //==============================================================================
    struct ParamSlot
    {
        // Owned by the processor; the slot only borrows it until destroy removes the listener.
        juce::RangedAudioParameter* parameter = nullptr;
        // The CLAP id the host uses for this parameter, computed in init from the parameter's
        // string id by parameterIdFor.
        qclap::Id id = 0;
        // CLAP param flags as reported to the host by paramsInfo.
        std::uint32_t flags = 0;

        // The plain value the processor reads each block.
        std::atomic<float>* processorValue = nullptr;
    };

    // Every C callback passes the plugin table, whose pluginData the constructor set to this
    // instance.
    static Instance& from (const qclap::Plugin* p) noexcept { return *static_cast<Instance*> (p->pluginData); }

    // Asks the host for an extension by id and casts the opaque pointer to the expected table. The
    // result is null when the host has no get_extension or lacks the extension, so callers still
    // check each function pointer before use.
    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        if (host->getExtension == nullptr)
            return nullptr;

        return static_cast<const Extension*> (host->getExtension (host, id));
    }

    // Linear search over at most 64 slots. It neither allocates nor locks, so the audio thread may
    // call it. Unknown ids give null, which each caller turns into a refusal or ignores.
    const ParamSlot* findSlot (qclap::Id id) const noexcept
    {
        for (auto& slot : slots)
            if (slot.id == id)
                return &slot;

        return nullptr;
    }

    // Compares against the thread that ran init, which this layer treats as the host's main
    // thread.
    bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }

    //==============================================================================
    // Lifecycle

    bool init()
    {
        // Recorded first, because the event loop and every later isMainThread test compare against
        // it.
        mainThread = std::this_thread::get_id();

        hostParams  = hostExtension<qclap::HostParams>  (qclap::ids::params);
        hostLatency = hostExtension<qclap::HostLatency> (qclap::ids::latency);
        hostState   = hostExtension<qclap::HostState>   (qclap::ids::state);

        // Keeps the framework's GUI and message support alive for this instance; destroy releases
        // it last.
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        // Built before the processor so canDrive can be asked below. It is attached only at the
        // end, once init can no longer fail.
        eventLoop = std::make_unique<HostEventLoop> (*host, mainThread);

       #if JUCE_LINUX || JUCE_BSD
        // The host's main thread runs JUCE's messages from now on.
        if (eventLoop->canDrive())
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
       #endif

        // A null processor makes init fail; destroy copes with the null processor that follows.
        processor.reset (createPluginFilter());

        if (processor == nullptr)
            return false;

        processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
        processor->setNonRealtime (false);

        const auto& parameters = processor->getParameters();
        // Maps the processor's parameter index to a slot index. The value is -1 for parameters
        // without a slot (not ranged, or past the 64th). queueOutgoing relies on it to turn an
        // editor notification into a CLAP id.
        slotForParameterIndex.assign (static_cast<std::size_t> (parameters.size()), -1);

        for (auto* p : parameters)
        {
            // Only ranged parameters convert between normalised and plain values, which
            // applyHostValue and syncHostChanges need. Other parameters are skipped and stay
            // invisible to the host.
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);

            if (ranged == nullptr)
                continue;

            // Parameters past the 64th are not exposed at all, because slotBit shifts by the slot
            // index and index 64 would fall outside the mask.
            if (slots.size() == 64)
                break;   // one bit per parameter in hostChangedSlots

            ParamSlot slot;
            slot.parameter = ranged;
            // The id is computed from the parameter's string id alone.
            slot.id = parameterIdFor (ranged->paramID.toRawUTF8());

            // Hosts see what the usual JUCE-to-CLAP bridge shows with its
            // defaults, so projects and automation lanes carry over: every
            // parameter on 0..1 (JUCE's normalised value), only a switch
            // stepped, no enum flag.
            if (ranged->isAutomatable())
                slot.flags |= qclap::paramFlags::automatable;

            if (ranged->isBoolean())
                slot.flags |= qclap::paramFlags::stepped;

            // slots.size() before the push_back is the index the new slot will get.
            slotForParameterIndex[static_cast<std::size_t> (ranged->getParameterIndex())] = static_cast<int> (slots.size());
            slots.push_back (slot);
        }

        // From here each slot's parameter reports value and gesture changes to
        // parameterValueChanged and parameterGestureChanged, on whatever thread makes them.
        for (auto& slot : slots)
            slot.parameter->addListener (this);

        // Processor-level changes, such as latency, reach audioProcessorChanged.
        processor->addListener (this);

        // FormatSupport is optional. Without it there are no processor atomics, so host values
        // notify listeners directly on the audio thread. A state load also cannot be refused, and
        // root-property edits never mark the project dirty.
        if (auto* support = dynamic_cast<FormatSupport*> (processor.get()))
        {
            formatSupport = support;
            stateTree = &support->stateTree();
            stateTree->addListener (this);

            for (auto& slot : slots)
                slot.processorValue = support->processorValue (slot.parameter->paramID);
        }

        // Attached last, once every listener is in place.
        eventLoop->attach();
        return true;
    }

    // Undoes init in reverse: the editor first, since it refers to the processor, then processing,
    // the event loop, the listeners, the processor and the framework initialiser. The instance
    // frees itself, so nothing may touch it after this returns.
    void destroy()
    {
        guiDestroy();

        // A host may destroy without deactivating first; releaseResources still runs.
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
        // Released only after every framework object it supports is gone.
        juceInitialiser.reset();
        delete this;
    }

    // Prepares the processor for a sample rate and the largest block the host promises, then sizes
    // the scratch buffers so process never allocates for them. It fails when already active, when
    // init produced no processor, or for a non-positive rate. The minimum frame count is not used.
    bool activate (double sampleRate, std::uint32_t, std::uint32_t maxFrames)
    {
        if (processor == nullptr || active || sampleRate <= 0.0)
            return false;

        // maxFrames is clamped to 1..1048576, which keeps the int conversion and the scratch
        // buffer bounded. A host promising 0 frames gets one-sample chunks in process.
        blockCapacity = static_cast<int> (std::clamp<std::uint32_t> (maxFrames, 1u, 1u << 20));

        // beingActivated tells audioProcessorChanged that a latency change reported during
        // prepareToPlay is announced below, not through a restart request.
        beingActivated = true;
        processor->setRateAndBufferSizeDetails (sampleRate, blockCapacity);
        processor->prepareToPlay (sampleRate, blockCapacity);
        beingActivated = false;

        // One pointer per channel on the wider side. Channels a host port lacks are served from
        // spareChannels in process.
        channelCount = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        // At least one channel, so the buffer is never empty. It is allocated here on the main
        // thread, once per activation.
        spareChannels.setSize (std::max (1, channelCount), blockCapacity, false, true, false);
        channelPointers.assign (static_cast<std::size_t> (std::max (1, channelCount)), nullptr);
        // Reserves 2048 bytes of MIDI storage up front, so adding events on the audio thread does
        // not allocate until that space is used.
        midi.ensureSize (2048);

        // The processor delays its output by its lookahead; hosts must know it
        // to align tracks. CLAP allows announcing a change only from inside
        // activate, which is where the value can first change.
        const auto latencyNow = processor->getLatencySamples();

        // Announced only on a change since the previous activation. The first activation compares
        // with 0, so a processor with latency from the start is announced then.
        if (latencyNow != latencyAtLastActivation && hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (host);

        latencyAtLastActivation = latencyNow;
        active = true;
        return true;
    }

    // Calling this twice is harmless. Clearing processing means a later stop_processing does not
    // reset the processor again.
    void deactivate()
    {
        if (! active)
            return;

        active = false;
        processing = false;
        processor->releaseResources();
    }

    //==============================================================================
    // Audio thread

    // `value` is normalised (0..1), as every value this layer exchanges with the host.
    void applyHostValue (qclap::Id id, double value) noexcept
    {
        auto* slot = findSlot (id);

        // Unknown ids and NaN or infinite values are dropped silently; the host gets no error.
        if (slot == nullptr || ! std::isfinite (value))
            return;

        auto& parameter = *slot->parameter;
        // Out-of-range host values are clamped: 1.3 becomes 1.0 and -0.2 becomes 0.0.
        const auto normalised = static_cast<float> (std::clamp (value, 0.0, 1.0));

        // An unchanged value does nothing, so the atomic and the mask stay untouched and no
        // callback is requested.
        if (juce::exactlyEqual (parameter.getValue(), normalised))
            return;

        // setValue stores without telling listeners; the notification follows below or later on
        // the main thread.
        parameter.setValue (normalised);

        if (slot->processorValue != nullptr)
        {
            // Two atomic stores: the parameter's value and the plain value the
            // processor reads at the start of this very block. The framework's
            // listener notification takes a lock and may have to wait for the
            // editor, so it runs later on the main thread (syncHostChanges).
            slot->processorValue->store (parameter.convertFrom0to1 (parameter.getValue()));
            // The bit marks this slot for syncHostChanges. Several changes to one slot before the
            // main thread runs collapse into one notification of the latest value.
            hostChangedSlots.fetch_or (slotBit (*slot));
        }
        else
        {
            // Without a processor atomic, listeners are told at once on this thread.
            // isOwnHostChange keeps the resulting callback from being queued back to the host.
            parameter.sendValueChangedMessageToListeners (normalised);
        }
    }

    // `onMain`: called from params.flush while inactive (main thread), where
    // the follow-up work can run at once; otherwise this is the audio thread.
    void applyInputEvents (const qclap::InputEvents* events, bool onMain) noexcept
    {
        // A host list without its size or get function is treated as empty.
        if (events == nullptr || events->size == nullptr || events->get == nullptr)
            return;

        const auto count = events->size (events);

        if (count == 0)
            return;

        // Marks who is applying host values, so parameterValueChanged, reached through the
        // notifications, sees them as the host's own and queues nothing back. The main-thread flag
        // is a plain bool because only the main thread reads or writes it.
        if (onMain)
            applyingOnMainThread = true;
        else
            applyingThread.store (std::this_thread::get_id());

        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* header = events->get (events, i);

            // Only core-space events are read. Core events other than param values are skipped
            // here, and MIDI is gathered separately by collectMidi.
            if (header == nullptr || header->spaceId != qclap::coreEventSpace)
                continue;

            // The size check keeps a short event from being read as a full param-value event.
            if (header->type == qclap::eventTypes::paramValue && header->size >= sizeof (qclap::ParamValueEvent))
            {
                const auto* event = reinterpret_cast<const qclap::ParamValueEvent*> (header);
                applyHostValue (event->paramId, event->value);
            }
        }

        if (onMain)
        {
            applyingOnMainThread = false;
            // On the main thread the listener updates can run at once instead of waiting for a
            // host callback.
            syncHostChanges();
        }
        else
        {
            // Cleared before a callback is requested, so notifications after this block again
            // count as editor changes.
            applyingThread.store (std::thread::id());

            // The exchange lets only one main-thread callback be requested until syncHostChanges
            // clears the flag. The host then calls on_main_thread, which runs syncHostChanges.
            if (hostChangedSlots.load() != 0 && ! callbackRequested.exchange (true) && host->requestCallback != nullptr)
                host->requestCallback (host);
        }
    }

    // Main thread: brings the parameters' listeners (an open editor's
    // controls) up to date after host changes. The notifications are marked
    // as the host's, so they are not sent back to it. (A save needs nothing
    // here: the processor's state includes the values it reads.)
    void syncHostChanges()
    {
        // The request flag is cleared before the mask is taken. A bit set after the exchange below
        // therefore requests a fresh callback instead of waiting unseen.
        callbackRequested.store (false);

        // Takes and clears all pending bits at once; for example, a mask of 0b101 notifies the
        // slots at index 0 and 2.
        const auto changed = hostChangedSlots.exchange (0);

        if (changed == 0)
            return;

        // Marks the notifications as the host's, so parameterValueChanged does not queue them as
        // outgoing edits.
        applyingOnMainThread = true;

        for (auto& slot : slots)
        {
            if ((changed & slotBit (slot)) == 0)
                continue;

            auto& parameter = *slot.parameter;
            // Sends the parameter's current value, which may be newer than the value that set the
            // bit.
            parameter.sendValueChangedMessageToListeners (parameter.getValue());
        }

        applyingOnMainThread = false;

        // A notification racing a new host value can leave the processor's
        // atomic one step behind the parameter: heal it on the next round.
        for (auto& slot : slots)
        {
            // At most one slot is re-marked per round because of the break. That is enough to
            // schedule another callback, which repeats the whole check.
            if (slot.processorValue != nullptr
                && ! juce::exactlyEqual (slot.processorValue->load(), slot.parameter->convertFrom0to1 (slot.parameter->getValue())))
            {
                hostChangedSlots.fetch_or (slotBit (slot));

                if (! callbackRequested.exchange (true) && host->requestCallback != nullptr)
                    host->requestCallback (host);

                break;
            }
        }
    }

    // The bit is the slot's position in slots, found by pointer difference. It is valid only for
    // references into slots, and stays below 64 because init stops at 64 slots. Example: the
    // fourth slot gives 1 << 3 = 8.
    std::uint64_t slotBit (const ParamSlot& slot) const noexcept
    {
        return std::uint64_t { 1 } << static_cast<unsigned> (&slot - slots.data());
    }

    // Rebuilds the MIDI buffer for the current host block. It is cleared first, so nothing from an
    // earlier block survives, even when the processor takes no MIDI.
    void collectMidi (const qclap::InputEvents* events) noexcept
    {
        midi.clear();

        if (events == nullptr || events->size == nullptr || events->get == nullptr || ! processor->acceptsMidi())
            return;

        const auto count = events->size (events);

        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* header = events->get (events, i);

            // A MIDI event must hold at least 5 bytes past the header. The pointer skips the two
            // bytes before the data and lands on the status byte.
            if (header != nullptr && header->spaceId == qclap::coreEventSpace
                && header->type == qclap::eventTypes::midi && header->size >= sizeof (qclap::EventHeader) + 5)
            {
                const auto* bytes = reinterpret_cast<const std::uint8_t*> (header) + sizeof (qclap::EventHeader) + 2;
                // The message length comes from the status byte. header->time is the event's
                // sample offset within the host block.
                midi.addEvent (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]), static_cast<int> (header->time));
            }
        }
    }

    // Drains queued editor edits into the host's output list as param-value or gesture begin/end
    // events, all stamped at time 0. The lambda hands tryPush's result back to drain.
    void sendOutgoing (const qclap::OutputEvents* out) noexcept
    {
        // Cleared before draining: a change queued after this point asks again.
        flushRequested.store (false);

        // Without a usable output list nothing is drained, and the queued changes wait for the
        // next process or flush.
        if (out == nullptr || out->tryPush == nullptr)
            return;

        outgoing.drain ([out] (const OutgoingChange& change)
        {
            if (change.kind == OutgoingChange::Kind::value)
            {
                qclap::ParamValueEvent event {};
                event.header.size = sizeof (event);
                event.header.time = 0;
                event.header.spaceId = qclap::coreEventSpace;
                event.header.type = qclap::eventTypes::paramValue;
                event.header.flags = 0;
                event.paramId = change.paramId;
                event.cookie = nullptr;
                // A value of -1 in the note, port, channel and key fields addresses the whole
                // parameter rather than one note or channel.
                event.noteId = -1;
                event.portIndex = -1;
                event.channel = -1;
                event.key = -1;
                event.value = change.value;
                return out->tryPush (out, &event.header);
            }

            qclap::ParamGestureEvent event {};
            event.header.size = sizeof (event);
            event.header.time = 0;
            event.header.spaceId = qclap::coreEventSpace;
            // Gesture events carry only the parameter id, with no value.
            event.header.type = change.kind == OutgoingChange::Kind::gestureBegin ? qclap::eventTypes::paramGestureBegin
                                                                                  : qclap::eventTypes::paramGestureEnd;
            event.header.flags = 0;
            event.paramId = change.paramId;
            return out->tryPush (out, &event.header);
        });
    }

    // Handles each host block in order: it applies host parameter events, returns queued editor
    // edits and gathers MIDI. It then runs the processor over the first output port in chunks of
    // at most blockCapacity frames, copying input into the output so the processor works in place.
    qclap::ProcessStatus process (const qclap::Process* p) noexcept
    {
        if (! active || p == nullptr)
            return qclap::processStatus::error;

        // Parameter events are applied before any audio, so the whole block uses the new values;
        // event times do not split the block.
        applyInputEvents (p->inEvents, false);
        sendOutgoing (p->outEvents);

        const auto frames = static_cast<int> (p->framesCount);

        // An empty block still exchanges parameter events, which is why it returns only after the
        // two calls above.
        if (frames <= 0)
            return qclap::processStatus::carryOn;

        // Only the first input and output ports are used, and a block without a 32-bit main output
        // is an error.
        if (p->audioOutputsCount == 0 || p->audioOutputs == nullptr || p->audioOutputs[0].data32 == nullptr)
            return qclap::processStatus::error;

        collectMidi (p->inEvents);

        const qclap::AudioBuffer* in = (p->audioInputsCount > 0 && p->audioInputs != nullptr
                                        && p->audioInputs[0].data32 != nullptr) ? &p->audioInputs[0] : nullptr;
        qclap::AudioBuffer& out = p->audioOutputs[0];

        // Blocks longer than promised at activation are processed in pieces.
        for (int offset = 0; offset < frames; offset += blockCapacity)
        {
            // Example: 1000 frames with blockCapacity 256 give chunks of 256, 256, 256 and 232.
            const auto length = std::min (blockCapacity, frames - offset);

            for (int ch = 0; ch < channelCount; ++ch)
            {
                const auto index = static_cast<std::uint32_t> (ch);
                // A channel the host's output lacks, or gives as null, is written to a scratch
                // channel and discarded after the chunk.
                float* destination = (index < out.channelCount && out.data32[ch] != nullptr)
                                        ? out.data32[ch] + offset
                                        : spareChannels.getWritePointer (ch);
                const float* source = (in != nullptr && index < in->channelCount && in->data32[ch] != nullptr)
                                        ? in->data32[ch] + offset
                                        : nullptr;

                // A missing input channel means silence. An in-place host, whose input pointer
                // equals the output, needs no copy.
                if (source == nullptr)
                    std::memset (destination, 0, sizeof (float) * static_cast<std::size_t> (length));
                else if (source != destination)
                    std::memcpy (destination, source, sizeof (float) * static_cast<std::size_t> (length));

                channelPointers[static_cast<std::size_t> (ch)] = destination;
            }

            // Refers to the host's memory; up to 32 channels it allocates nothing.
            juce::AudioBuffer<float> buffer (channelPointers.data(), channelCount, length);
            // The whole host block's MIDI goes with the first chunk only; later chunks see the
            // buffer cleared below.
            processor->processBlock (buffer, midi);
            midi.clear();
        }

        // No output channel is reported as constant.
        out.constantMask = 0;
        return qclap::processStatus::carryOn;
    }

    //==============================================================================
    // Editor side -> host

    void requestFlush()
    {
        // Only the first edit after a drain asks the host; later edits ride on the same request
        // until sendOutgoing clears the flag. Hosts without params.request_flush are asked for a
        // process call instead, which also drains the queue.
        if (flushRequested.exchange (true))
            return;

        if (hostParams != nullptr && hostParams->requestFlush != nullptr)
            hostParams->requestFlush (host);
        else if (host->requestProcess != nullptr)
            host->requestProcess (host);
    }

    // True while this thread applies host values (audio-thread or main-thread path), and on any
    // thread during a state load. Such changes are not sent back to the host.
    bool isOwnHostChange() const noexcept
    {
        const auto thread = std::this_thread::get_id();
        return applyingThread.load() == thread
            || (thread == mainThread && applyingOnMainThread)
            || suppressOutgoing.load();
    }

    void queueOutgoing (int parameterIndex, OutgoingChange::Kind kind, float normalisedValue)
    {
        // Indices outside the table, and parameters without a slot, are ignored.
        if (parameterIndex < 0 || static_cast<std::size_t> (parameterIndex) >= slotForParameterIndex.size())
            return;

        const auto slotIndex = slotForParameterIndex[static_cast<std::size_t> (parameterIndex)];

        if (slotIndex < 0)
            return;

        const auto& slot = slots[static_cast<std::size_t> (slotIndex)];

        OutgoingChange change;
        change.kind = kind;
        change.paramId = slot.id;
        // Gesture changes carry no value, so 0 is stored.
        change.value = kind == OutgoingChange::Kind::value ? static_cast<double> (normalisedValue) : 0.0;

        // A flush is requested only when push accepts the change.
        if (outgoing.push (change))
            requestFlush();
    }

    // The framework calls this on whatever thread changed the value. newValue is normalised, which
    // is also what the host receives.
    void parameterValueChanged (int parameterIndex, float newValue) override
    {
        if (! isOwnHostChange())
            queueOutgoing (parameterIndex, OutgoingChange::Kind::value, newValue);
    }

    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override
    {
        if (! isOwnHostChange())
            queueOutgoing (parameterIndex,
                           gestureIsStarting ? OutgoingChange::Kind::gestureBegin : OutgoingChange::Kind::gestureEnd,
                           0.0f);
    }

    // Parameter values arrive through the per-parameter listener instead.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    // Without the host's request_restart, a running latency change is announced only when the next
    // activation compares it.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // A latency change inside activate is announced there; one while the
        // instance runs needs a deactivate / activate cycle from the host.
        if (details.latencyChanged && active && ! beingActivated && host->requestRestart != nullptr)
            host->requestRestart (host);
    }

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override
    {
        // Root properties (the editor's theme) are state the host cannot see
        // as a parameter: tell it that the project needs saving.
        if (stateTree == nullptr || tree != *stateTree || suppressOutgoing.load())
            return;

        // mark_dirty is a main-thread host call. From other threads the request is left in
        // dirtyPending for onMainThread to deliver.
        if (isMainThread())
        {
            if (hostState != nullptr && hostState->markDirty != nullptr)
                hostState->markDirty (host);
        }
        else
        {
            dirtyPending.store (true);

            if (host->requestCallback != nullptr)
                host->requestCallback (host);
        }
    }

    //==============================================================================
    // params

    std::uint32_t paramsCount() const noexcept { return static_cast<std::uint32_t> (slots.size()); }

    // Reports the parameter in normalised form: range 0..1 and the framework's normalised default,
    // matching params.get_value and the value events. Out-of-range indices and a null info give
    // false.
    bool paramsInfo (std::uint32_t index, qclap::ParamInfo* info) const
    {
        if (info == nullptr || index >= slots.size())
            return false;

        const auto& slot = slots[index];

        std::memset (info, 0, sizeof (*info));
        info->id = slot.id;
        info->flags = slot.flags;
        info->cookie = nullptr;
        // The name is first limited to the buffer size in characters, then cut by copyText to
        // whole UTF-8 characters that fit with the terminator.
        copyText (info->name, sizeof (info->name), slot.parameter->getName (static_cast<int> (sizeof (info->name)) - 1));
        info->module[0] = 0;
        info->minValue = 0.0;
        info->maxValue = 1.0;
        info->defaultValue = slot.parameter->getDefaultValue();
        return true;
    }

    bool paramsValue (qclap::Id id, double* value) const
    {
        auto* slot = findSlot (id);

        if (slot == nullptr || value == nullptr)
            return false;

        *value = slot->parameter->getValue();
        return true;
    }

    bool paramsValueToText (qclap::Id id, double value, char* text, std::uint32_t capacity) const
    {
        auto* slot = findSlot (id);

        if (slot == nullptr || text == nullptr || capacity == 0)
            return false;

        // NaN or infinite input becomes 0, and out-of-range values are clamped before the
        // parameter formats its own display text.
        const auto normalised = static_cast<float> (std::clamp (std::isfinite (value) ? value : 0.0, 0.0, 1.0));
        copyText (text, capacity, slot->parameter->getText (normalised, 0));
        return true;
    }

    // Gives the parameter's normalised value for the text. It returns true for any text once the
    // id and pointers are valid.
    bool paramsTextToValue (qclap::Id id, const char* text, double* value) const
    {
        auto* slot = findSlot (id);

        if (slot == nullptr || text == nullptr || value == nullptr)
            return false;

        *value = slot->parameter->getValueForText (juce::String::fromUTF8 (text));
        return true;
    }

    // The host calls this on the audio thread while active and on the main thread otherwise, so
    // onMain follows from active alone.
    void paramsFlush (const qclap::InputEvents* in, const qclap::OutputEvents* out) noexcept
    {
        if (processor == nullptr)
            return;

        applyInputEvents (in, ! active);
        sendOutgoing (out);
    }

    //==============================================================================
    // state

    bool stateSave (const qclap::OutStream* stream)
    {
        if (stream == nullptr || stream->write == nullptr || processor == nullptr)
            return false;

        // Pending host changes reach the listeners before the processor serialises.
        syncHostChanges();

        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        auto* bytes = static_cast<const char*> (blob.getData());
        auto remaining = static_cast<std::uint64_t> (blob.getSize());

        // The host may take fewer bytes than offered, so the loop continues from where it stopped.
        // A zero or negative return fails the save.
        while (remaining > 0)
        {
            const auto written = stream->write (stream, bytes, remaining);

            if (written <= 0)
                return false;

            bytes += written;
            remaining -= static_cast<std::uint64_t> (written);
        }

        return true;
    }

    bool stateLoad (const qclap::InStream* stream)
    {
        if (stream == nullptr || stream->read == nullptr || processor == nullptr)
            return false;

        juce::MemoryBlock blob;
        char chunk[4096];

        for (;;)
        {
            // Reads in 4 KiB chunks until the stream reports 0; a negative return is an error.
            const auto got = stream->read (stream, chunk, sizeof (chunk));

            if (got < 0)
                return false;

            if (got == 0)
                break;

            blob.append (chunk, static_cast<std::size_t> (got));

            // Gives up once the blob exceeds INT_MAX bytes, because restoreState passes the size
            // as int.
            if (blob.getSize() > static_cast<std::size_t> (std::numeric_limits<int>::max()))
                return false;
        }

        // The whole stream goes to the processor unchanged (it alone decides
        // what it accepts, and a refused stream changes nothing, which the
        // host hears as false). Its parameter changes are not recorded as
        // user automation; the host re-reads the values instead.
        suppressOutgoing.store (true);
        // suppressOutgoing stays set across the whole restore, on whichever thread the listener
        // callbacks fire.
        const auto accepted = restoreState (blob);
        suppressOutgoing.store (false);

        // Only values are rescanned, because the set of parameters is fixed at init.
        if (accepted && hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, qclap::paramRescan::values);

        return accepted;
    }

    // FormatSupport can refuse a blob and say so. A plain processor's setStateInformation returns
    // nothing, so the load counts as accepted.
    bool restoreState (const juce::MemoryBlock& blob)
    {
        const auto size = static_cast<int> (blob.getSize());

        if (formatSupport != nullptr)
            return formatSupport->restoreState (blob.getData(), size);

        processor->setStateInformation (blob.getData(), size);
        return true;   // a processor that cannot say takes what it is given
    }

    //==============================================================================
    // audio-ports, note-ports, latency, tail

    std::uint32_t audioPortCount (bool isInput) const
    {
        // Exposes at most one audio port per direction, the processor's first bus.
        return processor != nullptr && processor->getBusCount (isInput) > 0 ? 1u : 0u;
    }

    bool audioPortInfo (std::uint32_t index, bool isInput, qclap::AudioPortInfo* info) const
    {
        if (info == nullptr || index != 0 || processor == nullptr)
            return false;

        auto* bus = processor->getBus (isInput, 0);

        if (bus == nullptr)
            return false;

        const auto set = bus->getCurrentLayout();

        std::memset (info, 0, sizeof (*info));
        info->id = 0;
        copyText (info->name, sizeof (info->name), bus->getName());
        info->flags = qclap::audioPortFlags::isMain;
        info->channelCount = static_cast<std::uint32_t> (set.size());
        // Only stereo and mono get a port type; other layouts are described by their channel count
        // alone.
        info->portType = set == juce::AudioChannelSet::stereo() ? qclap::ids::portStereo
                       : set == juce::AudioChannelSet::mono()   ? qclap::ids::portMono
                                                                : nullptr;
        // The processor works in place: the main input and output may share memory.
        info->inPlacePair = processor->getBus (! isInput, 0) != nullptr ? 0u : qclap::invalidId;
        return true;
    }

    bool hasNotePort (bool isInput) const
    {
        return processor != nullptr && (isInput ? processor->acceptsMidi() : processor->producesMidi());
    }

    std::uint32_t notePortCount (bool isInput) const { return hasNotePort (isInput) ? 1u : 0u; }

    bool notePortInfo (std::uint32_t index, bool isInput, qclap::NotePortInfo* info) const
    {
        if (info == nullptr || index != 0 || ! hasNotePort (isInput))
            return false;

        // The one dialect advertised, both supported and preferred, matches collectMidi, which
        // reads only MIDI events.
        constexpr std::uint32_t midiDialect = 1u << 1;

        std::memset (info, 0, sizeof (*info));
        info->id = 0;
        info->supportedDialects = midiDialect;
        info->preferredDialect = midiDialect;
        copyText (info->name, sizeof (info->name), isInput ? "MIDI In" : "MIDI Out");
        return true;
    }

    std::uint32_t latencySamples() const
    {
        // A negative latency is reported as 0.
        return processor != nullptr ? static_cast<std::uint32_t> (std::max (0, processor->getLatencySamples())) : 0u;
    }

    // Converts the processor's tail from seconds to samples at the current rate; 1.5 s at 48000 Hz
    // gives 72000. Zero, negative or NaN tails and an unknown rate give 0, and an infinite or huge
    // tail is capped at INT32_MAX.
    std::uint32_t tailSamples() const noexcept
    {
        if (processor == nullptr)
            return 0;

        const auto seconds = processor->getTailLengthSeconds();
        const auto rate = processor->getSampleRate();

        // The negated comparison also catches a NaN tail.
        if (! (seconds > 0.0) || rate <= 0.0)
            return 0;

        const auto samples = seconds * rate;

        if (! std::isfinite (samples) || samples >= static_cast<double> (std::numeric_limits<std::int32_t>::max()))
            return static_cast<std::uint32_t> (std::numeric_limits<std::int32_t>::max());

        return static_cast<std::uint32_t> (std::lround (samples));
    }

    //==============================================================================
    // gui

    bool guiApiSupported (const char* api, bool isFloating) const
    {
        // Only embedded windows of the platform's native API are accepted, and only when the
        // processor has an editor.
        return ! isFloating && nativeWindowApi != nullptr && sameText (api, nativeWindowApi)
                 && processor != nullptr && processor->hasEditor();
    }

    bool guiCreate (const char* api, bool isFloating)
    {
        // On Linux the window only lives if the host drives the message loop
        // (timer-support or posix-fd-support); without that, creation fails
        // cleanly rather than leaving a window that never repaints.
        if (! guiApiSupported (api, isFloating) || eventLoop == nullptr || ! eventLoop->canDrive())
            return false;

        // A second create keeps the existing editor.
        if (editor == nullptr)
            editor.reset (processor->createEditorIfNeeded());

        // A scale set before creation is applied to the new editor here.
        if (editor != nullptr)
            editor->setScaleFactor (static_cast<float> (hostScale));

        return editor != nullptr;
    }

    // The host's content scale: kept for every later window of this
    // instance and applied to the editor as its scale factor. Hosts that
    // send a percentage (a value above 50) mean hundredths.
    bool guiSetScale (double scale)
    {
        if (! std::isfinite (scale) || scale <= 0.0)
            return false;

        // Example: 150 becomes 1.5, while 2.0 stays 2.0.
        if (scale > 50.0)
            scale *= 0.01;

        hostScale = scale;

        if (editor != nullptr)
            editor->setScaleFactor (static_cast<float> (hostScale));

        return true;
    }

    void guiDestroy()
    {
        editor.reset();
    }

    // Outside macOS this is the primary display's scale. It is 1 when there is no display or its
    // scale is not positive.
    static double guiScale()
    {
       #if JUCE_MAC
        return 1.0;   // cocoa works in logical points
       #else
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->scale > 0.0 ? display->scale : 1.0;

        return 1.0;
       #endif
    }

    bool guiSize (std::uint32_t* width, std::uint32_t* height) const
    {
        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        // Physical pixels: the editor's own size, times the host's scale
        // (the editor's scale factor), times what the platform adds.
        const auto scale = hostScale * guiScale();
        *width = static_cast<std::uint32_t> (juce::roundToInt (editor->getWidth() * scale));
        *height = static_cast<std::uint32_t> (juce::roundToInt (editor->getHeight() * scale));
        return true;
    }

    // Fixed-size window: any size the host proposes becomes its own.
    bool guiAdjustSize (std::uint32_t* width, std::uint32_t* height) const
    {
        if (width == nullptr || height == nullptr)
            return false;

        // Overwrites the proposal with the editor's own size, and fails when there is no editor.
        return guiSize (width, height);
    }

    bool guiSetSize (std::uint32_t width, std::uint32_t height) const
    {
        // Fixed-size window: only its own size is acceptable.
        std::uint32_t w = 0, h = 0;
        // Any other size is refused, so the host keeps the editor's own.
        return guiSize (&w, &h) && w == width && h == height;
    }

    bool guiSetParent (const qclap::Window* window)
    {
        if (editor == nullptr || window == nullptr || ! sameText (window->api, nativeWindowApi))
            return false;

       #if JUCE_LINUX || JUCE_BSD
        // X11 gives the parent as an integer window id, passed to the framework as a pointer-sized
        // handle.
        auto* parentHandle = reinterpret_cast<void*> (static_cast<std::uintptr_t> (window->x11));
       #elif JUCE_WINDOWS
        auto* parentHandle = window->win32;
       #else
        auto* parentHandle = window->cocoa;
       #endif

        if (parentHandle == nullptr)
            return false;

        // An editor that takes no keyboard focus asks its peer to ignore key presses, leaving them
        // to the host.
        const auto flags = editor->getWantsKeyboardFocus() ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
        editor->addToDesktop (flags, parentHandle);
        // Success means the framework created the native peer inside the host's window.
        return editor->isOnDesktop();
    }

    bool guiShow()
    {
        if (editor == nullptr)
            return false;

        editor->setVisible (true);
        // Hands the map request to the X server now rather than at the next repaint.
        sendQueuedWindowRequests();
        return true;
    }

    bool guiHide()
    {
        if (editor == nullptr)
            return false;

        editor->setVisible (false);
        sendQueuedWindowRequests();
        return true;
    }

    // JUCE's X11 peer leaves a map or unmap in the connection's output queue
    // until its next round trip to the server; a still window has none (it
    // repaints only what changes), so the host would see the change late.
    // Asking for the pointer's position is such a round trip.
    static void sendQueuedWindowRequests()
    {
       #if JUCE_LINUX || JUCE_BSD
        [[maybe_unused]] const auto position = juce::Desktop::getMousePosition();
       #endif
    }

    //==============================================================================
    void onMainThread()
    {
        // Delivers pending host-change notifications, lets the event loop do its main-thread work,
        // then sends a mark_dirty deferred from another thread.
        syncHostChanges();

        if (eventLoop != nullptr)
            eventLoop->onMainThread();

        if (dirtyPending.exchange (false) && hostState != nullptr && hostState->markDirty != nullptr)
            hostState->markDirty (host);
    }

   #if QUENVALE_CLAP_EDITOR_PROBE
    // Edits a parameter as the editor would, with begin, set and end, so the change travels the
    // outgoing path to the host. It runs on the main thread only and takes a plain value, which it
    // converts to normalised.
    bool probeEditParameter (qclap::Id id, double plainValue)
    {
        auto* slot = findSlot (id);

        if (slot == nullptr || ! isMainThread())
            return false;

        auto& parameter = *slot->parameter;
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (static_cast<float> (plainValue)));
        parameter.endChangeGesture();
        return true;
    }
   #endif

    //==============================================================================
    // C entry points

    static bool QCLAP_CALL clapInit (const qclap::Plugin* p)               { return from (p).init(); }
    static void QCLAP_CALL clapDestroy (const qclap::Plugin* p)            { from (p).destroy(); }
    static bool QCLAP_CALL clapActivate (const qclap::Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
    {
        return from (p).activate (rate, minFrames, maxFrames);
    }
    static void QCLAP_CALL clapDeactivate (const qclap::Plugin* p)         { from (p).deactivate(); }
    static bool QCLAP_CALL clapStartProcessing (const qclap::Plugin* p)
    {
        auto& self = from (p);
        // start_processing succeeds only while active. processing records that a later stop must
        // reset the processor.
        self.processing = self.active;
        return self.active;
    }
    // A stop means the next block may come from elsewhere in the project:
    // nothing of the old audio may sound after it (as VST3's
    // setProcessing (false) does through the framework).
    static void QCLAP_CALL clapStopProcessing (const qclap::Plugin* p)
    {
        auto& self = from (p);

        // Resets only when processing had started, so a stop after deactivate or without a start
        // does nothing.
        if (self.processing && self.processor != nullptr)
            self.processor->reset();

        self.processing = false;
    }
    static void QCLAP_CALL clapReset (const qclap::Plugin* p)
    {
        if (auto* processor = from (p).processor.get())
            processor->reset();
    }
    static qclap::ProcessStatus QCLAP_CALL clapProcess (const qclap::Plugin* p, const qclap::Process* process)
    {
        return from (p).process (process);
    }
    static void QCLAP_CALL clapOnMainThread (const qclap::Plugin* p)       { from (p).onMainThread(); }

    static std::uint32_t QCLAP_CALL paramsCountFn (const qclap::Plugin* p) { return from (p).paramsCount(); }
    static bool QCLAP_CALL paramsInfoFn (const qclap::Plugin* p, std::uint32_t index, qclap::ParamInfo* info)
    {
        return from (p).paramsInfo (index, info);
    }
    static bool QCLAP_CALL paramsValueFn (const qclap::Plugin* p, qclap::Id id, double* value)
    {
        return from (p).paramsValue (id, value);
    }
    static bool QCLAP_CALL paramsValueToTextFn (const qclap::Plugin* p, qclap::Id id, double value, char* text, std::uint32_t capacity)
    {
        return from (p).paramsValueToText (id, value, text, capacity);
    }
    static bool QCLAP_CALL paramsTextToValueFn (const qclap::Plugin* p, qclap::Id id, const char* text, double* value)
    {
        return from (p).paramsTextToValue (id, text, value);
    }
    static void QCLAP_CALL paramsFlushFn (const qclap::Plugin* p, const qclap::InputEvents* in, const qclap::OutputEvents* out)
    {
        from (p).paramsFlush (in, out);
    }

    static bool QCLAP_CALL stateSaveFn (const qclap::Plugin* p, const qclap::OutStream* s) { return from (p).stateSave (s); }
    static bool QCLAP_CALL stateLoadFn (const qclap::Plugin* p, const qclap::InStream* s)  { return from (p).stateLoad (s); }

    static std::uint32_t QCLAP_CALL audioPortCountFn (const qclap::Plugin* p, bool isInput) { return from (p).audioPortCount (isInput); }
    static bool QCLAP_CALL audioPortInfoFn (const qclap::Plugin* p, std::uint32_t index, bool isInput, qclap::AudioPortInfo* info)
    {
        return from (p).audioPortInfo (index, isInput, info);
    }

    static std::uint32_t QCLAP_CALL notePortCountFn (const qclap::Plugin* p, bool isInput) { return from (p).notePortCount (isInput); }
    static bool QCLAP_CALL notePortInfoFn (const qclap::Plugin* p, std::uint32_t index, bool isInput, qclap::NotePortInfo* info)
    {
        return from (p).notePortInfo (index, isInput, info);
    }

    static std::uint32_t QCLAP_CALL latencyFn (const qclap::Plugin* p) { return from (p).latencySamples(); }
    static std::uint32_t QCLAP_CALL tailFn (const qclap::Plugin* p)    { return from (p).tailSamples(); }

    static bool QCLAP_CALL guiIsApiSupportedFn (const qclap::Plugin* p, const char* api, bool isFloating)
    {
        return from (p).guiApiSupported (api, isFloating);
    }
    // Depends only on the platform, so no instance is needed.
    static bool QCLAP_CALL guiPreferredApiFn (const qclap::Plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr || nativeWindowApi == nullptr)
            return false;

        *api = nativeWindowApi;
        *isFloating = false;
        return true;
    }
    static bool QCLAP_CALL guiCreateFn (const qclap::Plugin* p, const char* api, bool isFloating)
    {
        return from (p).guiCreate (api, isFloating);
    }
    static void QCLAP_CALL guiDestroyFn (const qclap::Plugin* p)                   { from (p).guiDestroy(); }
    static bool QCLAP_CALL guiSetScaleFn (const qclap::Plugin* p, double scale)    { return from (p).guiSetScale (scale); }
    static bool QCLAP_CALL guiGetSizeFn (const qclap::Plugin* p, std::uint32_t* w, std::uint32_t* h)
    {
        return from (p).guiSize (w, h);
    }
    // The editor has a fixed size, and the resize hints below are left all zero.
    static bool QCLAP_CALL guiCanResizeFn (const qclap::Plugin*)                   { return false; }
    static bool QCLAP_CALL guiResizeHintsFn (const qclap::Plugin*, qclap::GuiResizeHints* hints)
    {
        if (hints == nullptr)
            return false;

        *hints = {};
        return true;
    }
    static bool QCLAP_CALL guiAdjustSizeFn (const qclap::Plugin* p, std::uint32_t* w, std::uint32_t* h)
    {
        return from (p).guiAdjustSize (w, h);
    }
    static bool QCLAP_CALL guiSetSizeFn (const qclap::Plugin* p, std::uint32_t w, std::uint32_t h)
    {
        return from (p).guiSetSize (w, h);
    }
    static bool QCLAP_CALL guiSetParentFn (const qclap::Plugin* p, const qclap::Window* window)
    {
        return from (p).guiSetParent (window);
    }
    // Floating and transient windows are not offered, and a suggested title is ignored.
    static bool QCLAP_CALL guiSetTransientFn (const qclap::Plugin*, const qclap::Window*) { return false; }
    static void QCLAP_CALL guiSuggestTitleFn (const qclap::Plugin*, const char*) {}
    static bool QCLAP_CALL guiShowFn (const qclap::Plugin* p) { return from (p).guiShow(); }
    static bool QCLAP_CALL guiHideFn (const qclap::Plugin* p) { return from (p).guiHide(); }

    // Each host timer tick also delivers pending host changes, besides the callbacks requested for
    // them.
    static void QCLAP_CALL timerFn (const qclap::Plugin* p, qclap::Id timerId)
    {
        auto& self = from (p);
        self.syncHostChanges();

        if (auto* loop = self.eventLoop.get())
            loop->onTimer (timerId);
    }
    // File-descriptor readiness goes straight to the event loop.
    static void QCLAP_CALL fdFn (const qclap::Plugin* p, int fd, std::uint32_t flags)
    {
        if (auto* loop = from (p).eventLoop.get())
            loop->onFd (fd, flags);
    }

   #if QUENVALE_CLAP_EDITOR_PROBE
    static bool QCLAP_CALL probeEditFn (const qclap::Plugin* p, qclap::Id id, double value)
    {
        return from (p).probeEditParameter (id, value);
    }
   #endif

    // One static table per extension, shared by every instance; each function finds its instance
    // through the plugin pointer.
    static constexpr qclap::PluginParams paramsExtension { &paramsCountFn, &paramsInfoFn, &paramsValueFn,
                                                           &paramsValueToTextFn, &paramsTextToValueFn, &paramsFlushFn };
    static constexpr qclap::PluginState stateExtension { &stateSaveFn, &stateLoadFn };
    static constexpr qclap::PluginAudioPorts audioPortsExtension { &audioPortCountFn, &audioPortInfoFn };
    static constexpr qclap::PluginNotePorts notePortsExtension { &notePortCountFn, &notePortInfoFn };
    static constexpr qclap::PluginLatency latencyExtension { &latencyFn };
    static constexpr qclap::PluginTail tailExtension { &tailFn };
    static constexpr qclap::PluginGui guiExtension { &guiIsApiSupportedFn, &guiPreferredApiFn, &guiCreateFn, &guiDestroyFn,
                                                     &guiSetScaleFn, &guiGetSizeFn, &guiCanResizeFn, &guiResizeHintsFn,
                                                     &guiAdjustSizeFn, &guiSetSizeFn, &guiSetParentFn, &guiSetTransientFn,
                                                     &guiSuggestTitleFn, &guiShowFn, &guiHideFn };
    static constexpr qclap::PluginTimerSupport timerExtension { &timerFn };
    static constexpr qclap::PluginPosixFdSupport fdExtension { &fdFn };
   #if QUENVALE_CLAP_EDITOR_PROBE
    static constexpr EditorProbe probeExtension { &probeEditFn };
   #endif

    // Matches the id by string; unknown or null ids give null, which the host reads as
    // unsupported.
    static const void* QCLAP_CALL clapGetExtension (const qclap::Plugin* p, const char* id)
    {
        if (id == nullptr)
            return nullptr;

        const auto& self = from (p);

        if (sameText (id, qclap::ids::params))      return &paramsExtension;
        if (sameText (id, qclap::ids::state))       return &stateExtension;
        if (sameText (id, qclap::ids::audioPorts))  return &audioPortsExtension;
        if (sameText (id, qclap::ids::notePorts))   return &notePortsExtension;
        if (sameText (id, qclap::ids::latency))     return &latencyExtension;
        if (sameText (id, qclap::ids::tail))        return &tailExtension;
       #if QUENVALE_CLAP_EDITOR_PROBE
        if (sameText (id, editorProbeExtensionId))  return &probeExtension;
       #endif

        // Offered whenever there is an editor, so that scanners (which offer no
        // timers) still record it; create() checks the host can run the window.
        if (sameText (id, qclap::ids::gui))
            return (nativeWindowApi != nullptr && self.processor != nullptr && self.processor->hasEditor()) ? &guiExtension : nullptr;

       #if JUCE_LINUX || JUCE_BSD
        // Offered only on X11 platforms, where the host's timers or file descriptors drive the
        // framework's messages.
        if (sameText (id, qclap::ids::timerSupport))   return &timerExtension;
        if (sameText (id, qclap::ids::posixFdSupport)) return &fdExtension;
       #endif

        return nullptr;
    }

    //==============================================================================
    qclap::Plugin plugin {};
    const qclap::Host* host = nullptr;
    // The thread that ran init.
    std::thread::id mainThread;

    // Host extensions fetched in init; null when the host lacks them.
    const qclap::HostParams* hostParams = nullptr;
    const qclap::HostLatency* hostLatency = nullptr;
    const qclap::HostState* hostState = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<HostEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    FormatSupport* formatSupport = nullptr;   // the processor, when it offers more than juce::AudioProcessor
    // The processor's state tree, watched for root property changes.
    juce::ValueTree* stateTree = nullptr;

    std::vector<ParamSlot> slots;
    // Parameter index to slot index, -1 for parameters without a slot.
    std::vector<int> slotForParameterIndex;

    // Between activate and deactivate.
    bool active = false;
    // Between start_processing and stop_processing or deactivate.
    bool processing = false;
    // gui.set_scale's last value (1 until a host sets one).
    double hostScale = 1.0;
    // True only while activate runs prepareToPlay.
    bool beingActivated = false;
    // Latency seen at the last activation, compared at the next one.
    int latencyAtLastActivation = 0;

    // Largest chunk that process hands the processor; also the block size given to prepareToPlay.
    int blockCapacity = 1;
    int channelCount = 0;
    // Scratch channels for outputs the host does not provide.
    juce::AudioBuffer<float> spareChannels;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;

    // Editor edits waiting for the next process or flush.
    OutgoingQueue outgoing;
    std::atomic<bool> flushRequested { false };
    // The thread applying host events off the main thread; the default id otherwise.
    std::atomic<std::thread::id> applyingThread {};
    bool applyingOnMainThread = false;   // main thread only
    std::atomic<std::uint64_t> hostChangedSlots { 0 };   // bit per slot, set by the audio thread
    // Set while a callback for host changes is outstanding, so only one is requested at a time.
    std::atomic<bool> callbackRequested { false };
    // True during a state load.
    std::atomic<bool> suppressOutgoing { false };
    // A mark_dirty owed to the host, raised off the main thread.
    std::atomic<bool> dirtyPending { false };
};

// The audio thread stores applyingThread and must not meet a hidden lock.
static_assert (std::atomic<std::thread::id>::is_always_lock_free);
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

} // namespace

// Refuses null or incompatible hosts. The instance is allocated here and freed by its own destroy,
// so the host governs its lifetime through the returned table.
const qclap::Plugin* createPluginInstance (const qclap::Host* host)
{
    if (host == nullptr || ! qclap::isCompatible (host->version))
        return nullptr;

    return (new Instance (host))->clapPlugin();
}

} // namespace quenvale::clap
