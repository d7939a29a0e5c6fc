#pragma once

// A small CLAP host of our own: it loads the built Quenvale.clap (dlopen, or
// LoadLibrary on Windows) and talks to it only through the exported entry, as
// a real host does. Its event loop offers timers everywhere and file
// descriptors on POSIX only, as CLAP defines them.

#include "ClapAbi.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quenvale::test::clap
{

// The binary's own CLAP file (QUENVALE_CLAP_FILE), opened once per test process.
struct ClapModule
{
    static ClapModule& get();

    std::string path;
    const qclap::PluginEntry* entry = nullptr;
    const qclap::PluginFactory* factory = nullptr;
    std::string loadError;
};

// What the host offers and what it has been asked to do.
class TestHost
{
public:
    explicit TestHost (bool offerEventLoop = true);

    const qclap::Host* record() const noexcept { return &host; }

    // Runs the plug-in's registered timers and ready descriptors once.
    void pumpEventLoop (const qclap::Plugin*);

    bool offerEventLoop;
    std::atomic<int> flushRequests { 0 }, restartRequests { 0 }, processRequests { 0 }, callbackRequests { 0 };
    std::atomic<int> latencyChanges { 0 }, dirtyMarks { 0 };
    std::vector<std::uint32_t> rescans;

    struct Timer
    {
        qclap::Id id;
        std::uint32_t periodMs;
    };
    std::vector<Timer> timers;
    std::vector<int> descriptors;
    qclap::Id nextTimerId = 7;

private:
    static TestHost& from (const qclap::Host* h) { return *static_cast<TestHost*> (h->hostData); }
    static const void* QCLAP_CALL getExtension (const qclap::Host*, const char* id);

    qclap::Host host {};
    std::thread::id mainThread;

    qclap::HostParams params {};
    qclap::HostLatency latency {};
    qclap::HostState state {};
    qclap::HostTimerSupport timerSupport {};
    qclap::HostPosixFdSupport fdSupport {};
    qclap::HostThreadCheck threadCheck {};
};

// One plug-in instance, created and initialised; destroyed with the object.
class PluginInstance
{
public:
    // Of the binary's own CLAP file (QUENVALE_CLAP_FILE, QUENVALE_CLAP_ID).
    explicit PluginInstance (bool offerEventLoop = true);
    // Of a file the caller loaded.
    PluginInstance (const qclap::PluginFactory*, const char* pluginId, bool offerEventLoop = true);
    ~PluginInstance();

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->getExtension (plugin, id));
    }

    bool activate (double sampleRate, std::uint32_t maxFrames);
    void deactivate();

    TestHost host;
    const qclap::Plugin* plugin = nullptr;
    bool active = false;
};

// Host-side event lists.
class InputEventList
{
public:
    InputEventList();
    // `value` as CLAP hosts send it to this plug-in: normalised, 0..1.
    void addParamValue (qclap::Id id, double value, std::uint32_t time = 0);
    const qclap::InputEvents* list() const noexcept { return &events; }

private:
    static std::uint32_t QCLAP_CALL size (const qclap::InputEvents*);
    static const qclap::EventHeader* QCLAP_CALL get (const qclap::InputEvents*, std::uint32_t);

    std::vector<qclap::ParamValueEvent> values;
    qclap::InputEvents events {};
};

struct ReceivedEvent
{
    std::uint16_t type = 0;
    qclap::Id paramId = 0;
    double value = 0.0;
};

class OutputEventList
{
public:
    OutputEventList();
    const qclap::OutputEvents* list() const noexcept { return &events; }
    std::vector<ReceivedEvent> received;

private:
    static bool QCLAP_CALL tryPush (const qclap::OutputEvents*, const qclap::EventHeader*);
    qclap::OutputEvents events {};
};

// Planar audio owned by the host.
struct HostAudio
{
    HostAudio (int channels, int frames);
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    qclap::AudioBuffer buffer() noexcept;
};

// One process() call with the given audio and events. When `inPlace` the
// output buffer is the input buffer, as hosts do for in-place port pairs.
qclap::ProcessStatus processBlock (const qclap::Plugin*, HostAudio& in, HostAudio& out, bool inPlace,
                                   const InputEventList& inEvents, OutputEventList& outEvents);

// The plug-in's state through clap.state, written in small pieces.
std::vector<std::uint8_t> saveState (const qclap::Plugin*);
bool loadState (const qclap::Plugin*, const std::vector<std::uint8_t>&);

// Our own derivation of the host-visible parameter id (framework string hash).
qclap::Id expectedParamId (const char* stringId);

} // namespace quenvale::test::clap
