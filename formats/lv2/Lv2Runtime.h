#pragma once

namespace quenvale::lv2
{

// The framework's process-wide runtime for this module: initialised by the
// first plug-in or UI instance and shut down after the last one.
//
// LV2 hosts give no message thread (a media pipeline has none at all), so the
// module runs the framework's message loop on a thread of its own. Every
// call from a host thread that touches framework objects with message-thread
// affinity (creating or destroying a processor, restoring state, the editor)
// does so holding juce::MessageManagerLock.
class Runtime
{
public:
    // Holds the runtime alive for as long as the object lives. Instantiation
    // threads only (never the audio thread).
    class Reference
    {
    public:
        Reference();
        ~Reference();

        Reference (const Reference&) = delete;
        Reference& operator= (const Reference&) = delete;
    };

    // A host may end the process with instances alive. Exit handlers run in
    // the reverse order of their registration, interleaved with the
    // destructors of static objects, the framework's among them; our message
    // loop must not run (a repaint, a timer) while those go. Each call
    // registers a handler that stops the loop, and so covers the statics
    // constructed before it: call it once an instance or a window has been
    // made. The first few calls in a process register; later ones, which
    // would only grow the list of exit handlers, do not.
    static void stopMessageLoopAtExit() noexcept;
};

} // namespace quenvale::lv2
