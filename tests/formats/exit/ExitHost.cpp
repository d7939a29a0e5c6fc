// Usage: quenvale_exit_host <lv2|clap|vst3> <bundle or file> <scenario>
//
// A host that ends the process the way many real ones do: with plug-in
// instances still alive. Servers stop on a signal, scripts call exit(), hosts
// skip their teardown to exit quickly; none of them may turn into a crash of
// ours. No framework on the host side, so nothing of the host's own can crash
// at exit: the process's status is the plug-in's doing.
//
// Scenarios:
//   exit-main    two instances (and the window once, where the format has one
//                here) run some blocks; exit(0) from the main thread
//   exit-thread  the same, but exit(0) comes from a thread that did not load
//                the plug-in, while the main thread waits
//   reload       instantiate, run, open and close the window, free everything
//                and unload the file; then load it again and do the same (a
//                host that rescans); return 0
//
// The expected status is 0 in every case. A crash, an abort or a hang (the
// test's timeout) fails.

#include "ClapModuleLoader.h"
#include "Lv2UiHost.h"
#include "Vst3PlainHost.h"
#include "X11Window.h"

#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int blocksToRun = 40;

[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "exit host: %s\n", what.c_str());
    std::fflush (stderr);
    std::_Exit (2); // not exit(): nothing of the plug-in's may run on the way out of a setup failure
}

// A tone with bursts of noise: the detectors and the lookahead have work.
void fillBlock (std::vector<float>& channel, std::uint32_t& seed, long position)
{
    for (std::size_t i = 0; i < channel.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto t = position + (long) i;
        channel[i] = (t / 2400) % 2 == 0 ? 0.2f * ((float) (seed >> 9) / 8388608.0f - 1.0f)
                                         : 0.3f * std::sin (0.05f * (float) t);
    }
}

// The host's editor frame (never closed when the process exits with it open,
// as a host's is not).
quenvale::test::HostWindow* openFrame()
{
    auto* frame = new quenvale::test::HostWindow();
    if (! frame->valid())
        fail ("no X display (DISPLAY is not set or the server is not running)");
    return frame;
}

// Where `run` ends the process: on this thread, or on another while this one
// waits for it.
enum class ExitFrom
{
    mainThread,
    otherThread
};

[[noreturn]] void exitNow (ExitFrom from)
{
    std::fflush (stdout);

    if (from == ExitFrom::mainThread)
        std::exit (0);

    std::thread ([] { std::exit (0); }).join();
    fail ("exit() returned");
}

//==============================================================================
// LV2 through lilv, as most Linux hosts load it.
namespace lv2
{
struct UriMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UriMap*> (handle);
        const std::lock_guard<std::mutex> lock (self.mutex);

        for (std::size_t i = 0; i < self.uris.size(); ++i)
            if (self.uris[i] == uri)
                return (LV2_URID) (i + 1);

        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }

    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto& self = *static_cast<UriMap*> (handle);
        const std::lock_guard<std::mutex> lock (self.mutex);
        return id >= 1 && id <= self.uris.size() ? self.uris[id - 1].c_str() : nullptr;
    }

    std::mutex mutex;
    std::vector<std::string> uris;
    LV2_URID_Map mapData { this, &map };
    LV2_URID_Unmap unmapData { this, &unmap };
    LV2_Feature mapFeature { LV2_URID__map, &mapData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapData };
    const LV2_Feature* features[3] { &mapFeature, &unmapFeature, nullptr };
};

// Every plug-in of the bundle, instantiated and run; the buffers stay with
// the instance, as a host's do.
struct Running
{
    LilvInstance* instance = nullptr;
    std::vector<std::vector<float>> buffers;
    std::vector<float> controls;
};

