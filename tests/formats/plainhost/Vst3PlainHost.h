#pragma once

// A VST3 host with no framework of its own: the built bundle's binary loaded
// with dlopen and driven through the SDK's interfaces only, as a host does.
// The host's objects (context, streams, parameter changes, the editor's frame
// and run loop) are owned by the host and outlive every plug-in object that
// holds them, so their reference counts are not kept.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quenvale::test::vst3
{
using namespace Steinberg;

// Reference counting for host objects whose lifetime the host manages.
#define QUENVALE_VST3_HOST_OWNED                      \
    uint32 PLUGIN_API addRef() override { return 1; } \
    uint32 PLUGIN_API release() override { return 1; }

template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

// The host context handed to initialize(): a name and nothing else.
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override;
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    QUENVALE_VST3_HOST_OWNED
};

// The bundle's Linux binary, entered and left as hosts do.
class Module
{
public:
    // `error` says why when `factory` is null.
    explicit Module (const std::string& bundle);
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    // Releases the factory, calls ModuleExit and closes the file.
    void unload();

    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    std::string error;
};

// One plug-in: its component, audio processor and edit controller, created,
// initialised and connected to each other as hosts connect them, with the
// controller given the component's state. destroy() takes it down in the
// reverse order (deactivating first where needed).
class Plugin
{
public:
    Plugin (Module&, HostApplication&, Vst::IComponentHandler* handler = nullptr);
    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    bool valid() const noexcept { return component != nullptr && processor != nullptr; }
    void destroy();

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    std::string error;

private:
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

// A stream over bytes the host keeps (state in and out).
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<std::uint8_t> bytesIn) : bytes (std::move (bytesIn)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell (int64* pos) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    QUENVALE_VST3_HOST_OWNED

    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

// The parameter changes of one process call, in storage of fixed size: the
// audio thread fills and reads them without allocating.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    static constexpr int maxParameters = 16, maxPoints = 64;

    void clear() noexcept { used = 0; }
    // False when the storage is full.
    bool add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value) noexcept;
    bool empty() const noexcept { return used == 0; }

    int32 PLUGIN_API getParameterCount() override { return used; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    QUENVALE_VST3_HOST_OWNED

private:
    class Queue final : public Vst::IParamValueQueue
    {
    public:
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return count; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override;
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
        QUENVALE_VST3_HOST_OWNED

        Vst::ParamID id = 0;
        int32 count = 0;
        std::array<std::pair<int32, Vst::ParamValue>, maxPoints> points {};
    };

    std::array<Queue, maxParameters> queues;
    int32 used = 0;
};

// The host's side of an embedded editor on Linux: the frame the view is
// attached to (it follows the view's resize requests) and the run loop that
// the plug-in registers its descriptors and timers with. The host's main
// thread serves them (pump).
class EditorFrame final : public IPlugFrame,
                          public Linux::IRunLoop
{
public:
    // Called when the view asks for a new size, before the view hears onSize.
    std::function<void (int width, int height)> onResize;

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override;

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override;
    QUENVALE_VST3_HOST_OWNED

    // Calls the handlers of readable descriptors and the timers that are due.
    void pump();
    bool hasRegistrations() const noexcept { return ! handlers.empty() || ! timers.empty(); }

private:
    struct Handler
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
        std::int64_t dueMs;
    };

    std::vector<Handler> handlers;
    std::vector<Timer> timers;
};

#undef QUENVALE_VST3_HOST_OWNED

} // namespace quenvale::test::vst3
