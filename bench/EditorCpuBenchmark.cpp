// What an open editor costs: CPU time as a percentage of one core, over a
// whole run (10 s by default) read from the CPU clocks the kernel keeps, one
// clock pair per run. Four cases, under whatever X server DISPLAY names
// (bench/editor_cpu.py starts a 60 Hz display and Xvfb for it):
//
//   wakeups     no window: one thread that sleeps and wakes 100 times a
//               second, as the framework's repaint timer does when the
//               display gives no refresh rate. What a wake-up alone costs
//               on this machine.
//   window      an empty window of the framework in this process: the floor
//               any window of it costs, whatever it shows.
//   standalone  the built standalone app, its whole process (its window, its
//               message thread, its idle device manager; there is no sound
//               device under Xvfb, so its scope shows no new audio).
//   plugin      the built VST3 in a JUCE host in this process with an audio
//               thread playing vocals in real time (512-sample blocks at
//               48 kHz; a file's, with --input): first without a window,
//               then with the editor on the
//               desktop, so the scope runs. Printed: the whole process for
//               each, and their difference, the open editor's share (its
//               painting and timer, the message loop's work for it) - what a
//               host pays for the open window.
//
// No figure includes the X server's own work. Not a test: run it by
// hand; timings on shared machines drift. Usage: see --help.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace juce::detail
{
// The Linux message loop's one-step dispatch (JUCE internal): waits for the
// next message when there is none, as a host's loop does.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// As hosts do: Xlib's default handler ends the process, and a bare X server
// without a window manager answers some of the window's properties with
// BadAtom, which is harmless.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

double seconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

void runMessageLoop (double forSeconds)
{
    const auto end = wallSeconds() + forSeconds;

    while (wallSeconds() < end)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

// Speech-like material: a voiced tone with noise bursts, loud enough that
// the scope's ring moves and the delta trace shows.
void fillVocals (juce::AudioBuffer<float>& b, double rate, std::uint32_t seed)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto noise = (float) (seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
        const auto t = i / rate;
        const bool burst = std::fmod (t, 0.5) > 0.35;
        const auto s = (float) (0.3 * std::sin (2.0 * M_PI * 180.0 * t) + 0.1 * std::sin (2.0 * M_PI * 540.0 * t))
                       + (burst ? 0.25f * noise : 0.0f);

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.setSample (ch, i, s);
    }
}

// The refresh rate the framework repaints at (100 Hz when the display gives
// none, as Xvfb does), for the printout.
juce::String displayRate()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto hz = display != nullptr ? display->verticalFrequencyHz.value_or (0.0) : 0.0;
    return hz > 0.0 ? juce::String (hz, 1) + " Hz" : juce::String ("unknown");
}

// A WAV or other file the framework reads, as stereo (a mono file on both
// channels); empty when it cannot be read.
juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    if (reader->numChannels == 1)
        audio.copyFrom (1, 0, audio, 0, 0, audio.getNumSamples());

    return audio;
}

int standalone (const char* app, double measureSeconds)
{
    // A private home: the app's settings file goes to a temporary folder.
    const auto home = juce::File::createTempFile ("quenvale-bench-home");
    home.createDirectory();
    const juce::String savedHome (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    char* argv[] = { const_cast<char*> (app), nullptr };
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, app, nullptr, nullptr, argv, environ);
    ::setenv ("HOME", savedHome.toRawUTF8(), 1);

    if (spawned != 0)
    {
        std::fprintf (stderr, "cannot start %s\n", app);
        return 1;
    }

    // Start-up (fonts, first paints) is not what an open window costs.
    std::this_thread::sleep_for (std::chrono::seconds (3));

    clockid_t clock {};
    int status = 0;
    if (clock_getcpuclockid (pid, &clock) != 0 || waitpid (pid, &status, WNOHANG) == pid)
    {
        std::fprintf (stderr, "the standalone app is not running\n");
        return 1;
    }

    const auto cpu0 = seconds (clock), wall0 = wallSeconds();
    std::this_thread::sleep_for (std::chrono::duration<double> (measureSeconds));
    const auto cpu1 = seconds (clock), wall1 = wallSeconds();

    ::kill (pid, SIGINT);
    waitpid (pid, &status, 0);
    home.deleteRecursively();

    std::printf ("standalone app, whole process:            %6.2f %% of a core (%.1f s)\n",
                 100.0 * (cpu1 - cpu0) / (wall1 - wall0), wall1 - wall0);
    return 0;
}

