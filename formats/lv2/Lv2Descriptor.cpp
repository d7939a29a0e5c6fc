// The module's C entry points: lv2_descriptor and the callbacks of both
// plug-ins' descriptors, each forwarding to its Instance.

#include "Lv2Instance.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace quenvale::lv2
{
namespace
{
//==============================================================================
Instance& from (LV2_Handle handle) noexcept { return *static_cast<Instance*> (handle); }

// The negated comparison also rejects NaN; a rate of zero or less, an infinite rate or an unusable
// instance yields null, and unique_ptr then deletes the instance.
template <int variantIndex>
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return nullptr;

    auto instance = std::make_unique<Instance> (variants[variantIndex], rate, features);

    if (! instance->isUsable())
        return nullptr;

    Runtime::stopMessageLoopAtExit();
    // release hands ownership to the host, which gives it back through cleanup.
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
    // One function-local static is shared by every instance; the state interface is the only
    // extension offered.
    static const LV2_State_Interface state { &saveState, &restoreState };

    if (uri != nullptr && std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;

    return nullptr;
}

// The two entries differ only in URI and in instantiate's variant index; lv2_descriptor hands them
// out by position, so their order fixes which index serves which variant.
const LV2_Descriptor descriptors[] {
    { variants[0].uri, &instantiate<0>, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData },
    { variants[1].uri, &instantiate<1>, &connectPort, &activate, &run, &deactivate, &cleanup, &extensionData },
};

} // namespace

PluginView* viewOf (void* instanceHandle) noexcept
{
    // The cast through Instance* adjusts the pointer to its PluginView base, so the handle must be
    // one made by instantiate.
    return instanceHandle != nullptr ? static_cast<PluginView*> (static_cast<Instance*> (instanceHandle)) : nullptr;
}

} // namespace quenvale::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (std::uint32_t index)
{
    using namespace quenvale::lv2;
    // An index past the table gives null, which ends the host's enumeration.
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
