// The CLAP file through our own test host.

#include "HostedPlugin.h"

#include "ClapTestHost.h"

#ifdef _WIN32
#include "WindowsHeaders.h"
#else
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cstring>
#include <thread>

namespace quenvale::conformance
{
namespace
{
namespace qc = quenvale::test::clap;

// The host's window that the editor is embedded in, in the platform's window
// API: an X11 window, or a win32 HWND whose messages the host dispatches.
class ParentWindow
{
public:
#ifdef _WIN32
    // Presents the built CLAP file, run through the test host's PluginInstance, as a HostedPlugin
    // for the conformance tests. The constructor fetches the plug-in's extensions once and caches
    // every parameter's info, and each index-based call maps an index to a CLAP parameter id
    // through that cache. Value changes reach the plug-in through params flush while it is
    // inactive, and through the next process call's events while it is active. The editor is
    // embedded into a ParentWindow sized from the plug-in's own getSize, and pumpMessages
    // alternates native dispatch with the host's timer and descriptor loop.
    static constexpr const char* api = qclap::ids::windowApiWin32;

    bool open (std::uint32_t width, std::uint32_t height)
    {
        // The lambda runs once per process, so the window class is registered only on the first
        // open; its procedure is DefWindowProcW, so the host window adds no behaviour of its own.
        static const wchar_t* windowClass = [] {
            WNDCLASSW c {};
            c.lpfnWndProc = &::DefWindowProcW;
            c.hInstance = ::GetModuleHandleW (nullptr);
            c.lpszClassName = L"QuenvaleConformanceHost";
            ::RegisterClassW (&c);
            return c.lpszClassName;
        }();

        // The max keeps both sides at least one pixel, e.g. when getSize left width and height at
        // 0.
        window = ::CreateWindowExW (0, windowClass, L"Quenvale", WS_POPUP | WS_VISIBLE, 0, 0, (int) std::max (1u, width),
                                    (int) std::max (1u, height), nullptr, nullptr, ::GetModuleHandleW (nullptr), nullptr);
        return window != nullptr;
    }

    qclap::Window handle() const
    {
        qclap::Window w {};
        w.api = api;
        w.win32 = window;
        return w;
    }

    // Resetting the handle makes a second call do nothing, which closeEditor and the destructor
    // both count on.
    void close()
    {
        if (window != nullptr)
            ::DestroyWindow (window);

        window = nullptr;
    }

    // The editor's windows and the plug-in's framework live on this thread.
    static void dispatchEvents()
    {
        MSG message {};

        while (::PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage (&message);
            ::DispatchMessageW (&message);
        }
    }

    ~ParentWindow() { close(); }

private:
    HWND window = nullptr;
#else
    static constexpr const char* api = qclap::ids::windowApiX11;

    bool open (std::uint32_t width, std::uint32_t height)
    {
        // One display connection is opened on first use and kept for every later editor; only the
        // destructor closes it.
        if (display == nullptr)
            display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        const auto screen = DefaultScreen (display);
        window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, std::max (1u, width), std::max (1u, height),
                                      0, BlackPixel (display, screen), BlackPixel (display, screen));
        XMapWindow (display, window);
        // Syncing makes the server create and map the window before its id reaches the plug-in
        // through setParent.
        XSync (display, False);
        return true;
    }

    qclap::Window handle() const
    {
        qclap::Window w {};
        w.api = api;
        w.x11 = window;
        return w;
    }

    void close()
    {
        if (window != 0)
        {
            XDestroyWindow (display, window);
            XSync (display, False);
            window = 0;
        }
    }

    // The plug-in reads its own X connection through the host's fd and timer
    // support (TestHost::pumpEventLoop).
    static void dispatchEvents() {}

    ~ParentWindow()
    {
        close();

        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
    ::Window window = 0;
#endif
};

class ClapHostedPlugin final : public HostedPlugin
{
public:
    ClapHostedPlugin()
    {
        // With no instance every extension stays null, so loaded() is false and createClap
        // discards this object.
        if (instance.plugin == nullptr)
            return;

        params = instance.extension<qclap::PluginParams> (qclap::ids::params);
        state = instance.extension<qclap::PluginState> (qclap::ids::state);
        latency = instance.extension<qclap::PluginLatency> (qclap::ids::latency);
        tail = instance.extension<qclap::PluginTail> (qclap::ids::tail);
        ports = instance.extension<qclap::PluginAudioPorts> (qclap::ids::audioPorts);
        notePorts = instance.extension<qclap::PluginNotePorts> (qclap::ids::notePorts);
        gui = instance.extension<qclap::PluginGui> (qclap::ids::gui);

        // A parameter whose getInfo fails is left out, so an index here can differ from the
        // plug-in's own index; every index-based call goes through infos.
        for (std::uint32_t i = 0; params != nullptr && i < params->count (instance.plugin); ++i)
        {
            qclap::ParamInfo info {};

            if (params->getInfo (instance.plugin, i, &info))
                infos.push_back (info);
        }
    }

