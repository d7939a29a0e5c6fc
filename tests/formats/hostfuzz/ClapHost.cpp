// CLAP as a host drives it: init, activate and the window on the main
// thread; start, stop, reset, process and (while active) params.flush on the
// audio thread; values set on the main thread while active travel with the
// next process call or a flush. Our small CLAP host (ClapTestHost) offers
// timers, descriptors and thread checks, as a real host does.

#include "Host.h"

#include "ClapModuleLoader.h"
#include "ClapTestHost.h"
#include "X11Window.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace quenvale::hostfuzz
{
namespace
{
namespace qc = quenvale::test::clap;

// Input events in storage of fixed size: filled by the host before the call.
class FixedInputEvents
{
public:
    // The callbacks reach the values through context, which points at this object. A copy would
    // still read the original's storage, so each list is used where it was built.
    FixedInputEvents()
    {
        events.context = this;
        events.size = [] (const qclap::InputEvents* e) { return static_cast<const FixedInputEvents*> (e->context)->count; };
        events.get = [] (const qclap::InputEvents* e, std::uint32_t i) -> const qclap::EventHeader* {
            auto& self = *static_cast<const FixedInputEvents*> (e->context);
            return i < self.count ? &self.values[i].header : nullptr;
        };
    }

    // Empties the list without touching the slots; add overwrites them.
    void clear() noexcept { count = 0; }

    // Appends a parameter value at sample offset `time`. When all 256 slots are full it returns
    // false and the value is not sent. The other fields are -1, CLAP's wildcard for note, port,
    // channel and key, so the value applies to the parameter as a whole.
    bool add (qclap::Id id, std::uint32_t time, double value) noexcept
    {
        if (count == values.size())
            return false;

        auto& e = values[count++];
        e = {};
        e.header.size = sizeof (e);
        e.header.time = time;
        e.header.spaceId = qclap::coreEventSpace;
        e.header.type = qclap::eventTypes::paramValue;
        e.paramId = id;
        e.noteId = -1;
        e.portIndex = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        return true;
    }

    const qclap::InputEvents* list() const noexcept { return &events; }

private:
    qclap::InputEvents events {};
    std::array<qclap::ParamValueEvent, 256> values {};
    std::uint32_t count = 0;
};

// Takes whatever the plug-in sends (its window's edits) without storing it:
// the host has nothing to record them into here, and must not allocate.
struct DiscardingOutputEvents
{
    // tryPush accepts every event and keeps none, so the plug-in never meets a full queue.
    DiscardingOutputEvents()
    {
        events.context = this;
        events.tryPush = [] (const qclap::OutputEvents*, const qclap::EventHeader*) { return true; };
    }

    qclap::OutputEvents events {};
};

class ClapInstance final : public Instance
{
public:
    // Queries the four extensions once; any of them may come back null. Parameter ids are
    // collected in the plug-in's order, skipping any index whose getInfo fails. Host index i
    // therefore maps to ids[i], which is not necessarily the plug-in's index i.
    ClapInstance (const qclap::PluginFactory* factory, const char* id) : instance (factory, id)
    {
        if (instance.plugin == nullptr)
            return;

        params = instance.extension<qclap::PluginParams> (qclap::ids::params);
        state = instance.extension<qclap::PluginState> (qclap::ids::state);
        latencyExtension = instance.extension<qclap::PluginLatency> (qclap::ids::latency);
        gui = instance.extension<qclap::PluginGui> (qclap::ids::gui);

        for (std::uint32_t i = 0; params != nullptr && i < params->count (instance.plugin); ++i)
        {
            qclap::ParamInfo info {};

            if (params->getInfo (instance.plugin, i, &info))
                ids.push_back (info.id);
        }

        // Capacity survives the clear() calls in takeQueued and release, so up to 1024 queued
        // values never reallocate.
        queued.reserve (1024);
    }

    // The window goes before deactivation. The plug-in itself goes when `instance` is destroyed
    // after this body.
    ~ClapInstance() override
    {
        if (instance.plugin != nullptr)
            closeEditor();

        if (instance.plugin != nullptr && active)
            instance.plugin->deactivate (instance.plugin);
        // The plug-in is destroyed by `instance`.
    }

    // Params and state are required. Latency and gui may be missing, which latency() and
    // openEditor handle.
    bool valid() const { return instance.plugin != nullptr && params != nullptr && state != nullptr && ! ids.empty(); }

    int channels() const override { return 2; }
    int parameterCount() const override { return (int) ids.size(); }

    bool prepare (double rate, int maxBlock, std::string& error) override
    {
        // With a minimum frame count of 1 and the runner's maximum, any block size from 1 to
        // maxBlock is allowed afterwards.
        if (! instance.plugin->activate (instance.plugin, rate, 1, (std::uint32_t) maxBlock))
        {
            error = "activate refused";
            return false;
        }

        active = true;
        return true;
    }

    // Queued values are dropped under the same lock that the audio thread's takeQueued takes.
    void release() override
    {
        instance.plugin->deactivate (instance.plugin);
        active = false;
        const std::lock_guard<std::mutex> lock (queueMutex);
        queued.clear(); // values set after the last flush die with the activation, as in a host
    }

    std::optional<int> latency() override
    {
        // Read only while active; otherwise there is no answer, as for a format that cannot report
        // yet.
        if (! active || latencyExtension == nullptr)
            return std::nullopt;

        return (int) latencyExtension->get (instance.plugin);
    }

    bool save (Bytes& bytes) override
    {
        bytes = qc::saveState (instance.plugin);
        // An empty save counts as a failure.
        return ! bytes.empty();
    }

    bool restore (const Bytes& bytes) override { return qc::loadState (instance.plugin, bytes); }

    // The playing flag is not consulted; whether the plug-in is active decides the path.
    void setParameter (int index, double value, bool) override
    {
        const auto id = ids[(std::size_t) index];

        // While inactive, no audio thread runs, so a one-event list is flushed here at once with
        // offset 0. While active, the value waits in `queued` for the audio thread's next process
        // or flush.
        if (! active)
        {
            // Inactive: the main thread flushes.
            FixedInputEvents in;
            in.add (id, 0, value);
            DiscardingOutputEvents out;
            params->flush (instance.plugin, in.list(), &out.events);
            return;
        }

        const std::lock_guard<std::mutex> lock (queueMutex);
        queued.push_back ({ index, 0, value });
    }

    bool openEditor (double scale, std::string& error) override
    {
        // Asks for an embedded X11 window, not a floating one. A refused create leaves
        // editorCreated false, so closeEditor will not hide or destroy a GUI that was never made.
        if (gui == nullptr || ! gui->create (instance.plugin, qclap::ids::windowApiX11, false))
        {
            error = "gui.create refused";
            return false;
        }

        // Set before the remaining steps, so that after a later failure closeEditor still destroys
        // the created GUI.
        editorCreated = true;

        // Scale 0 sets none, and lastScale keeps the last accepted value, or 1.0 if none was ever
        // set.
        if (scale > 0.0 && ! setScale (scale, error))
            return false;

        std::uint32_t width = 0, height = 0;

        if (! gui->getSize (instance.plugin, &width, &height))
        {
            error = "gui.get_size failed";
            return false;
        }

        // The host window is built at the size the plug-in reports. Without an X display, valid()
        // is false.
        window = std::make_unique<test::HostWindow> ((int) width, (int) height);

        if (! window->valid())
        {
            error = "no X display";
            return false;
        }

        qclap::Window parent {};
        parent.api = qclap::ids::windowApiX11;
        parent.x11 = window->window;

        if (! gui->setParent (instance.plugin, &parent) || ! gui->show (instance.plugin))
        {
            error = "gui.set_parent or gui.show refused";
            return false;
        }

        // Showing is not enough: the reported size must match 800 x 404 times the scale.
        return sizeFollowsScale (error);
    }

    // Expects an open editor, since gui and window are used without checks. The host window
    // follows the new size only when getSize succeeds.
    bool scaleEditor (double scale, std::string& error) override
    {
        if (! setScale (scale, error))
            return false;

        std::uint32_t width = 0, height = 0;

        if (gui->getSize (instance.plugin, &width, &height))
            window->resize ((int) width, (int) height);

        return sizeFollowsScale (error);
    }

    void closeEditor() override
    {
        // Hide comes before destroy. The host window is reset afterwards, so the plug-in's window
        // is gone before its X parent.
        if (editorCreated)
        {
            gui->hide (instance.plugin);
            gui->destroy (instance.plugin);
        }

        editorCreated = false;
        window.reset();
    }

    void serveMainThread() override
    {
        // exchange(0) takes all pending requests at once, so any number of callback requests since
        // the last turn yield a single onMainThread call.
        if (instance.host.callbackRequests.exchange (0) > 0)
            instance.plugin->onMainThread (instance.plugin);

        instance.host.pumpEventLoop (instance.plugin);
    }

    bool startProcessing (RealtimeTally& tally) override
    {
        // The scope counts only the plug-in's call, not the host's work around it.
        const RealtimeScope measured (tally);
        return instance.plugin->startProcessing (instance.plugin);
    }

    void stopProcessing (RealtimeTally& tally) override
    {
        const RealtimeScope measured (tally);
        instance.plugin->stopProcessing (instance.plugin);
    }

    void reset (RealtimeTally& tally) override
    {
        const RealtimeScope measured (tally);
        instance.plugin->reset (instance.plugin);
    }

    bool process (const AudioIo& io, const std::vector<Change>& changes, RealtimeTally& tally) override
    {
        // Main-thread values go in first at offset 0, then the block's changes with their
        // ascending offsets. This keeps the list ordered by time, as CLAP requires.
        events.clear();
        takeQueued();

        for (auto& c : changes)
            events.add (ids[(std::size_t) c.parameter], (std::uint32_t) c.offset, c.value);

        // One port each way with io.channels channels, no constant mask and no latency. When the
        // host processes in place, input and output carry the same pointers.
        qclap::AudioBuffer in { const_cast<float**> (io.input), nullptr, (std::uint32_t) io.channels, 0, 0 };
        qclap::AudioBuffer out { const_cast<float**> (io.output), nullptr, (std::uint32_t) io.channels, 0, 0 };
        qclap::Process p {};
        p.steadyTime = steadyTime;
        p.framesCount = (std::uint32_t) io.frames;
        p.transport = nullptr;
        p.audioInputs = &in;
        p.audioOutputs = &out;
        p.audioInputsCount = 1;
        p.audioOutputsCount = 1;
        p.inEvents = events.list();
        p.outEvents = &output.events;
        // Advanced before the call: with blocks of 512, the first block has steady time 0 and the
        // second 512.
        steadyTime += io.frames;

        // Declared last, so building the event list and the Process struct is not counted.
        const RealtimeScope measured (tally);
        // Any status other than error counts as success.
        return instance.plugin->process (instance.plugin, &p) != qclap::processStatus::error;
    }

    void flushParameters (RealtimeTally& tally) override
    {
        // The same event list as process, without audio: values the main thread queued reach the
        // plug-in at offset 0.
        events.clear();
        takeQueued();
        const RealtimeScope measured (tally);
        params->flush (instance.plugin, events.list(), &output.events);
    }

private:
    // Host side, before the plug-in's call: what the main thread set.
    void takeQueued()
    {
        // This lock is taken outside any RealtimeScope, so the host's own lock is not counted
        // against the plug-in.
        const std::lock_guard<std::mutex> lock (queueMutex);

        for (auto& c : queued)
            events.add (ids[(std::size_t) c.parameter], 0, c.value);

        queued.clear();
    }

    bool setScale (double scale, std::string& error)
    {
        if (! gui->setScale (instance.plugin, scale))
        {
            error = "gui.set_scale refused " + std::to_string (scale);
            return false;
        }

        // Only an accepted scale becomes lastScale, the reference that sizeFollowsScale checks
        // against.
        lastScale = scale;
        return true;
    }

    // The window is 800 x 404 at scale 1 and follows the host's content
    // scale (the last one set on this instance, kept for later windows).
    bool sizeFollowsScale (std::string& error)
    {
        std::uint32_t width = 0, height = 0;
        gui->getSize (instance.plugin, &width, &height);
        // Rounded half away from zero: at scale 1.5 the window must be 1200 x 606, and at 1.25 it
        // must be 1000 x 505.
        const auto w = (std::uint32_t) std::lround (editorWidth * lastScale), h = (std::uint32_t) std::lround (editorHeight * lastScale);

        if (width == w && height == h)
            return true;

        error = "window " + std::to_string (width) + " x " + std::to_string (height) + " at scale " + std::to_string (lastScale)
                + ", expected " + std::to_string (w) + " x " + std::to_string (h);
        return false;
    }

    // Owns the plug-in. The extension pointers below come from it and are used only while it
    // lives.
    qc::PluginInstance instance;
    const qclap::PluginParams* params = nullptr;
    const qclap::PluginState* state = nullptr;
    const qclap::PluginLatency* latencyExtension = nullptr;
    const qclap::PluginGui* gui = nullptr;
    std::vector<qclap::Id> ids;
    bool active = false;
    bool editorCreated = false;
    double lastScale = 1.0;
    std::unique_ptr<test::HostWindow> window;
    std::int64_t steadyTime = 0;

    // Used only by process and flushParameters on the audio thread; the inactive path in
    // setParameter builds its own lists.
    FixedInputEvents events;
    DiscardingOutputEvents output;
    // Guards `queued` between setParameter on the main thread and takeQueued on the audio thread.
    std::mutex queueMutex;
    std::vector<Change> queued;
};

class ClapFile final : public PluginFile
{
public:
    // Owns the loaded module, which unload releases when the file goes, so its instances must be
    // destroyed first.
    explicit ClapFile (test::clap::LoadedClap loadedIn) : loaded (std::move (loadedIn)) {}
    ~ClapFile() override { loaded.unload(); }

    std::unique_ptr<Instance> create (const Action&, std::string& error) override
    {
        // Always the factory's first descriptor.
        const auto* descriptor = loaded.factory->getPluginDescriptor (loaded.factory, 0);
        auto instance = std::make_unique<ClapInstance> (loaded.factory, descriptor->id);

        // A plug-in that did not create, or that lacks params, state or any listed parameter, is
        // refused.
        if (! instance->valid())
        {
            error = "the plug-in did not create, or lacks params or state";
            return nullptr;
        }

        return instance;
    }

private:
    test::clap::LoadedClap loaded;
};
} // namespace

// A null factory means the module did not load, and its error text is passed on.
std::unique_ptr<PluginFile> loadClap (const std::string& file, std::string& error)
{
    auto loaded = test::clap::loadClap (file);

    if (loaded.factory == nullptr)
    {
        error = loaded.error;
        return nullptr;
    }

    return std::make_unique<ClapFile> (std::move (loaded));
}

} // namespace quenvale::hostfuzz
