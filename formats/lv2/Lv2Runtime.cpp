#include "Lv2Runtime.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>
#include <utility>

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
        // Wakes the loop from its wait on the system queue.
        juce::MessageManager::callAsync ([] {});
        stopThread (-1);
    }

private:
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

} // namespace quenvale::lv2