    ~ClapHostedPlugin() override { closeEditor(); }

    bool loaded() const { return instance.plugin != nullptr && params != nullptr && state != nullptr; }

    Identity identity() override
    {
        Identity id;
        const auto* factory = qc::ClapModule::get().factory;

        // If no descriptor has QUENVALE_CLAP_ID, name, vendor, version and category keep their
        // defaults. Features are joined with '|': "audio-effect" and "de-esser" give
        // "audio-effect|de-esser".
        for (std::uint32_t i = 0; i < factory->getPluginCount (factory); ++i)
        {
            const auto* d = factory->getPluginDescriptor (factory, i);

            if (std::strcmp (d->id, QUENVALE_CLAP_ID) != 0)
                continue;

            id.name = d->name;
            id.vendor = d->vendor;
            id.version = d->versionText;

            for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
            {
                if (! id.category.empty())
                    id.category += '|';

                id.category += *f;
            }

            id.isInstrument = id.category.find ("instrument") != std::string::npos;
        }

        // Input note ports mean the plug-in takes MIDI, output note ports mean it sends it.
        id.acceptsMidi = notePorts != nullptr && notePorts->count (instance.plugin, true) > 0;
        id.producesMidi = notePorts != nullptr && notePorts->count (instance.plugin, false) > 0;
        id.inputChannels = channelsOn (true);
        id.outputChannels = channelsOn (false);
        return id;
    }

    int numParameters() override { return (int) infos.size(); }

    ParameterInfo parameter (int index) override
    {
        const auto& info = infos[(std::size_t) index];
        return { info.name, info.minValue, info.maxValue, info.defaultValue,
                 (info.flags & qclap::paramFlags::stepped) != 0, (info.flags & qclap::paramFlags::isEnum) != 0 };
    }

    double value (int index) override
    {
        double v = 0.0;
        params->getValue (instance.plugin, infos[(std::size_t) index].id, &v);
        return v;
    }

    // While active, a value is queued and sent at time 0 of the next block, ahead of that block's
    // own changes; otherwise it goes through flush with an output list that is thrown away.
    void setValue (int index, double v) override
    {
        if (instance.active)
        {
            pending.push_back ({ index, v, 0 });
            return;
        }

        qc::InputEventList in;
        in.addParamValue (infos[(std::size_t) index].id, v);
        qc::OutputEventList out;
        params->flush (instance.plugin, in.list(), out.list());
    }

    std::string text (int index, double v) override
    {
        char buffer[256] {};

        // A failed conversion reads as "<no text>" rather than an empty string.
        if (! params->valueToText (instance.plugin, infos[(std::size_t) index].id, v, buffer, sizeof (buffer)))
            return "<no text>";

        return buffer;
    }

    std::optional<double> valueForText (int index, const std::string& t) override
    {
        double v = 0.0;

        if (! params->textToValue (instance.plugin, infos[(std::size_t) index].id, t.c_str(), &v))
            return std::nullopt;

        return v;
    }

    // Our CLAP layer offers the processor's default buses and no port
    // configurations, so the host runs it at that channel count only.
    bool supportsLayout (int inputChannels, int outputChannels) override
    {
        return inputChannels == channelsOn (true) && outputChannels == channelsOn (false);
    }

    bool prepare (double sampleRate, int maxBlockSize, int channels) override
    {
        // Deactivating first lets a host prepare again at another rate without a release in
        // between; the instance is activated only when the channel count is supported.
        instance.deactivate();
        rate = sampleRate;
        return supportsChannels (channels) && instance.activate (sampleRate, (std::uint32_t) maxBlockSize);
    }

    void release() override { instance.deactivate(); }

    int latencySamples() override { return latency != nullptr ? (int) latency->get (instance.plugin) : 0; }

    std::optional<double> tailSeconds() override
    {
        if (tail == nullptr || ! instance.active)
            return std::nullopt;

        // The tail comes in samples and is turned into seconds: 480 samples at 48000 Hz give 0.01
        // s.
        return tail->get (instance.plugin) / rate;
    }

    void process (float* const* channels, int numChannels, int numFrames, const std::vector<ParameterChange>& changes) override
    {
        qc::InputEventList in;

        for (const auto& c : pending)
            in.addParamValue (infos[(std::size_t) c.index].id, c.value, 0);

        // Cleared here so that each queued value is sent exactly once.
        pending.clear();

        for (const auto& c : changes)
            in.addParamValue (infos[(std::size_t) c.index].id, c.value, (std::uint32_t) c.sampleOffset);

        qc::OutputEventList out;
        qclap::AudioBuffer buffer {};
        // Input and output share the same channel pointers, so the block is processed in place;
        // steadyTime -1 tells the plug-in that no sample clock is available.
        buffer.data32 = const_cast<float**> (channels);
        buffer.channelCount = (std::uint32_t) numChannels;
        auto outBuffer = buffer;

        qclap::Process p {};
        p.steadyTime = -1;
        p.framesCount = (std::uint32_t) numFrames;
        p.audioInputs = &buffer;
        p.audioOutputs = &outBuffer;
        p.audioInputsCount = 1;
        p.audioOutputsCount = 1;
        p.inEvents = in.list();
        p.outEvents = out.list();
        instance.plugin->process (instance.plugin, &p);
    }

