/*
 * Loads the plug-in's module once and hosts one instance at a time for the tests. TestHost is the
 * host record handed to the factory: its callbacks count requests and keep the plug-in's timers
 * and descriptors in plain vectors. pumpEventLoop later plays those back as a host's main loop
 * would. PluginInstance ties the plug-in's lifetime to scope, running create, init, activate with
 * startProcessing, then stopProcessing, deactivate and destroy in that order. processBlock wraps
 * HostAudio and the two event-list adapters into one process call, and saveState and loadState
 * move state through streams in small pieces.
 */
#include "ClapTestHost.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include "WindowsHeaders.h"
#else
#include "ClapModuleLoader.h"

#include <poll.h>
#endif

namespace quenvale::test::clap
{

ClapModule& ClapModule::get()
{
    // A static local initialised by a lambda runs once. Every later call returns the same module,
    // including a failed one that carries loadError.
    static ClapModule module = [] {
        ClapModule m;
#ifdef QUENVALE_CLAP_FILE
        // The built file, unless the environment names another copy (an
        // installed one).
        const char* installed = std::getenv ("QUENVALE_CLAP_FILE");
        // An empty environment value counts as unset and falls back to the built file.
        m.path = installed != nullptr && *installed != 0 ? installed : QUENVALE_CLAP_FILE;

#ifdef _WIN32
        auto* handle = ::LoadLibraryW (juce::String::fromUTF8 (m.path.c_str()).toWideCharPointer());

        if (handle == nullptr)
        {
            m.loadError = "LoadLibrary failed with error " + std::to_string (::GetLastError());
            return m;
        }

        m.entry = reinterpret_cast<const qclap::PluginEntry*> (::GetProcAddress (handle, "clap_entry"));

        // When init fails the entry is cleared, so nothing calls into a module that refused to
        // start; the factory is then never looked up.
        if (m.entry == nullptr || ! m.entry->init (m.path.c_str()))
        {
            m.loadError = "clap_entry missing or its init failed";
            m.entry = nullptr;
            return m;
        }

        m.factory = static_cast<const qclap::PluginFactory*> (m.entry->getFactory (qclap::ids::pluginFactory));
#else
        const auto loaded = loadClap (m.path);
        m.entry = loaded.entry;
        m.factory = loaded.factory;
        m.loadError = loaded.error;
#endif
#else
        // Without the macro the factory stays unset, and PluginInstance then leaves its plugin
        // null.
        m.loadError = "this binary names no CLAP file";
#endif
        return m;
    }();

    return module;
}

//==============================================================================
TestHost::TestHost (bool offerLoop) : offerEventLoop (offerLoop), mainThread (std::this_thread::get_id())
{
    host.version = qclap::implementedVersion;
    // The static callbacks below find this object again through from (h). The record therefore
    // points at this exact TestHost, which must not move once the plug-in holds it.
    host.hostData = this;
    host.name = "Quenvale test host";
    host.vendor = "Tovrik";
    host.url = "";
    host.versionText = "1.0";
    host.getExtension = &TestHost::getExtension;
    host.requestRestart = [] (const qclap::Host* h) { ++from (h).restartRequests; };
    host.requestProcess = [] (const qclap::Host* h) { ++from (h).processRequests; };
    host.requestCallback = [] (const qclap::Host* h) { ++from (h).callbackRequests; };

    params.rescan = [] (const qclap::Host* h, std::uint32_t flags) { from (h).rescans.push_back (flags); };
    params.clear = [] (const qclap::Host*, qclap::Id, std::uint32_t) {};
    params.requestFlush = [] (const qclap::Host* h) { ++from (h).flushRequests; };

    latency.changed = [] (const qclap::Host* h) { ++from (h).latencyChanges; };
    state.markDirty = [] (const qclap::Host* h) { ++from (h).dirtyMarks; };

    // Ids come from a counter, so they never repeat within one host. The period is stored, but
    // pumpEventLoop ignores it.
    timerSupport.registerTimer = [] (const qclap::Host* h, std::uint32_t periodMs, qclap::Id* id) {
        auto& self = from (h);
        *id = self.nextTimerId++;
        self.timers.push_back ({ *id, periodMs });
        return true;
    };
    // Reports false when the id is unknown; remove_if drops every entry with that id.
    timerSupport.unregisterTimer = [] (const qclap::Host* h, qclap::Id id) {
        auto& registered = from (h).timers;
        const auto before = registered.size();
        registered.erase (std::remove_if (registered.begin(), registered.end(), [id] (auto& t) { return t.id == id; }),
                          registered.end());
        return registered.size() != before;
    };

    // A descriptor registered twice is refused. The flags are ignored, because the pump only ever
    // polls for reading.
    fdSupport.registerFd = [] (const qclap::Host* h, int fd, std::uint32_t) {
        auto& fds = from (h).descriptors;

        if (std::find (fds.begin(), fds.end(), fd) != fds.end())
            return false;

        fds.push_back (fd);
        return true;
    };
    // Only checks that the descriptor is registered; nothing is stored.
    fdSupport.modifyFd = [] (const qclap::Host* h, int fd, std::uint32_t) {
        auto& fds = from (h).descriptors;
        return std::find (fds.begin(), fds.end(), fd) != fds.end();
    };
    fdSupport.unregisterFd = [] (const qclap::Host* h, int fd) {
        auto& fds = from (h).descriptors;
        const auto it = std::find (fds.begin(), fds.end(), fd);

        if (it == fds.end())
            return false;

        fds.erase (it);
        return true;
    };

    // The main thread is the one that built the TestHost. Any other thread counts as the audio
    // thread, so a test's worker thread passes audio-thread checks.
    threadCheck.isMainThread = [] (const qclap::Host* h) { return std::this_thread::get_id() == from (h).mainThread; };
    threadCheck.isAudioThread = [] (const qclap::Host* h) { return std::this_thread::get_id() != from (h).mainThread; };
}

const void* QCLAP_CALL TestHost::getExtension (const qclap::Host* h, const char* id)
{
    auto& self = from (h);
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (qclap::ids::params)) return &self.params;
    if (is (qclap::ids::latency)) return &self.latency;
    if (is (qclap::ids::state)) return &self.state;
    if (is (qclap::ids::threadCheck)) return &self.threadCheck;

