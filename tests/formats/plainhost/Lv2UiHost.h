#pragma once

// The LV2 plug-in's own UI embedded in a window of the host: the UI binary
// opened with dlopen, its descriptor found, and the UI instantiated with the
// plug-in instance (instance-access) and the host's X11 window as parent, as
// Linux hosts do. Plain C on lilv, for hosts with no framework of their own.

#include <lilv/lilv.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenvale::test::lv2
{
class EmbeddedUi
{
public:
    // What the UI sends the host (a control moved in the window): port and
    // value, on the thread that calls idle().
    using Write = std::function<void (std::uint32_t port, float value)>;

    // `hostFeatures` (null-terminated, may be null) come first: the URID map
    // and whatever else the host offers, such as options.
    EmbeddedUi (const LilvPlugin*, LilvInstance*, unsigned long parentWindow, const LV2_Feature* const* hostFeatures,
                Write write = {});
    ~EmbeddedUi(); // cleanup, then the UI binary is closed

    EmbeddedUi (const EmbeddedUi&) = delete;
    EmbeddedUi& operator= (const EmbeddedUi&) = delete;

    bool valid() const noexcept { return handle != nullptr; }
    const std::string& error() const noexcept { return failure; }

    // One turn of the host's UI loop: the idle interface, where offered.
    void idle();
    // A control port's new value, as hosts tell their UIs.
    void portEvent (std::uint32_t port, float value);

private:
    static void writeFunction (LV2UI_Controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol, const void* buffer);

    Write write;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Handle handle = nullptr;
    std::string failure;
};
} // namespace quenvale::test::lv2
