// Usage: quenvale_host_sequence <VST3 bundle> <LV2 bundle> [rounds]
//
// Replays what a DAW does to a plug-in over a session, on the threads a DAW
// uses, against the built VST3 and LV2 bundles: load the file, instantiate,
// activate, run on a process thread while the main thread saves state and
// automates, switch to freewheel for an export, deactivate and re-activate
// for a bounce that follows it, save again, destroy, and unload the file. The
// sequence follows what Ardour does around an export and a bounce. Built in
// the sanitizer trees, where any data race, heap misuse or undefined
// behaviour on the way ends the run with a report.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 1024;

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

// A process thread that runs blocks until told to stop, as a DAW's engine
// does while the user works; block sizes vary as in a host that splits
// cycles at automation points and loop ends.
class ProcessThread
{
public:
    ProcessThread (juce::AudioPluginInstance& pluginIn, bool freewheelIn) : plugin (pluginIn), freewheel (freewheelIn)
    {
        thread = std::thread ([this] { run(); });
    }

    ~ProcessThread()
    {
        stop.store (true);
        thread.join();
    }

    juce::int64 frames() const { return done.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        juce::uint32 seed = 12345;
        juce::int64 position = 0;

        while (! stop.load())
        {
            seed = seed * 1664525u + 1013904223u;
            const auto length = 1 + (int) ((seed >> 8) % (juce::uint32) maxBlock);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, length);
            fill (block, seed, position);
            plugin.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                    {
                        badSamples.fetch_add (1);
                        break;
                    }

            position += length;
            done.store (position);

            // Real time leaves the main thread room; freewheel does not wait.
            if (! freewheel)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        if (badSamples.load() != 0)
            fail ("non-finite output");
    }

    juce::AudioPluginInstance& plugin;
    const bool freewheel;
    std::atomic<bool> stop { false };
    std::atomic<juce::int64> done { 0 };
    std::atomic<int> badSamples { 0 };
    std::thread thread;
};

void waitForFrames (const ProcessThread& process, juce::int64 frames)
{
    while (process.frames() < frames)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

bool activate (juce::AudioPluginInstance& plugin)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());

    if (! plugin.setBusesLayout (layout))
        return false;

    plugin.prepareToPlay (sampleRate, maxBlock);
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

// One session with one instance; true if it ran to the end.
void session (juce::AudioPluginFormat& format, const juce::PluginDescription& description, int round)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, sampleRate, maxBlock, error);

    if (plugin == nullptr)
    {
        fail ("could not instantiate " + description.pluginFormatName + ": " + error);
        return;
    }

    if (! activate (*plugin))
    {
        fail ("stereo layout refused");
        return;
    }

    juce::MemoryBlock saved;

    {
        // Editing: automation and a save while the engine runs.
        ProcessThread engine (*plugin, false);

        for (int step = 0; step < 20; ++step)
        {
            automate (*plugin, step + round);
            waitForFrames (engine, (step + 1) * 2048);
        }

        plugin->getStateInformation (saved);
    }

    // Export: the engine freewheels through the session.
    plugin->setNonRealtime (true);
    {
        ProcessThread engine (*plugin, true);
        waitForFrames (engine, 10 * (juce::int64) sampleRate);
    }

    // The bounce that follows: the host deactivates and re-activates the
    // plug-in, then runs it again without real-time pacing.
    plugin->releaseResources();

    if (! activate (*plugin))
    {
        fail ("stereo layout refused on re-activation");
        return;
    }

    {
        ProcessThread engine (*plugin, true);
        plugin->getStateInformation (saved);
        waitForFrames (engine, 5 * (juce::int64) sampleRate);
    }

    plugin->setNonRealtime (false);

    // Save; the state goes into a second instance as reopening the session does.
    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    plugin->releaseResources();
    plugin.reset();

    auto reopened = format.createInstanceFromDescription (description, sampleRate, maxBlock, error);

    if (reopened == nullptr)
    {
        fail ("could not instantiate again: " + error);
        return;
    }

    reopened->setStateInformation (again.getData(), (int) again.getSize());

    if (activate (*reopened))
    {
        ProcessThread engine (*reopened, true);
        waitForFrames (engine, (juce::int64) sampleRate);
    }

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