    // With offerEventLoop false the plug-in gets null for both, which is how the GUI tests see
    // create refused.
    if (self.offerEventLoop)
    {
        if (is (qclap::ids::timerSupport)) return &self.timerSupport;
#ifndef _WIN32
        if (is (qclap::ids::posixFdSupport)) return &self.fdSupport;
#endif
    }

    return nullptr;
}

void TestHost::pumpEventLoop (const qclap::Plugin* plugin)
{
#ifndef _WIN32
    // The plug-in is asked for its extension on every pump, so a plug-in without one just gets its
    // timers.
    if (auto* fdExt = static_cast<const qclap::PluginPosixFdSupport*> (plugin->getExtension (plugin, qclap::ids::posixFdSupport)))
    {
        // Iterates a copy: onFd may register or unregister descriptors, and erasing from the live
        // vector mid-loop would invalidate the iteration.
        for (auto fd : std::vector<int> (descriptors))
        {
            // A zero timeout makes poll return at once; only descriptors with data waiting reach
            // onFd.
            pollfd p { fd, POLLIN, 0 };

            if (::poll (&p, 1, 0) > 0)
                fdExt->onFd (plugin, fd, qclap::fdFlags::read);
        }
    }
#endif

    // Every registered timer fires once per pump whatever its period, again over a copy in case
    // onTimer changes the list.
    if (auto* timerExt = static_cast<const qclap::PluginTimerSupport*> (plugin->getExtension (plugin, qclap::ids::timerSupport)))
        for (auto timer : std::vector<Timer> (timers))
            timerExt->onTimer (plugin, timer.id);
}

//==============================================================================
#ifdef QUENVALE_CLAP_ID
PluginInstance::PluginInstance (bool offerEventLoop) : PluginInstance (ClapModule::get().factory, QUENVALE_CLAP_ID, offerEventLoop)
{
}
#endif

