// The audio side of a CLAP instance: process (parameter events in, the
// editor's changes out, audio through the processor in blocks of the size
// promised at activation), its ports, latency and tail.

#include "ClapInstance.h"
#include "common/PreparedPieces.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenvale::clap
{
namespace
{
// Runs the plug-in's audio for the host. In process, parameter events are applied and the editor's
// changes are sent first. Then host audio is copied, or zeroed, into one pointer per channel and
// handed to the processor in pieces limited by blockCapacity. The port, latency and tail queries
// come through C-callable trampolines that find the Instance with Instance::from. They are
// answered from the processor's first bus, its MIDI flags, its latency and its tail length.
// process reports an error until active is set.
std::uint32_t QCLAP_CALL audioPortCountFn (const qclap::Plugin* p, bool isInput) { return Instance::from (p).audioPortCount (isInput); }

bool QCLAP_CALL audioPortInfoFn (const qclap::Plugin* p, std::uint32_t index, bool isInput, qclap::AudioPortInfo* info)
{
    return Instance::from (p).audioPortInfo (index, isInput, info);
}

std::uint32_t QCLAP_CALL notePortCountFn (const qclap::Plugin* p, bool isInput) { return Instance::from (p).notePortCount (isInput); }

bool QCLAP_CALL notePortInfoFn (const qclap::Plugin* p, std::uint32_t index, bool isInput, qclap::NotePortInfo* info)
{
    return Instance::from (p).notePortInfo (index, isInput, info);
}

std::uint32_t QCLAP_CALL latencyFn (const qclap::Plugin* p) { return Instance::from (p).latencySamples(); }
std::uint32_t QCLAP_CALL tailFn (const qclap::Plugin* p) { return Instance::from (p).tailSamples(); }
} // namespace

const qclap::PluginAudioPorts Instance::audioPortsExtension { &audioPortCountFn, &audioPortInfoFn };
const qclap::PluginNotePorts Instance::notePortsExtension { &notePortCountFn, &notePortInfoFn };
const qclap::PluginLatency Instance::latencyExtension { &latencyFn };
const qclap::PluginTail Instance::tailExtension { &tailFn };

qclap::ProcessStatus Instance::process (const qclap::Process* p) noexcept
{
    if (! active || p == nullptr)
        return qclap::processStatus::error;

    // Parameters and outgoing changes are handled before the frame check, so a host that sends a
    // zero-length block to flush parameters still has them applied and receives the editor's
    // changes.
    applyInputEvents (p->inEvents, false);
    sendOutgoing (p->outEvents);

    const auto frames = static_cast<int> (p->framesCount);

    if (frames <= 0)
        return qclap::processStatus::carryOn;

    // Only the first output port is used, and only its 32-bit data; a host that supplies nothing
    // there gets an error rather than silence.
    if (p->audioOutputsCount == 0 || p->audioOutputs == nullptr || p->audioOutputs[0].data32 == nullptr)
        return qclap::processStatus::error;

    // MIDI is gathered once for the whole call. Because midi is cleared after each processBlock,
    // every event reaches the first piece with its whole-block timestamp, and later pieces receive
    // an empty buffer.
    collectMidi (p->inEvents);

    const qclap::AudioBuffer* in = (p->audioInputsCount > 0 && p->audioInputs != nullptr
                                    && p->audioInputs[0].data32 != nullptr)
                                       ? &p->audioInputs[0]
                                       : nullptr;
    qclap::AudioBuffer& out = p->audioOutputs[0];

    // Blocks longer than promised at activation are processed in pieces.
    formats::forEachPreparedPiece (frames, blockCapacity, [&] (int offset, int length) {
        for (int ch = 0; ch < channelCount; ++ch)
        {
            const auto index = static_cast<std::uint32_t> (ch);
            // A channel the host did not supply is backed by spareChannels, so the processor
            // always sees channelCount valid pointers; whatever it writes there is discarded.
            float* destination = (index < out.channelCount && out.data32[ch] != nullptr)
                                     ? out.data32[ch] + offset
                                     : spareChannels.getWritePointer (ch);
            const float* source = (in != nullptr && index < in->channelCount && in->data32[ch] != nullptr)
                                      ? in->data32[ch] + offset
                                      : nullptr;

            // With no input the channel starts at zero. When the host runs in place, source equals
            // destination, and the copy is skipped because memcpy on overlapping memory is
            // undefined.
            if (source == nullptr)
                std::memset (destination, 0, sizeof (float) * static_cast<std::size_t> (length));
            else if (source != destination)
                std::memcpy (destination, source, sizeof (float) * static_cast<std::size_t> (length));

            channelPointers[static_cast<std::size_t> (ch)] = destination;
        }

        // Refers to the host's memory; up to 32 channels it allocates nothing.
        juce::AudioBuffer<float> buffer (channelPointers.data(), channelCount, length);
        processor->processBlock (buffer, midi);
        midi.clear();
    });

    // Zero tells the host that no output channel is constant, since the processor may have written
    // anything.
    out.constantMask = 0;
    return qclap::processStatus::carryOn;
}

void Instance::collectMidi (const qclap::InputEvents* events) noexcept
{
    midi.clear();

    if (events == nullptr || events->size == nullptr || events->get == nullptr || ! processor->acceptsMidi())
        return;

    const auto count = events->size (events);

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);

        // The size check needs the event to hold the two payload bytes that are skipped plus three
        // data bytes. The length passed to addEvent comes from the status byte: a note-on (0x90)
        // gives 3.
        if (header != nullptr && header->spaceId == qclap::coreEventSpace
            && header->type == qclap::eventTypes::midi && header->size >= sizeof (qclap::EventHeader) + 5)
        {
            const auto* bytes = reinterpret_cast<const std::uint8_t*> (header) + sizeof (qclap::EventHeader) + 2;
            midi.addEvent (bytes, juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]), static_cast<int> (header->time));
        }
    }
}

