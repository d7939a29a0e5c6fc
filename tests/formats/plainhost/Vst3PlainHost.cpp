/*
 * Implements the host side of a bare VST3 host on Linux. Module dlopens the bundle's binary,
 * enters it and fetches its factory. Plugin uses that factory to create the component and
 * controller, then wires them to each other. MemoryStream carries state, ParameterChanges carries
 * parameter changes in fixed storage, and EditorFrame is both the view's frame and the plug-in's
 * run loop. Plugin::destroy has to run before Module::unload, because the plug-in objects' code
 * lives in the library that unload closes.
 */
#include "Vst3PlainHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace quenvale::test::vst3
{
namespace
{
bool same (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

std::int64_t nowMs()
{
    // steady_clock keeps timer due times from jumping when the wall clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename Self, typename Interface>
tresult answer (Self* self, const TUID iid, const TUID interfaceIid, void** obj)
{
    // This serves every single-interface host object. static_cast to Interface* gives the right
    // base pointer. Any other id nulls *obj.
    if (same (iid, FUnknown_iid) || same (iid, interfaceIid))
    {
        *obj = static_cast<Interface*> (self);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}
} // namespace

//==============================================================================
tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
{
    const char* text = "Quenvale test host";
    // Each char is widened into the UTF-16 buffer, terminator included. The text is shorter than
    // 128, so the loop ends at the terminator.
    for (int i = 0; i < 128; ++i)
        if ((name[i] = (Vst::TChar) text[i]) == 0)
            break;
    return kResultOk;
}

tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    return kNotImplemented;
}

tresult PLUGIN_API HostApplication::queryInterface (const TUID queried, void** obj)
{
    return answer<HostApplication, Vst::IHostApplication> (this, queried, Vst::IHostApplication_iid, obj);
}

//==============================================================================
Module::Module (const std::string& bundle)
{
    // The path inside the bundle is fixed: the x86_64-linux folder and the file Quenvale.so.
    const auto path = bundle + "/Contents/x86_64-linux/Quenvale.so";
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        error = std::string ("dlopen failed: ") + dlerror();
        return;
    }

    const auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (library, "GetPluginFactory"));

    // The factory is fetched only after ModuleEntry succeeds. On failure the library stays open
    // until unload().
    if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (library))
    {
        error = "ModuleEntry or GetPluginFactory missing, or ModuleEntry failed";
        return;
    }

    factory = getFactory();

    if (factory == nullptr)
        error = "no plug-in factory";
}

void Module::unload()
{
    // The fields are nulled at the end, so a second unload() does nothing.
    if (factory != nullptr)
        factory->release();

    if (library != nullptr)
    {
        if (const auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
            moduleExit();

        dlclose (library);
    }

    factory = nullptr;
    library = nullptr;
}

//==============================================================================
Plugin::Plugin (Module& module, HostApplication& context, Vst::IComponentHandler* handler)
{
    PClassInfo info {};
    bool found = false;

    // The first class in the audio-effect category is taken, and the loop stops with `info`
    // holding it. With a null factory the loop never runs, so `found` stays false.
    for (int32 i = 0; module.factory != nullptr && i < module.factory->countClasses() && ! found; ++i)
        found = module.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0;

    void* object = nullptr;

    // The short-circuit keeps the factory from being touched when nothing was found.
    if (! found || module.factory->createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
    {
        error = "the component did not create";
        return;
    }

    component = static_cast<Vst::IComponent*> (object);

    // A failed initialize releases the component, so valid() is false.
    if (component->initialize (&context) != kResultOk)
    {
        error = "the component did not initialise";
        component->release();
        component = nullptr;
        return;
    }

    // The processor can be null. valid() then reports false, but the component still has to be
    // taken down through destroy().
    processor = query<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);

    TUID controllerId {};

    // The controller is optional. Without a class id, or if creation or initialize fails, the
    // plug-in runs with only its component.
    if (component->getControllerClassId (controllerId) == kResultOk
        && module.factory->createInstance (controllerId, Vst::IEditController_iid, &object) == kResultOk && object != nullptr)
    {
        controller = static_cast<Vst::IEditController*> (object);

        if (controller->initialize (&context) != kResultOk)
        {
            controller->release();
            controller = nullptr;
        }
    }

    // Without a controller, nothing is connected and no state is handed over.
    if (controller == nullptr)
        return;

    if (handler != nullptr)
        controller->setComponentHandler (handler);

    // Connected directly, both ways, as hosts without a message proxy do;
    // then the controller learns the component's state.
    componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

    // The two are connected both ways only when both sides offer IConnectionPoint.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    MemoryStream state;

    if (component->getState (&state) == kResultOk)
    {
        // getState leaves the position at the end of what it wrote. The stream is rewound so that
        // the controller reads from the start.
        state.position = 0;
        controller->setComponentState (&state);
    }
}

void Plugin::destroy()
{
    // Teardown runs in reverse: disconnect, release the query references, detach the handler,
    // terminate the controller, and last terminate the component. std::exchange nulls each
    // pointer, so a second call does nothing.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    for (auto** point : { &componentPoint, &controllerPoint })
        if (*point != nullptr)
            std::exchange (*point, nullptr)->release();

    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        controller->terminate();
        std::exchange (controller, nullptr)->release();
    }

    if (processor != nullptr)
        std::exchange (processor, nullptr)->release();

    if (component != nullptr)
    {
        component->terminate();
        std::exchange (component, nullptr)->release();
    }
}

