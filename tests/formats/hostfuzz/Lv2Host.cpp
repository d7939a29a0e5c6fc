// LV2 as a host drives it (through lilv, our LilvHost): instantiate at a
// rate with the block-length options, activate and deactivate on the main
// thread; connect_port and run on the audio thread, the audio ports
// connected to the host's memory of each block and the run split where a
// control moves (control ports hold one value per run); state saved beside
// run() and restored only while nothing runs. A new rate or block size is a
// new instance with the old one's state and window, as LV2 hosts do it. The
// window is the plug-in's own UI with instance-access, told of control
// changes through port_event.

#include "Host.h"

#include "LilvHost.h"
#include "Lv2UiHost.h"
#include "X11Window.h"

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

namespace quenvale::hostfuzz
{
namespace
{
namespace lh = quenvale::test::lv2;

struct ControlPort
{
    std::uint32_t index;
    std::string symbol;
    float minimum, maximum;
};

class Lv2File;

class Lv2Instance final : public Instance
{
public:
    Lv2Instance (lh::World& worldIn, const Action& create) : world (worldIn), uri (create.mono ? QUENVALE_LV2_URI "-mono" : QUENVALE_LV2_URI),
                                                             rate (create.rate), maxBlock (create.maxBlock), bounded (create.bounded)
    {
        instantiate();
        queued.reserve (1024);
    }

    ~Lv2Instance() override
    {
        ui.reset();
        instance.reset();
    }

    bool valid() const { return instance != nullptr && instance->isValid() && ! controls.empty(); }

    int channels() const override { return channelCount; }
    int parameterCount() const override { return (int) controls.size(); }

    bool prepare (double newRate, int newMaxBlock, std::string& error) override
    {
        if (std::abs (newRate - rate) > 0.0 || newMaxBlock != maxBlock)
        {
            // A new instance at the new setting, with the old one's state.
            const auto state = instance->saveState();
            const auto windowScale = uiScale;
            const auto hadWindow = ui != nullptr;
            closeEditor();
            rate = newRate;
            maxBlock = newMaxBlock;
            instantiate();

            if (! valid())
            {
                error = "the plug-in did not instantiate again at " + std::to_string (rate) + " Hz";
                return false;
            }

            if (! instance->restoreStateFromString (state))
            {
                error = "the state did not restore into the new instance";
                return false;
            }

            if (hadWindow && ! openEditor (windowScale, error))
                return false;
        }

        instance->activate();
        ranSinceActivation = false;
        return true;
    }

    void release() override { instance->deactivate(); }

    // The latency port, which run() sets.
    std::optional<int> latency() override
    {
        if (! ranSinceActivation.load())
            return std::nullopt;

        return (int) instance->control ("latency");
    }

    bool save (Bytes& bytes) override
    {
        std::string turtle;
        bool ahead = false;
        {
            // The host's control memory, which the audio thread writes.
            const std::lock_guard<std::mutex> lock (portsMutex);
            turtle = instance->saveState();
            ahead = portsAhead;
        }

        bytes.assign (turtle.begin(), turtle.end());

        if (ahead)
            statesWithPortsAhead.insert (bytes);

        return ! bytes.empty();
    }

    bool restore (const Bytes& bytes) override
    {
        if (! instance->restoreStateFromString (std::string (bytes.begin(), bytes.end())))
            return false;

        {
            const std::lock_guard<std::mutex> lock (portsMutex);
            portsAhead = ! readsBackAsSaved (bytes);
        }

        // Hosts tell the window of every control the state moved.
        for (auto& c : controls)
            if (ui != nullptr)
                ui->portEvent (c.index, instance->control (c.symbol));

        return true;
    }

    bool readsBackAsSaved (const Bytes& bytes) const override { return statesWithPortsAhead.count (bytes) == 0; }

    void setParameter (int index, double normalised, bool playing) override
    {
        const auto& c = controls[(std::size_t) index];
        const auto plain = (float) (c.minimum + normalised * (c.maximum - c.minimum));

        if (playing)
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            queued.push_back ({ index, 0, normalised });
        }
        else
        {
            const std::lock_guard<std::mutex> lock (portsMutex);
            instance->control (c.symbol) = plain;
            portsAhead = true;
        }

