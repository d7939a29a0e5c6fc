// What the window's own work costs per scope tick, without the display or
// the framework's timers: the editor of a real processor, off screen, with
// 16 ms of audio played before each tick, each tick's repaint painted at
// once into an image of the window as the window's peer would paint it.
//
// Prints the CPU time of a tick (the timer's copy of the scope store and the
// repaint it asks for), from one clock pair around a whole run of ticks less
// one around the same run of audio blocks without ticks. For stable counts
// run it under callgrind and collect only the ticks:
//
//   valgrind --tool=callgrind --toggle-collect='*tickAndRepaint*'
//            build/bin/quenvale_editor_paint --ticks 600
//
// --dump DIR writes the window every --every ticks twice, as the ticks'
// repaints left it (partial-NNNN.png) and painted whole (whole-NNNN.png), so
// a change to the painting can be held to the previous build's pixels
// (`cmp` the two folders). Needs an X server (DISPLAY). Not a test.
#include "TestSignals.h"
#include "editor/PluginEditor.h"
#include "state/StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <ctime>

// The editor befriends the tests' view of its insides; the benchmark needs
// the same two things: the tick, and the area it repaints.
struct QuenvaleEditorTestAccess
{
    explicit QuenvaleEditorTestAccess (quenvale::editor::QuenvaleAudioProcessorEditor& e) : editor (e) {}

    void stopTimer() { editor.stopTimer(); }
    void tick() { editor.timerCallback(); }
    juce::Rectangle<int> lastScopeRepaint() const { return editor.lastScopeRepaint; }

    quenvale::editor::QuenvaleAudioProcessorEditor& editor;
};

namespace
{
constexpr double rate = 48000.0;
constexpr int samplesPerTick = 768; // 16 ms

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

struct Options
{
    int ticks = 3000;
    bool silent = false, light = false;
    int span = 0;
    juce::File input, dump;
    int every = 25;
    float gainDb = 0.0f;
};

juce::AudioBuffer<float> loadSignal (const Options& options)
{
    if (options.input == juce::File())
        return quenvale::test::vowelsAndSibilants (2, rate, 4.0, 5);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

    if (reader == nullptr)
        return {};

    // Played as it is, whatever its rate: only the scope's movement matters here.
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// A loop of the signal, one tick's worth at a time.
struct Player
{
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> block { 2, samplesPerTick };
    juce::MidiBuffer midi;
    int position = 0;

    void playOneTick (QuenvaleAudioProcessor& processor)
    {
        for (int done = 0; done < samplesPerTick;)
        {
            const auto n = std::min (samplesPerTick - done, signal.getNumSamples() - position);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, done, signal, ch, position, n);

            done += n;
            position = (position + n) % signal.getNumSamples();
        }

        processor.processBlock (block, midi);
    }
};

// Kept out of line: the name callgrind's --toggle-collect looks for.
__attribute__ ((noinline)) void tickAndRepaint (QuenvaleEditorTestAccess& access, juce::Image& window)
{
    access.tick();
    const auto area = access.lastScopeRepaint();

    if (area.isEmpty())
        return;

    juce::Graphics g (window);
    g.reduceClipRegion (area);
    access.editor.paintEntireComponent (g, true);
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto next = [&] { return juce::String (i + 1 < argc ? argv[++i] : ""); };

        if (arg == "--ticks")
            options.ticks = std::max (1, next().getIntValue());
        else if (arg == "--silent")
            options.silent = true;
        else if (arg == "--light")
            options.light = true;
        else if (arg == "--span")
            options.span = next() == "1" ? 1 : 0;
        else if (arg == "--input")
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--dump")
            options.dump = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--gain")
            options.gainDb = next().getFloatValue();
        else if (arg == "--every")
            options.every = std::max (1, next().getIntValue());
        else
            return false;
    }

    return true;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: %s [--ticks N] [--silent] [--input FILE.wav] [--gain DB] [--span 1/2|1] [--light] [--dump DIR [--every K]]\n"
                              "CPU time of one scope tick and its repaint, the window off screen (N: 3000 ticks,\n"
                              "48 s of audio); the signal is a speech-like loop unless --input or --silent.\n",
                      argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Player player;
    player.signal = loadSignal (options);

    if (player.signal.getNumSamples() == 0)
    {
        std::fprintf (stderr, "cannot read %s\n", options.input.getFullPathName().toRawUTF8());
        return 1;
    }

    if (options.silent)
        player.signal.clear();

    // A positive gain takes the signal beyond full scale, where the traces are limited.
    player.signal.applyGain (juce::Decibels::decibelsToGain (options.gainDb));

    auto processor = quenvale::test::makeProcessor (rate, 2, samplesPerTick);

    if (options.light)
        processor->apvts.state.setProperty (quenvale::state::themeProperty, quenvale::state::lightTheme, nullptr);

    quenvale::test::setPlain (*processor, quenvale::parameters::scopeBarsId, (float) options.span);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    QuenvaleEditorTestAccess access (dynamic_cast<quenvale::editor::QuenvaleAudioProcessorEditor&> (*editor));
    access.stopTimer(); // the ticks are ours

    // The window as the screen holds it: painted whole once, then only where the ticks repaint.
    auto window = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // Let the ring fill once around before anything is timed.
    for (int t = 0; t < 150; ++t)
    {
        player.playOneTick (*processor);
        tickAndRepaint (access, window);
    }

    if (options.dump != juce::File())
    {
        if (! options.dump.createDirectory())
            return 1;

        for (int t = 0; t < options.ticks; ++t)
        {
            player.playOneTick (*processor);
            tickAndRepaint (access, window);

            if (t % options.every == 0)
            {
                const auto name = juce::String (t).paddedLeft ('0', 5) + ".png";
                if (! writePng (window, options.dump.getChildFile ("partial-" + name))
                    || ! writePng (editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f),
                                   options.dump.getChildFile ("whole-" + name)))
                    return 1;
            }
        }

        std::printf ("wrote %d pairs of pictures to %s\n", (options.ticks + options.every - 1) / options.every,
                     options.dump.getFullPathName().toRawUTF8());
        return 0;
    }

    // The audio alone (capture runs while the editor exists), then the same with the ticks.
    const auto audio0 = threadSeconds();
    for (int t = 0; t < options.ticks; ++t)
        player.playOneTick (*processor);
    const auto audio = threadSeconds() - audio0;

    const auto both0 = threadSeconds();
    for (int t = 0; t < options.ticks; ++t)
    {
        player.playOneTick (*processor);
        tickAndRepaint (access, window);
    }
    const auto both = threadSeconds() - both0;

    const auto perTick = (both - audio) / options.ticks;
    std::printf ("%d ticks: %.1f us a tick; at 62.5 ticks a second, %.2f %% of a core (audio alone %.1f us a tick)\n",
                 options.ticks, 1.0e6 * perTick, 100.0 * perTick * 62.5, 1.0e6 * audio / options.ticks);
    return 0;
}
