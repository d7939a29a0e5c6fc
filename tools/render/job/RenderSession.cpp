/*
 * Carries one render from start to finish. `open` checks the endpoints, opens the reader and picks
 * the output format and bit depth. `prepare` sets up the processor, the writer (to a temporary
 * file or to standard output) and the buffers. `ChunkPipeline` then drives `readChunk`,
 * `processChunk` and `writeChunk` slot by slot, and `finish` turns the pipeline's outcome into a
 * result, closes the writer, renames the temporary file and writes the report. `render` calls
 * these steps in that order. Each chunk carries its own position and lengths, read when it was
 * read, so the later stages never read `totalSamples`, which the reader updates when a stream
 * ends.
 */
#include "job/RenderSession.h"
#include "PluginProcessor.h"
#include "audio/CheckedReader.h"
#include "audio/InputFile.h"
#include "audio/SampleConversion.h"
#include "audio/StandardStreams.h"
#include "audio/WavStream.h"
#include "job/DepthSummary.h"
#include "parameters/Parameters.h"
#include "report/RenderReport.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace quenvale
{
namespace
{
// Frames read, processed and written per call (rounded down to whole blocks).
constexpr int chunkFrames = 16384;

// Equal paths are enough. Otherwise both files must exist, and `std::filesystem::equivalent`
// decides, which catches links and other spellings of the same file. The `error_code` overload
// turns errors into false instead of an exception.
bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code ec;
    return a.exists() && b.exists()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ec);
}

// Takes the wanted depth if the format offers it; otherwise it takes the largest offered depth
// below it. With {8, 16, 24} offered, 32 gives 24 and 20 gives 16. When nothing lies at or below
// the wanted depth, the last depth listed is used, and an empty list gives 0.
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

// Changes at or below `minusInfinityDb` use the gain's minus-infinity text. Other changes are
// shown with one decimal, so -6.04 gives "largest reduction -6.0 dB".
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

RenderSession::RenderSession (const Endpoint& input, const Endpoint& output, const RenderSettings& renderSettings,
                              const ProgressCallback& progressCallback)
    : in (input), out (output), settings (renderSettings), progress (progressCallback)
{
}

RenderSession::~RenderSession() = default;

// Returns false, so that checks can end with `return fail (...)`.
bool RenderSession::fail (const juce::String& message)
{
    failure = message;
    return false;
}

// `standardOutput` is set only when the output is a stream; otherwise `prepare` has made `temp`
// before any chunk is written.
RenderResult RenderSession::writeFailure() const
{
    if (standardOutput != nullptr)
        return RenderResult::failed (standardOutput->brokenPipe() ? "standard output was closed before the render finished (broken pipe)"
                                                                  : "write error on standard output");
    return RenderResult::failed ("write error in " + temp->getFile().getFullPathName());
}

// Returns -1 while a stream's length is still unknown. Otherwise it adds the tail: 48000 input
// frames plus a 960-frame tail give 48960.
juce::int64 RenderSession::framesToProcess() const noexcept
{
    return totalSamples < 0 ? -1 : totalSamples + tailFrames;
}

// While the length is unknown, the value is kept at a quarter of the int64 range. That keeps
// `latency + inputLength - pos` in `readChunk` within range, and lets the write window reach the
// end of every chunk.
juce::int64 RenderSession::inputLength() const noexcept
{
    return totalSamples < 0 ? std::numeric_limits<juce::int64>::max() / 4 : totalSamples;
}