        if (ui != nullptr)
            ui->portEvent (c.index, plain);
    }

    bool openEditor (double scale, std::string& error) override
    {
        window = std::make_unique<test::HostWindow> (editorWidth, editorHeight);

        if (! window->valid())
        {
            error = "no X display";
            return false;
        }

        // The host's content scale goes with the UI's options (ui:scaleFactor).
        uiScaleValue = (float) scale;
        uiOptions.clear();

        if (scale > 0.0)
            uiOptions.push_back ({ LV2_OPTIONS_INSTANCE, 0, world.id (LV2_UI__scaleFactor), sizeof (float), world.id (LV2_ATOM__Float), &uiScaleValue });

        uiOptions.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        reportedWidth = reportedHeight = 0;
        resize = { this, [] (LV2UI_Feature_Handle h, int width, int height) {
                      auto& self = *static_cast<Lv2Instance*> (h);
                      self.reportedWidth = width;
                      self.reportedHeight = height;
                      self.window->resize (width, height);
                      return 0;
                  } };
        const LV2_Feature mapFeature { LV2_URID__map, world.map() }, unmapFeature { LV2_URID__unmap, world.unmap() },
            optionsFeature { LV2_OPTIONS__options, uiOptions.data() }, resizeFeature { LV2_UI__resize, &resize };
        const LV2_Feature* features[] { &mapFeature, &unmapFeature, &optionsFeature, &resizeFeature, nullptr };

        ui = std::make_unique<lh::EmbeddedUi> (instance->lilvPlugin(), instance->raw(), window->window, features,
                                               [this] (std::uint32_t port, float value) { fromWindow (port, value); });
        uiScale = scale;

        if (! ui->valid())
        {
            error = ui->error();
            ui.reset();
            return false;
        }

        // The UI asks for its fixed size (it takes no scale of a host).
        if (reportedWidth != editorWidth || reportedHeight != editorHeight)
        {
            error = "the UI asked for " + std::to_string (reportedWidth) + " x " + std::to_string (reportedHeight);
            return false;
        }

        return true;
    }

    bool scaleEditor (double, std::string& error) override
    {
        error = "LV2 has no scale for an open UI";
        return false;
    }

    void closeEditor() override
    {
        ui.reset();
        window.reset();
    }

    void serveMainThread() override
    {
        if (ui != nullptr)
            ui->idle();
    }

    bool startProcessing (RealtimeTally&) override { return true; }
    void stopProcessing (RealtimeTally&) override {}

    // LV2 has no reset: activation is one.
    void reset (RealtimeTally&) override
    {
        instance->deactivate();
        instance->activate();
        ranSinceActivation = false;
    }

    bool process (const AudioIo& io, const std::vector<Change>& changes, RealtimeTally& tally) override
    {
        {
            const std::lock_guard<std::mutex> lock (queueMutex);
            const std::lock_guard<std::mutex> portsLock (portsMutex);

            for (auto& c : queued)
                write (c);

            queued.clear();
        }

        // Split where a control moves: each run sees one value per control.
        std::size_t next = 0;

        for (int start = 0; start < io.frames;)
        {
            {
                const std::lock_guard<std::mutex> portsLock (portsMutex);

                while (next < changes.size() && changes[next].offset <= start)
                    write (changes[next++]);
            }

            const auto end = next < changes.size() ? changes[next].offset : io.frames;
            const RealtimeScope measured (tally);

            for (int ch = 0; ch < io.channels; ++ch)
            {
                instance->connect (instance->audioInputPort (ch), io.input[ch] + start);
                instance->connect (instance->audioOutputPort (ch), io.output[ch] + start);
            }

            instance->run ((std::uint32_t) (end - start));
            start = end;
        }

        ranSinceActivation = true;
        {
            const std::lock_guard<std::mutex> portsLock (portsMutex);
            portsAhead = false;
        }
        return true;
    }

    // What the main thread set goes into the ports now (a host writes them
    // before the next run).
    void flushParameters (RealtimeTally&) override
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        const std::lock_guard<std::mutex> portsLock (portsMutex);

