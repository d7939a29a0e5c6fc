// The state extension (the processor's own blob, whole, both ways) and the
// dirty mark for state the host cannot see as a parameter (the theme).

#include "ClapInstance.h"

#include <limits>

namespace quenvale::clap
{
namespace
{
bool QCLAP_CALL stateSaveFn (const qclap::Plugin* p, const qclap::OutStream* s) { return Instance::from (p).stateSave (s); }
bool QCLAP_CALL stateLoadFn (const qclap::Plugin* p, const qclap::InStream* s) { return Instance::from (p).stateLoad (s); }
} // namespace

const qclap::PluginState Instance::stateExtension { &stateSaveFn, &stateLoadFn };

bool Instance::stateSave (const qclap::OutStream* stream)
{
    if (stream == nullptr || stream->write == nullptr || processor == nullptr)
        return false;

    syncHostChanges();

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    auto* bytes = static_cast<const char*> (blob.getData());
    auto remaining = static_cast<std::uint64_t> (blob.getSize());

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

bool Instance::stateLoad (const qclap::InStream* stream)
{
    if (stream == nullptr || stream->read == nullptr || processor == nullptr)
        return false;

    juce::MemoryBlock blob;
    char chunk[4096];

    for (;;)
    {
        const auto got = stream->read (stream, chunk, sizeof (chunk));

        if (got < 0)
            return false;

        if (got == 0)
            break;

        blob.append (chunk, static_cast<std::size_t> (got));

        if (blob.getSize() > static_cast<std::size_t> (std::numeric_limits<int>::max()))
            return false;
    }

    // The whole stream goes to the processor unchanged (it alone decides
    // what it accepts, and a refused stream changes nothing, which the
    // host hears as false). Its parameter changes are not recorded as
    // user automation; the host re-reads the values instead.
    suppressOutgoing.store (true);
    const auto accepted = restoreState (blob);
    suppressOutgoing.store (false);

    if (accepted && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, qclap::paramRescan::values);

    return accepted;
}

bool Instance::restoreState (const juce::MemoryBlock& blob)
{
    const auto size = static_cast<int> (blob.getSize());

    if (formatSupport != nullptr)
        return formatSupport->restoreState (blob.getData(), size);

    processor->setStateInformation (blob.getData(), size);
    return true; // a processor that cannot say takes what it is given
}

void Instance::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Root properties (the editor's theme) are state the host cannot see
    // as a parameter: tell it that the project needs saving.
    if (stateTree == nullptr || tree != *stateTree || suppressOutgoing.load())
        return;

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

} // namespace quenvale::clap