// What the machine charges for waking a thread: one thread sleeping until
// the next 10 ms step and nothing else.
int wakeUps (double measureSeconds)
{
    constexpr int hz = 100;
    const auto period = std::chrono::nanoseconds (1000000000 / hz);
    auto next = std::chrono::steady_clock::now();
    const auto cpu0 = seconds (CLOCK_PROCESS_CPUTIME_ID), wall0 = wallSeconds();

    while (wallSeconds() - wall0 < measureSeconds)
    {
        next += period;
        std::this_thread::sleep_until (next);
    }

    const auto cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0, wall = wallSeconds() - wall0;
    std::printf ("%d wake-ups a second, nothing else:      %6.2f %% of a core (%.1f s; %.1f us a wake-up)\n",
                 hz, 100.0 * cpu / wall, wall, 1.0e6 * cpu / (wall * hz));
    return 0;
}

// The framework's own floor: an empty window of the editor's size in this
// process. What any open window of this framework costs here, whatever it
// shows. With `ticks`, a 16 ms timer in it as the editor's; with `repaints`
// too, each tick repaints a strip as wide as a scope tick's (40 x 204, moving
// 12 pixels a tick like the cursor) that the window fills with one colour:
// what the framework charges for the ticks and their repaints, before
// anything is drawn.
int emptyWindow (double measureSeconds, bool ticks, bool repaints)
{
    juce::ScopedJuceInitialiser_GUI gui;

    struct Empty final : juce::Component,
                         juce::Timer
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        void timerCallback() override
        {
            if (! repaints)
                return;

            x = x + 12 > 744 ? 16 : x + 12;
            repaint (x, 48, 40, 204);
        }

        bool repaints = false;
        int x = 16;
    } window;

    window.repaints = repaints;
    window.setOpaque (true);
    window.setSize (800, 404);
    window.setVisible (true);
    window.addToDesktop (0);

    if (ticks)
        window.startTimer (16);

    runMessageLoop (2.0);

    const auto cpu0 = seconds (CLOCK_PROCESS_CPUTIME_ID), wall0 = wallSeconds();
    runMessageLoop (measureSeconds);
    const auto cpu1 = seconds (CLOCK_PROCESS_CPUTIME_ID), wall1 = wallSeconds();
    window.stopTimer();
    window.removeFromDesktop();

    std::printf ("%s %6.2f %% of a core (%.1f s; display rate %s)\n",
                 repaints ? "the same, repainting a strip each tick:  "
                 : ticks  ? "the same with a 16 ms timer:             "
                          : "an empty framework window, whole process:",
                 100.0 * (cpu1 - cpu0) / (wall1 - wall0), wall1 - wall0, displayRate().toRawUTF8());
    return 0;
}

