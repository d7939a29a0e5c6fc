// The gui extension (one fixed-size embedded window in the platform's API,
// scaled as the host asks) and the host's timers and file descriptors that
// drive the framework's message loop on Linux.

#include "ClapInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace quenvale::clap
{
namespace
{
bool QCLAP_CALL guiIsApiSupportedFn (const qclap::Plugin* p, const char* api, bool isFloating)
{
    return Instance::from (p).guiApiSupported (api, isFloating);
}

bool QCLAP_CALL guiPreferredApiFn (const qclap::Plugin*, const char** api, bool* isFloating)
{
    if (api == nullptr || isFloating == nullptr || nativeWindowApi == nullptr)
        return false;

    *api = nativeWindowApi;
    *isFloating = false;
    return true;
}

bool QCLAP_CALL guiCreateFn (const qclap::Plugin* p, const char* api, bool isFloating)
{
    return Instance::from (p).guiCreate (api, isFloating);
}

void QCLAP_CALL guiDestroyFn (const qclap::Plugin* p) { Instance::from (p).guiDestroy(); }
bool QCLAP_CALL guiSetScaleFn (const qclap::Plugin* p, double scale) { return Instance::from (p).guiSetScale (scale); }

bool QCLAP_CALL guiGetSizeFn (const qclap::Plugin* p, std::uint32_t* w, std::uint32_t* h)
{
    return Instance::from (p).guiSize (w, h);
}

bool QCLAP_CALL guiCanResizeFn (const qclap::Plugin*) { return false; }

bool QCLAP_CALL guiResizeHintsFn (const qclap::Plugin*, qclap::GuiResizeHints* hints)
{
    if (hints == nullptr)
        return false;

    *hints = {};
    return true;
}

bool QCLAP_CALL guiAdjustSizeFn (const qclap::Plugin* p, std::uint32_t* w, std::uint32_t* h)
{
    return Instance::from (p).guiAdjustSize (w, h);
}

bool QCLAP_CALL guiSetSizeFn (const qclap::Plugin* p, std::uint32_t w, std::uint32_t h)
{
    return Instance::from (p).guiSetSize (w, h);
}

bool QCLAP_CALL guiSetParentFn (const qclap::Plugin* p, const qclap::Window* window)
{
    return Instance::from (p).guiSetParent (window);
}

bool QCLAP_CALL guiSetTransientFn (const qclap::Plugin*, const qclap::Window*) { return false; }
void QCLAP_CALL guiSuggestTitleFn (const qclap::Plugin*, const char*) {}
bool QCLAP_CALL guiShowFn (const qclap::Plugin* p) { return Instance::from (p).guiShow(); }
bool QCLAP_CALL guiHideFn (const qclap::Plugin* p) { return Instance::from (p).guiHide(); }

void QCLAP_CALL timerFn (const qclap::Plugin* p, qclap::Id timerId) { Instance::from (p).onTimer (timerId); }
void QCLAP_CALL fdFn (const qclap::Plugin* p, int fd, std::uint32_t flags) { Instance::from (p).onFd (fd, flags); }
} // namespace

const qclap::PluginGui Instance::guiExtension { &guiIsApiSupportedFn, &guiPreferredApiFn, &guiCreateFn, &guiDestroyFn,
                                                &guiSetScaleFn, &guiGetSizeFn, &guiCanResizeFn, &guiResizeHintsFn,
                                                &guiAdjustSizeFn, &guiSetSizeFn, &guiSetParentFn, &guiSetTransientFn,
                                                &guiSuggestTitleFn, &guiShowFn, &guiHideFn };
const qclap::PluginTimerSupport Instance::timerExtension { &timerFn };
const qclap::PluginPosixFdSupport Instance::fdExtension { &fdFn };

bool Instance::guiApiSupported (const char* api, bool isFloating) const
{
    return ! isFloating && nativeWindowApi != nullptr && sameText (api, nativeWindowApi)
           && processor != nullptr && processor->hasEditor();
}

bool Instance::guiCreate (const char* api, bool isFloating)
{
    // On Linux the window only lives if the host drives the message loop
    // (timer-support or posix-fd-support); without that, creation fails
    // cleanly rather than leaving a window that never repaints.
    if (! guiApiSupported (api, isFloating) || eventLoop == nullptr || ! eventLoop->canDrive())
        return false;

    if (editor == nullptr)
        editor.reset (processor->createEditorIfNeeded());

    if (editor != nullptr)
        editor->setScaleFactor (static_cast<float> (hostScale));

    return editor != nullptr;
}

// The host's content scale: kept for every later window of this
// instance and applied to the editor as its scale factor. Hosts that
// send a percentage (a value above 50) mean hundredths.
bool Instance::guiSetScale (double scale)
{
    if (! std::isfinite (scale) || scale <= 0.0)
        return false;

    if (scale > 50.0)
        scale *= 0.01;

    hostScale = scale;

    if (editor != nullptr)
        editor->setScaleFactor (static_cast<float> (hostScale));

    return true;
}

void Instance::guiDestroy()
{
    editor.reset();
}

double Instance::guiScale()
{
#if JUCE_MAC
    return 1.0; // cocoa works in logical points
#else
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale > 0.0 ? display->scale : 1.0;

    return 1.0;
#endif
}

bool Instance::guiSize (std::uint32_t* width, std::uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    // Physical pixels: the editor's own size, times the host's scale
    // (the editor's scale factor), times what the platform adds.
    const auto scale = hostScale * guiScale();
    *width = static_cast<std::uint32_t> (juce::roundToInt (editor->getWidth() * scale));
    *height = static_cast<std::uint32_t> (juce::roundToInt (editor->getHeight() * scale));
    return true;
}

// Fixed-size window: any size the host proposes becomes its own.
bool Instance::guiAdjustSize (std::uint32_t* width, std::uint32_t* height) const
{
    if (width == nullptr || height == nullptr)
        return false;

    return guiSize (width, height);
}

bool Instance::guiSetSize (std::uint32_t width, std::uint32_t height) const
{
    // Fixed-size window: only its own size is acceptable.
    std::uint32_t w = 0, h = 0;
    return guiSize (&w, &h) && w == width && h == height;
}

bool Instance::guiSetParent (const qclap::Window* window)
{
    if (editor == nullptr || window == nullptr || ! sameText (window->api, nativeWindowApi))
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* parentHandle = reinterpret_cast<void*> (static_cast<std::uintptr_t> (window->x11));
#elif JUCE_WINDOWS
    auto* parentHandle = window->win32;
#else
    auto* parentHandle = window->cocoa;
#endif

    if (parentHandle == nullptr)
        return false;

    const auto flags = editor->getWantsKeyboardFocus() ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
    editor->addToDesktop (flags, parentHandle);
    return editor->isOnDesktop();
}

bool Instance::guiShow()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    sendQueuedWindowRequests();
    return true;
}

bool Instance::guiHide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    sendQueuedWindowRequests();
    return true;
}

// JUCE's X11 peer leaves a map or unmap in the connection's output queue
// until its next round trip to the server; a still window has none (it
// repaints only what changes), so the host would see the change late.
// Asking for the pointer's position is such a round trip.
void Instance::sendQueuedWindowRequests()
{
#if JUCE_LINUX || JUCE_BSD
    [[maybe_unused]] const auto position = juce::Desktop::getMousePosition();
#endif
}

void Instance::onTimer (qclap::Id timerId)
{
    syncHostChanges();

    if (eventLoop != nullptr)
        eventLoop->onTimer (timerId);
}

void Instance::onFd (int fd, std::uint32_t flags)
{
    if (eventLoop != nullptr)
        eventLoop->onFd (fd, flags);
}

} // namespace quenvale::clap
