// VST3 as a host drives it: setupProcessing and setActive on the main
// thread, setProcessing around the blocks (from the audio or the main
// thread), process on the audio thread with the parameter changes of the
// block; the edit controller hears values set on the main thread
// (setParamNormalized) and the processor gets them with the next block. The
// window is embedded through IPlugView with the host's run loop.

#include "Host.h"

#include "Vst3PlainHost.h"

#include <pluginterfaces/vst/ivstprocesscontext.h>
#include "X11Window.h"

#include <cmath>
#include <atomic>
#include <cstring>
#include <mutex>

namespace quenvale::hostfuzz
{
namespace
{
using namespace Steinberg;
namespace pv = quenvale::test::vst3;

// Edits the plug-in's window reports, and its requests to restart.
class ComponentHandler final : public Vst::IComponentHandler
{
public:
    // Every edit the window reports, and every restart request, is accepted and dropped; nothing
    // here records them.
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    // Only FUnknown and IComponentHandler are answered, with this written to obj; any other IID
    // clears obj so the caller never reads a stale pointer.
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, FUnknown_iid) || FUnknownPrivate::iidEqual (queried, Vst::IComponentHandler_iid))
        {
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // No reference counting: the handler is a member of Vst3Instance and is never freed through
    // release. It is declared before plugin, so it is built first and destroyed last, outliving
    // every reference the plug-in holds.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Vst3Instance final : public Instance
{
public:
    // The plugin gets &handler, which is already built because of member order. If the plugin is
    // invalid or has no controller, the constructor returns early and leaves ids empty, so valid()
    // answers false and create drops the instance.
    Vst3Instance (pv::Module& module, pv::HostApplication& context) : plugin (module, context, &handler)
    {
        if (! plugin.valid() || plugin.controller == nullptr)
            return;

        // Every parameter a host may automate, the client's bypass among them.
        for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            // Only automatable parameters are kept, in the controller's order, and the runner's
            // parameter index is a position in ids. For example, index 2 means the third
            // automatable parameter, whatever its id.
            if (plugin.controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kCanAutomate) != 0)
                ids.push_back (info.id);
        }

        // Only bus 0 in each direction is activated; call hands the processor exactly one input
        // and one output bus with io.channels channels.
        plugin.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        plugin.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        // The capacity lets the main thread queue up to 1024 values between blocks without
        // growing; takeQueued clears the vector but keeps its capacity.
        queued.reserve (1024);
        // The view asks for a new size through the frame. window is null before openEditor and
        // after closeEditor, hence the check.
        frame.onResize = [this] (int width, int height) {
            if (window != nullptr)
                window->resize (width, height);
        };
    }

    // The view is detached before the component is deactivated and destroyed. setActive (false)
    // runs only when prepare succeeded and release has not run since.
    ~Vst3Instance() override
    {
        closeEditor();

        if (active)
            plugin.component->setActive (false);

        plugin.destroy();
    }

    // A plug-in with no automatable parameter also counts as invalid and fails creation.
    bool valid() const { return plugin.valid() && plugin.controller != nullptr && ! ids.empty(); }

    int channels() const override { return 2; }
    int parameterCount() const override { return (int) ids.size(); }

    bool prepare (double rate, int maxBlock, std::string& error) override
    {
        // Realtime, 32-bit float, maxBlock as the most samples a block may carry. setupProcessing
        // must come before setActive (true), which is why prepare calls them in this order.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };

        if (plugin.processor->setupProcessing (setup) != kResultOk)
        {
            error = "setupProcessing refused";
            return false;
        }

        if (plugin.component->setActive (true) != kResultOk)
        {
            error = "setActive (true) refused";
            return false;
        }

        // active guards latency() and the destructor; sampleRate feeds every block's
        // ProcessContext.
        active = true;
        sampleRate = rate;
        return true;
    }

    void release() override
    {
        plugin.component->setActive (false);
        active = false;
    }

    // While inactive there is no answer at all. The runner expects 20 ms at the current rate, for
    // example 960 samples at 48000 Hz.
    std::optional<int> latency() override
    {
        if (! active)
            return std::nullopt;

        return (int) plugin.processor->getLatencySamples();
    }

    // An empty stream counts as a failure even when getState answered kResultOk.
    bool save (Bytes& bytes) override
    {
        pv::MemoryStream stream;

        if (plugin.component->getState (&stream) != kResultOk)
            return false;

        bytes = std::move (stream.bytes);
        return ! bytes.empty();
    }

