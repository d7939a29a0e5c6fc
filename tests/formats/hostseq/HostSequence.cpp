// Usage: quenvale_host_sequence <VST3 bundle> <LV2 bundle> [rounds]
//
// Replays what a DAW does to a plug-in over a session, on the threads a DAW
// uses, against the built VST3 and LV2 bundles: load the file, instantiate,
// activate, run on an engine thread while the main thread automates and saves,
// export with split cycles and a re-activation on the engine thread, bounce on
// the main thread with larger blocks, save, destroy, reopen with the saved
// state, and unload the file. The order and the threads are those Ardour 7.3
// uses around an export and a bounce. Built in the sanitizer trees, where any
// data race, heap misuse or undefined behaviour on the way ends the run with
// a report.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace juce::detail
{
// The Linux message loop's one-step dispatch (JUCE internal): the main thread
// here is the host's GUI thread and must keep serving it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 8192; // a bounce's blocks

int failures = 0;

void fail (const juce::String& what)
{
    std::fprintf (stderr, "host sequence: %s\n", what.toRawUTF8());
    ++failures;
}

// Speech-like input: tones with bursts of noise, the sibilants.
void fill (juce::AudioBuffer<float>& block, juce::uint32& seed, juce::int64 position)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const auto noise = (float) (seed >> 9) / 8388608.0f - 1.0f;
            const auto t = position + i;
            block.setSample (ch, i, (t / 4800) % 3 == 0 ? 0.3f * noise : 0.3f * std::sin (0.05f * (float) t));
        }
}

// Runs the instance the way a host's engine does, on whichever thread calls
// it: cycles of `cycle` samples, split now and then where the host's own
// processing splits them (an export does, at its chunk boundaries).
class Engine
{
public:
    explicit Engine (juce::AudioPluginInstance& pluginIn) : plugin (pluginIn), buffer (2, largestBlock) {}

    void runCycles (juce::int64 frames, int cycle, bool splitCycles)
    {
        for (juce::int64 done = 0; done < frames;)
        {
            auto length = (int) std::min<juce::int64> (cycle, frames - done);

            if (splitCycles && next() % 8 == 0)
                length = 1 + (int) (next() % (juce::uint32) length);

            runBlock (length);
            done += length;
        }
    }

    void runBlock (int length)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, length);
        fill (block, seed, position);
        plugin.processBlock (block, midi);
        position += length;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (block.getSample (ch, i)))
                {
                    ++badSamples;
                    return;
                }
    }

    juce::int64 frames() const { return position; }
    int badSamples = 0;

private:
    juce::uint32 next() { return seed = seed * 1664525u + 1013904223u; }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::uint32 seed = 12345;
    juce::int64 position = 0;
};

bool activate (juce::AudioPluginInstance& plugin, int maxBlockSize)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());

    if (! plugin.setBusesLayout (layout))
        return false;

    plugin.prepareToPlay (sampleRate, maxBlockSize);
    return true;
}

// Automation from the main thread, as a control surface or the GUI sends it.
void automate (juce::AudioPluginInstance& plugin, int step)
{
    const auto& parameters = plugin.getParameters();

    if (parameters.isEmpty())
        return;

    auto* parameter = parameters[step % parameters.size()];
    parameter->setValueNotifyingHost ((float) ((step * 37) % 101) / 100.0f);
}

// Serves the main thread's messages for a moment, as a host's GUI loop does
// (JUCE's own VST3 host needs it to re-activate a plug-in from another thread).
void serveMessages()
{
    if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
        std::this_thread::sleep_for (std::chrono::microseconds (300));
}

// The engine's own thread for one stretch of a session, running `work`; the
// main thread meanwhile does `alongside` (saving, automating), as a user does
// while the transport runs, and serves its messages. Joined before the
// plug-in passes to another thread.
void onEngineThread (const std::function<void()>& work, const std::function<void (const std::atomic<bool>&)>& alongside = {})
{
    std::atomic<bool> finished { false };
    std::thread engine ([&] { work(); finished.store (true); });

    if (alongside)
        alongside (finished);

    while (! finished.load())
        serveMessages();

    engine.join();
}