PluginInstance::PluginInstance (const qclap::PluginFactory* factory, const char* pluginId, bool offerEventLoop)
    : host (offerEventLoop)
{
    // A null factory leaves plugin null, which the tests assert on first.
    if (factory == nullptr)
        return;

    plugin = factory->createPlugin (factory, host.record(), pluginId);

    // An instance whose init failed is destroyed at once, so the destructor sees null and does
    // nothing more.
    if (plugin != nullptr && ! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
    }
}

PluginInstance::~PluginInstance()
{
    if (plugin == nullptr)
        return;

    // The plug-in is stopped and deactivated before destroy, in the required order, even if the
    // test left it running.
    deactivate();
    plugin->destroy (plugin);
}

bool PluginInstance::activate (double sampleRate, std::uint32_t maxFrames)
{
    // Minimum frames are 1 and the maximum is the caller's. startProcessing is called only after a
    // successful activate, and active records that for deactivate.
    active = plugin->activate (plugin, sampleRate, 1, maxFrames);

    if (active)
        plugin->startProcessing (plugin);

    return active;
}

void PluginInstance::deactivate()
{
    if (! active)
        return;

    plugin->stopProcessing (plugin);
    plugin->deactivate (plugin);
    active = false;
}

//==============================================================================
InputEventList::InputEventList()
{
    // The plug-in reaches the events through context, so this list must stay at one address while
    // a process or flush call uses it.
    events.context = this;
    events.size = &InputEventList::size;
    events.get = &InputEventList::get;
}

void InputEventList::addParamValue (qclap::Id id, double value, std::uint32_t time)
{
    qclap::ParamValueEvent e {};
    e.header.size = sizeof (e);
    e.header.time = time;
    e.header.spaceId = qclap::coreEventSpace;
    e.header.type = qclap::eventTypes::paramValue;
    e.paramId = id;
    // A value of -1 in these four fields is the CLAP wildcard: the value applies to the parameter
    // as a whole.
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    values.push_back (e);
}

std::uint32_t QCLAP_CALL InputEventList::size (const qclap::InputEvents* list)
{
    return static_cast<std::uint32_t> (static_cast<const InputEventList*> (list->context)->values.size());
}

const qclap::EventHeader* QCLAP_CALL InputEventList::get (const qclap::InputEvents* list, std::uint32_t index)
{
    auto& values = static_cast<const InputEventList*> (list->context)->values;
    // An index past the end yields null rather than reading beyond the vector.
    return index < values.size() ? &values[index].header : nullptr;
}

OutputEventList::OutputEventList()
{
    events.context = this;
    events.tryPush = &OutputEventList::tryPush;
}

bool QCLAP_CALL OutputEventList::tryPush (const qclap::OutputEvents* list, const qclap::EventHeader* header)
{
    auto& self = *static_cast<OutputEventList*> (list->context);
    ReceivedEvent r;
    r.type = header->type;

    // The size check makes sure the header really heads a full event of that type before the cast.
    // Any other event is refused, with false and nothing recorded.
    if (header->type == qclap::eventTypes::paramValue && header->size == sizeof (qclap::ParamValueEvent))
    {
        const auto* e = reinterpret_cast<const qclap::ParamValueEvent*> (header);
        r.paramId = e->paramId;
        r.value = e->value;
    }
    else if ((header->type == qclap::eventTypes::paramGestureBegin || header->type == qclap::eventTypes::paramGestureEnd)
             && header->size == sizeof (qclap::ParamGestureEvent))
    {
        r.paramId = reinterpret_cast<const qclap::ParamGestureEvent*> (header)->paramId;
    }
    else
    {
        return false;
    }

    self.received.push_back (r);
    return true;
}

//==============================================================================
HostAudio::HostAudio (int channels, int frames)
    : data (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (frames), 0.0f))
{
    // The pointers aim into the channel vectors, so data must never be resized after construction.
    for (auto& channel : data)
        pointers.push_back (channel.data());
}