// The checks that need no decoding come first. The report-versus-stream check comes before
// anything is opened, so standard input is not consumed by a render that is then refused.
bool RenderSession::open()
{
    const auto& input = in.file;
    const auto& output = out.file;

    if (! in.standardStream && ! input.existsAsFile())
        return fail ("cannot read the input: no such file");

    if (! in.standardStream && ! out.standardStream && sameFile (input, output))
        return fail ("refusing to overwrite the input file; choose another output");

    if ((in.standardStream || out.standardStream) && settings.report)
        return fail ("--report needs an input and an output file, not a stream");

    // Needed both by `openInputFile` and by the lookup of the output format by extension.
    formats.registerBasicFormats();

    // A WAV stream on standard input has no length until it ends.
    if (in.standardStream)
    {
        juce::String error;
        auto streamReader = wavstream::Reader::open (standardInput(), error);
        if (streamReader == nullptr)
            return fail (error);
        // The pointer is taken before the move, because `streamReader` is empty afterwards.
        // `reader` owns the reader, and `stream` only looks at it.
        stream = streamReader.get();
        reader = std::move (streamReader);
    }
    else
    {
        juce::String error;
        reader = openInputFile (formats, input, error);
        if (reader == nullptr)
            return fail (error);
    }
    // Our own readers say what is wrong when a read fails on damaged input.
    checked = dynamic_cast<const CheckedReader*> (reader.get());

    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    totalSamples = stream != nullptr ? -1 : reader->lengthInSamples;
    // `! (sampleRate > 0.0)` also refuses a NaN rate. A file of zero length passes this check.
    if (numChannels <= 0 || ! (sampleRate > 0.0) || (stream == nullptr && totalSamples < 0))
        return fail ("the input has no usable audio (channels, rate or length missing)");

    // Standard output is always WAV; a file output's format follows its extension.
    format = out.standardStream ? &wav : formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr)
        return fail ("unsupported output type '" + output.getFileExtension() + "'; use .wav, .aiff or .flac");

    if (settings.writeFloat)
    {
        // Only the WAV writer stores IEEE float; the AIFF writer stops at
        // 24 bits and FLAC has no float.
        if (! format->getPossibleBitDepths().contains (32) || (! out.standardStream && output.hasFileExtension ("flac")))
            return fail ("--float needs a .wav output");
        bits = 32;
    }
    else
    {
        // A 24-bit input keeps 24 bits when the format offers them. Otherwise `chooseBitDepth`
        // picks the nearest lower depth.
        bits = chooseBitDepth (*format, (int) reader->bitsPerSample);
    }

    if (progress)
        progress (0.0, totalSamples);
    return true;
}

