// The editor embedded in a host window over X11, with the host's timers and
// descriptors driving the plug-in's message loop.

#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

using namespace quenvale::test::clap;

namespace
{

// Hosts install their own X error handler (Xlib's default one exits the
// process); the framework only installs one in standalone applications. Some
// window properties name atoms a bare X server without a window manager has
// never seen, which such a server answers with BadAtom: harmless, so the test
// host records errors by kind and carries on, as real hosts do.
std::vector<int> xErrorCodes;

int recordXError (Display*, XErrorEvent* event)
{
    xErrorCodes.push_back (event->error_code);
    return 0;
}

struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

struct ChildWindow
{
    Window id = 0;
    int width = 0, height = 0;
    bool viewable = false;
};

std::vector<ChildWindow> childrenOf (Display* display, Window parent)
{
    XSync (display, False);

    Window root = 0, parentOut = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<ChildWindow> result;

    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return result;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, children[i], &attributes) != 0)
            result.push_back ({ children[i], attributes.width, attributes.height, attributes.map_state == IsViewable });
    }

    if (children != nullptr)
        XFree (children);

    return result;
}

// Share of the window's pixels that are not the black of the host's window:
// the editor only paints when its message loop runs.
double paintedShare (Display* display, Window window, int width, int height)
{
    auto* image = XGetImage (display, window, 0, 0, static_cast<unsigned int> (width), static_cast<unsigned int> (height),
                             AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0.0;

    long painted = 0;

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((XGetPixel (image, x, y) & 0xffffffu) != 0)
                ++painted;

    XDestroyImage (image);
    return static_cast<double> (painted) / (static_cast<double> (width) * height);
}

// Serves the plug-in's timers and descriptors for a while, as a host's main loop does.
void runHostLoop (PluginInstance& instance, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    while (std::chrono::steady_clock::now() < end)
    {
        instance.host.pumpEventLoop (instance.plugin);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// The host's own window on the X server, with the host's X error handler
// recording what the plug-in's window asks of the server meanwhile.
class HostWindow
{
public:
    HostWindow (int width, int height)
    {
        xErrorCodes.clear();
        previousHandler = XSetErrorHandler (&recordXError);
        connection.reset (XOpenDisplay (nullptr));

        if (connection == nullptr)
            return;

        const auto screen = DefaultScreen (connection.get());
        parent = XCreateSimpleWindow (connection.get(), RootWindow (connection.get(), screen), 0, 0, (unsigned) width,
                                      (unsigned) height, 0, BlackPixel (connection.get(), screen), BlackPixel (connection.get(), screen));
        XMapWindow (connection.get(), parent);
        XSync (connection.get(), False);
    }

    ~HostWindow() { close(); }

    bool isOpen() const noexcept { return connection != nullptr; }
    Display* display() const noexcept { return connection.get(); }
    Window window() const noexcept { return parent; }

    // Closes the window; any X error but BadAtom seen meanwhile is a fault
    // (without a window manager the framework names atoms that do not exist).
    void closeAndCheckErrors()
    {
        close();

        for (auto code : xErrorCodes)
            EXPECT_EQ (code, BadAtom) << "unexpected X error";
    }

private:
    void close()
    {
        if (connection != nullptr && parent != 0)
        {
            XDestroyWindow (connection.get(), parent);
            XSync (connection.get(), False);
            parent = 0;
        }

        if (previousHandler != nullptr)
            XSetErrorHandler (std::exchange (previousHandler, nullptr));
    }

    std::unique_ptr<Display, DisplayCloser> connection;
    Window parent = 0;
    XErrorHandler previousHandler = nullptr;
};

} // namespace

TEST (ClapGui, EmbedsTheFixedSizeEditorInTheHostWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    HostWindow host (800, 404);
    ASSERT_TRUE (host.isOpen());
    auto* display = host.display();
    const Window parent = host.window();

    {
        PluginInstance instance;
        ASSERT_NE (instance.plugin, nullptr);
        EXPECT_FALSE (instance.host.timers.empty()) << "the message loop should be attached from init";

        auto* gui = instance.extension<qclap::PluginGui> (qclap::ids::gui);
        ASSERT_NE (gui, nullptr);

        EXPECT_TRUE (gui->isApiSupported (instance.plugin, "x11", false));
        EXPECT_FALSE (gui->isApiSupported (instance.plugin, "x11", true));
        EXPECT_FALSE (gui->isApiSupported (instance.plugin, "wayland", false));
        EXPECT_FALSE (gui->isApiSupported (instance.plugin, "win32", false));

        const char* api = nullptr;
        bool floating = true;
        ASSERT_TRUE (gui->getPreferredApi (instance.plugin, &api, &floating));
        EXPECT_STREQ (api, "x11");
        EXPECT_FALSE (floating);

        ASSERT_TRUE (gui->create (instance.plugin, "x11", false));
        EXPECT_TRUE (gui->setScale (instance.plugin, 1.0));
        EXPECT_FALSE (gui->canResize (instance.plugin));

        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, 800u);
        EXPECT_EQ (height, 404u);

        EXPECT_TRUE (gui->setSize (instance.plugin, 800, 404));
        EXPECT_FALSE (gui->setSize (instance.plugin, 1000, 500));
        // A fixed size: whatever the host proposes becomes that size.
        std::uint32_t w = 1000, h = 500;
        EXPECT_TRUE (gui->adjustSize (instance.plugin, &w, &h));
        EXPECT_EQ (w, 800u);
        EXPECT_EQ (h, 404u);

        qclap::GuiResizeHints hints { true, true, true, 1, 1 };
        ASSERT_TRUE (gui->getResizeHints (instance.plugin, &hints));
        EXPECT_FALSE (hints.canResizeHorizontally);
        EXPECT_FALSE (hints.canResizeVertically);

        qclap::Window window {};
        window.api = "x11";
        window.x11 = parent;
        ASSERT_TRUE (gui->setParent (instance.plugin, &window));
        ASSERT_TRUE (gui->show (instance.plugin));
        runHostLoop (instance, std::chrono::milliseconds (400));

        EXPECT_FALSE (instance.host.descriptors.empty()) << "the X connection and message queue go to the host's reactor";

        auto children = childrenOf (display, parent);
        ASSERT_EQ (children.size(), 1u);
        EXPECT_EQ (children[0].width, 800);
        EXPECT_EQ (children[0].height, 404);
        EXPECT_TRUE (children[0].viewable);
        EXPECT_GT (paintedShare (display, children[0].id, 800, 404), 0.5);

        ASSERT_TRUE (gui->hide (instance.plugin));
        runHostLoop (instance, std::chrono::milliseconds (100));
        children = childrenOf (display, parent);
        ASSERT_EQ (children.size(), 1u);
        EXPECT_FALSE (children[0].viewable);

        gui->destroy (instance.plugin);
        runHostLoop (instance, std::chrono::milliseconds (100));
        EXPECT_TRUE (childrenOf (display, parent).empty());

        // A second window in the same instance works as the first.
        ASSERT_TRUE (gui->create (instance.plugin, "x11", false));
        ASSERT_TRUE (gui->setParent (instance.plugin, &window));
        ASSERT_TRUE (gui->show (instance.plugin));
        runHostLoop (instance, std::chrono::milliseconds (100));
        EXPECT_EQ (childrenOf (display, parent).size(), 1u);
        gui->destroy (instance.plugin);
    }

    host.closeAndCheckErrors();
}

// A HiDPI host's content scale: kept, applied to the editor, and every size
// the plug-in reports (and the window it embeds) is in physical pixels.
// Hosts that send a percentage mean hundredths.
TEST (ClapGui, HostScaleSizesTheWindowInPhysicalPixels)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    HostWindow host (1600, 808);
    ASSERT_TRUE (host.isOpen());
    auto* display = host.display();
    const Window parent = host.window();

    struct Case
    {
        double scale;
        std::uint32_t width, height;
    };
    // 1.75: its reciprocal is not exact in single precision.
    for (const auto& c : { Case { 2.0, 1600, 808 }, Case { 1.25, 1000, 505 }, Case { 150.0, 1200, 606 }, Case { 1.75, 1400, 707 },
                           Case { 1.0, 800, 404 } })
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale);
        PluginInstance instance;
        ASSERT_NE (instance.plugin, nullptr);
        auto* gui = instance.extension<qclap::PluginGui> (qclap::ids::gui);
        ASSERT_NE (gui, nullptr);

        ASSERT_TRUE (gui->create (instance.plugin, "x11", false));
        EXPECT_TRUE (gui->setScale (instance.plugin, c.scale));

        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, c.height);

        std::uint32_t w = 640, h = 480;
        EXPECT_TRUE (gui->adjustSize (instance.plugin, &w, &h));
        EXPECT_EQ (w, c.width);
        EXPECT_EQ (h, c.height);
        EXPECT_TRUE (gui->setSize (instance.plugin, c.width, c.height));
        EXPECT_FALSE (gui->setSize (instance.plugin, 800 + c.width, c.height));

        qclap::Window window {};
        window.api = "x11";
        window.x11 = parent;
        ASSERT_TRUE (gui->setParent (instance.plugin, &window));
        ASSERT_TRUE (gui->show (instance.plugin));
        runHostLoop (instance, std::chrono::milliseconds (200));

        const auto children = childrenOf (display, parent);
        ASSERT_EQ (children.size(), 1u);
        EXPECT_EQ (children[0].width, (int) c.width);
        EXPECT_EQ (children[0].height, (int) c.height);

        // Shown, the window keeps its size: a host that asks again gets the same.
        ASSERT_TRUE (gui->getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, c.width);
        EXPECT_EQ (height, c.height);

        // The scale stays with the instance: a new window comes up scaled.
        gui->destroy (instance.plugin);
        ASSERT_TRUE (gui->create (instance.plugin, "x11", false));
        ASSERT_TRUE (gui->getSize (instance.plugin, &width, &height));
        EXPECT_EQ (width, c.width);
        gui->destroy (instance.plugin);
        runHostLoop (instance, std::chrono::milliseconds (50));

        // Nonsense is refused and changes nothing.
        ASSERT_TRUE (gui->create (instance.plugin, "x11", false));
        EXPECT_FALSE (gui->setScale (instance.plugin, 0.0));
        EXPECT_FALSE (gui->setScale (instance.plugin, -2.0));
        ASSERT_TRUE (gui->getSize (instance.plugin, &width, &height));
        EXPECT_EQ (height, c.height);
        gui->destroy (instance.plugin);
    }

    host.closeAndCheckErrors();
}

TEST (ClapGui, InstanceReturnsTimersAndDescriptorsOnDestroy)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    EXPECT_FALSE (instance.host.timers.empty());
    EXPECT_FALSE (instance.host.descriptors.empty());

    // Destroy through the plug-in, keeping the host record to inspect.
    auto* plugin = std::exchange (instance.plugin, nullptr);
    plugin->destroy (plugin);

    EXPECT_TRUE (instance.host.timers.empty());
    EXPECT_TRUE (instance.host.descriptors.empty());
}

TEST (ClapGui, WithoutAHostDrivenLoopTheWindowIsNotCreated)
{
    PluginInstance instance (false);
    ASSERT_NE (instance.plugin, nullptr);

    auto* gui = instance.extension<qclap::PluginGui> (qclap::ids::gui);
    ASSERT_NE (gui, nullptr); // still listed, so scanners record that there is a GUI
    EXPECT_FALSE (gui->create (instance.plugin, "x11", false));
}
