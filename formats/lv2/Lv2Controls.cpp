// The host's control ports, read once per run() on the audio thread.

#include "Lv2Instance.h"

#include <cstring>

namespace quenvale::lv2
{
namespace
{
std::uint32_t bitsOf (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}
} // namespace

// The controls as the host's ports hold them, read once per run(): a
// finite value is clamped to the port's range and snapped as the
// parameter snaps it; a NaN or an infinity is ignored, and the last good
// value stays.
void Instance::takeControlValues() noexcept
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

    const auto retake = portsToRetake.exchange (0);

    for (std::size_t i = 0; i < controls.size(); ++i)
    {
        auto& control = controls[i];

        if (control.port == nullptr)
            continue;

        if ((retake >> i & 1u) != 0)
            control.seen = false;

        const auto value = *control.port;
        const auto bits = bitsOf (value);

        if (control.seen && bits == control.lastBits)
            continue;

        control.seen = true;
        control.lastBits = bits;

        // The framework's listener notification is left to the UI, on the
        // message thread, even when the value stayed: the editor's control
        // may still show what the user dragged it to.
        if (const auto normalised = control.value.normalisedFromPlain (value))
        {
            control.value.applyNormalised (*normalised);
            hostChanges.mark (i);
        }
    }
}

} // namespace quenvale::lv2