    // The component first, then its controller, as hosts restore a project.
    bool restore (const Bytes& bytes) override
    {
        pv::MemoryStream stream (bytes);

        if (plugin.component->setState (&stream) != kResultOk)
            return false;

        // The same bytes are read twice. Rewinding makes the controller read from the start rather
        // than from where the component stopped.
        stream.position = 0;
        return plugin.controller->setComponentState (&stream) == kResultOk;
    }

    // The controller hears the value at once on the main thread; the processor gets it at offset 0
    // of the next block through queued. index must lie in [0, parameterCount()), and the bool is
    // ignored.
    void setParameter (int index, double value, bool) override
    {
        const auto id = ids[(std::size_t) index];
        plugin.controller->setParamNormalized (id, value);
        const std::lock_guard<std::mutex> lock (queueMutex);
        queued.push_back ({ index, 0, value });
    }

    // Steps run in this order: create the view, check for X11 support, set the frame before
    // attaching, size the host window from the view's own size, attach, optionally scale, then
    // check the size. A scale of 0 or less skips scaling and checks against lastScale. When a step
    // fails, view stays set and closeEditor releases it.
    bool openEditor (double scale, std::string& error) override
    {
        view = plugin.controller->createView (Vst::ViewType::kEditor);

        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        {
            error = "no X11 editor view";
            return false;
        }

        view->setFrame (&frame);
        ViewRect rect;
        view->getSize (&rect);
        window = std::make_unique<test::HostWindow> (rect.getWidth(), rect.getHeight());

        if (! window->valid())
        {
            error = "no X display";
            return false;
        }

        if (view->attached (reinterpret_cast<void*> (window->window), kPlatformTypeX11EmbedWindowID) != kResultOk)
        {
            error = "attached refused";
            return false;
        }

        if (scale > 0.0 && ! setScale (scale, error))
            return false;

        return sizeFollowsScale (error);
    }

    bool scaleEditor (double scale, std::string& error) override
    {
        return setScale (scale, error) && sizeFollowsScale (error);
    }

    // The view is removed and released before the window is destroyed, so the X window goes only
    // after the view has left it. Since view is cleared, a second call does nothing.
    void closeEditor() override
    {
        if (view != nullptr)
        {
            view->removed();
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
        }

        window.reset();
    }

    // Pumps the frame's run loop, so the timers and events the view registered fire on the main
    // thread.
    void serveMainThread() override { frame.pump(); }

    bool startProcessing (RealtimeTally& tally) override
    {
        // processing is set before the call and read by flushParameters on whichever thread runs
        // it, hence atomic. The scope counts the allocations and locks made inside setProcessing.
        processing = true;
        const RealtimeScope measured (tally);
        return plugin.processor->setProcessing (true) == kResultOk;
    }

    void stopProcessing (RealtimeTally& tally) override
    {
        processing = false;
        const RealtimeScope measured (tally);
        plugin.processor->setProcessing (false);
    }

    // A host that moves the transport stops processing and starts again.
    void reset (RealtimeTally& tally) override
    {
        // The instance stays active; only processing is stopped and restarted.
        const RealtimeScope measured (tally);
        plugin.processor->setProcessing (false);
        plugin.processor->setProcessing (true);
    }

    bool process (const AudioIo& io, const std::vector<Change>& changes, RealtimeTally& tally) override
    {
        // The main thread's queued values go in first at offset 0, then the block's own changes at
        // their offsets, with each index translated to its id.
        changeList.clear();
        takeQueued();

        for (auto& c : changes)
            changeList.add (ids[(std::size_t) c.parameter], c.offset, c.value);

        return call (io, tally);
    }