struct Host
{
    explicit Host (const std::string& bundlePath)
    {
        world = lilv_world_new();
        auto* bundle = lilv_new_file_uri (world, nullptr, (bundlePath.back() == '/' ? bundlePath : bundlePath + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        const auto* all = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, it, all)
        {
            plugins.push_back (lilv_plugins_get (all, it));
        }

        if (plugins.empty())
            fail ("no plug-in in " + bundlePath);
    }

    ~Host()
    {
        ui.reset(); // a UI goes before its plug-in instance
        for (auto& r : running)
        {
            lilv_instance_deactivate (r->instance);
            lilv_instance_free (r->instance);
        }
        lilv_world_free (world);
    }

    Running& instantiate (const LilvPlugin* plugin)
    {
        auto r = std::make_unique<Running>();
        r->instance = lilv_plugin_instantiate (plugin, sampleRate, uriMap.features);
        if (r->instance == nullptr)
            fail ("lilv could not instantiate the plug-in");

        auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
        const auto ports = lilv_plugin_get_num_ports (plugin);
        r->buffers.assign (ports, std::vector<float> (blockSize));
        r->controls.assign (ports, 0.0f);
        std::vector<float> defaults (ports);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        for (std::uint32_t p = 0; p < ports; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, port, audioClass))
                lilv_instance_connect_port (r->instance, p, r->buffers[p].data());
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                r->controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port (r->instance, p, &r->controls[p]);
            }
        }

        lilv_node_free (audioClass);
        lilv_node_free (controlClass);
        lilv_instance_activate (r->instance);
        running.push_back (std::move (r));
        return *running.back();
    }

    void runAll()
    {
        std::uint32_t seed = 1;
        for (int b = 0; b < blocksToRun; ++b)
            for (auto& r : running)
            {
                for (auto& buffer : r->buffers)
                    fillBlock (buffer, seed, (long) b * blockSize);
                lilv_instance_run (r->instance, blockSize);
            }
    }

    // The plug-in's own window on an X11 parent, given the instance as
    // instance-access, idled a few times as a host's timer does.
    void openWindow (const LilvPlugin* plugin, Running& r, quenvale::test::HostWindow& frame)
    {
        ui = std::make_unique<quenvale::test::lv2::EmbeddedUi> (plugin, r.instance, frame.window, uriMap.features);
        if (! ui->valid())
            fail (ui->error());

        for (int i = 0; i < 20; ++i)
        {
            ui->idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void closeWindow() { ui.reset(); }

    LilvWorld* world = nullptr;
    std::vector<const LilvPlugin*> plugins;
    std::vector<std::unique_ptr<Running>> running;
    UriMap uriMap;
    std::unique_ptr<quenvale::test::lv2::EmbeddedUi> ui;
};

int run (const std::string& bundle, const std::string& scenario)
{
    if (scenario == "reload")
    {
        const std::unique_ptr<quenvale::test::HostWindow> frame (openFrame());
        for (int round = 0; round < 2; ++round)
        {
            Host host (bundle);
            for (const auto* plugin : host.plugins)
                host.instantiate (plugin);
            host.runAll();
            host.openWindow (host.plugins.front(), *host.running.front(), *frame);
            host.closeWindow();
        } // every instance freed, the world (and with it the library) unloaded
        return 0;
    }

    const auto from = scenario == "exit-thread" ? ExitFrom::otherThread : ExitFrom::mainThread;
    auto* host = new Host (bundle); // never freed: the process ends with it
    for (const auto* plugin : host->plugins)
        host->instantiate (plugin);
    host->instantiate (host->plugins.front()); // two of the same kind
    host->runAll();

    auto* frame = openFrame(); // never closed, as a host's frame is not at exit
    host->openWindow (host->plugins.front(), *host->running.front(), *frame);
    host->runAll(); // the window stays open: the process ends with it
    exitNow (from);
}
} // namespace lv2

//==============================================================================
// CLAP through its exported entry, with timers offered as a host does.
namespace clap
{
struct Host
{
    Host()
    {
        record.version = qclap::implementedVersion;
        record.hostData = this;
        record.name = "exit host";
        record.vendor = "Tovrik tests";
        record.url = "";
        record.versionText = "1";
        record.getExtension = [] (const qclap::Host* h, const char* id) -> const void* {
            auto& self = *static_cast<Host*> (h->hostData);
            return std::strcmp (id, qclap::ids::timerSupport) == 0 ? &self.timerSupport : nullptr;
        };
        record.requestRestart = [] (const qclap::Host*) {};
        record.requestProcess = [] (const qclap::Host*) {};
        record.requestCallback = [] (const qclap::Host* h) { static_cast<Host*> (h->hostData)->callbackRequested = true; };
        timerSupport.registerTimer = [] (const qclap::Host* h, std::uint32_t, qclap::Id* id) {
            auto& self = *static_cast<Host*> (h->hostData);
            *id = self.nextTimer++;
            self.timers.push_back (*id);
            return true;
        };
        timerSupport.unregisterTimer = [] (const qclap::Host* h, qclap::Id id) {
            auto& timers = static_cast<Host*> (h->hostData)->timers;
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (*it == id)
                {
                    timers.erase (it);
                    return true;
                }
            return false;
        };
    }

