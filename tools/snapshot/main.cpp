// quenvale-snapshot OUTPUT.png [--light] [--scope-bars 1/2|1] [--input FILE.wav] [--delta] [--scale S]
//
// Renders the plug-in window of a real processor to an 800 x 404 PNG. With
// --input the file is first played through the processor in blocks while the
// editor is open, the editor's timer running once per 16 ms of audio, so the
// scope shows the last one or two seconds of live data with its cursor.
// --scale renders at S times the size (for close inspection); default 1.

#include "editor/PluginEditor.h"
#include "PluginProcessor.h"
#include "state/StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
// Printed on any argument error, before exiting with status 2.
void printUsage()
{
    std::cerr << "usage: quenvale-snapshot OUTPUT.png [--light] [--scope-bars 1/2|1] [--input FILE.wav] [--delta] [--scale S]\n"
                 "Try 'quenvale-snapshot --help' for more information.\n";
}

constexpr const char* helpText = R"(Usage: quenvale-snapshot OUTPUT.png [options]

Paints the Quenvale window of a real processor into a PNG file, without a
host. Needs an X display (for example under xvfb-run).

Options:
  --light              the light theme (default: dark)
  --scope-bars 1/2|1   the scope's span: one second ("1/2", default) or two ("1")
  --input FILE.wav     first play FILE through the processor with the window
                       open, so the scope shows the file's output and delta
  --delta              delta monitoring on
  --scale S            paint at S times the window's size (0 to 8, default 1)
  -h, --help           show this text

Example:
  xvfb-run -a quenvale-snapshot window.png --input vocal.wav --light
)";

struct Options
{
    juce::File output;
    juce::File input;
    bool light = false;
    bool delta = false;
    // 0 is the "1/2" span and 1 is "1"; the value is stored as the parameter's plain value.
    int scopeBars = 0;
    float scale = 1.0f;
};

bool parseArguments (int argc, char** argv, Options& options)
{
    // The first argument not starting with "-" is the output; a second one is reported as
    // unexpected. An option given without its value also falls through to that error.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--light")
            options.light = true;
        else if (arg == "--delta")
            options.delta = true;
        else if (arg == "--scope-bars" && i + 1 < argc)
        {
            const juce::String value (argv[++i]);

            if (value == "1/2")
                options.scopeBars = 0;
            else if (value == "1")
                options.scopeBars = 1;
            else
            {
                std::cerr << "quenvale-snapshot: --scope-bars takes 1/2 or 1, not \"" << value << "\"\n";
                return false;
            }
        }
        else if (arg == "--scale" && i + 1 < argc)
        {
            // Unparsable text reads as 0, which the range check rejects, as it does NaN.
            options.scale = juce::String (argv[++i]).getFloatValue();

            if (! (options.scale > 0.0f && options.scale <= 8.0f))
            {
                std::cerr << "quenvale-snapshot: --scale takes a number from 0 to 8\n";
                return false;
            }
        }
        else if (arg == "--input" && i + 1 < argc)
            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (! arg.startsWith ("-") && options.output == juce::File())
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        else
        {
            std::cerr << "quenvale-snapshot: unexpected argument \"" << arg << "\"\n";
            return false;
        }
    }

    if (options.output == juce::File())
    {
        std::cerr << "quenvale-snapshot: no output file given\n";
        return false;
    }

    return true;
}

