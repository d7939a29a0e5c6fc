// quenvale-format-render: renders a file through a built plug-in file as a
// host would, to compare with quenvale-render --raw --float. Built for
// Windows by the Windows tree (it runs under Wine there); nothing in it is
// Windows-only.
//
//   quenvale-format-render vst3|clap PLUGIN INPUT.wav OUTPUT.wav [BLOCK]
//
// Default parameters, the input's channel count in and out, blocks of BLOCK
// samples (default 512); the output holds exactly the frames the host
// received (the plug-in's latency included), as 32-bit float WAV.

#include "ClapAbi.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Writes the message, prefixed with the tool's name, to standard error and returns 1, so a caller
// can end with `return fail (...)` and main exits with status 1.
int fail (const juce::String& message)
{
    std::fprintf (stderr, "quenvale-format-render: %s\n", message.toRawUTF8());
    return 1;
}

// process (buffer): one block through the plug-in, in place.
using BlockProcessor = std::function<bool (juce::AudioBuffer<float>&)>;

// The VST3 through the framework's own VST3 hosting.
class Vst3Render
{
public:
    // Takes the first plug-in type the VST3 format finds in the file and creates it at the input's
    // sample rate and block size. It then asks for one input bus and one output bus, both of the
    // input's channel count. An empty result means success; any other text is the reason for the
    // failure.
    juce::String open (const juce::String& path, double sampleRate, int channels, int block)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, path);
        if (types.isEmpty())
            return "no VST3 plug-in in " + path;
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], sampleRate, block, error);
        if (instance == nullptr)
            return "the VST3 did not load: " + error;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
        if (! instance->setBusesLayout (layout))
            return "the VST3 refuses " + juce::String (channels) + " channels";
        instance->setNonRealtime (true);
        instance->prepareToPlay (sampleRate, block);
        return {};
    }

    // Runs the block in place with an empty MIDI buffer and always reports success, so a VST3
    // render fails only on reading or writing.
    bool process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        return true;
    }

    // Resources are released only if open got as far as creating the instance; the unique_ptr then
    // destroys it.
    ~Vst3Render()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

private:
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// The CLAP file through its exported entry only, as a CLAP host sees it.
class ClapRender
{
public:
    // Loads the library, initialises its clap_entry with the plug-in's path, and creates the
    // factory's first plug-in against a host that offers no extensions and ignores every request.
    // The entry, active and processing fields record each step that succeeded, so the destructor
    // undoes only those steps, even when a later one fails.
    juce::String open (const juce::String& path, double sampleRate, int channelCount, int block)
    {
        if (! library.open (path))
            return "cannot load " + path;
        entry = static_cast<const qclap::PluginEntry*> (library.getFunction ("clap_entry"));
        if (entry == nullptr || ! entry->init (path.toRawUTF8()))
            return "no usable clap_entry in " + path;
        const auto* factory = static_cast<const qclap::PluginFactory*> (entry->getFactory (qclap::ids::pluginFactory));
        if (factory == nullptr || factory->getPluginCount (factory) < 1)
            return "the CLAP file offers no plug-in";
        const auto* descriptor = factory->getPluginDescriptor (factory, 0);

        host.version = qclap::implementedVersion;
        host.name = "quenvale-format-render";
        host.vendor = host.url = "";
        host.versionText = "1";
        host.getExtension = [] (const qclap::Host*, const char*) -> const void* { return nullptr; };
        host.requestRestart = host.requestProcess = host.requestCallback = [] (const qclap::Host*) {};

        plugin = factory->createPlugin (factory, &host, descriptor->id);
        if (plugin == nullptr || ! plugin->init (plugin))
            return "the CLAP plug-in did not initialise";
        // The minimum of 1 frame and the maximum of block frames cover the shorter last block that
        // render passes.
        if (! plugin->activate (plugin, sampleRate, 1, (std::uint32_t) block))
            return "the CLAP plug-in did not activate";
        active = true;
        if (! plugin->startProcessing (plugin))
            return "the CLAP plug-in did not start processing";
        processing = true;

        channels = channelCount;
        output.setSize (channels, block);
        // The input event list is always empty and the output list accepts and drops every event,
        // so the plug-in runs on its default parameters.
        inputEvents.size = [] (const qclap::InputEvents*) -> std::uint32_t { return 0; };
        inputEvents.get = [] (const qclap::InputEvents*, std::uint32_t) -> const qclap::EventHeader* { return nullptr; };
        outputEvents.tryPush = [] (const qclap::OutputEvents*, const qclap::EventHeader*) { return true; };
        return {};
    }

