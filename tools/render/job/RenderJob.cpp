#include "job/RenderJob.h"
#include "job/ChunkPipeline.h"
#include "job/DepthSummary.h"
#include "audio/CheckedReader.h"
#include "audio/InputFile.h"
#include "PluginProcessor.h"
#include "parameters/Parameters.h"
#include "report/RenderReport.h"
#include "audio/SampleConversion.h"
#include "audio/StandardStreams.h"
#include "audio/WavStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace quenvale
{
namespace
{
// Frames read, processed and written per call (rounded down to whole blocks).
constexpr int chunkFrames = 16384;

RenderResult failure (const juce::String& message)
{
    RenderResult r;
    r.error = message;
    return r;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code ec;
    return a.exists() && b.exists()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec);
}

int chooseBitDepth (juce::AudioFormat& format, int wanted)
{
    const auto possible = format.getPossibleBitDepths();
    if (possible.contains (wanted))
        return wanted;
    // Nearest depth the format can store without going above the source.
    int best = 0;
    for (auto depth : possible)
        if (depth <= wanted && depth > best)
            best = depth;
    return best > 0 ? best : (possible.isEmpty() ? 0 : possible.getLast());
}

juce::String describeChange (float db)
{
    if (db <= parameters::minusInfinityDb)
        return "largest reduction " + parameters::gainToText (parameters::minusInfinityDb, 0) + " dB";
    if (db < 0.0f)
        return "largest reduction " + juce::String (db, 1) + " dB";
    if (db > 0.0f)
        return "largest boost +" + juce::String (db, 1) + " dB";
    return "no gain change";
}
} // namespace

juce::File reportFileFor (const juce::File& output)
{
    return output.withFileExtension ("png");
}

RenderResult renderFile (const juce::File& input, const juce::File& output,
                         const RenderSettings& settings, const ProgressCallback& progress)
{
    return render ({ input }, { output }, settings, progress);
}