//==============================================================================
tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // The read is clamped to the bytes left, counting 0 when the position is past the end. For
    // example, with size 10, position 7 and 8 asked, 3 are read. A negative count reads nothing.
    const auto n = (std::size_t) std::clamp<std::int64_t> (numBytes, 0, (std::int64_t) (bytes.size() - std::min (position, bytes.size())));

    if (n > 0)
        std::memcpy (buffer, bytes.data() + position, n);

    position += n;

    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;

    // Reading at the end still succeeds, with 0 bytes read.
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;

    const auto n = (std::size_t) numBytes;

    // Writing past the end grows the buffer, and resize zero-fills the gap. For example, size 10,
    // position 12 and 4 bytes give size 16, with bytes 10 and 11 zero.
    if (bytes.size() < position + n)
        bytes.resize (position + n);

    if (n > 0)
        std::memcpy (bytes.data() + position, buffer, n);

    position += n;

    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
{
    // Set counts from 0, Cur from the position, and any other mode from the end. For example, size
    // 20, end mode and -4 give 16.
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position
                                                                  : (int64) bytes.size();

    // Only negative results are refused. Seeking past the end is allowed, and a later write grows
    // the buffer to reach it.
    if (base + pos < 0)
        return kInvalidArgument;

    position = (std::size_t) (base + pos);

    if (result != nullptr)
        *result = (int64) position;

    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;

    *pos = (int64) position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::queryInterface (const TUID iid, void** obj)
{
    return answer<MemoryStream, IBStream> (this, iid, IBStream_iid, obj);
}

//==============================================================================
bool ParameterChanges::add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value) noexcept
{
    int32 index = 0;
    // Returns false when no queue slot is free or the point is refused.
    auto* queue = addParameterData (id, index);
    return queue != nullptr && queue->addPoint (sampleOffset, value, index) == kResultOk;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? &queues[(std::size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    // A linear search finds an existing queue for the id and reports its slot in `index`.
    for (index = 0; index < used; ++index)
        if (queues[(std::size_t) index].id == id)
            return &queues[(std::size_t) index];

    if (used == maxParameters)
        return nullptr;

    auto& queue = queues[(std::size_t) used];
    // Slots are reused after clear(), so a new id resets the point count.
    queue.id = id;
    queue.count = 0;
    index = used++;
    return &queue;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    return answer<ParameterChanges, Vst::IParameterChanges> (this, iid, Vst::IParameterChanges_iid, obj);
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= count)
        return kInvalidArgument;

    sampleOffset = points[(std::size_t) index].first;
    value = points[(std::size_t) index].second;
    return kResultOk;
}

// Points come in ascending offsets; a second point at the same offset
// replaces the first, as hosts' queues do.
tresult PLUGIN_API ParameterChanges::Queue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // For example, points at 0 and 32: adding 32 again replaces its value, adding 16 fails, and
    // adding 48 appends.
    if (count > 0 && points[(std::size_t) count - 1].first == sampleOffset)
    {
        points[(std::size_t) count - 1].second = value;
        index = count - 1;
        return kResultOk;
    }

    // A full queue or a falling offset gives kResultFalse, with nothing stored.
    if (count == maxPoints || (count > 0 && points[(std::size_t) count - 1].first > sampleOffset))
        return kResultFalse;

    points[(std::size_t) count] = { sampleOffset, value };
    index = count++;
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::Queue::queryInterface (const TUID iid, void** obj)
{
    return answer<Queue, Vst::IParamValueQueue> (this, iid, Vst::IParamValueQueue_iid, obj);
}

//==============================================================================
tresult PLUGIN_API EditorFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return kInvalidArgument;

    // The host's window takes the size first, then the view hears it.
    if (onResize)
        onResize (newSize->getWidth(), newSize->getHeight());

    return view->onSize (newSize);
}