    qclap::Host record {};
    qclap::HostTimerSupport timerSupport {};
    std::vector<qclap::Id> timers;
    qclap::Id nextTimer = 1;
    bool callbackRequested = false;
};

struct Module
{
    explicit Module (const std::string& path) : loaded (quenvale::test::clap::loadClap (path))
    {
        if (loaded.factory == nullptr)
            fail (loaded.error);
        factory = loaded.factory;
    }

    void unload() { loaded.unload(); }

    quenvale::test::clap::LoadedClap loaded;
    const qclap::PluginFactory* factory = nullptr;
};

struct Instance
{
    explicit Instance (const Module& module)
    {
        const auto* descriptor = module.factory->getPluginDescriptor (module.factory, 0);
        plugin = module.factory->createPlugin (module.factory, &host.record, descriptor->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            fail ("the plug-in did not create or init");
        if (! plugin->activate (plugin, sampleRate, 1, blockSize))
            fail ("the plug-in did not activate");
        for (auto& channel : audio)
            channel.resize (blockSize);
    }

    void runBlocks()
    {
        std::thread audioThread ([this] {
            plugin->startProcessing (plugin);
            std::uint32_t seed = 3;
            float* channels[2] { audio[0].data(), audio[1].data() };
            qclap::AudioBuffer in { channels, nullptr, 2, 0, 0 };
            qclap::AudioBuffer out { channels, nullptr, 2, 0, 0 };
            qclap::InputEvents noInput { nullptr,
                                         [] (const qclap::InputEvents*) -> std::uint32_t { return 0; },
                                         [] (const qclap::InputEvents*, std::uint32_t) -> const qclap::EventHeader* { return nullptr; } };
            qclap::OutputEvents noOutput { nullptr, [] (const qclap::OutputEvents*, const qclap::EventHeader*) { return true; } };

            for (int b = 0; b < blocksToRun; ++b)
            {
                for (auto& channel : audio)
                    fillBlock (channel, seed, (long) b * blockSize);
                const qclap::Process process { b * blockSize, blockSize, nullptr, &in, &out, 1, 1, &noInput, &noOutput };
                plugin->process (plugin, &process);
            }
            plugin->stopProcessing (plugin);
        });
        audioThread.join();
        serveMainThread();
    }

    void serveMainThread()
    {
        if (host.callbackRequested)
        {
            host.callbackRequested = false;
            plugin->onMainThread (plugin);
        }
        if (const auto* timers = static_cast<const qclap::PluginTimerSupport*> (plugin->getExtension (plugin, qclap::ids::timerSupport)))
            for (auto id : std::vector<qclap::Id> (host.timers))
                timers->onTimer (plugin, id);
    }

    void openWindow (quenvale::test::HostWindow& frame)
    {
        const auto* gui = static_cast<const qclap::PluginGui*> (plugin->getExtension (plugin, qclap::ids::gui));
        if (gui == nullptr || ! gui->create (plugin, qclap::ids::windowApiX11, false))
            fail ("the plug-in has no X11 window");
        qclap::Window parent {};
        parent.api = qclap::ids::windowApiX11;
        parent.x11 = frame.window;
        if (! gui->setParent (plugin, &parent) || ! gui->show (plugin))
            fail ("the window did not attach or show");
        for (int i = 0; i < 20; ++i)
        {
            serveMainThread();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void closeWindow()
    {
        static_cast<const qclap::PluginGui*> (plugin->getExtension (plugin, qclap::ids::gui))->destroy (plugin);
    }

    void destroy()
    {
        plugin->deactivate (plugin);
        plugin->destroy (plugin);
    }

    Host host;
    const qclap::Plugin* plugin = nullptr;
    std::vector<float> audio[2];
};

int run (const std::string& path, const std::string& scenario)
{
    if (scenario == "reload")
    {
        const std::unique_ptr<quenvale::test::HostWindow> frame (openFrame());
        for (int round = 0; round < 2; ++round)
        {
            Module module (path);
            {
                Instance a (module), b (module);
                a.runBlocks();
                b.runBlocks();
                a.openWindow (*frame);
                a.closeWindow();
                a.destroy();
                b.destroy();
            }
            module.unload();
        }
        return 0;
    }

    const auto from = scenario == "exit-thread" ? ExitFrom::otherThread : ExitFrom::mainThread;
    auto* module = new Module (path);
    auto* a = new Instance (*module);
    auto* b = new Instance (*module);
    a->runBlocks();
    b->runBlocks();
    auto* frame = openFrame();
    a->openWindow (*frame);
    a->runBlocks();
    exitNow (from);
}
} // namespace clap

//==============================================================================
// VST3 through the module's factory, as hosts load it on Linux.
namespace vst3
{
using namespace Steinberg;

using quenvale::test::vst3::HostApplication;

struct Module
{
    explicit Module (const std::string& bundle) : loaded (bundle)
    {
        if (loaded.factory == nullptr)
            fail (loaded.error);
    }

    void unload() { loaded.unload(); }

    quenvale::test::vst3::Module loaded;
};

struct Instance
{
    Instance (Module& module, HostApplication& context) : plugin (module.loaded, context)
    {
        if (! plugin.valid())
            fail (plugin.error.empty() ? "no audio processor" : plugin.error);
        component = plugin.component;
        processor = plugin.processor;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
            fail ("setup or activation failed");
        for (auto& channel : audio)
            channel.resize (blockSize);
    }

    void runBlocks()
    {
        std::thread audioThread ([this] {
            processor->setProcessing (true);
            std::uint32_t seed = 5;
            float* channels[2] { audio[0].data(), audio[1].data() };
            Vst::AudioBusBuffers in {}, out {};
            in.numChannels = out.numChannels = 2;
            in.channelBuffers32 = out.channelBuffers32 = channels;

            for (int b = 0; b < blocksToRun; ++b)
            {
                for (auto& channel : audio)
                    fillBlock (channel, seed, (long) b * blockSize);
                Vst::ProcessData data {};
                data.processMode = Vst::kRealtime;
                data.symbolicSampleSize = Vst::kSample32;
                data.numSamples = blockSize;
                data.numInputs = data.numOutputs = 1;
                data.inputs = &in;
                data.outputs = &out;
                processor->process (data);
            }
            processor->setProcessing (false);
        });
        audioThread.join();
    }

    void destroy()
    {
        component->setActive (false);
        plugin.destroy();
    }

    quenvale::test::vst3::Plugin plugin;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<float> audio[2];
};

int run (const std::string& bundle, const std::string& scenario)
{
    static HostApplication context;

    if (scenario == "reload")
    {
        for (int round = 0; round < 2; ++round)
        {
            Module module (bundle);
            {
                Instance a (module, context), b (module, context);
                a.runBlocks();
                b.runBlocks();
                a.destroy();
                b.destroy();
            }
            module.unload();
        }
        return 0;
    }

    const auto from = scenario == "exit-thread" ? ExitFrom::otherThread : ExitFrom::mainThread;
    auto* module = new Module (bundle);
    auto* a = new Instance (*module, context);
    auto* b = new Instance (*module, context);
    a->runBlocks();
    b->runBlocks();
    exitNow (from);
}
} // namespace vst3

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
        fail ("usage: quenvale_exit_host <lv2|clap|vst3> <bundle or file> <exit-main|exit-thread|reload>");

    const std::string format = argv[1], path = argv[2], scenario = argv[3];
    if (scenario != "exit-main" && scenario != "exit-thread" && scenario != "reload")
        fail ("unknown scenario " + scenario);

    if (format == "lv2")
        return lv2::run (path, scenario);
    if (format == "clap")
        return clap::run (path, scenario);
    if (format == "vst3")
        return vst3::run (path, scenario);

    fail ("unknown format " + format);
}
