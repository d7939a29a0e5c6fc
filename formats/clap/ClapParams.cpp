// Parameters both ways: the params extension (queries, flush), host values
// applied on the audio thread and brought to the editor on the main thread,
// and the editor's changes queued for the host as gestures and values.

#include "ClapInstance.h"

#include <algorithm>
#include <cmath>

namespace quenvale::clap
{
namespace
{
std::uint32_t QCLAP_CALL paramsCountFn (const qclap::Plugin* p) { return Instance::from (p).paramsCount(); }

bool QCLAP_CALL paramsInfoFn (const qclap::Plugin* p, std::uint32_t index, qclap::ParamInfo* info)
{
    return Instance::from (p).paramsInfo (index, info);
}

bool QCLAP_CALL paramsValueFn (const qclap::Plugin* p, qclap::Id id, double* value)
{
    return Instance::from (p).paramsValue (id, value);
}

bool QCLAP_CALL paramsValueToTextFn (const qclap::Plugin* p, qclap::Id id, double value, char* text, std::uint32_t capacity)
{
    return Instance::from (p).paramsValueToText (id, value, text, capacity);
}

bool QCLAP_CALL paramsTextToValueFn (const qclap::Plugin* p, qclap::Id id, const char* text, double* value)
{
    return Instance::from (p).paramsTextToValue (id, text, value);
}

void QCLAP_CALL paramsFlushFn (const qclap::Plugin* p, const qclap::InputEvents* in, const qclap::OutputEvents* out)
{
    Instance::from (p).paramsFlush (in, out);
}

#if QUENVALE_CLAP_EDITOR_PROBE
bool QCLAP_CALL probeEditFn (const qclap::Plugin* p, qclap::Id id, double value)
{
    return Instance::from (p).probeEditParameter (id, value);
}
#endif
} // namespace

const qclap::PluginParams Instance::paramsExtension { &paramsCountFn, &paramsInfoFn, &paramsValueFn,
                                                      &paramsValueToTextFn, &paramsTextToValueFn, &paramsFlushFn };
#if QUENVALE_CLAP_EDITOR_PROBE
const EditorProbe Instance::probeExtension { &probeEditFn };
#endif

//==============================================================================
// Host -> processor

// `value` is normalised (0..1), as every value this layer exchanges with the host.
void Instance::applyHostValue (qclap::Id id, double value) noexcept
{
    // findSlot yields null for an unknown id, and normalisedFromHost drops NaN and infinities
    // while clamping the rest, so 1.3 becomes 1.0 and -0.2 becomes 0.0.
    auto* slot = findSlot (id);
    const auto normalised = formats::normalisedFromHost (value);

    // This returns early for an id with no slot, a non-finite value, or a value equal to the
    // current one; applyNormalised still refreshes the processor's atomic in that last case but
    // reports no change, so nothing is marked or notified.
    if (slot == nullptr || ! normalised.has_value() || ! slot->applyNormalised (*normalised))
        return;

    // The listeners hear of it on the main thread (syncHostChanges), unless
    // the processor reads the parameter itself.
    if (slot->plainValue != nullptr)
        hostChanges.mark (slotIndex (*slot));
    else
        slot->parameter->sendValueChangedMessageToListeners (*normalised);
}

// `onMain`: called from params.flush while inactive (main thread), where
// the follow-up work can run at once; otherwise this is the audio thread.
void Instance::applyInputEvents (const qclap::InputEvents* events, bool onMain) noexcept
{
    // A missing list or a list without its size or get callback counts as no events.
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const auto count = events->size (events);

    if (count == 0)
        return;

    {
        // The Scope marks this thread as applying host values, so listener notifications it
        // triggers make isOwnHostChange true and are not queued back to the host; the braces end
        // it before syncHostChanges opens its own Scope on the message lane, because a nested
        // Scope's destructor would clear the lane while the outer one still applies.
        const formats::EchoSuppression::Scope applying (echoes, onMain ? formats::EchoSuppression::messageLane
                                                                       : formats::EchoSuppression::audioLane);

        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* header = events->get (events, i);

            if (header == nullptr || header->spaceId != qclap::coreEventSpace)
                continue;

            // The size check guards the cast below: a header shorter than ParamValueEvent would
            // make reading paramId and value run past the event.
            if (header->type == qclap::eventTypes::paramValue && header->size >= sizeof (qclap::ParamValueEvent))
            {
                const auto* event = reinterpret_cast<const qclap::ParamValueEvent*> (header);
                applyHostValue (event->paramId, event->value);
            }
        }
    }

