// Kept apart from the tests: Xlib's macros (KeyPress, None, Bool...) collide
// with the framework's names.

#if defined(__linux__)
#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>
#endif

namespace editor_test
{
#if defined(__linux__)
namespace
{
// A bare X server (no window manager) has none of the window manager's
// atoms, which the framework's window code uses as soon as a window opens.
// They are made here, during static initialisation, before the framework
// connects; the connection stays open so that the server does not reset
// and drop them.
//
// These tests move the X server's input focus between their window's
// controls; another process's window taking it meanwhile (the format tests
// open windows too) would move the focus under them. scripts/test gives them
// an X server of their own in QUENVALE_FOCUS_DISPLAY.
::Display* const display = [] {
    if (const auto* own = std::getenv ("QUENVALE_FOCUS_DISPLAY"); own != nullptr && *own != '\0')
        setenv ("DISPLAY", own, 1);

    auto* d = XOpenDisplay (nullptr);

    if (d != nullptr)
    {
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE",
                            "WM_CHANGE_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE" })
            XInternAtom (d, name, False);

        XSync (d, False);
    }

    return d;
}();
} // namespace

#endif

bool canOpenWindows()
{
#if defined(__linux__)
    return display != nullptr;
#else
    return true; // windows open without a window manager's help
#endif
}
} // namespace editor_test