    void flushParameters (RealtimeTally& tally) override
    {
        // No buses and no samples: VST3's way to deliver parameters alone,
        // while processing. Otherwise they wait for the next block.
        if (! processing)
            return;

        // A call with zero frames and no buffers is made only when something was queued.
        changeList.clear();
        takeQueued();

        if (! changeList.empty())
            call ({ 0, 0, nullptr, nullptr }, tally);
    }

private:
    bool call (const AudioIo& io, RealtimeTally& tally)
    {
        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = out.numChannels = io.channels;
        // VST3's bus struct takes non-const pointers; the arrays are io's own, not copies.
        in.channelBuffers32 = const_cast<float**> (io.input);
        out.channelBuffers32 = const_cast<float**> (io.output);

        // A playing transport, as a host's engine reports it.
        Vst::ProcessContext context {};
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = sampleRate;
        // The block reports the position before itself, then advances it; blocks of 256 frames
        // report 0, 256, 512. position is never rewound, not even by reset.
        context.projectTimeSamples = position;
        position += io.frames;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = io.frames;
        // A null input means a parameter flush: no buses and no buffers.
        data.numInputs = data.numOutputs = io.input != nullptr ? 1 : 0;
        data.inputs = io.input != nullptr ? &in : nullptr;
        data.outputs = io.input != nullptr ? &out : nullptr;
        data.inputParameterChanges = &changeList;
        data.processContext = &context;

        // The framework's VST3 client locks the processor's callback lock
        // around every block that has audio, and for each value a block
        // changes it notifies the parameter's listeners on the audio thread:
        // the parameter's listener lock, then the parameter tree's own
        // listener list lock. None is ours to remove; more locks than these
        // fail.
        tally.frameworkLocks += (io.input != nullptr ? 1 : 0) + 2 * changeList.getParameterCount();
        // The scope opens only after takeQueued and the tally update, so it measures process alone
        // and not the queue lock.
        const RealtimeScope measured (tally);
        return plugin.processor->process (data) == kResultOk;
    }

    void takeQueued()
    {
        // This lock pairs with the one in setParameter and runs on the audio thread before the
        // measured span opens.
        const std::lock_guard<std::mutex> lock (queueMutex);

        for (auto& c : queued)
            changeList.add (ids[(std::size_t) c.parameter], 0, c.value);

        queued.clear();
    }

    bool setScale (double scale, std::string& error)
    {
        // query hands back a referenced pointer, released right after use.
        auto* support = pv::query<IPlugViewContentScaleSupport> (view, IPlugViewContentScaleSupport_iid);

        if (support == nullptr)
        {
            error = "the view has no content scale";
            return false;
        }

        const auto result = support->setContentScaleFactor ((IPlugViewContentScaleSupport::ScaleFactor) scale);
        support->release();

        if (result != kResultOk)
        {
            error = "setContentScaleFactor (" + std::to_string (scale) + ") answered " + std::to_string (result);
            return false;
        }

        // lastScale changes only on success, so a refused scale leaves the next size check at the
        // old scale.
        lastScale = scale;
        return true;
    }

    bool sizeFollowsScale (std::string& error)
    {
        ViewRect rect;
        view->getSize (&rect);
        // The expected size is the base size times lastScale, rounded to nearest; a 600 x 400 base
        // at 1.5 expects 900 x 600.
        const auto w = (int) std::lround (editorWidth * lastScale), h = (int) std::lround (editorHeight * lastScale);

        if (rect.getWidth() == w && rect.getHeight() == h)
            return true;

        error = "view " + std::to_string (rect.getWidth()) + " x " + std::to_string (rect.getHeight()) + " at scale "
                + std::to_string (lastScale) + ", expected " + std::to_string (w) + " x " + std::to_string (h);
        return false;
    }

    ComponentHandler handler;
    pv::Plugin plugin;
    std::vector<Vst::ParamID> ids;
    bool active = false;
    std::atomic<bool> processing { false };
    double sampleRate = 48000.0;
    Vst::TSamples position = 0;

    pv::ParameterChanges changeList;
    std::mutex queueMutex;
    std::vector<Change> queued;

    pv::EditorFrame frame;
    IPlugView* view = nullptr;
    std::unique_ptr<test::HostWindow> window;
    double lastScale = 1.0;
};

class Vst3File final : public PluginFile
{
public:
    explicit Vst3File (const std::string& bundle) : module (bundle) {}
    // Unloads the module, so every instance created from this file must be destroyed first.
    ~Vst3File() override { module.unload(); }

    bool loaded (std::string& error) const
    {
        error = module.error;
        return module.factory != nullptr;
    }

    // The Action is ignored; every instance shares this file's module and host context.
    std::unique_ptr<Instance> create (const Action&, std::string& error) override
    {
        auto instance = std::make_unique<Vst3Instance> (module, context);

        if (! instance->valid())
        {
            error = "the component, processor or controller did not create";
            return nullptr;
        }

        return instance;
    }

private:
    pv::Module module;
    pv::HostApplication context;
};
} // namespace

std::unique_ptr<PluginFile> loadVst3 (const std::string& bundle, std::string& error)
{
    auto file = std::make_unique<Vst3File> (bundle);
    // On a failed load the error is filled from the module and no file is returned.
    return file->loaded (error) ? std::move (file) : nullptr;
}

} // namespace quenvale::hostfuzz