    // Only the main thread may notify listeners directly; the audio thread asks the host for a
    // main-thread callback instead, and callbackRequested makes that one request until
    // syncHostChanges clears it, e.g. three blocks with changes before the callback still ask
    // once.
    if (onMain)
        syncHostChanges();
    else if (hostChanges.any() && ! callbackRequested.exchange (true) && host->requestCallback != nullptr)
        host->requestCallback (host);
}

// Main thread: brings the parameters' listeners (an open editor's
// controls) up to date after host changes. The notifications are marked
// as the host's, so they are not sent back to it. (A save needs nothing
// here: the processor's state includes the values it reads.)
void Instance::syncHostChanges()
{
    // Cleared first, so a mark made while this runs asks for a fresh callback instead of hiding
    // behind a stale flag.
    callbackRequested.store (false);

    // take empties the bitset atomically, so marks made after it wait for the next round; bit i
    // belongs to the slot at index i.
    const auto changed = hostChanges.take();

    if (changed == 0)
        return;

    {
        const formats::EchoSuppression::Scope applying (echoes, formats::EchoSuppression::messageLane);

        for (auto& slot : slots)
        {
            if (! formats::HostChanges::contains (changed, slotIndex (slot)))
                continue;

            auto& parameter = *slot.parameter;
            // getValue reads the current value, so several host changes to one parameter between
            // rounds give one notification carrying the latest value.
            parameter.sendValueChangedMessageToListeners (parameter.getValue());
        }
    }

    // A notification racing a new host value can leave the processor's
    // atomic one step behind the parameter: heal it on the next round.
    for (auto& slot : slots)
    {
        // On the first slot whose plain atomic differs from its parameter, this re-marks it and
        // requests another callback, so its listeners are notified again next round; the break
        // stops at that slot, and the next round checks all slots again.
        if (slot.plainValue != nullptr
            && ! juce::exactlyEqual (slot.plainValue->load(), slot.parameter->convertFrom0to1 (slot.parameter->getValue())))
        {
            hostChanges.mark (slotIndex (slot));

            if (! callbackRequested.exchange (true) && host->requestCallback != nullptr)
                host->requestCallback (host);

            break;
        }
    }
}

std::size_t Instance::slotIndex (const ParamSlot& slot) const noexcept
{
    // Pointer difference gives the slot's position in slots, which is also its bit in hostChanges;
    // the reference must point into slots itself.
    return static_cast<std::size_t> (&slot - slots.data());
}

//==============================================================================
// Editor -> host

void Instance::sendOutgoing (const qclap::OutputEvents* out) noexcept
{
    // Cleared before draining: a change queued after this point asks again.
    flushRequested.store (false);

    // Without an output list, queued changes stay in outgoing for a later flush.
    if (out == nullptr || out->tryPush == nullptr)
        return;

    // drain calls the lambda for each queued change and gets tryPush's result back for it.
    outgoing.drain ([out] (const OutgoingChange& change) {
        if (change.kind == OutgoingChange::Kind::value)
        {
            // Value events are placed at time 0 with no cookie and -1 for note, port, channel and
            // key, which CLAP reads as applying to the whole parameter, not one note.
            qclap::ParamValueEvent event {};
            event.header.size = sizeof (event);
            event.header.time = 0;
            event.header.spaceId = qclap::coreEventSpace;
            event.header.type = qclap::eventTypes::paramValue;
            event.header.flags = 0;
            event.paramId = change.paramId;
            event.cookie = nullptr;
            event.noteId = -1;
            event.portIndex = -1;
            event.channel = -1;
            event.key = -1;
            event.value = change.value;
            return out->tryPush (out, &event.header);
        }

        // Every other kind is a gesture, begin or end, which carries only the parameter id.
        qclap::ParamGestureEvent event {};
        event.header.size = sizeof (event);
        event.header.time = 0;
        event.header.spaceId = qclap::coreEventSpace;
        event.header.type = change.kind == OutgoingChange::Kind::gestureBegin ? qclap::eventTypes::paramGestureBegin
                                                                              : qclap::eventTypes::paramGestureEnd;
        event.header.flags = 0;
        event.paramId = change.paramId;
        return out->tryPush (out, &event.header);
    });
}

void Instance::requestFlush()
{
    // exchange returns the old flag: while a request awaits sendOutgoing, further changes ask
    // nothing more.
    if (flushRequested.exchange (true))
        return;

    // requestFlush from the host's params extension is preferred; requestProcess is the fallback
    // when it is missing.
    if (hostParams != nullptr && hostParams->requestFlush != nullptr)
        hostParams->requestFlush (host);
    else if (host->requestProcess != nullptr)
        host->requestProcess (host);
}

bool Instance::isOwnHostChange() const noexcept
{
    // suppressOutgoing is set by stateLoad while the processor restores a blob, so those changes
    // are not sent as edits.
    return echoes.isEcho() || suppressOutgoing.load();
}

