#pragma once

// What the runner drives: the loaded plug-in file of one format and its
// instances, each call made as that format's host makes it. The runner keeps
// to the format's order of calls and threads (Program.cpp chooses only legal
// steps); an instance does the format's part of each step.

#include "Program.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenvale::hostfuzz
{

using Bytes = std::vector<std::uint8_t>;

// Heap allocations and mutex locks on the calling thread, inside the
// plug-in's calls only (the host's own work around them is not counted).
struct RealtimeTally
{
    long allocations = 0, locks = 0;
    // Locks the format's client is known to take, which are not ours to
    // remove (see Vst3Host.cpp); more than these fail.
    long frameworkLocks = 0;
};

// Counts while it lives (Realtime.cpp, the one file that replaces the
// allocator and pthread_mutex_lock). Not nested.
class RealtimeScope
{
public:
    explicit RealtimeScope (RealtimeTally&) noexcept;
    ~RealtimeScope();
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;

private:
    RealtimeTally& tally;
};

// One block's audio in the host's memory: planar, `channels` of `frames`.
// `output` is `input` when the host processes in place.
struct AudioIo
{
    int channels = 2;
    int frames = 0;
    float* const* input = nullptr;
    float* const* output = nullptr;
};

// The plug-in's window is fixed at this size (physical pixels at scale 1).
constexpr int editorWidth = 800, editorHeight = 404;

class Instance
{
public:
    // Destroyed on the main thread, inactive (its window is closed first).
    virtual ~Instance() = default;

    virtual int channels() const = 0;
    virtual int parameterCount() const = 0;

    //==============================================================================
    // Main thread.
    // Activated (LV2: made again at a new rate or block size, its state and
    // window carried over, as hosts do). False with `error` when refused.
    virtual bool prepare (double rate, int maxBlock, std::string& error) = 0;
    virtual void release() = 0;
    // As the host reads it now; nothing where the format has no answer yet
    // (LV2 reports it from the first run).
    virtual std::optional<int> latency() = 0;
    virtual bool save (Bytes&) = 0;
    virtual bool restore (const Bytes&) = 0;
    // False for a state that a save right after its restore need not give
    // back byte for byte (see the LV2 host).
    virtual bool readsBackAsSaved (const Bytes&) const { return true; }
    // A value set from the main thread; while `playing` it reaches the
    // plug-in with the audio thread's next block.
    virtual void setParameter (int index, double normalised, bool playing) = 0;
    // The window at a content scale (0: the host sets none); false with
    // `error` when it does not open or its size does not follow the scale.
    virtual bool openEditor (double scale, std::string& error) = 0;
    virtual bool scaleEditor (double scale, std::string& error) = 0;
    virtual void closeEditor() = 0;
    // One turn of the host's main loop (timers, descriptors, callbacks, idle).
    virtual void serveMainThread() = 0;

    //==============================================================================
    // The audio thread (VST3's setProcessing also the main thread; LV2's reset
    // is a deactivation and activation on the main thread).
    virtual bool startProcessing (RealtimeTally&) = 0;
    virtual void stopProcessing (RealtimeTally&) = 0;
    virtual void reset (RealtimeTally&) = 0;
    // Changes come with their sample offsets, ascending, as normalised
    // values; `parameter` is already reduced to a valid index.
    virtual bool process (const AudioIo&, const std::vector<Change>&, RealtimeTally&) = 0;
    // Delivers values set from the main thread while no block runs, as the
    // format has a host do it (CLAP: params.flush; VST3: a block without
    // audio while processing).
    virtual void flushParameters (RealtimeTally&) = 0;
};

// The plug-in file of one format, loaded once per process.
class PluginFile
{
public:
    virtual ~PluginFile() = default;
    // From a create step (LV2 takes its rate, block size and options there).
    virtual std::unique_ptr<Instance> create (const Action&, std::string& error) = 0;
};

std::unique_ptr<PluginFile> loadVst3 (const std::string& bundle, std::string& error);
std::unique_ptr<PluginFile> loadClap (const std::string& file, std::string& error);
std::unique_ptr<PluginFile> loadLv2 (const std::string& bundle, std::string& error);

// The latency the plug-in reports at `rate`: 20 ms, rounded half away from
// zero, at least one sample.
int expectedLatency (double rate);

} // namespace quenvale::hostfuzz
