#include "Lv2Runtime.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <utility>

// The Itanium C++ ABI's registration of exit handlers per loaded module.
extern "C" int __cxa_atexit (void (*handler) (void*), void* argument, void* module);
extern "C" void* __dso_handle;

#if JUCE_LINUX || JUCE_BSD
namespace juce::detail
{
// Implemented in juce_events (juce_Messaging_linux.cpp): dispatches the
// callbacks of every descriptor that is ready, or waits for one when
// returnIfNoPendingMessages is false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail
#endif

namespace quenvale::lv2
{
namespace
{

class MessageThread final : public juce::Thread
{
public:
    MessageThread() : juce::Thread ("Quenvale message thread")
    {
        startThread();
        started.wait (-1);
    }

    ~MessageThread() override
    {
        signalThreadShouldExit();
        wake();
        stopThread (-1);
    }

    // From an exit handler: the loop stops at its next turn. The wait is
    // bounded, since the exiting thread may hold something the loop waits for.
    void stopForExit()
    {
        if (juce::Thread::getCurrentThreadId() == getThreadId())
            return;

        signalThreadShouldExit();
        wake();
        waitForThreadToExit (2000);
    }

private:
    // Wakes the loop from its wait on the system queue.
    static void wake()
    {
        juce::MessageManager::callAsync ([] {});
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();

        while (! threadShouldExit())
            juce::detail::dispatchNextMessageOnSystemQueue (false);
    }

    juce::WaitableEvent started;
};

struct Shared
{
    // Order matters: the loop stops before the framework shuts down.
    juce::ScopedJuceInitialiser_GUI initialiser;
    MessageThread messageThread;
};

// Plain pointer, deliberately: a host may end the process with instances
// still alive (exit() from a script, a server on a signal), and then nothing
// may tear the framework down from an exit handler under the threads that
// still use it. The runtime ends only with the last instance that is freed.
std::mutex sharedMutex; // trivially destructible
int referenceCount = 0;
Shared* shared = nullptr;

std::atomic<int> exitHandlersRegistered { 0 };
constexpr int exitHandlerLimit = 4;

void stopLoopForExit()
{
    // The host abandoned its instances: never wait for a lock one of its
    // other threads may hold.
    const std::unique_lock<std::mutex> lock (sharedMutex, std::try_to_lock);

    if (lock.owns_lock() && shared != nullptr)
        shared->messageThread.stopForExit();
}

} // namespace

Runtime::Reference::Reference()
{
    const std::lock_guard<std::mutex> lock (sharedMutex);

    if (referenceCount++ == 0)
        shared = new Shared();
}

Runtime::Reference::~Reference()
{
    const std::lock_guard<std::mutex> lock (sharedMutex);

    if (--referenceCount == 0)
        delete std::exchange (shared, nullptr);
}

void Runtime::stopMessageLoopAtExit() noexcept
{
    // Registered for this module (as the C++ runtime registers its static
    // destructors), so that a host which unloads the module first runs the
    // handler then, while its code is still there, rather than at exit.
    if (exitHandlersRegistered.fetch_add (1) < exitHandlerLimit)
        __cxa_atexit ([] (void*) { stopLoopForExit(); }, nullptr, &__dso_handle);
}

} // namespace quenvale::lv2
