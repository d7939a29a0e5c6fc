#include "Lv2Features.h"
#include "Lv2Plugin.h"
#include "Lv2Runtime.h"
#include "common/HostParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace quenvale::lv2
{
namespace
{

//==============================================================================
// The editor embedded in the host's window (X11), for one plug-in instance.
//
// Threads: the host calls instantiate, cleanup, port_event and idle on its UI
// thread; the editor lives on the module's message thread (see Runtime), so
// the calls that touch it hold the message-manager lock. Values travel:
//   editor -> host: the parameters' listeners (message thread) queue the
//     change; idle() hands it to the host's write function (and touch, where
//     offered), so the host records it like any control move;
//   host -> editor: run() takes port values into the parameters and flags
//     them; port_event() values are applied while the host is not running
//     the plug-in (until it runs again, when the ports decide); a timer on
//     the message thread shows both in the editor.
class Ui final : private juce::AudioProcessorParameter::Listener,
                 private juce::Timer
{
public:
    Ui (PluginView& viewIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, const LV2UI_Touch* touchIn)
        : view (viewIn), write (writeIn), controller (controllerIn), touch (touchIn)
    {
        portEvents.resize (static_cast<std::size_t> (view.layout().parameterCount));
    }

    ~Ui() override
    {
        const juce::MessageManagerLock lock;
        stopTimer();

        for (int i = 0; i < view.layout().parameterCount; ++i)
            if (auto* parameter = view.parameter (i))
                parameter->removeListener (this);

        if (editor != nullptr)
        {
            editor.reset();
            view.editorClosed();
        }
    }

    // Creates the editor inside the host's window; the X window to report, or
    // null.
    void* open (void* parentWindow)
    {
        const juce::MessageManagerLock lock;

        editor.reset (view.processor().createEditorIfNeeded());

        if (editor == nullptr)
            return nullptr;

        view.editorOpened();

        const auto flags = editor->getWantsKeyboardFocus() ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
        editor->addToDesktop (flags, parentWindow);

        if (! editor->isOnDesktop())
            return nullptr;

        editor->setVisible (true);

        // One paint now, off screen. The framework's paint path makes
        // function-local statics on first use (the glyph outliner among
        // them), and their destructors become exit handlers at that moment.
        // Exit handlers run in reverse order, so these must exist before the
        // handler that stops our loop is registered: otherwise a host's
        // exit() frees them under a paint the loop still has in progress.
        [[maybe_unused]] const auto warmUp = editor->createComponentSnapshot (editor->getLocalBounds());

        for (int i = 0; i < view.layout().parameterCount; ++i)
            if (auto* parameter = view.parameter (i))
                parameter->addListener (this);

        // Runs before the window existed say nothing of the host now.
        [[maybe_unused]] const auto ranBefore = view.takeRunning();
        startTimerHz (30);
        return editor->getWindowHandle();
    }

    // The window's size in physical pixels.
    std::pair<int, int> physicalSize() const
    {
        const juce::MessageManagerLock lock;
        auto scale = 1.0;

        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            scale = display->scale > 0.0 ? display->scale : 1.0;

        return { juce::roundToInt (editor->getWidth() * scale), juce::roundToInt (editor->getHeight() * scale) };
    }

    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
    {
        const auto index = view.layout().parameterIndexOf (port);

        if (index < 0 || format != 0 || size != sizeof (float) || buffer == nullptr)
            return;

        float value;
        std::memcpy (&value, buffer, sizeof (value));

        const std::lock_guard<std::mutex> guard (mutex);
        portEvents[static_cast<std::size_t> (index)] = { true, value, view.restoredStates() };
    }

    int idle()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        flushToHost();
        return 0;
    }

private:
    struct Outgoing
    {
        enum class Kind
        {
            value,
            grab,
            release
        };
        Kind kind;
        std::uint32_t port;
        float value;
    };

    struct PortEvent
    {
        bool pending = false;
        float value = 0.0f;
        std::uint32_t restoresBefore = 0; // a state restored since supersedes the event
    };

    // UI thread, mutex held.
    void flushToHost()
    {
        for (const auto& change : outgoing)
        {
            if (change.kind == Outgoing::Kind::value)
            {
                if (write != nullptr)
                    write (controller, change.port, sizeof (float), 0, &change.value);
            }
            else if (touch != nullptr && touch->touch != nullptr)
            {
                touch->touch (touch->handle, change.port, change.kind == Outgoing::Kind::grab);
            }
        }

        outgoing.clear();
    }

    void queue (int parameterIndex, Outgoing::Kind kind, float value)
    {
        if (echoes.isEcho())
            return;

        const std::lock_guard<std::mutex> guard (mutex);
        outgoing.push_back ({ kind, view.layout().parameter (parameterIndex), value });
    }

    int indexOf (const juce::AudioProcessorParameter* parameter) const noexcept
    {
        for (int i = 0; i < view.layout().parameterCount; ++i)
            if (view.parameter (i) == parameter)
                return i;

        return -1;
    }

    void parameterValueChanged (int parameterIndex, float newValue) override
    {
        auto* parameter = view.parameter (parameterIndex);

        if (parameter != nullptr && indexOf (parameter) == parameterIndex)
            queue (parameterIndex, Outgoing::Kind::value, parameter->convertFrom0to1 (newValue));
    }

    void parameterGestureChanged (int parameterIndex, bool starting) override
    {
        queue (parameterIndex, starting ? Outgoing::Kind::grab : Outgoing::Kind::release, 0.0f);
    }

    // Message thread: the host's changes reach the editor's controls (and the
    // parameter tree's own bookkeeping) without being sent back to the host.
    //
    // A port event is the host telling the window what a port holds; the
    // port itself is what run() reads. While the host runs the plug-in, run()
    // has already taken the port's value (and flagged it for the editor
    // below), and an event may be older than the port: applying it would set
    // the plug-in to a value the port no longer holds, which run() would
    // not correct until the port moved again. So events are applied only
    // while the host is not running the plug-in, and the next run() then
    // takes those ports again, so that the port decides. An event sent
    // before a state was restored is older than that state: dropped.
    void timerCallback() override
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            events = portEvents; // same size each time: no allocation after the first
            for (auto& e : portEvents)
                e.pending = false;
        }

        const formats::EchoSuppression::Scope applying (echoes, formats::EchoSuppression::messageLane);

        if (! view.takeRunning())
        {
            std::uint32_t applied = 0;

            for (std::size_t i = 0; i < events.size(); ++i)
            {
                auto* parameter = view.parameter (static_cast<int> (i));

                if (parameter == nullptr || ! events[i].pending || events[i].restoresBefore != view.restoredStates())
                    continue;

                if (const auto normalised = formats::normalisedFromPlain (*parameter, events[i].value);
                    normalised.has_value() && ! juce::exactlyEqual (parameter->getValue(), *normalised))
                {
                    parameter->setValueNotifyingHost (*normalised);
                    applied |= std::uint32_t { 1 } << i;
                }
            }

            view.retakePorts (applied);
        }

        const auto changed = view.takeHostChanges();

        for (int i = 0; i < view.layout().parameterCount; ++i)
            if ((changed & (std::uint32_t { 1 } << i)) != 0)
                if (auto* parameter = view.parameter (i))
                    parameter->sendValueChangedMessageToListeners (parameter->getValue());
    }

    PluginView& view;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    Runtime::Reference runtime;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    formats::EchoSuppression echoes;

    std::mutex mutex; // guards the two below (UI thread and message thread)
    std::vector<Outgoing> outgoing;
    std::vector<PortEvent> portEvents;
    std::vector<PortEvent> events; // message thread: the port events a tick works on
};

