// State save and restore through the LV2 state interface: the processor's
// state blob as base64 text, with a mark that the host's port values come
// with it.

#include "Lv2Instance.h"

#include <lv2/atom/atom.h>

#include <algorithm>

namespace quenvale::lv2
{
LV2_State_Status Instance::save (LV2_State_Store_Function store, LV2_State_Handle handle)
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

LV2_State_Status Instance::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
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

            // Before the window's thread may run again: a port event the
            // host sent before this state must not be applied over it.
            if (accepted)
                ++stateRestores;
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

// Saving and restoring work on the processor's state tree, which the
// framework guards itself; only an open editor, which uses it on the
// message thread, needs that thread held off. (Without an editor no lock
// is taken, so state calls never wait on the message thread.)
void Instance::lockForState (std::optional<juce::MessageManagerLock>& lock) const
{
    if (openEditors.load() > 0)
        lock.emplace();
}

} // namespace quenvale::lv2
