#include "ClapHostEventLoop.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>

#if JUCE_LINUX || JUCE_BSD
#include <poll.h>
// JUCE's own hooks for plug-in clients that hand its event loop to a host
// (the VST3 client uses the same ones for the host's run loop).
#include <juce_events/native/juce_EventLoopInternal_linux.h>

namespace juce::detail
{
// Implemented in juce_events (juce_Messaging_linux.cpp): dispatches the
// callbacks of every descriptor that is ready; false when none was.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
#endif

namespace quenvale::clap
{

#if JUCE_LINUX || JUCE_BSD

struct HostEventLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
    Impl (const qclap::Host& h, std::thread::id mainThreadIn)
        : host (h), mainThread (mainThreadIn)
    {
        if (host.getExtension != nullptr)
        {
            timers = static_cast<const qclap::HostTimerSupport*> (host.getExtension (&host, qclap::ids::timerSupport));
            fds = static_cast<const qclap::HostPosixFdSupport*> (host.getExtension (&host, qclap::ids::posixFdSupport));

            if (timers != nullptr && (timers->registerTimer == nullptr || timers->unregisterTimer == nullptr))
                timers = nullptr;

            if (fds != nullptr && (fds->registerFd == nullptr || fds->unregisterFd == nullptr))
                fds = nullptr;
        }
    }

    ~Impl() override { detach(); }

    bool canDrive() const noexcept { return timers != nullptr || fds != nullptr; }

    void attach()
    {
        if (attached || ! canDrive())
            return;

        attached = true;
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);

        if (timers != nullptr && ! timers->registerTimer (&host, timerPeriodMs, &timerId))
            timerId = qclap::invalidId;

        syncDescriptors();
    }

    void detach()
    {
        if (! attached)
            return;

        attached = false;
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

        if (timers != nullptr && timerId != qclap::invalidId)
            timers->unregisterTimer (&host, timerId);

        timerId = qclap::invalidId;

        if (fds != nullptr)
            for (auto fd : registered)
                fds->unregisterFd (&host, fd);

        registered.clear();
    }

    void onTimer (qclap::Id id)
    {
        if (! attached || id != timerId)
            return;

        if (resyncPending.exchange (false))
            syncDescriptors();

        // Bounded, so that a callback that keeps posting cannot hold the host.
        for (int i = 0; i < maxDispatchesPerTick; ++i)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                break;
    }

    void onFd (int fd)
    {
        if (! attached)
            return;

        // The host reports readiness per registration; with several instances
        // (each registering the same descriptors) an earlier callback may have
        // consumed the data already. JUCE's callbacks do not block on an
        // empty descriptor, but check anyway before handing over.
        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, 0) > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void onMainThread()
    {
        if (attached && resyncPending.exchange (false))
            syncDescriptors();
    }

private:
    static constexpr std::uint32_t timerPeriodMs = 16;
    static constexpr int maxDispatchesPerTick = 64;

    void fdCallbacksChanged() override
    {
        // Host registration is main-thread only; JUCE may report from elsewhere.
        if (std::this_thread::get_id() == mainThread)
        {
            syncDescriptors();
        }
        else
        {
            resyncPending = true;

            if (host.requestCallback != nullptr)
                host.requestCallback (&host);
        }
    }

    void syncDescriptors()
    {
        if (fds == nullptr)
            return;

        auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (current.begin(), current.end());

        for (auto it = registered.begin(); it != registered.end();)
        {
            if (! std::binary_search (current.begin(), current.end(), *it))
            {
                fds->unregisterFd (&host, *it);
                it = registered.erase (it);
            }
            else
            {
                ++it;
            }
        }

        for (auto fd : current)
            if (std::find (registered.begin(), registered.end(), fd) == registered.end())
                if (fds->registerFd (&host, fd, qclap::fdFlags::read | qclap::fdFlags::error))
                    registered.push_back (fd);
    }

    const qclap::Host& host;
    const std::thread::id mainThread;
    const qclap::HostTimerSupport* timers = nullptr;
    const qclap::HostPosixFdSupport* fds = nullptr;
    qclap::Id timerId = qclap::invalidId;
    std::vector<int> registered;
    std::atomic<bool> resyncPending { false };
    bool attached = false;
};

HostEventLoop::HostEventLoop (const qclap::Host& host, std::thread::id mainThread)
    : impl (new Impl (host, mainThread)) {}

HostEventLoop::~HostEventLoop() { delete impl; }
bool HostEventLoop::canDrive() const noexcept { return impl->canDrive(); }
void HostEventLoop::attach() { impl->attach(); }
void HostEventLoop::detach() { impl->detach(); }
void HostEventLoop::onTimer (qclap::Id timerId) { impl->onTimer (timerId); }
void HostEventLoop::onFd (int fd, std::uint32_t) { impl->onFd (fd); }
void HostEventLoop::onMainThread() { impl->onMainThread(); }

#else

// Windows and macOS: the host's native message loop serves JUCE directly.
struct HostEventLoop::Impl
{};

HostEventLoop::HostEventLoop (const qclap::Host&, std::thread::id) {}
HostEventLoop::~HostEventLoop() = default;
bool HostEventLoop::canDrive() const noexcept { return true; }
void HostEventLoop::attach() {}
void HostEventLoop::detach() {}
void HostEventLoop::onTimer (qclap::Id) {}
void HostEventLoop::onFd (int, std::uint32_t) {}
void HostEventLoop::onMainThread() {}

#endif

} // namespace quenvale::clap
