#pragma once

// One X11 window standing in for a host's editor frame, on a connection of
// its own. A process that exits with it open leaves it open, as hosts do.

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace quenvale::test
{
struct HostWindow
{
    HostWindow (int width = 800, int height = 404)
    {
        // As a toolkit host does: X errors are not fatal. (Xlib's default
        // handler exits, and the framework asks the server for window-manager
        // atoms that a bare test server does not have.)
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        // A test server shared by busy processes refuses a connection now and
        // then (twice in about 11,000 random-host programs; their replays
        // passed): a host would try again.
        for (int attempt = 0; attempt < 5 && display == nullptr; ++attempt)
        {
            if (attempt > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));

            display = XOpenDisplay (nullptr);
        }

        if (display == nullptr)
            return;

        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned) std::max (1, width),
                                      (unsigned) std::max (1, height), 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }

    ~HostWindow()
    {
        if (display == nullptr)
            return;

        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool valid() const noexcept { return display != nullptr; }

    void resize (int width, int height)
    {
        XResizeWindow (display, window, (unsigned) std::max (1, width), (unsigned) std::max (1, height));
        XSync (display, False);
    }

    Display* display = nullptr;
    Window window = 0;
};
} // namespace quenvale::test