// Plays the file through the processor with the editor open, ticking the
// editor's timer every 16 ms of audio as the message thread would.
bool playThrough (const juce::File& file, QuenvaleAudioProcessor& processor,
                  std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        std::cerr << "quenvale-snapshot: cannot read audio file " << file.getFullPathName() << "\n";
        return false;
    }

    const auto sampleRate = reader->sampleRate;
    // Only one or two channels are read; further channels are ignored.
    const auto channels = (int) juce::jlimit (1u, 2u, reader->numChannels);
    const auto length = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> audio (channels, length);
    // The right channel is requested only for stereo files.
    reader->read (&audio, 0, length, 0, true, channels > 1);

    constexpr int blockSize = 256;
    // The processor always runs stereo in and out, whatever the file's channel count.
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // The editor is created only after prepareToPlay, so it opens on a prepared processor.
    editor.reset (processor.createEditor());

    // This cast assumes the editor is a QuenvaleAudioProcessorEditor, which derives from
    // juce::Timer.
    auto& timer = static_cast<juce::Timer&> (*dynamic_cast<quenvale::editor::QuenvaleAudioProcessorEditor*> (editor.get()));
    // Example: at 48 kHz a tick is due every 768 samples, so every third 256-sample block.
    const auto samplesPerTick = sampleRate * 0.016;
    double untilTick = samplesPerTick;

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        const auto n = std::min (blockSize, length - start);
        // The last block may be shorter; setSize reuses the allocation and skips clearing, because
        // both channels are overwritten next.
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, audio, std::min (ch, channels - 1), start, n);

        processor.processBlock (block, midi);

        untilTick -= n;

        // A loop, because at low rates a block can span several ticks (8 kHz gives 128 samples per
        // tick, so two per block).
        while (untilTick <= 0.0)
        {
            timer.timerCallback();
            untilTick += samplesPerTick;
        }
    }

    // One last tick so the scope also shows the final partial interval.
    timer.timerCallback();
    processor.releaseResources();
    return true;
}
}

int main (int argc, char** argv)
{
    // Help is handled before parsing, wherever it appears among the arguments.
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]) == "--help" || juce::String (argv[i]) == "-h")
        {
            std::cout << helpText;
            return 0;
        }

    Options options;

    if (! parseArguments (argc, argv, options))
    {
        printUsage();
        // Usage errors exit with 2; read or write failures exit with 1.
        return 2;
    }

    // The GUI initialiser must exist before any editor is created.
    juce::ScopedJuceInitialiser_GUI gui;

    QuenvaleAudioProcessor processor;

    if (options.light)
        processor.apvts.state.setProperty (quenvale::state::themeProperty, quenvale::state::lightTheme, nullptr);

    namespace parameters = quenvale::parameters;
    // Both parameters are set before any audio is played or the editor opens.
    parameters::setPlainValue (processor.apvts, parameters::scopeBarsId, (float) options.scopeBars);
    parameters::setPlainValue (processor.apvts, parameters::deltaId, options.delta ? 1.0f : 0.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor;

    if (options.input != juce::File())
    {
        if (! playThrough (options.input, processor, editor))
            return 1;
    }
    else
    {
        editor.reset (processor.createEditor());
    }

    // Painted by the framework's software renderer on every platform (as
    // createComponentSnapshot does where the native image is a software one),
    // so the picture does not depend on which renderer a window would use.
    const auto bounds = editor->getLocalBounds();
    const auto w = juce::roundToInt (options.scale * (float) bounds.getWidth());
    const auto h = juce::roundToInt (options.scale * (float) bounds.getHeight());
    // An opaque editor is painted into RGB, anything else into ARGB, so transparency is kept.
    juce::Image image (editor->isOpaque() ? juce::Image::RGB : juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        // A transform is added only when scaling changed the size; each axis is scaled by its own
        // ratio.
        if (w != bounds.getWidth() || h != bounds.getHeight())
            g.addTransform (juce::AffineTransform::scale ((float) w / (float) bounds.getWidth(),
                                                          (float) h / (float) bounds.getHeight()));
        // The second argument makes the paint ignore the editor's own alpha level.
        editor->paintEntireComponent (g, true);
    }
    // The editor is released before the file is written, while the processor is still alive.
    editor.reset();

    // Deleted first because the stream would otherwise append to an existing file.
    options.output.deleteFile();
    juce::FileOutputStream stream (options.output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "quenvale-snapshot: cannot write " << options.output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