tresult PLUGIN_API EditorFrame::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // One handler may register several descriptors, one entry each.
    handlers.push_back ({ handler, fd });
    return kResultOk;
}

tresult PLUGIN_API EditorFrame::unregisterEventHandler (Linux::IEventHandler* handler)
{
    const auto before = handlers.size();
    // Every entry of the handler goes, whatever its descriptors. The call fails only when none
    // existed.
    handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const Handler& h) { return h.handler == handler; }),
                    handlers.end());
    return handlers.size() != before ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API EditorFrame::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // The first call is due one interval after registration.
    timers.push_back ({ handler, milliseconds, nowMs() + (std::int64_t) milliseconds });
    return kResultOk;
}

tresult PLUGIN_API EditorFrame::unregisterTimer (Linux::ITimerHandler* handler)
{
    const auto before = timers.size();
    timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const Timer& t) { return t.handler == handler; }),
                  timers.end());
    return timers.size() != before ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API EditorFrame::queryInterface (const TUID iid, void** obj)
{
    // Both bases derive from FUnknown, so FUnknown is answered through the IPlugFrame base to pick
    // one pointer.
    if (same (iid, Linux::IRunLoop_iid))
    {
        *obj = static_cast<Linux::IRunLoop*> (this);
        return kResultOk;
    }

    if (same (iid, FUnknown_iid) || same (iid, IPlugFrame_iid))
    {
        *obj = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

void EditorFrame::pump()
{
    // Copies: a callback may register or unregister (the plug-in re-registers
    // all its descriptors whenever one changes).
    for (const auto handler : std::vector<Handler> (handlers))
    {
        // A timeout of 0 polls without blocking the host's loop.
        pollfd p { handler.fd, POLLIN, 0 };

        // The handler is called only if it is still registered with that descriptor, since an
        // earlier callback in this pass may have removed it.
        if (::poll (&p, 1, 0) > 0 && std::any_of (handlers.begin(), handlers.end(), [&] (const Handler& h) {
                return h.handler == handler.handler && h.fd == handler.fd;
            }))
            handler.handler->onFDIsSet (handler.fd);
    }

    // One time reading serves every timer in the pass.
    const auto now = nowMs();

    for (const auto timer : std::vector<Timer> (timers))
    {
        // The live entry is used, not the copy, so removals and new due times made by earlier
        // callbacks are seen.
        const auto live = std::find_if (timers.begin(), timers.end(), [&] (const Timer& t) { return t.handler == timer.handler; });

        if (live == timers.end() || live->dueMs > now)
            continue;

        // The next due time counts from now, so missed ticks don't fire in a burst. An interval of
        // 0 becomes 1 ms. The time is stored before onTimer, which may change the list.
        live->dueMs = now + (std::int64_t) std::max<Linux::TimerInterval> (1, live->interval);
        timer.handler->onTimer();
    }
}

} // namespace quenvale::test::vst3