RenderResult render (const Endpoint& in, const Endpoint& out, const RenderSettings& settings, const ProgressCallback& progress)
{
    const auto& input = in.file;
    const auto& output = out.file;

    if (! in.standardStream && ! input.existsAsFile())
        return failure ("cannot read the input: no such file");

    if (! in.standardStream && ! out.standardStream && sameFile (input, output))
        return failure ("refusing to overwrite the input file; choose another output");

    if ((in.standardStream || out.standardStream) && settings.report)
        return failure ("--report needs an input and an output file, not a stream");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A WAV stream on standard input has no length until it ends.
    std::unique_ptr<juce::AudioFormatReader> reader;
    wavstream::Reader* stream = nullptr;
    if (in.standardStream)
    {
        juce::String error;
        auto streamReader = wavstream::Reader::open (standardInput(), error);
        if (streamReader == nullptr)
            return failure (error);
        stream = streamReader.get();
        reader = std::move (streamReader);
    }
    else
    {
        juce::String error;
        reader = openInputFile (formats, input, error);
        if (reader == nullptr)
            return failure (error);
    }
    // Our own readers say what is wrong when a read fails on damaged input.
    const auto* checked = dynamic_cast<const CheckedReader*> (reader.get());

    const auto numChannels = (int) reader->numChannels;
    const auto sampleRate = reader->sampleRate;
    juce::int64 totalSamples = stream != nullptr ? -1 : reader->lengthInSamples;
    if (numChannels <= 0 || ! (sampleRate > 0.0) || (stream == nullptr && totalSamples < 0))
        return failure ("the input has no usable audio (channels, rate or length missing)");

    juce::WavAudioFormat wav;
    auto* format = out.standardStream ? &wav : formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr)
        return failure ("unsupported output type '" + output.getFileExtension() + "'; use .wav, .aiff or .flac");

    int bits = 0;
    if (settings.writeFloat)
    {
        // Only the WAV writer stores IEEE float; the AIFF writer stops at
        // 24 bits and FLAC has no float.
        if (! format->getPossibleBitDepths().contains (32) || (! out.standardStream && output.hasFileExtension ("flac")))
            return failure ("--float needs a .wav output");
        bits = 32;
    }
    else
    {
        bits = chooseBitDepth (*format, (int) reader->bitsPerSample);
    }

    // The processor, set up as a host would set it up.
    QuenvaleAudioProcessor processor;
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor.setBusesLayout (layout))
        return failure ("the processor does not accept " + juce::String (numChannels) + " channels");

    const auto& values = settings.values;
    parameters::setPlainValue (processor.apvts, parameters::sibilanceGainId, values.sibilanceGainDb);
    parameters::setPlainValue (processor.apvts, parameters::deltaId, values.delta ? 1.0f : 0.0f);
    parameters::setPlainValue (processor.apvts, parameters::smoothId, (float) values.smoothIndex);
    parameters::setPlainValue (processor.apvts, parameters::focusId, (float) values.focusIndex);

    const int blockSize = juce::jmax (1, settings.blockSize);
    // Reading, converting and writing cost per call: they go a chunk of whole
    // blocks at a time, and the processor cuts each chunk into blocks of the
    // prepared size itself, so the blocks (and the output) stay the same.
    const int chunkSize = blockSize * std::max (1, chunkFrames / blockSize);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Everything goes to a temporary file beside the target; only a complete
    // render replaces the target. Standard output gets a WAV stream.
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    StandardOutput* standardOutput = nullptr;
    if (out.standardStream)
    {
        auto destination = std::make_unique<StandardOutput>();
        // The framework's WAV writer stores 32 bits as IEEE float; so does the stream.
        writer = wavstream::createWriter (destination.get(), sampleRate, numChannels, bits, bits == 32);
        if (writer == nullptr)
            return failure ("cannot write " + juce::String (bits) + "-bit WAV to standard output");
        standardOutput = destination.release(); // the writer owns it now
    }
    else
    {
        temp = std::make_unique<juce::TemporaryFile> (output);
        auto destination = temp->getFile().createOutputStream();
        if (destination == nullptr || destination->failedToOpen())
            return failure ("cannot write to " + output.getParentDirectory().getFullPathName());

        writer.reset (format->createWriterFor (destination.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
            return failure ("the " + format->getFormatName() + " writer cannot store " + juce::String (numChannels)
                            + " channels at " + juce::String (bits) + " bits and " + juce::String (sampleRate) + " Hz");
        destination.release(); // the writer owns it now
    }

    const auto writeFailure = [&] {
        if (standardOutput != nullptr)
            return failure (standardOutput->brokenPipe() ? "standard output was closed before the render finished (broken pipe)"
                                                         : "write error on standard output");
        return failure ("write error in " + temp->getFile().getFullPathName());
    };

    // Output frames [latency, latency + totalSamples) of the stream are
    // written: without --raw the delay line's initial silence is dropped and
    // its tail flushed. The picture needs the tail in either case.
    const int pluginLatency = processor.getLatencySamples();
    const juce::int64 latency = settings.raw ? 0 : pluginLatency;
    const juce::int64 tailFrames = settings.raw && ! settings.report ? 0 : pluginLatency;
    // Unknown (-1) until a stream ends.
    const auto framesToProcess = [&] { return totalSamples < 0 ? -1 : totalSamples + tailFrames; };
    // While a stream runs, every frame read so far is input.
    const auto inputLength = [&] { return totalSamples < 0 ? std::numeric_limits<juce::int64>::max() / 4 : totalSamples; };

    // For the picture: the input's mono mix, delayed by the plug-in's latency
    // so that it lines up with the output.
    std::unique_ptr<report::Collector> collector;
    std::vector<float> inputMono, delayedInput;
    if (settings.report)
    {
        collector = std::make_unique<report::Collector> (sampleRate, std::max<juce::int64> (0, totalSamples));
        inputMono.resize ((size_t) chunkSize);
        delayedInput.assign ((size_t) pluginLatency + 1, 0.0f);
    }

    // The ring of chunks, allocated before the render starts. A chunk
    // carries what its later stages need to know of the input as it stood
    // when the chunk was read (a stream's length appears only at its end).
    struct Chunk
    {
        juce::AudioBuffer<float> audio;
        juce::int64 position = 0;        // stream frame of audio's first frame
        juce::int64 inputLength = 0;     // see inputLength()
        juce::int64 framesToProcess = 0; // see framesToProcess()
        int first = 0, last = 0;         // the frames of audio that are written
    };
    std::vector<Chunk> chunks ((size_t) ChunkPipeline::slotsFor (settings.overlapIo));
    for (auto& chunk : chunks)
        chunk.audio.setSize (numChannels, chunkSize);

    std::vector<float> depth ((size_t) chunkSize, 0.0f);
    processor.setDepthTrace (depth.data(), chunkSize);
    juce::MidiBuffer midi;

    // Integer formats take 32-bit integers: converted here, four samples at
    // a time, exactly as the writer's own float path would convert them.
    std::vector<int> integers;
    std::vector<const int*> integerChannels;
    if (! writer->isFloatingPoint())
    {
        integers.resize ((size_t) numChannels * (size_t) chunkSize);
        for (int ch = 0; ch < numChannels; ++ch)
            integerChannels.push_back (integers.data() + (size_t) ch * (size_t) chunkSize);
        integerChannels.push_back (nullptr);
    }

    // The reader's state: the next frame to read, and where a read failed.
    // While the stages run, only the reader touches totalSamples (set when
    // a stream ends); the others see it through their chunk.
    juce::int64 readPosition = 0, failedAt = 0;

    // The processing's state: the processor's own gain for the sibilant
    // portion and the depth figures, for the summary.
    const float g = parameters::linearGain (values.sibilanceGainDb);
    juce::int64 samplesAboveHalf = 0;
    float deepest = 0.0f;
    double lastReported = -1.0;

    ChunkPipeline::Stages stages;
    stages.read = [&] (int slot) {
        if (framesToProcess() >= 0 && readPosition >= framesToProcess())
            return ChunkPipeline::Read::end;

        // A stream is read a whole chunk at a time until it ends; the chunk
        // in which it ends is then cut as a file's would be, so both give the
        // same blocks.
        auto& chunk = chunks[(size_t) slot];
        auto& buffer = chunk.audio;
        const auto pos = readPosition;
        auto n = framesToProcess() < 0 ? chunkSize : (int) std::min<juce::int64> (chunkSize, framesToProcess() - pos);
        buffer.setSize (numChannels, n, false, false, true);

        if (stream != nullptr && ! stream->hasEnded())
        {
            if (! reader->read (&buffer, 0, n, pos, true, true))
            {
                failedAt = pos;
                return ChunkPipeline::Read::failed;
            }
            if (stream->hasEnded())
            {
                totalSamples = stream->framesDelivered();
                n = (int) std::min<juce::int64> (n, framesToProcess() - pos);
                if (n <= 0)
                    return ChunkPipeline::Read::end;
                buffer.setSize (numChannels, n, true, false, true);
            }
        }
        else if (stream == nullptr)
        {
            const auto available = (int) std::min<juce::int64> (n, std::max<juce::int64> (0, totalSamples - pos));
            if (available > 0 && ! reader->read (&buffer, 0, available, pos, true, true))
            {
                failedAt = pos;
                return ChunkPipeline::Read::failed;
            }
            if (available < n)
                buffer.clear (available, n - available);
        }
        else
        {
            buffer.clear();
        }

        // Frames outside [latency, latency + totalSamples) are the delay
        // line's initial silence or (with --raw) its tail.
        chunk.position = pos;
        chunk.inputLength = inputLength();
        chunk.framesToProcess = framesToProcess();
        chunk.first = (int) juce::jlimit<juce::int64> (0, n, latency - pos);
        chunk.last = (int) juce::jlimit<juce::int64> (0, n, latency + chunk.inputLength - pos);
        readPosition += n;
        return ChunkPipeline::Read::chunk;
    };

    stages.process = [&] (int slot) {
        auto& chunk = chunks[(size_t) slot];
        auto& buffer = chunk.audio;
        const auto pos = chunk.position;
        const int n = buffer.getNumSamples();

        if (collector != nullptr)
            for (int i = 0; i < n; ++i)
            {
                float sum = 0.0f;
                for (int ch = 0; ch < numChannels; ++ch)
                    sum += buffer.getSample (ch, i);
                inputMono[(size_t) i] = sum / (float) numChannels;
            }

        processor.processBlock (buffer, midi);

        if (collector != nullptr)
            for (int i = 0; i < n; ++i)
            {
                // Stream frame t carries input frame t - pluginLatency.
                const auto t = pos + i;
                const auto ring = (juce::int64) delayedInput.size();
                delayedInput[(size_t) (t % ring)] = inputMono[(size_t) i];
                if (t < pluginLatency || t - pluginLatency >= chunk.inputLength)
                    continue;
                const float x = delayedInput[(size_t) ((t - pluginLatency) % ring)];
                const float change = depth[(size_t) i] * (g - 1.0f);
                collector->add (x, x * change, 1.0f + change);
            }

        if (chunk.first < chunk.last)
        {
            const auto summary = summariseDepth (depth.data() + chunk.first, chunk.last - chunk.first);
            samplesAboveHalf += summary.aboveHalf;
            deepest = std::max (deepest, summary.deepest);
        }

        if (progress && chunk.framesToProcess > 0)
        {
            const double fraction = (double) (pos + n) / (double) chunk.framesToProcess;
            if (fraction - lastReported >= 0.01 || pos + n >= chunk.framesToProcess)
            {
                progress (fraction);
                lastReported = fraction;
            }
        }
    };

    stages.write = [&] (int slot) {
        const auto& chunk = chunks[(size_t) slot];
        const int length = chunk.last - chunk.first;
        if (length <= 0)
            return true;
        if (writer->isFloatingPoint())
            return writer->writeFromAudioSampleBuffer (chunk.audio, chunk.first, length);
        for (int ch = 0; ch < numChannels; ++ch)
            floatsToInts (chunk.audio.getReadPointer (ch, chunk.first), integers.data() + (size_t) ch * (size_t) chunkSize, length);
        return writer->write (integerChannels.data(), length);
    };

    switch (ChunkPipeline::run (stages, settings.overlapIo))
    {
        case ChunkPipeline::Outcome::done: break;
        case ChunkPipeline::Outcome::readFailed:
            if (checked != nullptr && checked->damage().isNotEmpty())
                return failure (checked->damage());
            return failure ("read error in the input at sample " + juce::String (failedAt));
        case ChunkPipeline::Outcome::writeFailed: return writeFailure();
    }

    processor.setDepthTrace (nullptr, 0);
    processor.releaseResources();

    if (standardOutput != nullptr)
    {
        standardOutput->flush();
        if (standardOutput->failed())
            return writeFailure();
    }

    writer.reset(); // finishes the header and closes the stream

    if (temp != nullptr && ! temp->overwriteTargetFileWithTemporary())
        return failure ("cannot replace " + output.getFullPathName());

    const float deepestFactor = 1.0f + deepest * (g - 1.0f);
    const float extremeFactor = std::abs (deepestFactor - 1.0f) > 0.0f ? deepestFactor : 1.0f;

    RenderResult result;
    result.ok = true;
    result.seconds = (double) totalSamples / sampleRate;
    result.shareAboveHalfDepth = totalSamples > 0 ? (double) samplesAboveHalf / (double) totalSamples : 0.0;
    result.largestChangeDb = extremeFactor <= 0.0f ? parameters::minusInfinityDb
                                                   : juce::jmax (parameters::minusInfinityDb, 20.0f * std::log10 (extremeFactor));
    result.summary = juce::String (result.seconds, 2) + " s, reduction above half depth "
                     + juce::String (result.shareAboveHalfDepth * 100.0, 1) + "% of the time, "
                     + describeChange (result.largestChangeDb);

    if (collector != nullptr)
    {
        const auto picture = collector->draw (output.getFileName() + ": " + result.summary);
        const auto reportFile = reportFileFor (output);
        juce::TemporaryFile tempReport (reportFile);
        if (! report::writePng (picture, tempReport.getFile()) || ! tempReport.overwriteTargetFileWithTemporary())
            return failure ("the audio was written, but the report could not be written to " + reportFile.getFullPathName());
    }
    return result;
}
} // namespace quenvale