int hostedPlugin (const char* bundle, double measureSeconds, bool silent, const juce::File& input)
{
    juce::ScopedJuceInitialiser_GUI gui;
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);

    if (types.size() != 1)
    {
        std::fprintf (stderr, "no plug-in in %s\n", bundle);
        return 1;
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], rate, block, error);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", bundle, error.toRawUTF8());
        return 1;
    }

    plugin->prepareToPlay (rate, block);

    // A loop of vocals: the file given (played at 48 kHz whatever its rate),
    // else a speech-like signal; silence with --silent.
    juce::AudioBuffer<float> vocals (2, (int) rate * 2);

    if (input != juce::File())
    {
        vocals = readAudio (input);

        if (vocals.getNumSamples() < block)
        {
            std::fprintf (stderr, "cannot read %s\n", input.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    else
    {
        fillVocals (vocals, rate, 7);
    }

    if (silent)
        vocals.clear();

    // The audio thread: one block per block period, from the loop.
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (block / rate));

        for (int position = 0; ! stop.load(); position = (position + block) % vocals.getNumSamples())
        {
            const auto first = std::min (block, vocals.getNumSamples() - position);

            for (int ch = 0; ch < 2; ++ch)
            {
                buffer.copyFrom (ch, 0, vocals, ch, position, first);
                buffer.copyFrom (ch, first, vocals, ch, 0, block - first);
            }

            plugin->processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    });

    clockid_t audioClock {};
    pthread_getcpuclockid (audio.native_handle(), &audioClock);

    struct Run
    {
        double process, audio, wall;
    };
    const auto measure = [&] {
        const auto process0 = seconds (CLOCK_PROCESS_CPUTIME_ID), audio0 = seconds (audioClock), wall0 = wallSeconds();
        runMessageLoop (measureSeconds);
        return Run { seconds (CLOCK_PROCESS_CPUTIME_ID) - process0, seconds (audioClock) - audio0, wallSeconds() - wall0 };
    };

    // The host with audio running and no window: what the editor adds is
    // measured against this.
    runMessageLoop (1.0);
    const auto closed = measure();

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());

    if (editor == nullptr)
    {
        std::fprintf (stderr, "the plug-in opened no editor\n");
        stop = true;
        audio.join();
        return 1;
    }

    editor->setVisible (true);
    editor->addToDesktop (0);
    runMessageLoop (2.0); // first paints, fonts, the ring filling
    const auto open = measure();

    stop = true;
    audio.join();
    editor->removeFromDesktop();
    editor.reset();
    plugin->releaseResources();
    plugin.reset();

    const auto percent = [] (double cpu, const Run& run) { return 100.0 * cpu / run.wall; };
    std::printf ("display rate: %s\n", displayRate().toRawUTF8());
    std::printf ("VST3 in a host, audio running, no window: %6.2f %% of a core (%.1f s; audio thread %.2f %%)\n",
                 percent (closed.process, closed), closed.wall, percent (closed.audio, closed));
    std::printf (silent ? "the same with the editor open, silence:      %6.2f %% (%.1f s; audio thread %.2f %%)\n"
                        : "the same with the editor open, scope running: %6.2f %% (%.1f s; audio thread %.2f %%)\n",
                 percent (open.process, open), open.wall, percent (open.audio, open));
    std::printf ("the open editor's share (the difference):  %6.2f %% of a core\n",
                 percent (open.process, open) - percent (closed.process, closed));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::String which = "both";
    bool silent = false;
    double measureSeconds = 10.0;
    const char* app = QUENVALE_STANDALONE_APP;
    const char* bundle = QUENVALE_VST3_BUNDLE;
    juce::File input;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--help" || arg == "-h")
        {
            std::printf ("usage: %s [wakeups|window|window-timer|window-ticks|standalone|plugin|both] [--seconds S] [--app PATH] [--vst3 PATH] [--input FILE.wav] [--silent]\n"
                         "CPU time of an open editor as %% of one core over S seconds (10 by default),\n"
                         "from the process CPU clock; needs an X server (DISPLAY). wakeups: a thread\n"
                         "waking 100 times a second, no window (the machine's cost of a wake-up);\n"
                         "window: an empty framework window (the floor); window-timer: the same with a\n"
                         "16 ms timer; window-ticks: each tick repaints a strip; both: standalone and\n"
                         "plugin. The plug-in plays a loop of FILE.wav (--input) or a speech-like signal;\n"
                         "--silent plays silence instead, so the scope stands still. bench/editor_cpu.py\n"
                         "runs it on a 60 Hz display and under Xvfb, several times each.\n",
                         argv[0]);
            return 0;
        }

        if (arg == "--seconds" && i + 1 < argc)
            measureSeconds = std::max (1.0, std::atof (argv[++i]));
        else if (arg == "--app" && i + 1 < argc)
            app = argv[++i];
        else if (arg == "--silent")
            silent = true;
        else if (arg == "--vst3" && i + 1 < argc)
            bundle = argv[++i];
        else if (arg == "--input" && i + 1 < argc)
            input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "wakeups" || arg == "window" || arg == "window-timer" || arg == "window-ticks" || arg == "standalone"
                 || arg == "plugin" || arg == "both")
            which = arg;
        else
        {
            std::fprintf (stderr, "unknown argument '%s' (see --help)\n", arg.toRawUTF8());
            return 2;
        }
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "needs an X server: set DISPLAY (for example under xvfb-run -a)\n");
        return 1;
    }

    XSetErrorHandler (&ignoreXError);
    int status = 0;

    if (which == "standalone" || which == "both")
        status |= standalone (app, measureSeconds);

    if (which == "wakeups")
        status |= wakeUps (measureSeconds);

    if (which == "window")
        status |= emptyWindow (measureSeconds, false, false);

    if (which == "window-timer")
        status |= emptyWindow (measureSeconds, true, false);

    if (which == "window-ticks")
        status |= emptyWindow (measureSeconds, true, true);

    if (which == "plugin" || which == "both")
        status |= hostedPlugin (bundle, measureSeconds, silent, input);

    return status;
}