        for (auto& c : queued)
            write (c);

        queued.clear();
    }

private:
    void instantiate()
    {
        ui.reset();
        instance.reset();
        lh::Features features;
        features.boundedBlockLength = bounded;
        features.blockOption = lh::BlockOption::int32;
        features.maxBlockLength = maxBlock;
        // Audio ports are connected to the host's block memory at each run.
        instance = std::make_unique<lh::Instance> (world, uri, rate, features, 1);

        if (! instance->isValid())
            return;

        channelCount = instance->audioInputs();
        controls.clear();

        const auto* plugin = instance->lilvPlugin();
        auto* w = world.get();
        auto* controlClass = lilv_new_uri (w, LV2_CORE__ControlPort);
        auto* inputClass = lilv_new_uri (w, LV2_CORE__InputPort);
        const auto count = lilv_plugin_get_num_ports (plugin);
        std::vector<float> minimum (count), maximum (count);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), nullptr);

        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);

            if (lilv_port_is_a (plugin, port, controlClass) && lilv_port_is_a (plugin, port, inputClass))
                controls.push_back ({ i, lilv_node_as_string (lilv_port_get_symbol (plugin, port)), minimum[i], maximum[i] });
        }

        lilv_node_free (controlClass);
        lilv_node_free (inputClass);
    }

    // Host side, ports lock held.
    void write (const Change& c)
    {
        const auto& port = controls[(std::size_t) c.parameter];
        instance->control (port.symbol) = (float) (port.minimum + c.value * (port.maximum - port.minimum));
        portsAhead = true;
    }

    // The window moved a control: the host applies it with the next run.
    void fromWindow (std::uint32_t port, float value)
    {
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].index == port)
            {
                const auto& c = controls[i];
                const auto normalised = c.maximum > c.minimum ? (value - c.minimum) / (c.maximum - c.minimum) : 0.0f;
                const std::lock_guard<std::mutex> lock (queueMutex);
                queued.push_back ({ (int) i, 0, (double) normalised });
            }
    }

    lh::World& world;
    const char* uri;
    double rate;
    int maxBlock;
    bool bounded;
    int channelCount = 2;
    std::unique_ptr<lh::Instance> instance;
    std::vector<ControlPort> controls;
    std::atomic<bool> ranSinceActivation { false };

    std::mutex queueMutex, portsMutex;
    std::vector<Change> queued;

    // Ports the host moved that no run has taken in yet (ports lock). A state
    // saved then holds the new port values beside the plug-in's settings from
    // before them; restored, the ports decide the next run (as in any LV2
    // host), and the window, told of them, may apply them at once: a save
    // right after such a restore may already hold them, so those states are
    // not read back byte for byte (main thread).
    bool portsAhead = false;
    std::set<Bytes> statesWithPortsAhead;

    std::unique_ptr<test::HostWindow> window;
    std::unique_ptr<lh::EmbeddedUi> ui;
    double uiScale = 0.0;
    float uiScaleValue = 1.0f;
    std::vector<LV2_Options_Option> uiOptions;
    LV2UI_Resize resize {};
    int reportedWidth = 0, reportedHeight = 0;
};

class Lv2File final : public PluginFile
{
public:
    explicit Lv2File (const std::string& bundle) : world (bundle) {}

    std::unique_ptr<Instance> create (const Action& step, std::string& error) override
    {
        auto instance = std::make_unique<Lv2Instance> (world, step);

        if (! instance->valid())
        {
            error = std::string ("lilv could not instantiate ") + (step.mono ? QUENVALE_LV2_URI "-mono" : QUENVALE_LV2_URI);
            return nullptr;
        }

        return instance;
    }

    lh::World world;
};
} // namespace

std::unique_ptr<PluginFile> loadLv2 (const std::string& bundle, std::string& error)
{
    auto file = std::make_unique<Lv2File> (bundle);

    if (file->world.plugin (QUENVALE_LV2_URI) == nullptr)
    {
        error = "no plug-in " QUENVALE_LV2_URI " in " + bundle;
        return nullptr;
    }

    return file;
}

} // namespace quenvale::hostfuzz
