#pragma once

#include "ClapAbi.h"

#include <thread>
#include <vector>

namespace quenvale::clap
{

// Drives JUCE's message loop from the host's main-thread reactor on Linux.
//
// JUCE on Linux runs its messages and window events through file descriptors
// (its message-queue socket and the X connection) that it normally polls on
// its own message thread. Inside a CLAP host the host's main thread is the
// message thread, so every such descriptor is registered with the host's
// posix-fd-support (the host calls back when one is readable) and a periodic
// timer from timer-support dispatches whatever is pending as a fallback for
// hosts that only offer timers. JUCE tells us when its set of descriptors
// changes (a window system connection opens, for instance); the registration
// then follows on the main thread.
//
// One link per plug-in instance, created, used and destroyed on the main
// thread. On Windows and macOS the host's native run loop already serves
// JUCE, and this class does nothing.
class HostEventLoop
{
public:
    HostEventLoop (const qclap::Host& host, std::thread::id mainThread);
    ~HostEventLoop();

    // True when the host can drive the loop (it offers timers or descriptors).
    bool canDrive() const noexcept;

    void attach();
    void detach();

    // Host callbacks, forwarded from the plug-in's extensions.
    void onTimer (qclap::Id timerId);
    void onFd (int fd, std::uint32_t flags);

    // Re-registers descriptors after a change reported off the main thread.
    void onMainThread();

    HostEventLoop (const HostEventLoop&) = delete;
    HostEventLoop& operator= (const HostEventLoop&) = delete;

private:
    struct Impl;
    Impl* impl = nullptr;
};

} // namespace quenvale::clap