bool RenderSession::prepare()
{
    const auto& output = out.file;

    // The processor, set up as a host would set it up.
    processor = std::make_unique<QuenvaleAudioProcessor>();
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);
    if (! processor->setBusesLayout (layout))
        return fail ("the processor does not accept " + juce::String (numChannels) + " channels");

    const auto& values = settings.values;
    // The parameters are set before `prepareToPlay`, so the first block already uses them.
    parameters::setPlainValue (processor->apvts, parameters::sibilanceGainId, values.sibilanceGainDb);
    parameters::setPlainValue (processor->apvts, parameters::deltaId, values.delta ? 1.0f : 0.0f);
    parameters::setPlainValue (processor->apvts, parameters::smoothId, (float) values.smoothIndex);
    parameters::setPlainValue (processor->apvts, parameters::focusId, (float) values.focusIndex);

    // Guards against a block size below 1, which can come from settings that never went through
    // `parse`.
    const int blockSize = juce::jmax (1, settings.blockSize);
    // Reading, converting and writing cost per call: they go a chunk of whole
    // blocks at a time, and the processor cuts each chunk into blocks of the
    // prepared size itself, so the blocks (and the output) stay the same.
    chunkSize = blockSize * std::max (1, chunkFrames / blockSize);
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    // Everything goes to a temporary file beside the target; only a complete
    // render replaces the target. Standard output gets a WAV stream.
    if (out.standardStream)
    {
        auto destination = std::make_unique<StandardOutput>();
        // The framework's WAV writer stores 32 bits as IEEE float; so does the stream.
        writer = wavstream::createWriter (destination.get(), sampleRate, numChannels, bits, bits == 32);
        if (writer == nullptr)
            return fail ("cannot write " + juce::String (bits) + "-bit WAV to standard output");
        // This happens only after the writer exists; if creation fails, `destination` still owns
        // the stream and deletes it. The raw pointer is kept for `flush`, `failed` and
        // `brokenPipe`.
        standardOutput = destination.release(); // the writer owns it now
    }
    else
    {
        // `juce::TemporaryFile` deletes its file when destroyed unless it has been renamed, so a
        // failed render leaves the target untouched.
        temp = std::make_unique<juce::TemporaryFile> (output);
        auto destination = temp->getFile().createOutputStream();
        if (destination == nullptr || destination->failedToOpen())
            return fail ("cannot write to " + output.getParentDirectory().getFullPathName());

        // No metadata and quality 0. On failure, `destination` still owns the stream.
        writer.reset (format->createWriterFor (destination.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
            return fail ("the " + format->getFormatName() + " writer cannot store " + juce::String (numChannels)
                         + " channels at " + juce::String (bits) + " bits and " + juce::String (sampleRate) + " Hz");
        destination.release(); // the writer owns it now
    }

    // Output frames [latency, latency + totalSamples) of the stream are
    // written: without --raw the delay line's initial silence is dropped and
    // its tail flushed. The picture needs the tail in either case.
    pluginLatency = processor->getLatencySamples();
    // With a latency of 960 frames: without --raw, frames 960 to total + 960 are written out of
    // total + 960 processed. With --raw alone, frames 0 to total are written and no tail is
    // processed. With --raw and --report, the tail is processed for the picture, but the window
    // still ends at total, so it is not written.
    latency = settings.raw ? 0 : pluginLatency;
    tailFrames = settings.raw && ! settings.report ? 0 : pluginLatency;

    if (settings.report)
    {
        // Only files reach this point (`open` refuses a report for streams), so `totalSamples` is
        // already known.
        collector = std::make_unique<report::Collector> (sampleRate, std::max<juce::int64> (0, totalSamples));
        inputMono.resize ((size_t) chunkSize);
        // A ring of latency + 1 frames: frame t and frame t - latency never share a cell, and the
        // older one has not been overwritten yet.
        delayedInput.assign ((size_t) pluginLatency + 1, 0.0f);
    }

    // One buffer per pipeline slot: one slot without overlap, four with it.
    chunks.resize ((size_t) ChunkPipeline::slotsFor (settings.overlapIo));
    for (auto& chunk : chunks)
        chunk.audio.setSize (numChannels, chunkSize);

    // One depth trace shared by every slot. The processor fills it during `processBlock`, sample i
    // for buffer sample i, so only the processing stage may use it.
    depth.assign ((size_t) chunkSize, 0.0f);
    processor->setDepthTrace (depth.data(), chunkSize);

    // The integer buffers are needed only by integer writers. Each channel owns a row of
    // `chunkSize` samples, and the pointer list ends with null, as `AudioFormatWriter::write`
    // expects.
    if (! writer->isFloatingPoint())
    {
        integers.resize ((size_t) numChannels * (size_t) chunkSize);
        for (int ch = 0; ch < numChannels; ++ch)
            integerChannels.push_back (integers.data() + (size_t) ch * (size_t) chunkSize);
        integerChannels.push_back (nullptr);
    }

    gain = parameters::linearGain (values.sibilanceGainDb);
    return true;
}

ChunkPipeline::Read RenderSession::readChunk (int slot)
{
    if (framesToProcess() >= 0 && readPosition >= framesToProcess())
        return ChunkPipeline::Read::end;

    // A stream is read a whole chunk at a time until it ends; the chunk in
    // which it ends is then cut as a file's would be, so both give the same
    // blocks.
    auto& chunk = chunks[(size_t) slot];
    auto& buffer = chunk.audio;
    const auto pos = readPosition;
    // A running stream is read a full chunk at a time. A known length limits the last chunk: with
    // 20000 frames and a 960-frame tail, the chunks are 16384 and 4576 frames.
    auto n = framesToProcess() < 0 ? chunkSize : (int) std::min<juce::int64> (chunkSize, framesToProcess() - pos);
    // Never grows beyond the size set in `prepare`, so the storage is reused.
    buffer.setSize (numChannels, n, false, false, true);

    if (stream != nullptr && ! stream->hasEnded())
    {
        if (! reader->read (&buffer, 0, n, pos, true, true))
        {
            failedAt = pos;
            return ChunkPipeline::Read::failed;
        }
        // The stream ended during this read, so its length and `framesToProcess` are now known,
        // and the chunk is cut. If 10000 frames arrive, `n` becomes min(16384, 10960) = 10960, and
        // the next call returns `end`.
        if (stream->hasEnded())
        {
            totalSamples = stream->framesDelivered();
            n = (int) std::min<juce::int64> (n, framesToProcess() - pos);
            if (n <= 0)
                return ChunkPipeline::Read::end;
            // `setSize` keeps the samples already read.
            buffer.setSize (numChannels, n, true, false, true);
        }
    }
    else if (stream == nullptr)
    {
        // Frames past the input's end belong to the tail and are zeroed. In the second chunk
        // above, 3616 frames are read and 960 are cleared.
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
        // The stream ended in an earlier chunk, so this chunk is all tail. For example, if it ends
        // exactly at 16384 frames, a 960-frame chunk of silence follows.
        buffer.clear();
    }

    // Frames outside [latency, latency + totalSamples) are the delay line's
    // initial silence or (with --raw) its tail.
    chunk.position = pos;
    // These values are copied into the chunk because the reader may change `totalSamples` while
    // the other stages work on this chunk on their own threads.
    chunk.inputLength = inputLength();
    chunk.framesToProcess = framesToProcess();
    // The write window within the chunk. With a latency of 960 and pos 0, `first` is 960 and
    // `last` is at most latency + input length.
    chunk.first = (int) juce::jlimit<juce::int64> (0, n, latency - pos);
    chunk.last = (int) juce::jlimit<juce::int64> (0, n, latency + chunk.inputLength - pos);
    readPosition += n;
    return ChunkPipeline::Read::chunk;
}

// Runs the processor over the chunk in place and, when a report is wanted, feeds the collector
// with the input aligned to the output. It adds the written window to the depth statistics and
// reports progress in steps of at least 1%.
void RenderSession::processChunk (int slot)
{
    auto& chunk = chunks[(size_t) slot];
    auto& buffer = chunk.audio;
    const auto pos = chunk.position;
    const int n = buffer.getNumSamples();

    // The input is mixed to mono before `processBlock` overwrites the buffer.
    if (collector != nullptr)
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                sum += buffer.getSample (ch, i);
            inputMono[(size_t) i] = sum / (float) numChannels;
        }

    processor->processBlock (buffer, midi);

    if (collector != nullptr)
        for (int i = 0; i < n; ++i)
        {
            // Stream frame t carries input frame t - pluginLatency.
            const auto t = pos + i;
            const auto ring = (juce::int64) delayedInput.size();
            delayedInput[(size_t) (t % ring)] = inputMono[(size_t) i];
            // Skips the delay line's initial silence and the tail frames past the input.
            if (t < pluginLatency || t - pluginLatency >= chunk.inputLength)
                continue;
            const float x = delayedInput[(size_t) ((t - pluginLatency) % ring)];
            // With a gain of 0.5 and a depth of 1, `change` is -0.5, so the applied factor is 0.5
            // and the removed part is -0.5 x.
            const float change = depth[(size_t) i] * (gain - 1.0f);
            collector->add (x, x * change, 1.0f + change);
        }

    // The statistics cover only the frames that are written.
    if (chunk.first < chunk.last)
    {
        const auto summary = summariseDepth (depth.data() + chunk.first, chunk.last - chunk.first);
        samplesAboveHalf += summary.aboveHalf;
        deepest = std::max (deepest, summary.deepest);
    }

    // A stream reports nothing more until its length is known, because `framesToProcess` stays -1
    // until then.
    if (progress && chunk.framesToProcess > 0)
    {
        const double fraction = (double) (pos + n) / (double) chunk.framesToProcess;
        // Reports only after a rise of at least 1%, or at the end, so the final call always
        // arrives.
        if (fraction - lastReported >= 0.01 || pos + n >= chunk.framesToProcess)
        {
            progress (fraction, chunk.inputLength);
            lastReported = fraction;
        }
    }
}