    // The plug-in reads the caller's buffer and writes into the separate output buffer. The result
    // is then copied back, so the caller sees the block processed in place, as with the VST3 path.
    bool process (juce::AudioBuffer<float>& buffer)
    {
        const auto n = buffer.getNumSamples();
        // Resizes without keeping the contents and avoids reallocating, so shrinking to a short
        // last block reuses the memory.
        output.setSize (channels, n, false, false, true);
        qclap::AudioBuffer in {}, out {};
        in.data32 = const_cast<float**> (buffer.getArrayOfWritePointers());
        in.channelCount = (std::uint32_t) channels;
        out.data32 = const_cast<float**> (output.getArrayOfWritePointers());
        out.channelCount = (std::uint32_t) channels;

        qclap::Process process {};
        process.steadyTime = steadyTime;
        process.framesCount = (std::uint32_t) n;
        process.audioInputs = &in;
        process.audioOutputs = &out;
        process.audioInputsCount = process.audioOutputsCount = 1;
        process.inEvents = &inputEvents;
        process.outEvents = &outputEvents;
        // steadyTime counts the frames sent before this block: with blocks of 512, the third block
        // carries 1024.
        steadyTime += n;

        // Only the error status fails the block; every other status counts as success.
        if (plugin->process (plugin, &process) == qclap::processStatus::error)
            return false;
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, output, ch, 0, n);
        return true;
    }

    // Teardown runs in the reverse order of open: stop processing, deactivate, destroy, then
    // deinit the entry.
    ~ClapRender()
    {
        if (plugin != nullptr)
        {
            if (processing) plugin->stopProcessing (plugin);
            if (active) plugin->deactivate (plugin);
            plugin->destroy (plugin);
        }
        if (entry != nullptr)
            entry->deinit();
    }

private:
    juce::DynamicLibrary library;
    const qclap::PluginEntry* entry = nullptr;
    qclap::Host host {};
    const qclap::Plugin* plugin = nullptr;
    bool active = false, processing = false;
    int channels = 0;
    std::int64_t steadyTime = 0;
    juce::AudioBuffer<float> output;
    qclap::InputEvents inputEvents {};
    qclap::OutputEvents outputEvents {};
};

// The arguments are the format, plug-in path, input, output and an optional block size. The
// input's channel count, rate and length configure the chosen host, and every block is written to
// a 32-bit float WAV at the input's rate.
int render (const juce::StringArray& args)
{
    if (args.size() < 4 || ! (args[0] == "vst3" || args[0] == "clap"))
        return fail ("usage: quenvale-format-render vst3|clap PLUGIN INPUT.wav OUTPUT.wav [BLOCK]");
    // getIntValue gives 0 for text that is not a number, and the check below rejects 0.
    const auto block = args.size() > 4 ? args[4].getIntValue() : 512;
    if (block < 1)
        return fail ("the block size must be positive");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (args[2])));
    if (reader == nullptr)
        return fail ("cannot read " + args[2]);
    const auto channels = (int) reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    const auto total = reader->lengthInSamples;

    // Both wrappers are constructed but only the one named by args[0] is opened; the other one's
    // destructor finds nothing to undo.
    Vst3Render vst3;
    ClapRender clap;
    const auto error = args[0] == "vst3" ? vst3.open (args[1], sampleRate, channels, block)
                                         : clap.open (args[1], sampleRate, channels, block);
    if (error.isNotEmpty())
        return fail (error);
    // Each block is sent to the wrapper chosen by the same test that picked which one to open.
    BlockProcessor process = [&] (juce::AudioBuffer<float>& b) { return args[0] == "vst3" ? vst3.process (b) : clap.process (b); };

    const juce::File outputFile (args[3]);
    // The framework's file output stream appends to an existing file, so deleting the file first
    // makes the WAV start at byte 0.
    outputFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (outputFile.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return fail ("cannot write " + args[3]);
    // On success the writer owns the stream, so the unique_ptr lets go of it. On failure the
    // stream is still held by the unique_ptr and freed by it.
    stream.release();

    juce::AudioBuffer<float> buffer (channels, block);
    // For 1300 frames with blocks of 512, the blocks are 512, 512 and 276. The buffer shrinks for
    // the last block, so the output holds exactly total frames.
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        const auto n = (int) std::min<juce::int64> (block, total - pos);
        buffer.setSize (channels, n, false, false, true);
        reader->read (&buffer, 0, n, pos, true, true);
        if (! process (buffer))
            return fail ("the plug-in failed to process at frame " + juce::String (pos));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return fail ("write error on " + args[3]);
    }
    return 0;
}
} // namespace

// Keeps the framework initialised for the whole run. The arguments are passed on without the
// program name.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    return render (args);
}