std::uint32_t Instance::audioPortCount (bool isInput) const
{
    // At most one audio port is exposed in each direction, and only when the processor has a bus 0
    // there.
    return processor != nullptr && processor->getBusCount (isInput) > 0 ? 1u : 0u;
}

bool Instance::audioPortInfo (std::uint32_t index, bool isInput, qclap::AudioPortInfo* info) const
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
    // Layouts other than mono and stereo still report their channel count but carry a null port
    // type.
    info->portType = set == juce::AudioChannelSet::stereo() ? qclap::ids::portStereo
                     : set == juce::AudioChannelSet::mono() ? qclap::ids::portMono
                                                            : nullptr;
    // The processor works in place: the main input and output may share memory.
    info->inPlacePair = processor->getBus (! isInput, 0) != nullptr ? 0u : qclap::invalidId;
    return true;
}

bool Instance::hasNotePort (bool isInput) const
{
    return processor != nullptr && (isInput ? processor->acceptsMidi() : processor->producesMidi());
}

bool Instance::notePortInfo (std::uint32_t index, bool isInput, qclap::NotePortInfo* info) const
{
    if (info == nullptr || index != 0 || ! hasNotePort (isInput))
        return false;

    constexpr std::uint32_t midiDialect = 1u << 1;

    std::memset (info, 0, sizeof (*info));
    info->id = 0;
    info->supportedDialects = midiDialect;
    info->preferredDialect = midiDialect;
    copyText (info->name, sizeof (info->name), isInput ? "MIDI In" : "MIDI Out");
    return true;
}

std::uint32_t Instance::latencySamples() const
{
    // A negative latency from the processor is reported as 0.
    return processor != nullptr ? static_cast<std::uint32_t> (std::max (0, processor->getLatencySamples())) : 0u;
}

std::uint32_t Instance::tailSamples() const noexcept
{
    if (processor == nullptr)
        return 0;

    const auto seconds = processor->getTailLengthSeconds();
    const auto rate = processor->getSampleRate();

    // The negated comparison also rejects a NaN tail length.
    if (! (seconds > 0.0) || rate <= 0.0)
        return 0;

    // For example, a 0.5 s tail at 48000 Hz gives 24000 samples. An infinite or huge tail
    // saturates at the int32 maximum instead of overflowing the cast.
    const auto samples = seconds * rate;

    if (! std::isfinite (samples) || samples >= static_cast<double> (std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::uint32_t> (std::numeric_limits<std::int32_t>::max());

    return static_cast<std::uint32_t> (std::lround (samples));
}

} // namespace quenvale::clap
