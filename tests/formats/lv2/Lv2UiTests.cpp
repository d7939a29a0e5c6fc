// The LV2 UI embedded in a host's X11 window, driven as a host drives it:
// the editor's own controls, clicked with the pointer, reach the host through
// its write function (with touch around the change, for automation); values
// the host sends to the UI reach the plug-in's settings.

#include "LilvHost.h"
#include "SavedState.h"

#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <vector>

namespace
{
using namespace quenvale::test::lv2;
namespace ids = quenvale::parameters;

// What the UI told the host, in order.
struct HostSide
{
    struct Write
    {
        std::uint32_t port;
        float value;
    };

    std::vector<Write> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
    int width = 0, height = 0;

    static void write (LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        if (format == 0 && size == sizeof (float))
            static_cast<HostSide*> (controller)->writes.push_back ({ port, *static_cast<const float*> (buffer) });
    }

    static void touch (LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed)
    {
        static_cast<HostSide*> (handle)->touches.emplace_back (port, grabbed);
    }

    static int resize (LV2UI_Feature_Handle handle, int w, int h)
    {
        auto& self = *static_cast<HostSide*> (handle);
        self.width = w;
        self.height = h;
        return 0;
    }
};

// Calls the UI's idle as a host's timer would, until `done` or a timeout.
template <typename Done>
bool idleUntil (const LV2UI_Idle_Interface& idle, LV2UI_Handle ui, Display* display, Done done)
{
    for (int i = 0; i < 300; ++i)
    {
        idle.idle (ui);
        XSync (display, False);

        if (done())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return false;
}

// A host's own X error handler sees what the framework's window asks of the
// server. Without a window manager (Xvfb here) the framework's window-manager
// atoms do not exist, so it sets properties named by atom 0 (BadAtom); any
// other error is a fault.
std::vector<int> xErrorCodes;

int recordXError (Display*, XErrorEvent* event)
{
    xErrorCodes.push_back (event->error_code);
    return 0;
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

TEST (Lv2Ui, EditorAndHostExchangeValuesThroughThePorts)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    xErrorCodes.clear();
    auto* previousHandler = XSetErrorHandler (&recordXError);
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    World world (QUENVALE_LV2_BUNDLE);
    Instance instance (world, QUENVALE_LV2_URI, 48000.0, {});
    ASSERT_TRUE (instance.isValid());
    instance.activate();
    instance.run (512);

    // The UI lives in the plug-in's own binary, which lilv has loaded.
    void* binary = dlopen (QUENVALE_LV2_BUNDLE "/libQuenvale.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (binary, nullptr);
    const auto getUi = reinterpret_cast<const LV2UI_Descriptor* (*) (std::uint32_t)> (dlsym (binary, "lv2ui_descriptor"));
    ASSERT_NE (getUi, nullptr);
    const auto* descriptor = getUi (0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_EQ (getUi (1), nullptr);
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 404, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    HostSide host;
    LV2UI_Resize resize { &host, &HostSide::resize };
    LV2UI_Touch touch { &host, &HostSide::touch };
    const LV2_Feature accessFeature { LV2_INSTANCE_ACCESS_URI, instance.handle() };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
    const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    const LV2_Feature touchFeature { LV2_UI__touch, &touch };
    const LV2_Feature mapFeature { LV2_URID__map, world.map() };
    const LV2_Feature* features[] { &accessFeature, &parentFeature, &resizeFeature, &touchFeature, &mapFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    auto* ui = descriptor->instantiate (descriptor, QUENVALE_LV2_URI, QUENVALE_LV2_BUNDLE, &HostSide::write, &host, &widget, features);
    ASSERT_NE (ui, nullptr);
    ASSERT_NE (widget, nullptr);
    EXPECT_EQ (host.width, 800);
    EXPECT_EQ (host.height, 404);
    ASSERT_TRUE (idleUntil (*idle, ui, display, [&] { return isViewable (display, (Window) reinterpret_cast<std::uintptr_t> (widget)); }));

    // The host's values of the ports reach the plug-in's settings.
    const auto gainPort = instance.portIndex (ids::sibilanceGainId);
    const float hostGain = -20.0f;
    descriptor->port_event (ui, gainPort, sizeof (float), 0, &hostGain);
    EXPECT_TRUE (idleUntil (*idle, ui, display, [&] { return savedValue (instance.saveState(), ids::sibilanceGainId) == "-20.0"; }))
        << "the host's gain did not reach the plug-in";

    // A state restored after a port event the window has not taken yet is
    // newer than the event: the window must not set the plug-in back to it.
    const auto state = instance.saveState();
    const float olderGain = 6.0f;
    descriptor->port_event (ui, gainPort, sizeof (float), 0, &olderGain);
    ASSERT_TRUE (instance.restoreStateFromString (state));
    idleUntil (*idle, ui, display, [n = 0]() mutable { return ++n > 10; }); // several of the window's ticks
    EXPECT_EQ (savedValue (instance.saveState(), ids::sibilanceGainId), "-20.0") << "a port event older than the state came back";
    host.writes.clear();
    host.touches.clear();

    // A click on the editor's Delta switch reaches the host as a write of the
    // Delta port, touched around it.
    const auto deltaPort = instance.portIndex (ids::deltaId);
    XTestFakeMotionEvent (display, -1, 16 + 193 + 10, 264 + 58 + 10, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);

    EXPECT_TRUE (idleUntil (*idle, ui, display, [&] { return ! host.writes.empty() && host.touches.size() >= 2; }));
    ASSERT_EQ (host.writes.size(), 1u);
    EXPECT_EQ (host.writes[0].port, deltaPort);
    EXPECT_EQ (host.writes[0].value, 1.0f);
    ASSERT_EQ (host.touches.size(), 2u);
    EXPECT_EQ (host.touches[0], std::make_pair (deltaPort, true));
    EXPECT_EQ (host.touches[1], std::make_pair (deltaPort, false));

    // The host writes what it recorded into the port: nothing goes back to it.
    instance.control (ids::deltaId) = 1.0f;
    instance.run (512);
    idleUntil (*idle, ui, display, [n = 0]() mutable { return ++n > 30; });
    EXPECT_TRUE (host.writes.size() == 1) << host.writes.size() << " writes";

    descriptor->cleanup (ui);
    XDestroyWindow (display, parent);
    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    dlclose (binary);

    for (auto code : xErrorCodes)
        EXPECT_EQ (code, BadAtom) << "unexpected X error";
}
} // namespace