qclap::AudioBuffer HostAudio::buffer() noexcept
{
    qclap::AudioBuffer b {};
    b.data32 = pointers.data();
    b.channelCount = static_cast<std::uint32_t> (pointers.size());
    return b;
}

qclap::ProcessStatus processBlock (const qclap::Plugin* plugin, HostAudio& in, HostAudio& out, bool inPlace,
                                   const InputEventList& inEvents, OutputEventList& outEvents)
{
    auto inBuffer = in.buffer();
    // In place, both buffers point at in's channels, so the processed audio lands in in and out
    // stays untouched.
    auto outBuffer = inPlace ? in.buffer() : out.buffer();

    qclap::Process p {};
    // A steadyTime of -1 tells the plug-in that no steady sample clock is given.
    p.steadyTime = -1;
    // The frame count comes from the first input channel, so out must have at least as many frames
    // per channel.
    p.framesCount = static_cast<std::uint32_t> (in.data.empty() ? 0 : in.data[0].size());
    p.transport = nullptr;
    p.audioInputs = &inBuffer;
    p.audioOutputs = &outBuffer;
    p.audioInputsCount = 1;
    p.audioOutputsCount = 1;
    p.inEvents = inEvents.list();
    p.outEvents = outEvents.list();
    return plugin->process (plugin, &p);
}

//==============================================================================
namespace
{
// Hosts may move state in pieces; a small piece size exercises the loops.
constexpr std::uint64_t streamPiece = 7;

struct ByteSink
{
    std::vector<std::uint8_t> bytes;
};

struct ByteSource
{
    const std::vector<std::uint8_t>* bytes = nullptr;
    // Number of bytes already handed to the plug-in.
    std::size_t position = 0;
};
}

std::vector<std::uint8_t> saveState (const qclap::Plugin* plugin)
{
    auto* state = static_cast<const qclap::PluginState*> (plugin->getExtension (plugin, qclap::ids::state));

    if (state == nullptr)
        return {};

    ByteSink sink;
    qclap::OutStream stream {};
    stream.context = &sink;
    stream.write = [] (const qclap::OutStream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto& target = static_cast<ByteSink*> (s->context)->bytes;
        // Takes at most seven bytes per call and reports how many, so the plug-in must loop. For
        // example, a 20-byte write lands as 7, 7 and 6.
        const auto n = std::min (size, streamPiece);
        target.insert (target.end(), static_cast<const std::uint8_t*> (buffer), static_cast<const std::uint8_t*> (buffer) + n);
        return static_cast<std::int64_t> (n);
    };

    // A failed save returns empty, just as a plug-in without the state extension does, so callers
    // cannot tell the two apart.
    if (! state->save (plugin, &stream))
        return {};

    return sink.bytes;
}

bool loadState (const qclap::Plugin* plugin, const std::vector<std::uint8_t>& bytes)
{
    auto* state = static_cast<const qclap::PluginState*> (plugin->getExtension (plugin, qclap::ids::state));

    if (state == nullptr)
        return false;

    ByteSource source { &bytes, 0 };
    qclap::InStream stream {};
    stream.context = &source;
    stream.read = [] (const qclap::InStream* s, void* buffer, std::uint64_t size) -> std::int64_t {
        auto& src = *static_cast<ByteSource*> (s->context);
        // The minimum of the request, seven and what remains. Loading ten bytes with reads of 100
        // gives 7, then 3, then 0, which marks the end of the stream.
        const auto n = std::min ({ size, streamPiece, static_cast<std::uint64_t> (src.bytes->size() - src.position) });
        std::memcpy (buffer, src.bytes->data() + src.position, static_cast<std::size_t> (n));
        src.position += static_cast<std::size_t> (n);
        return static_cast<std::int64_t> (n);
    };

    return state->load (plugin, &stream);
}

qclap::Id expectedParamId (const char* stringId)
{
    // The framework's string hash is the same 31 * h + c rule; as unsigned.
    return static_cast<qclap::Id> (juce::String (stringId).hashCode());
}

} // namespace quenvale::test::clap