    // Both of CLAP's: stop and start processing, and a reset while active.
    std::vector<Move> restartMoves() override
    {
        // The first move stops and restarts processing while staying active; the second resets
        // without stopping.
        return { { "stop/start processing", [this] { instance.plugin->stopProcessing (instance.plugin);
                                                     instance.plugin->startProcessing (instance.plugin); } },
                 { "reset", [this] { instance.plugin->reset (instance.plugin); } } };
    }

    Bytes saveState() override { return qc::saveState (instance.plugin); }
    bool loadState (const Bytes& bytes) override { return qc::loadState (instance.plugin, bytes); }

    // The CLAP stream is the plug-in's own bytes, unwrapped.
    Bytes pluginBytes (const Bytes& hostState) override { return hostState; }
    // The host's wrapper is ignored: the plug-in's bytes are the whole CLAP state.
    Bytes withPluginBytes (const Bytes&, const Bytes& plugin) override { return plugin; }

    // Only embedded editors (not floating) in this platform's window API count.
    bool hasEditor() override { return gui != nullptr && gui->isApiSupported (instance.plugin, ParentWindow::api, false); }

    std::optional<EditorSize> openEditor() override { return openEditorAtScale (0.0); }

    // A scale of 0: the host sets none.
    std::optional<EditorSize> openEditorAtScale (double scale) override
    {
        // Any previous editor is closed so that repeated opens start from scratch.
        closeEditor();

        if (! gui->create (instance.plugin, ParentWindow::api, false))
            return std::nullopt;

        // Set right after create, so a failure in any later step still has closeEditor hide and
        // destroy the GUI.
        editorOpen = true;

        if (scale > 0.0 && ! gui->setScale (instance.plugin, scale))
            return std::nullopt;

        // If getSize fails both stay 0; ParentWindow::open then makes a one-pixel window.
        std::uint32_t width = 0, height = 0;
        gui->getSize (instance.plugin, &width, &height);

        if (! parent.open (width, height))
            return std::nullopt;

        const auto window = parent.handle();

        if (! gui->setParent (instance.plugin, &window) || ! gui->show (instance.plugin))
            return std::nullopt;

        // The editor gets 50 ms of events before its size is returned.
        pumpMessages (std::chrono::milliseconds (50));
        return EditorSize { (int) width, (int) height };
    }

    void closeEditor() override
    {
        // The GUI is hidden and destroyed before its parent window is closed, so the embedded
        // window never outlives its parent.
        if (editorOpen)
        {
            gui->hide (instance.plugin);
            gui->destroy (instance.plugin);
            editorOpen = false;
        }

        parent.close();
    }

    void pumpMessages (std::chrono::milliseconds duration) override
    {
        // Each round sleeps 5 ms, so 50 ms gives about ten rounds of native and host-loop
        // dispatch.
        const auto end = std::chrono::steady_clock::now() + duration;

        while (std::chrono::steady_clock::now() < end)
        {
            ParentWindow::dispatchEvents();
            instance.host.pumpEventLoop (instance.plugin);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

private:
    // Only the first port in each direction is counted; no ports extension, no port, or a failed
    // get all give 0 channels.
    int channelsOn (bool isInput)
    {
        qclap::AudioPortInfo info {};

        if (ports == nullptr || ports->count (instance.plugin, isInput) < 1 || ! ports->get (instance.plugin, 0, isInput, &info))
            return 0;

        return (int) info.channelCount;
    }

    qc::PluginInstance instance;
    const qclap::PluginParams* params = nullptr;
    const qclap::PluginState* state = nullptr;
    const qclap::PluginLatency* latency = nullptr;
    const qclap::PluginTail* tail = nullptr;
    const qclap::PluginAudioPorts* ports = nullptr;
    const qclap::PluginNotePorts* notePorts = nullptr;
    const qclap::PluginGui* gui = nullptr;
    std::vector<qclap::ParamInfo> infos;
    std::vector<ParameterChange> pending;
    double rate = 0.0;

    ParentWindow parent;
    bool editorOpen = false;
};
} // namespace

// Returns null unless the instance exists and offers both params and state.
std::unique_ptr<HostedPlugin> createClap()
{
    auto plugin = std::make_unique<ClapHostedPlugin>();
    return plugin->loaded() ? std::move (plugin) : nullptr;
}

} // namespace quenvale::conformance