// One session with one instance, in the order and on the threads Ardour uses
// around an export and a bounce (traced with a debugger in Ardour 7.3).
void session (juce::AudioPluginFormat& format, const juce::PluginDescription& description, int round)
{
    constexpr int cycle = 1024, bounceBlock = 8192;
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, sampleRate, cycle, error);

    if (plugin == nullptr)
    {
        fail ("could not instantiate " + description.pluginFormatName + ": " + error);
        return;
    }

    Engine engine (*plugin);

    // Insert: activated, one silent cycle, deactivated and re-activated twice
    // on the main thread while the host settles the track's configuration.
    for (int i = 0; i < 2; ++i)
    {
        if (! activate (*plugin, cycle))
        {
            fail ("stereo layout refused");
            return;
        }

        engine.runBlock (cycle);
        plugin->releaseResources();
    }

    activate (*plugin, cycle);
    juce::MemoryBlock saved;

    // Playback: the engine thread runs cycles while the main thread automates
    // and saves the session.
    onEngineThread ([&] { engine.runCycles (20 * cycle * 8, cycle, false); },
                    [&] (const std::atomic<bool>& finished) {
                        for (int step = 0; ! finished.load(); ++step)
                        {
                            automate (*plugin, step + round);

                            if (step % 4 == 0)
                                plugin->getStateInformation (saved);

                            serveMessages();
                        }
                    });

    // Export: the engine freewheels with cycles split at the export's chunk
    // boundaries; when it ends, the engine thread itself deactivates and
    // re-activates the plug-in and runs a cycle.
    onEngineThread ([&] {
        engine.runCycles (10 * (juce::int64) sampleRate, cycle, true);
        plugin->releaseResources();
        activate (*plugin, cycle);
        engine.runBlock (cycle);
    });

    // Bounce: the engine waits; the main thread re-activates the plug-in for
    // larger blocks, runs the range and a post-roll of the latency, and
    // restores the engine's block size.
    plugin->releaseResources();
    activate (*plugin, bounceBlock);
    engine.runCycles (10 * (juce::int64) bounceBlock - 135, bounceBlock, false);
    engine.runBlock (std::max (1, plugin->getLatencySamples()));
    plugin->releaseResources();
    activate (*plugin, cycle);

    // Back to playback while the session is saved.
    onEngineThread ([&] { engine.runCycles (4 * (juce::int64) sampleRate, cycle, false); },
                    [&] (const std::atomic<bool>& finished) {
                        while (! finished.load())
                        {
                            plugin->getStateInformation (saved);
                            serveMessages();
                        }
                    });

    if (engine.badSamples != 0)
        fail ("non-finite output");

    std::printf ("  %lld frames\n", (long long) engine.frames());

    // Close: deactivated and destroyed on the main thread; reopening the
    // session gives a new instance the saved state.
    plugin->getStateInformation (saved);
    plugin->releaseResources();
    plugin.reset();

    auto reopened = format.createInstanceFromDescription (description, sampleRate, cycle, error);

    if (reopened == nullptr)
    {
        fail ("could not instantiate again: " + error);
        return;
    }

    reopened->setStateInformation (saved.getData(), (int) saved.getSize());
    activate (*reopened, cycle);
    Engine again (*reopened);
    onEngineThread ([&] { again.runCycles ((juce::int64) sampleRate, cycle, false); });
    reopened->releaseResources();
}

void runFormat (std::unique_ptr<juce::AudioPluginFormat> format, const juce::String& bundle, int rounds)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle);

    if (types.size() != 1)
    {
        fail ("expected one plug-in in " + bundle + ", found " + juce::String (types.size()));
        return;
    }

    for (int round = 0; round < rounds; ++round)
    {
        std::printf ("%s: session %d\n", format->getName().toRawUTF8(), round + 1);
        std::fflush (stdout);
        session (*format, *types[0], round);
    }

    // Destroying the format unloads the file.
    format.reset();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        std::printf ("usage: quenvale_host_sequence <VST3 bundle> <LV2 bundle> [rounds]\n"
                     "Replays a DAW's session (insert, playback while automating and saving, export,\n"
                     "bounce, reopen, unload) on a DAW's threads, [rounds] sessions per format (default 2).\n"
                     "Exits 0 when every session ran and produced finite output.\n");
        return 0;
    }

    if (argc < 3)
    {
        std::fprintf (stderr, "usage: quenvale_host_sequence <VST3 bundle> <LV2 bundle> [rounds]\n");
        return 2;
    }

    const auto rounds = argc > 3 ? std::max (1, std::atoi (argv[3])) : 2;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto absolute = [] (const char* path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName(); };
        runFormat (std::make_unique<juce::VST3PluginFormat>(), absolute (argv[1]), rounds);
        runFormat (std::make_unique<juce::LV2PluginFormat>(), absolute (argv[2]), rounds);
    }

    std::printf ("host sequence: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