//==============================================================================
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* access = findFeature (features, LV2_INSTANCE_ACCESS_URI);
    auto* parent = findFeature (features, LV2_UI__parent);

    if (access == nullptr || access->data == nullptr || parent == nullptr || parent->data == nullptr || widget == nullptr)
        return nullptr;

    bool knownPlugin = false;
    for (const auto& variant : variants)
        knownPlugin = knownPlugin || (pluginUri != nullptr && std::strcmp (pluginUri, variant.uri) == 0);

    auto* view = viewOf (access->data);

    if (! knownPlugin || view == nullptr)
        return nullptr;

    const LV2UI_Touch* touch = nullptr;
    if (auto* feature = findFeature (features, LV2_UI__touch))
        touch = static_cast<const LV2UI_Touch*> (feature->data);

    auto ui = std::make_unique<Ui> (*view, write, controller, touch);
    auto* window = ui->open (parent->data);

    if (window == nullptr)
        return nullptr;

    *widget = window;

    if (auto* feature = findFeature (features, LV2_UI__resize); feature != nullptr && feature->data != nullptr)
    {
        const auto* resize = static_cast<const LV2UI_Resize*> (feature->data);

        if (resize->ui_resize != nullptr)
        {
            const auto [width, height] = ui->physicalSize();
            resize->ui_resize (resize->handle, width, height);
        }
    }

    Runtime::stopMessageLoopAtExit();
    return ui.release();
}

void cleanupUi (LV2UI_Handle handle) { delete static_cast<Ui*> (handle); }

void portEvent (LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    static_cast<Ui*> (handle)->portEvent (port, size, format, buffer);
}

int idle (LV2UI_Handle handle) { return static_cast<Ui*> (handle)->idle(); }

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { &idle };

    if (uri != nullptr && std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;

    return nullptr;
}

const LV2UI_Descriptor uiDescriptor { uiUri, &instantiateUi, &cleanupUi, &portEvent, &uiExtensionData };

} // namespace
} // namespace quenvale::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (std::uint32_t index)
{
    return index == 0 ? &quenvale::lv2::uiDescriptor : nullptr;
}
