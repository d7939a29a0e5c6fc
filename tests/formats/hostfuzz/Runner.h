#pragma once

// Runs a program against a loaded plug-in file, the main thread being the
// host's main thread and two threads of its own the host's audio threads,
// and checks after every step what must hold:
//   - every block's output is finite (the host's output memory holds NaN
//     before each block, so a sample the plug-in leaves unwritten shows);
//   - the plug-in's audio-thread calls allocate nothing and lock no mutex
//     (beyond the locks of the framework's VST3 client, which it counts);
//   - the latency it reports is 20 ms at the current rate;
//   - after a reset its output equals a fresh instance's (same state, same
//     setting, same input, same blocks), to the bit;
//   - a state restored while no block runs reads back as it was;
//   - what the format says must succeed does (activation, state, window,
//     the window's size at the host's scale).

#include "Host.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quenvale::hostfuzz
{

// One of the host's audio threads: runs one job at a time.
class AudioThread
{
public:
    AudioThread();
    ~AudioThread();

    void start (std::function<void()> work);
    // Waits for the job, calling `meanwhile` (the host's main loop) now and then.
    void wait (const std::function<void()>& meanwhile);
    void run (std::function<void()> work)
    {
        start (std::move (work));
        wait ({});
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    bool busy = false, quit = false;
    std::thread thread;
};

struct Outcome
{
    bool passed = true;
    int failedAction = -1;
    std::string message;
    long steps = 0, blocks = 0;
    long long frames = 0;
    long frameworkLocks = 0; // taken by the format's client (allowed, counted)
};

Outcome runProgram (PluginFile&, const Program&, AudioThread (&threads)[2]);

// The action running now and since when (steady clock, ms), for a watchdog.
struct Progress
{
    std::atomic<int> action { -1 };
    std::atomic<long long> sinceMs { 0 };
};

Progress& progress();
long long nowMs();

} // namespace quenvale::hostfuzz