bool RenderSession::writeChunk (int slot)
{
    const auto& chunk = chunks[(size_t) slot];
    const int length = chunk.last - chunk.first;
    // A chunk that lies wholly outside the window writes nothing and counts as a success.
    if (length <= 0)
        return true;
    if (writer->isFloatingPoint())
        return writer->writeFromAudioSampleBuffer (chunk.audio, chunk.first, length);
    for (int ch = 0; ch < numChannels; ++ch)
        floatsToInts (chunk.audio.getReadPointer (ch, chunk.first), integers.data() + (size_t) ch * (size_t) chunkSize, length);
    return writer->write (integerChannels.data(), length);
}

// Failed outcomes return before anything is renamed; the temporary file is deleted when the
// session ends.
RenderResult RenderSession::finish (ChunkPipeline::Outcome outcome)
{
    switch (outcome)
    {
        case ChunkPipeline::Outcome::done: break;
        case ChunkPipeline::Outcome::readFailed:
            // The damage description from a `CheckedReader` comes before the bare position.
            if (checked != nullptr && checked->damage().isNotEmpty())
                return RenderResult::failed (checked->damage());
            return RenderResult::failed ("read error in the input at sample " + juce::String (failedAt));
        case ChunkPipeline::Outcome::writeFailed: return writeFailure();
    }

    // Clears the trace first, so the processor keeps no pointer into `depth`.
    processor->setDepthTrace (nullptr, 0);
    processor->releaseResources();

    if (standardOutput != nullptr)
    {
        // A write error on standard output may show up only at the flush, so it is checked before
        // closing.
        standardOutput->flush();
        if (standardOutput->failed())
            return writeFailure();
    }

    // This must come before the rename; otherwise the target would get a file without its final
    // header.
    writer.reset(); // finishes the header and closes the stream

    const auto& output = out.file;
    if (temp != nullptr && ! temp->overwriteTargetFileWithTemporary())
        return RenderResult::failed ("cannot replace " + output.getFullPathName());

    // The gain factor at the deepest depth. With a gain of 0.25 and a deepest depth of 0.5, it is
    // 0.625, or about -4.1 dB. A factor at or below 0 (for example a gain of 0 at full depth)
    // reads as minus infinity.
    const float deepestFactor = 1.0f + deepest * (gain - 1.0f);
    const float extremeFactor = std::abs (deepestFactor - 1.0f) > 0.0f ? deepestFactor : 1.0f;

    RenderResult result;
    result.ok = true;
    // `totalSamples` is final here, even for a stream, because the pipeline has finished.
    result.seconds = (double) totalSamples / sampleRate;
    // An empty input gives 0 instead of dividing by zero.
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
        // The picture also goes through a temporary file, so an existing .png is replaced only by
        // a complete one. The audio has already been renamed by this point, which is why the
        // message says so.
        juce::TemporaryFile tempReport (reportFile);
        if (! report::writePng (picture, tempReport.getFile()) || ! tempReport.overwriteTargetFileWithTemporary())
            return RenderResult::failed ("the audio was written, but the report could not be written to " + reportFile.getFullPathName());
    }
    return result;
}

// The session lives on this stack frame. The stage lambdas capture it by reference, which is
// enough because `ChunkPipeline::run` joins its threads before returning. If `open` fails,
// `prepare` never runs.
RenderResult render (const Endpoint& input, const Endpoint& output, const RenderSettings& settings,
                     const ProgressCallback& progress)
{
    RenderSession session (input, output, settings, progress);
    if (! session.open() || ! session.prepare())
        return RenderResult::failed (session.error());

    ChunkPipeline::Stages stages;
    stages.read = [&session] (int slot) { return session.readChunk (slot); };
    stages.process = [&session] (int slot) { session.processChunk (slot); };
    stages.write = [&session] (int slot) { return session.writeChunk (slot); };
    return session.finish (ChunkPipeline::run (stages, settings.overlapIo));
}
} // namespace quenvale