void Instance::queueOutgoing (int parameterIndex, OutgoingChange::Kind kind, float normalisedValue)
{
    // slotForParameterIndex maps the framework's parameter index to a slot, with a negative entry
    // for a parameter that has none; out-of-range or unmapped indices are dropped.
    if (parameterIndex < 0 || static_cast<std::size_t> (parameterIndex) >= slotForParameterIndex.size())
        return;

    const auto slotIndex = slotForParameterIndex[static_cast<std::size_t> (parameterIndex)];

    if (slotIndex < 0)
        return;

    const auto& slot = slots[static_cast<std::size_t> (slotIndex)];

    OutgoingChange change;
    change.kind = kind;
    change.paramId = slot.id;
    change.value = kind == OutgoingChange::Kind::value ? static_cast<double> (normalisedValue) : 0.0;

    // When push fails the change is dropped and no flush is requested.
    if (outgoing.push (change))
        requestFlush();
}

void Instance::parameterValueChanged (int parameterIndex, float newValue)
{
    if (! isOwnHostChange())
        queueOutgoing (parameterIndex, OutgoingChange::Kind::value, newValue);
}

void Instance::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (! isOwnHostChange())
        queueOutgoing (parameterIndex,
                       gestureIsStarting ? OutgoingChange::Kind::gestureBegin : OutgoingChange::Kind::gestureEnd,
                       0.0f);
}

void Instance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A latency change inside activate is announced there; one while the
    // instance runs needs a deactivate / activate cycle from the host.
    if (details.latencyChanged && active && ! beingActivated && host->requestRestart != nullptr)
        host->requestRestart (host);
}

//==============================================================================
// The params extension

bool Instance::paramsInfo (std::uint32_t index, qclap::ParamInfo* info) const
{
    if (info == nullptr || index >= slots.size())
        return false;

    const auto& slot = slots[index];

    // Zeroing first leaves every field not set below empty, including the name's terminator.
    std::memset (info, 0, sizeof (*info));
    info->id = slot.id;
    info->flags = slot.flags;
    info->cookie = nullptr;
    // The length limit is the buffer size minus one, leaving room for the terminator.
    copyText (info->name, sizeof (info->name), slot.parameter->getName (static_cast<int> (sizeof (info->name)) - 1));
    info->module[0] = 0;
    // The range is always 0..1 because this layer exchanges only normalised values; the default is
    // the parameter's normalised default.
    info->minValue = 0.0;
    info->maxValue = 1.0;
    info->defaultValue = slot.parameter->getDefaultValue();
    return true;
}

bool Instance::paramsValue (qclap::Id id, double* value) const
{
    auto* slot = findSlot (id);

    if (slot == nullptr || value == nullptr)
        return false;

    *value = slot->parameter->getValue();
    return true;
}

bool Instance::paramsValueToText (qclap::Id id, double value, char* text, std::uint32_t capacity) const
{
    auto* slot = findSlot (id);

    if (slot == nullptr || text == nullptr || capacity == 0)
        return false;

    // Non-finite values become 0.0 and the rest are clamped, so 1.7 gives the text for the
    // maximum.
    const auto normalised = static_cast<float> (std::clamp (std::isfinite (value) ? value : 0.0, 0.0, 1.0));
    copyText (text, capacity, slot->parameter->getText (normalised, 0));
    return true;
}

bool Instance::paramsTextToValue (qclap::Id id, const char* text, double* value) const
{
    auto* slot = findSlot (id);

    if (slot == nullptr || text == nullptr || value == nullptr)
        return false;

    *value = slot->parameter->getValueForText (juce::String::fromUTF8 (text));
    return true;
}

void Instance::paramsFlush (const qclap::InputEvents* in, const qclap::OutputEvents* out) noexcept
{
    if (processor == nullptr)
        return;

    // The host flushes from the main thread while inactive and from the audio thread while active;
    // inputs are applied before queued changes go out.
    applyInputEvents (in, ! active);
    sendOutgoing (out);
}

#if QUENVALE_CLAP_EDITOR_PROBE
bool Instance::probeEditParameter (qclap::Id id, double plainValue)
{
    auto* slot = findSlot (id);

    if (slot == nullptr || ! isMainThread())
        return false;

    auto& parameter = *slot->parameter;
    parameter.beginChangeGesture();
    // The gesture and value go through the parameter as an editor control's would, so its
    // listeners queue begin, value and end; this thread is in no echo lane, so none is suppressed.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (static_cast<float> (plainValue)));
    parameter.endChangeGesture();
    return true;
}
#endif

} // namespace quenvale::clap
