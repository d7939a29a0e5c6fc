// quenvale-render: a render equals what the processor gives a host, and no
// failure ever damages a file or leaves a partial one behind.
#include "TestSignals.h"
#include "audio/FlacInput.h"
#include "audio/SampleConversion.h"
#include "job/ChunkPipeline.h"
#include "job/RenderJob.h"
#include "report/RenderReport.h"
#include "ui/Palette.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace quenvale::test;

namespace
{
struct RenderFixture : ::testing::Test
{
    juce::TemporaryFile dirHolder;
    juce::File dir;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }
    void TearDown() override { dir.deleteRecursively(); }

    // A WAV, AIFF or FLAC file, by the name's extension.
    juce::File writeAudio (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        auto file = dir.getChildFile (name);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        EXPECT_NE (format, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (file.createOutputStream().release(), rate,
                                                                                  (unsigned int) audio.getNumChannels(), bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    static juce::AudioBuffer<float> read (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
        if (rate != nullptr) *rate = reader->sampleRate;
        if (bits != nullptr) *bits = (int) reader->bitsPerSample;
        juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }

    // Only the files we created: no temporary leftovers.
    juce::StringArray filesInDir() const
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // The renderer with `args`; with `standardInput`, that file's bytes on
    // its standard input.
    static int run (const juce::StringArray& args, juce::String* output = nullptr, const juce::File& standardInput = {})
    {
        juce::ChildProcess child;
        juce::StringArray command;
        if (standardInput != juce::File())
            command.addArray ({ "/bin/sh", "-c", "in=$1; shift; exec \"$@\" < \"$in\"", "sh", standardInput.getFullPathName() });
        command.add (QUENVALE_RENDER_BINARY);
        command.addArray (args);
        if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return -1;
        const auto text = child.readAllProcessOutput();
        if (output != nullptr)
            *output = text;
        child.waitForProcessToFinish (60000);
        return (int) child.getExitCode();
    }
};
} // namespace

TEST_F (RenderFixture, OutputEqualsTheProcessorsOwnOutput)
{
    const auto input = vowelsAndSibilants (2, 48000.0, 1.0, 8);
    const auto inFile = writeAudio ("in.wav", input, 48000.0, 32);

    quenvale::RenderSettings settings;
    settings.writeFloat = true;
    settings.blockSize = 333;
    settings.values.smoothIndex = 2;

    for (const bool raw : { false, true })
    {
        SCOPED_TRACE (raw ? "raw" : "compensated");
        settings.raw = raw;
        const auto outFile = dir.getChildFile (raw ? "raw.wav" : "out.wav");
        const auto result = quenvale::renderFile (inFile, outFile, settings);
        ASSERT_TRUE (result.ok) << result.error;
        EXPECT_NEAR (result.seconds, 1.0, 1.0e-9);

        // The host's view: the same blocks through a processor of our own,
        // with the applied depth traced for the summary figures.
        auto p = makeProcessor (48000.0, 2, 333);
        setPlain (*p, "smooth_mode", 2.0f);
        juce::AudioBuffer<float> expected (2, input.getNumSamples() + 960);
        expected.clear();
        for (int ch = 0; ch < 2; ++ch)
            expected.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
        std::vector<float> depth ((size_t) expected.getNumSamples());
        juce::MidiBuffer midi;
        for (int start = 0; start < expected.getNumSamples(); start += 333)
        {
            const int n = std::min (333, expected.getNumSamples() - start);
            juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start, n);
            p->setDepthTrace (depth.data() + start, n);
            p->processBlock (view, midi);
        }

        const int offset = raw ? 0 : 960;
        const auto written = std::vector<float> (depth.begin() + offset, depth.begin() + offset + input.getNumSamples());
        const auto above = std::count_if (written.begin(), written.end(), [] (float d) { return d > 0.5f; });
        const float deepest = *std::max_element (written.begin(), written.end());
        ASSERT_GT (above, 0);
        EXPECT_DOUBLE_EQ (result.shareAboveHalfDepth, (double) above / (double) input.getNumSamples());
        EXPECT_NEAR (result.largestChangeDb, 20.0f * std::log10 (1.0f + deepest * (0.50118724f - 1.0f)), 1.0e-4f);

        const auto rendered = read (outFile);
        ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (ch, i), expected.getSample (ch, i + offset)) << ch << ", " << i;

        // A report beside it changes nothing in the audio (with --raw the
        // render runs on past the end for the picture, and must not write it).
        auto withReport = settings;
        withReport.report = true;
        const auto reportedFile = dir.getChildFile (raw ? "raw-reported.wav" : "out-reported.wav");
        ASSERT_TRUE (quenvale::renderFile (inFile, reportedFile, withReport).ok);
        EXPECT_TRUE (reportedFile.hasIdenticalContentTo (outFile));
        EXPECT_TRUE (quenvale::reportFileFor (reportedFile).existsAsFile());
    }
}

// The renderer's own float-to-integer conversion against the framework's
// float path (what an integer writer is handed, all 32 bits): the clipped
// ends, values just inside them, ties of the rounding, zeros of both signs,
// tiny and non-finite values, then noise past full scale, with a count that
// leaves a tail after the groups of four.
TEST (SampleConversion, MatchesTheFrameworksFloatPath)
{
    struct CapturingWriter final : juce::AudioFormatWriter
    {
        CapturingWriter() : juce::AudioFormatWriter (new juce::MemoryOutputStream(), "capture", 48000.0, 1, 32) {}
        bool write (const int** channels, int numSamples) override
        {
            captured.insert (captured.end(), channels[0], channels[0] + numSamples);
            return true;
        }
        std::vector<int> captured;
    };

    std::vector<float> samples { -2.0f, -1.0f, -0.99999994f, -0.5f, -1.0e-10f, -0.0f, 0.0f, 1.0e-10f, 1.0e-40f, 0.5f,
                                 0.99999994f, 1.0f, 2.0f, 0.5f / 2147483647.0f, 1.5f / 2147483647.0f, -2.5f / 2147483647.0f,
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() };
    Lcg rng (11);
    for (int i = 0; i < 1001; ++i)
        samples.push_back (1.5f * rng.uniform());
    const int n = (int) samples.size();

    CapturingWriter framework;
    const float* channel = samples.data();
    ASSERT_TRUE (framework.writeFromFloatArrays (&channel, 1, n));
    ASSERT_EQ ((int) framework.captured.size(), n);

    std::vector<int> ours ((size_t) n);
    quenvale::floatsToInts (samples.data(), ours.data(), n);
    for (size_t i = 0; i < (size_t) n; ++i)
        ASSERT_EQ (ours[i], framework.captured[i]) << "sample " << i << ": " << samples[i];
}

// FLAC input is decoded by a reader of ours, which notices damage; it must
// hand out exactly the framework's reader's samples: read in order, a chunk
// at a time as the renderer reads (the last running past the end), out of
// order (seeking), and from a file whose STREAMINFO leaves the length out.
TEST_F (RenderFixture, FlacInputReadsAsTheFrameworksReader)
{
    struct Case
    {
        const char* what;
        int channels, bits;
        bool lengthLeftOut;
    };
    for (const auto& c : { Case { "16-bit stereo", 2, 16, false }, Case { "24-bit mono", 1, 24, false },
                           Case { "16-bit stereo without a length", 2, 16, true } })
    {
        SCOPED_TRACE (c.what);
        const auto file = writeAudio (juce::String ("in-") + c.what + ".flac", vowelsAndSibilants (c.channels, 44100.0, 1.3, 9), 44100.0, c.bits);
        if (c.lengthLeftOut)
        {
            // STREAMINFO's 36-bit total sample count ends at byte 26.
            juce::MemoryBlock b;
            ASSERT_TRUE (file.loadFileAsData (b));
            b[21] = (char) (b[21] & 0xf0);
            for (size_t i = 22; i < 26; ++i)
                b[i] = 0;
            ASSERT_TRUE (file.replaceWithData (b.getData(), b.getSize()));
        }

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> theirs (flac.createReaderFor (file.createInputStream().release(), true));
        const auto ours = quenvale::openFlac (file.createInputStream());
        ASSERT_NE (theirs, nullptr);
        ASSERT_NE (ours, nullptr);
        EXPECT_EQ (ours->lengthInSamples, 57330);
        EXPECT_EQ (theirs->lengthInSamples, 57330);
        EXPECT_EQ (ours->numChannels, (unsigned int) c.channels);
        EXPECT_EQ (ours->bitsPerSample, (unsigned int) c.bits);
        EXPECT_EQ (ours->sampleRate, 44100.0);

        const auto readBoth = [&] (juce::int64 start, int n) {
            juce::AudioBuffer<float> expected (c.channels, n), got (c.channels, n);
            ASSERT_TRUE (theirs->read (&expected, 0, n, start, true, true));
            ASSERT_TRUE (ours->read (&got, 0, n, start, true, true));
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (got.getSample (ch, i), expected.getSample (ch, i)) << "sample " << start + i << ", channel " << ch;
        };
        for (juce::int64 start = 0; start < 57330; start += 16384)
            readBoth (start, 16384);
        for (const auto& [start, n] : { std::pair { 30000, 1000 }, { 100, 5000 }, { 57000, 330 }, { 4095, 2 } })
            readBoth (start, n);
        EXPECT_EQ (dynamic_cast<const quenvale::CheckedReader&> (*ours).damage(), juce::String());
    }
}

// The pipeline's stages on numbered chunks, both ways: every chunk is
// processed and written once, in the order read, with its own data (a slot
// is never handed to a stage while another still holds it); a failed read
// lets the chunks before it through, and a failed write stops everything
// and is what the render reports.
TEST (ChunkPipeline, KeepsTheOrderAndReportsTheFirstFailure)
{
    using Pipeline = quenvale::ChunkPipeline;
    constexpr int none = -1;
    struct Case
    {
        const char* what;
        int chunks, failedRead, failedWrite;
        Pipeline::Outcome outcome;
        int written; // chunks written successfully
    };
    const Case cases[] = {
        { "nothing to read", 0, none, none, Pipeline::Outcome::done, 0 },
        { "many times round the ring", 23, none, none, Pipeline::Outcome::done, 23 },
        { "the first read fails", 23, 0, none, Pipeline::Outcome::readFailed, 0 },
        { "a read fails after several", 23, 9, none, Pipeline::Outcome::readFailed, 9 },
        { "the first write fails", 23, none, 0, Pipeline::Outcome::writeFailed, 0 },
        // Overlapped, the read of chunk 4 fails while chunk 2 is being written.
        { "a write fails, and so does a read after it", 23, 4, 2, Pipeline::Outcome::writeFailed, 2 },
        { "the last write fails", 23, none, 22, Pipeline::Outcome::writeFailed, 22 },
    };

    for (const bool overlap : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.what) + (overlap ? ", overlapped" : ", in turn"));
            // Per slot: the chunk it carries and where it stands: free (0),
            // being read (1), read (2), being processed (3), processed (4),
            // being written (5). A stage that finds a slot anywhere but
            // where the stage before left it counts a fault.
            struct Slot
            {
                int chunk = 0, value = 0;
                std::atomic<int> stage { 0 };
            };
            std::vector<Slot> slots ((size_t) Pipeline::slotsFor (overlap));
            std::atomic<int> handOverFaults { 0 };
            const auto take = [&] (Slot& s, int from, int to) { handOverFaults += s.stage.exchange (to) != from ? 1 : 0; };
            // Now the reader, now the writer is the slow stage.
            const auto dawdle = [] (int chunk) {
                if ((chunk / 4) % 2 == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            };
            int nextRead = 0, nextProcessed = 0;
            std::vector<int> written;

            Pipeline::Stages stages;
            stages.read = [&] (int slot) {
                if (nextRead == c.chunks)
                    return Pipeline::Read::end;
                if (nextRead == c.failedRead)
                    return Pipeline::Read::failed;
                auto& s = slots[(size_t) slot];
                take (s, 0, 1);
                s.chunk = nextRead++;
                s.value = s.chunk;
                dawdle (s.chunk + 4);
                take (s, 1, 2);
                return Pipeline::Read::chunk;
            };
            stages.process = [&] (int slot) {
                auto& s = slots[(size_t) slot];
                take (s, 2, 3);
                handOverFaults += s.chunk != nextProcessed++ ? 1 : 0;
                s.value = 1000 + s.value * 2;
                take (s, 3, 4);
            };
            stages.write = [&] (int slot) {
                auto& s = slots[(size_t) slot];
                take (s, 4, 5);
                dawdle (s.chunk);
                const bool failed = s.chunk == c.failedWrite;
                if (! failed)
                    written.push_back (s.value);
                take (s, 5, 0);
                return ! failed;
            };

            EXPECT_EQ (Pipeline::run (stages, overlap), c.outcome);
            EXPECT_EQ (handOverFaults.load(), 0);
            std::vector<int> expected;
            for (int chunk = 0; chunk < c.written; ++chunk)
                expected.push_back (1000 + chunk * 2);
            EXPECT_EQ (written, expected);
        }
}

// Reading and writing beside the processing changes nothing in the file
// written or in the summary: block sizes from one sample up, each output
// kind, over more chunks than the ring holds (the last one partly filled).
TEST_F (RenderFixture, OverlappedRenderEqualsTheRenderInTurn)
{
    const auto inFile = writeAudio ("in.wav", vowelsAndSibilants (2, 48000.0, 2.3, 4), 48000.0, 24);
    struct Case
    {
        int block;
        const char* output;
        bool raw, delta, writeFloat;
    };
    for (const auto& c : { Case { 1, "wav", false, false, false }, Case { 7, "flac", false, false, false },
                           Case { 100, "wav", true, false, false }, Case { 512, "wav", false, true, true },
                           Case { 512, "flac", true, true, false } })
    {
        const auto name = juce::String (c.block) + (c.raw ? "-raw" : "") + (c.delta ? "-delta" : "") + (c.writeFloat ? "-float" : "")
                          + "." + c.output;
        SCOPED_TRACE (name);
        quenvale::RenderSettings settings;
        settings.blockSize = c.block;
        settings.raw = c.raw;
        settings.values.delta = c.delta;
        settings.writeFloat = c.writeFloat;

        settings.overlapIo = false;
        const auto inTurnFile = dir.getChildFile ("in-turn-" + name);
        const auto inTurn = quenvale::renderFile (inFile, inTurnFile, settings);
        settings.overlapIo = true;
        const auto overlappedFile = dir.getChildFile ("overlapped-" + name);
        const auto overlapped = quenvale::renderFile (inFile, overlappedFile, settings);

        ASSERT_TRUE (inTurn.ok && overlapped.ok) << inTurn.error << overlapped.error;
        EXPECT_EQ (overlapped.summary, inTurn.summary);
        EXPECT_TRUE (overlappedFile.hasIdenticalContentTo (inTurnFile));
    }
}

TEST_F (RenderFixture, KeepsRateChannelsAndBitDepth)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int bits;
    };
    for (const auto& c : { Case { "a.wav", 44100.0, 1, 16 }, Case { "b.wav", 96000.0, 2, 24 }, Case { "c.flac", 48000.0, 2, 24 } })
    {
        SCOPED_TRACE (c.name);
        const auto in = writeAudio (juce::String ("in-") + c.name + ".wav", vowelsAndSibilants (c.channels, c.rate, 0.2, 1), c.rate, c.bits);
        const auto out = dir.getChildFile (c.name);
        const auto result = quenvale::renderFile (in, out, {});
        ASSERT_TRUE (result.ok) << result.error;
        double rate = 0;
        int bits = 0;
        const auto audio = read (out, &rate, &bits);
        EXPECT_EQ (rate, c.rate);
        EXPECT_EQ (audio.getNumChannels(), c.channels);
        EXPECT_EQ (bits, c.bits);
        EXPECT_EQ (audio.getNumSamples(), (int) std::lround (0.2 * c.rate));
    }
}

TEST_F (RenderFixture, FailuresLeaveNoFileBehind)
{
    const auto in = writeAudio ("in.wav", vowelsAndSibilants (2, 48000.0, 0.1, 1), 48000.0, 16);
    const auto notAudio = dir.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not audio");
    const auto existing = dir.getChildFile ("keep.wav");
    existing.replaceWithText ("precious");
    const auto link = dir.getChildFile ("link.wav");
    ASSERT_TRUE (in.createSymbolicLink (link, true));

    quenvale::RenderSettings floatSettings;
    floatSettings.writeFloat = true;

    struct Case
    {
        const char* what;
        juce::File input, output;
        quenvale::RenderSettings settings;
        const char* message;
    };
    const Case cases[] = {
        { "missing input", dir.getChildFile ("missing.wav"), dir.getChildFile ("x.wav"), {}, "no such file" },
        { "not audio", notAudio, dir.getChildFile ("x.wav"), {}, "not a readable" },
        { "output is the input", in, in, {}, "refusing to overwrite the input" },
        { "output is a link to the input", in, link, {}, "refusing to overwrite the input" },
        { "unwritable directory", in, dir.getChildFile ("no/such/dir/x.wav"), {}, "cannot write" },
        { "unknown type", in, dir.getChildFile ("x.mp9"), {}, "unsupported output type" },
        { "float into FLAC", in, dir.getChildFile ("x.flac"), floatSettings, "--float needs a .wav output" },
        { "float into AIFF", in, dir.getChildFile ("x.aiff"), floatSettings, "--float needs a .wav output" },
    };

    const auto before = filesInDir();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = quenvale::renderFile (c.input, c.output, c.settings);
        EXPECT_FALSE (result.ok);
        EXPECT_TRUE (result.error.contains (c.message)) << result.error;
        EXPECT_EQ (filesInDir(), before);
    }
    EXPECT_EQ (existing.loadFileAsString(), "precious");
    EXPECT_EQ (read (in).getNumSamples(), 4800);
}

// Damaged input: a file or stream that ends before the length its header
// declares, or FLAC frames that do not decode. The framework's readers fill
// the gap with silence; the render must fail, say what is wrong, and leave
// nothing behind (an output that was there stays as it was), also as one
// file of a batch. Intact files that look unusual must still render as
// their plain form does.
TEST_F (RenderFixture, DamagedInputFailsAndLeavesNoOutput)
{
    constexpr double rate = 48000.0;
    constexpr int frames = 48000; // 1 s
    const auto audio = vowelsAndSibilants (2, rate, 1.0, 3);
    const auto plain16 = writeAudio ("plain16.wav", audio, rate, 16);
    const auto plainFloat = writeAudio ("plain32f.wav", audio, rate, 32);
    const auto plainAiff = writeAudio ("plain16.aiff", audio, rate, 16);
    const auto plainFlac = writeAudio ("plain16.flac", audio, rate, 16);
    // 8-bit mono with an odd number of frames: an odd data chunk, padded.
    juce::AudioBuffer<float> oddAudio (1, 24001);
    oddAudio.copyFrom (0, 0, audio, 0, 0, oddAudio.getNumSamples());
    const auto odd8 = writeAudio ("odd8.wav", oddAudio, rate, 8);

    const auto bytesOf = [] (const juce::File& f) {
        juce::MemoryBlock b;
        EXPECT_TRUE (f.loadFileAsData (b));
        return b;
    };
    const auto save = [this] (const juce::String& name, const juce::MemoryBlock& b) {
        const auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (b.getData(), b.getSize()));
        return f;
    };
    const auto le32 = [] (juce::MemoryBlock& b, size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
    };
    // Where a WAV's data chunk header starts.
    const auto dataChunkAt = [] (const juce::MemoryBlock& b) {
        size_t pos = 12;
        while (pos + 8 <= b.getSize() && std::memcmp (static_cast<const char*> (b.getData()) + pos, "data", 4) != 0)
        {
            const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + pos + 4);
            pos += 8 + length + (length & 1);
        }
        return pos;
    };
    // A file's header and its first `kept` frames (the audio is its last chunk).
    const auto cutAfter = [&] (const juce::File& f, int bytesPerFrame, int kept, const juce::String& name) {
        auto b = bytesOf (f);
        b.setSize (b.getSize() - (size_t) (frames - kept) * (size_t) bytesPerFrame);
        return save (name, b);
    };

    const auto halfFlac = [&] {
        auto b = bytesOf (plainFlac);
        b.setSize (b.getSize() / 2);
        return save ("half.flac", b);
    }();
    const auto flippedFlac = [&] {
        auto b = bytesOf (plainFlac);
        for (size_t i = b.getSize() / 2; i < b.getSize() / 2 + 8; ++i)
            b[i] = (char) (b[i] ^ 0x5a);
        return save ("flipped.flac", b);
    }();
    const auto cutBeforeData = [&] {
        auto b = bytesOf (plain16);
        b.setSize (dataChunkAt (b));
        return save ("no-data.wav", b);
    }();
    const auto trailingChunk = [&] {
        auto b = bytesOf (plain16);
        b.append ("LIST\x04\0\0\0abcd", 12);
        le32 (b, 4, (std::uint32_t) b.getSize() - 8);
        return save ("trailing.wav", b);
    }();
    // XML chunks before and after the audio, one ending inside a malformed
    // character (the framework's XML parser would read past it; the
    // renderer shows the reader neither chunk).
    const auto xmlChunks = [&] {
        const auto b = bytesOf (plain16);
        const auto data = dataChunkAt (b);
        juce::MemoryBlock x;
        x.append (b.getData(), data);
        x.append ("iXML\x05\0\0\0<a>x\xff\0", 14);
        x.append (static_cast<const char*> (b.getData()) + data, b.getSize() - data);
        x.append ("axml\x08\0\0\0<b>y</b>", 16);
        le32 (x, 4, (std::uint32_t) x.getSize() - 8);
        return save ("xml.wav", x);
    }();
    const auto oddWithoutPad = [&] {
        auto b = bytesOf (odd8);
        const auto dataLength = juce::ByteOrder::littleEndianInt (static_cast<const char*> (b.getData()) + dataChunkAt (b) + 4);
        EXPECT_EQ (dataLength % 2, 1u);
        EXPECT_EQ (b.getSize(), dataChunkAt (b) + 8 + dataLength + 1);
        b.setSize (b.getSize() - 1);
        return save ("odd8-no-pad.wav", b);
    }();
    // A streaming writer's placeholders: both lengths 0xFFFFFFFF, or an empty
    // data length under an unknown RIFF length.
    const auto streamed = [&] (const juce::String& name, std::uint32_t dataLength) {
        auto b = bytesOf (plain16);
        le32 (b, 4, 0xffffffffu);
        le32 (b, dataChunkAt (b) + 4, dataLength);
        return save (name, b);
    };
    const auto unknownLength = streamed ("streamed.wav", 0xffffffffu);
    const auto zeroLength = streamed ("streamed-zero.wav", 0);

    const juce::String early = "ends early: its header promises 1.00 s (48000 samples), it ";
    struct Case
    {
        const char* what;
        juce::File input;
        bool throughStandardInput;
        juce::String says;   // the message after "<input>: "; empty: it renders
        juce::File sameAsIn; // an intact file whose render it must equal
    };
    const Case cases[] = {
        { "16-bit WAV cut short", cutAfter (plain16, 4, 12000, "cut16.wav"), false, "the file " + early + "holds 0.25 s (12000 samples)", {} },
        { "float WAV cut short", cutAfter (plainFloat, 8, 12000, "cut32f.wav"), false, "the file " + early + "holds 0.25 s (12000 samples)", {} },
        { "AIFF cut short", cutAfter (plainAiff, 4, 12000, "cut16.aiff"), false, "the file " + early + "holds 0.25 s (12000 samples)", {} },
        { "WAV cut before its audio", cutBeforeData, false, "the file ends before its audio data", {} },
        { "FLAC cut short", halfFlac, false, "the file " + early + "holds ", {} },
        { "FLAC with a damaged frame", flippedFlac, false, "the FLAC stream is damaged at ", {} },
        { "WAV stream cut short", dir.getChildFile ("cut16.wav"), true, "the stream " + early + "delivered 0.25 s (12000 samples)", {} },
        { "WAV with a chunk after the audio", trailingChunk, false, {}, plain16 },
        { "WAV with XML chunks, one malformed", xmlChunks, false, {}, plain16 },
        { "odd 8-bit WAV without its pad byte", oddWithoutPad, false, {}, odd8 },
        { "streaming WAV of unknown length", unknownLength, false, {}, plain16 },
        { "streaming WAV with an empty data length", zeroLength, false, {}, plain16 },
        { "streaming WAV of unknown length on standard input", unknownLength, true, {}, plain16 },
    };

    const auto renderOf = [&] (const juce::File& in) {
        const auto out = dir.getChildFile ("expected-" + in.getFileNameWithoutExtension() + ".wav");
        if (! out.existsAsFile())
        {
            EXPECT_EQ (run ({ "--quiet", in.getFullPathName(), out.getFullPathName() }), 0);
        }
        return out;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = dir.getChildFile ("out.wav");
        out.deleteFile();
        const bool damaged = c.says.isNotEmpty();
        if (damaged)
        {
            ASSERT_TRUE (out.replaceWithText ("precious"));
        }
        const auto before = filesInDir();

        juce::String text;
        const auto status = c.throughStandardInput ? run ({ "--quiet", "-", out.getFullPathName() }, &text, c.input)
                                                   : run ({ "--quiet", c.input.getFullPathName(), out.getFullPathName() }, &text);
        if (damaged)
        {
            const auto name = c.throughStandardInput ? juce::String ("(standard input)") : c.input.getFullPathName();
            EXPECT_EQ (status, 1) << text;
            EXPECT_TRUE (text.startsWith ("quenvale-render: " + name + ": " + c.says)) << text;
            EXPECT_EQ (filesInDir(), before);
            EXPECT_EQ (out.loadFileAsString(), "precious");
        }
        else
        {
            EXPECT_EQ (status, 0) << text;
            EXPECT_TRUE (out.hasIdenticalContentTo (renderOf (c.sameAsIn)));
        }
    }

    // In a batch each damaged file fails alone, and the rest render.
    juce::StringArray args { "--quiet", "--jobs", "2", "--output-dir", dir.getChildFile ("batch").getFullPathName() };
    for (const auto& c : cases)
        if (! c.throughStandardInput)
            args.add (c.input.getFullPathName());
    juce::String text;
    EXPECT_EQ (run (args, &text), 1);
    for (const auto& c : cases)
    {
        if (c.throughStandardInput)
            continue;
        SCOPED_TRACE (c.what);
        const auto out = dir.getChildFile ("batch").getChildFile (c.input.getFileName());
        if (c.says.isNotEmpty())
        {
            EXPECT_FALSE (out.exists());
            EXPECT_TRUE (text.contains (c.input.getFullPathName() + ": " + c.says)) << text;
        }
        else
        {
            EXPECT_TRUE (out.hasIdenticalContentTo (renderOf (c.sameAsIn)));
        }
    }
}

// Hostile headers: metadata that claims far more than the file holds, and
// headers that declare a shape the renderer would size its buffers by. Each
// file renders its audio exactly as the same audio without the claim
// renders, or fails with a clear message and leaves nothing behind. What
// they may cost (a second and 64 MB beyond their audio) is checked by the
// input fuzzer's limits, not timed here.
TEST_F (RenderFixture, HostileHeadersRenderTheirAudioOrFail)
{
    constexpr double rate = 48000.0;
    const auto plainWav = writeAudio ("plain.wav", vowelsAndSibilants (2, rate, 0.5, 5), rate, 16);
    const auto plainAiff = writeAudio ("plain.aiff", vowelsAndSibilants (2, rate, 0.5, 5), rate, 16);
    const auto sixChannels = writeAudio ("six.wav", vowelsAndSibilants (6, rate, 0.5, 5), rate, 16);

    using Bytes = std::string;
    const auto bytesOf = [] (const juce::File& f) {
        juce::MemoryBlock b;
        EXPECT_TRUE (f.loadFileAsData (b));
        return Bytes (static_cast<const char*> (b.getData()), b.getSize());
    };
    const auto save = [this] (const juce::String& name, const Bytes& b) {
        const auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (b.data(), b.size()));
        return f;
    };
    const auto u32 = [] (std::uint32_t v, bool bigEndian) {
        Bytes b (4, '\0');
        for (int i = 0; i < 4; ++i)
            b[(size_t) (bigEndian ? 3 - i : i)] = (char) ((v >> (8 * i)) & 0xff);
        return b;
    };
    const auto u16 = [] (unsigned v, bool bigEndian) {
        return bigEndian ? Bytes { (char) (v >> 8), (char) (v & 0xff) } : Bytes { (char) (v & 0xff), (char) (v >> 8) };
    };
    // A chunk whose length field says `claimed`, whatever its body holds.
    const auto chunk = [&] (const char* id, std::uint32_t claimed, const Bytes& body, bool bigEndian) {
        return Bytes (id, 4) + u32 (claimed, bigEndian) + body;
    };
    // `extra` placed where the chunk `beforeId` starts (at the end when the
    // file has none), and the container's length made to cover it.
    const auto withChunk = [&] (const juce::String& name, const juce::File& from, const char* beforeId, const Bytes& extra) {
        auto b = bytesOf (from);
        const bool aiff = b.compare (0, 4, "FORM") == 0;
        const auto at = std::min (b.find (beforeId), b.size());
        b.insert (at, extra);
        b.replace (4, 4, u32 ((std::uint32_t) b.size() - 8, aiff));
        return save (name, b);
    };
    // The file with the bytes at the given distance from where `id` starts replaced.
    const auto patched = [&] (const juce::String& name, const juce::File& from, const char* id, size_t offset, const Bytes& value) {
        auto b = bytesOf (from);
        b.replace (b.find (id) + offset, value.size(), value);
        return save (name, b);
    };

    Bytes labels;
    for (std::uint32_t i = 0; i < 10000; ++i)
        labels += chunk ("labl", 6, u32 (i, false) + "ab", false);
    const auto fmtChunk = [&] (const juce::File& f) {
        const auto b = bytesOf (f);
        return b.substr (b.find ("fmt "), 8 + 16);
    };
    const auto plainComm = [&] {
        const auto b = bytesOf (plainAiff);
        return b.substr (b.find ("COMM"), 8 + 18);
    }();
    // 4-bit mono samples (less than a byte a frame), their audio before the
    // chunk that says so.
    const auto fourBitAiff = [&] {
        auto comm = plainComm;
        comm.replace (8, 2, u16 (1, true));
        comm.replace (14, 2, u16 (4, true));
        const auto body = "AIFF" + chunk ("SSND", 16, Bytes (16, '\0'), true) + comm;
        return save ("four-bit.aiff", "FORM" + u32 ((std::uint32_t) body.size(), true) + body);
    }();
    const auto impossibleRf64 = [&] {
        const auto ds64 = chunk ("ds64", 28, u32 (0x100, false) + u32 (0, false) + u32 (0xfffffff0u, false) + u32 (0x7fffffff, false) + Bytes (12, '\0'), false);
        return save ("impossible.wav", "RF64" + u32 (0xffffffffu, false) + "WAVE" + ds64 + fmtChunk (plainWav)
                                           + chunk ("data", 0xffffffffu, Bytes (400, '\0'), false));
    }();
    const auto twoGigahertz = patched ("2ghz.wav", plainWav, "fmt ", 12, u32 (2000000000u, false));
    const auto streamedTwelveBit = [&] {
        auto b = bytesOf (plainWav);
        b.replace (4, 4, u32 (0xffffffffu, false));
        b.replace (b.find ("data") + 4, 4, u32 (0xffffffffu, false));
        b.replace (b.find ("fmt ") + 22, 2, u16 (12, false));
        return save ("streamed-12bit.wav", b);
    }();

    struct Case
    {
        const char* what;
        juce::File input;
        bool throughStandardInput;
        juce::String says;   // the message after "<input>: "; empty: it renders
        juce::File sameAsIn; // a file whose render it must equal (through standard input when it is the input itself)
    };
    const Case cases[] = {
        { "AIFF whose marker chunk claims 65,535 markers",
          withChunk ("markers.aiff", plainAiff, "SSND", chunk ("MARK", 2, u16 (65535, true), true)),
          false,
          {},
          plainAiff },
        { "AIFF whose comment chunk claims 65,535 comments",
          withChunk ("comments.aiff", plainAiff, "SSND", chunk ("COMT", 2, u16 (65535, true), true)),
          false,
          {},
          plainAiff },
        { "AIFF with an empty marker chunk (its count would come from the next chunk)",
          withChunk ("empty-markers.aiff", plainAiff, "SSND", chunk ("MARK", 0, {}, true)),
          false,
          {},
          plainAiff },
        { "WAV whose metadata chunk claims 4 GB",
          withChunk ("4gb.wav", plainWav, "no such chunk", chunk ("bext", 0xfffffff0u, Bytes (64, '\0'), false)),
          false,
          {},
          plainWav },
        { "WAV with 10,000 cue labels",
          withChunk ("labels.wav", plainWav, "no such chunk", chunk ("LIST", (std::uint32_t) labels.size() + 4, "adtl" + labels, false)),
          false,
          {},
          plainWav },
        { "six-channel WAV, as through our stream reader", sixChannels, false, {}, sixChannels },
        { "WAV of 200 channels", patched ("200.wav", sixChannels, "fmt ", 10, u16 (200, false)), false, "the file has 200 channels; the renderer takes up to 64", {} },
        { "WAV at 2 GHz", twoGigahertz, false, "the file's sample rate is 2000000000 Hz; the renderer takes up to 768000 Hz", {} },
        { "WAV stream at 2 GHz", twoGigahertz, true, "the stream's sample rate is 2000000000 Hz; the renderer takes up to 768000 Hz", {} },
        { "streaming WAV of 12-bit samples (hours of silence by its length field)", streamedTwelveBit, false, "the file's samples have 12 bits; the renderer reads 8, 16, 24 and 32-bit samples", {} },
        { "AIFF of 4-bit samples", fourBitAiff, false, "the file's samples have 4 bits; the renderer reads 8, 16, 24 and 32-bit samples", {} },
        { "RF64 whose audio length overflows any position", impossibleRf64, false, "the file ends early: its header promises more audio than any file can hold", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = dir.getChildFile ("out.wav");
        ASSERT_TRUE (out.replaceWithText ("precious"));
        const auto before = filesInDir();

        juce::String text;
        const auto status = c.throughStandardInput ? run ({ "--quiet", "-", out.getFullPathName() }, &text, c.input)
                                                   : run ({ "--quiet", c.input.getFullPathName(), out.getFullPathName() }, &text);
        if (c.says.isNotEmpty())
        {
            const auto name = c.throughStandardInput ? juce::String ("(standard input)") : c.input.getFullPathName();
            EXPECT_EQ (status, 1) << text;
            EXPECT_EQ (text.trim(), "quenvale-render: " + name + ": " + c.says);
            EXPECT_EQ (filesInDir(), before);
            EXPECT_EQ (out.loadFileAsString(), "precious");
            continue;
        }
        EXPECT_EQ (status, 0) << text;
        const auto expected = dir.getChildFile ("expected.wav");
        const auto same = c.sameAsIn == c.input ? run ({ "--quiet", "-", expected.getFullPathName() }, nullptr, c.sameAsIn)
                                                : run ({ "--quiet", c.sameAsIn.getFullPathName(), expected.getFullPathName() });
        ASSERT_EQ (same, 0);
        EXPECT_TRUE (out.hasIdenticalContentTo (expected));
        EXPECT_EQ (read (out).getNumSamples(), 24000);
    }
}

// A batch's progress weighs each file by its length as the renderer's own
// checks find it in the headers: a WAV that a streaming writer left without
// a length weighs what it holds (the framework's reader takes the length
// field, six hours at this rate), and nothing is decoded for a weight: a
// FLAC that leaves its length out has it from its render, which counts it
// once and reports it with its first progress.
TEST_F (RenderFixture, ProgressWeighsTheLengthsTheChecksFind)
{
    constexpr double rate = 48000.0;
    const auto audio = vowelsAndSibilants (2, rate, 0.5, 4);
    const auto plain = writeAudio ("plain.wav", audio, rate, 16);
    const auto streamed = [&] {
        juce::MemoryBlock b;
        EXPECT_TRUE (plain.loadFileAsData (b));
        auto* bytes = static_cast<char*> (b.getData());
        auto* data = std::search (bytes, bytes + b.getSize(), "data", "data" + 4);
        std::memset (bytes + 4, 0xff, 4);
        std::memset (data + 4, 0xff, 4);
        const auto f = dir.getChildFile ("streamed.wav");
        EXPECT_TRUE (f.replaceWithData (b.getData(), b.getSize()));
        return f;
    }();
    const auto flacWithoutLength = [&] {
        const auto f = writeAudio ("no-length.flac", audio, rate, 16);
        juce::MemoryBlock b;
        EXPECT_TRUE (f.loadFileAsData (b));
        // STREAMINFO's 36-bit total sample count ends at byte 26.
        b[21] = (char) (b[21] & 0xf0);
        for (size_t i = 22; i < 26; ++i)
            b[i] = 0;
        EXPECT_TRUE (f.replaceWithData (b.getData(), b.getSize()));
        return f;
    }();
    const auto notAudio = dir.getChildFile ("notes.wav");
    ASSERT_TRUE (notAudio.replaceWithText ("this is not audio"));

    struct Case
    {
        const char* what;
        juce::File input;
        juce::int64 fromHeaders, fromRender; // -1 from the render: it fails
    };
    const Case cases[] = {
        { "WAV", plain, 24000, 24000 },
        { "streaming WAV of unknown length", streamed, 24000, 24000 },
        { "AIFF", writeAudio ("plain.aiff", audio, rate, 24), 24000, 24000 },
        { "FLAC", writeAudio ("plain.flac", audio, rate, 16), 24000, 24000 },
        { "FLAC without a length", flacWithoutLength, -1, 24000 },
        { "not audio", notAudio, 0, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (quenvale::inputLengthFromHeaders ({ c.input }), c.fromHeaders);

        std::vector<juce::int64> reported;
        const auto result = quenvale::renderFile (c.input, dir.getChildFile ("out.wav"), {},
                                                  [&reported] (double, juce::int64 inputFrames) { reported.push_back (inputFrames); });
        EXPECT_EQ (result.ok, c.fromRender >= 0) << result.error;
        if (c.fromRender >= 0)
        {
            ASSERT_FALSE (reported.empty());
            EXPECT_TRUE (std::all_of (reported.begin(), reported.end(), [&c] (juce::int64 n) { return n == c.fromRender; }));
        }
        else
        {
            EXPECT_TRUE (reported.empty());
        }
    }
}

TEST_F (RenderFixture, CommandLine)
{
    const auto in = writeAudio ("in.wav", vowelsAndSibilants (2, 48000.0, 0.5, 1), 48000.0, 16);
    const auto out = dir.getChildFile ("out.wav").getFullPathName();

    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        { { "--help" }, 0, "--output-dir DIR" },
        { { "--gain", "-inf", "--focus", "AUTO", "--smooth", "0", in.getFullPathName(), out }, 0, "reduction above half depth" },
        { { "--gain", "loud", in.getFullPathName(), out }, 2, "--gain needs" },
        { { "--gain", "13", in.getFullPathName(), out }, 2, "--gain needs" },
        { { "--focus", "sharp", in.getFullPathName(), out }, 2, "--focus needs" },
        { { "--smooth", "3", in.getFullPathName(), out }, 2, "--smooth needs" },
        { { "--block", "0", in.getFullPathName(), out }, 2, "--block needs" },
        { { "--jobs", "0", in.getFullPathName(), out }, 2, "--jobs needs" },
        { { "-j", "many", in.getFullPathName(), out }, 2, "--jobs needs" },
        { { "--frobnicate", in.getFullPathName(), out }, 2, "unknown option" },
        { { in.getFullPathName() }, 2, "expected INPUT and OUTPUT" },
        { { in.getFullPathName(), in.getFullPathName() }, 1, "refusing to overwrite" },
        { { "--quiet", "--output-dir", dir.getChildFile ("batch").getFullPathName(), in.getFullPathName(), dir.getChildFile ("missing.wav").getFullPathName() }, 1, "no such file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        juce::String text;
        EXPECT_EQ (run (c.args, &text), c.exitCode);
        EXPECT_TRUE (text.contains (c.says)) << text;
    }
    // The batch wrote the good file despite the bad one.
    EXPECT_TRUE (dir.getChildFile ("batch/in.wav").existsAsFile());
}

// The report's picture must show the render: bright input and delta at the
// sibilant bursts, and the gain lane dipping there and only there. The
// bursts sit at known times; the picture is read back pixel by pixel.
TEST_F (RenderFixture, ReportShowsTheGainDipAtTheBursts)
{
    constexpr double rate = 48000.0, burstSeconds = 0.12;
    auto input = sine (1, (int) (6.0 * rate), rate, 220.0, 0.3f);
    input.applyGainRamp (0, 0, 480, 0.0f, 1.0f); // no click at the start
    Lcg rng (17);
    const double bursts[] = { 1.0, 2.5, 4.0 };
    for (const auto start : bursts)
        addNoise (input, rng, 0.3f, (int) (start * rate), (int) (burstSeconds * rate));
    const auto inFile = writeAudio ("bursts.wav", input, rate, 24);

    quenvale::RenderSettings settings;
    settings.values.sibilanceGainDb = -96.0f; // -inf: the deepest dips
    settings.report = true;
    const auto outFile = dir.getChildFile ("bursts-out.wav");
    const auto result = quenvale::renderFile (inFile, outFile, settings);
    ASSERT_TRUE (result.ok) << result.error;

    const auto picture = juce::ImageFileFormat::loadFrom (quenvale::reportFileFor (outFile));
    ASSERT_TRUE (picture.isValid());
    using quenvale::report::Layout;
    EXPECT_GE (picture.getWidth(), 1200);
    ASSERT_EQ (picture.getWidth(), Layout::width);
    ASSERT_EQ (picture.getHeight(), Layout::height);

    const auto layout = quenvale::report::layoutFor (6.0, result.largestChangeDb, 0.0f);
    const juce::Colour curve (quenvale::ui::cyan500);

    // The most rows of the lane filled with the gain colour in any column
    // from `from` to `to` seconds.
    const auto deepestDip = [&] (double from, double to) {
        int most = 0;
        for (int x = layout.xForSeconds (from); x <= layout.xForSeconds (to); ++x)
        {
            int filled = 0;
            for (int y = layout.gainLane.getY(); y < layout.gainLane.getBottom(); ++y)
                filled += picture.getPixelAt (x, y) == curve ? 1 : 0;
            most = std::max (most, filled);
        }
        return most;
    };
    // The brightest column of a spectrogram from `from` to `to` seconds,
    // by its mean brightness from 4 to 12 kHz.
    const auto brightness = [&] (juce::Rectangle<int> area, double from, double to) {
        float brightest = 0.0f;
        for (int x = layout.xForSeconds (from); x <= layout.xForSeconds (to); ++x)
        {
            float sum = 0.0f;
            int n = 0;
            for (int y = area.getBottom() - area.getHeight() * 12 / 20; y < area.getBottom() - area.getHeight() * 4 / 20; ++y, ++n)
                sum += picture.getPixelAt (x, y).getPerceivedBrightness();
            brightest = std::max (brightest, sum / (float) n);
        }
        return brightest;
    };

    // A dip of at least 6 dB in the burst (and the release right after it).
    const auto sixDecibels = (int) std::ceil (layout.yForGainDb (-6.0f) - layout.yForGainDb (0.0f));
    float quietestBurst = 1.0f;
    for (const auto start : bursts)
    {
        SCOPED_TRACE (start);
        EXPECT_GE (deepestDip (start, start + burstSeconds + 0.05), sixDecibels);
        EXPECT_GT (brightness (layout.inputSpectrogram, start + 0.03, start + burstSeconds - 0.03), 0.3f);
        quietestBurst = std::min (quietestBurst, brightness (layout.deltaSpectrogram, start, start + burstSeconds));
    }
    for (const auto& [from, to] : { std::pair { 0.2, 0.8 }, { 1.5, 2.3 }, { 3.0, 3.8 }, { 4.5, 5.8 } })
    {
        SCOPED_TRACE (from);
        EXPECT_LE (deepestDip (from, to), 1); // the 0 dB line only
        EXPECT_LT (brightness (layout.inputSpectrogram, from, to), 0.15f);
        EXPECT_LT (brightness (layout.deltaSpectrogram, from, to), quietestBurst / 2.0f);
    }
}

// A batch rendered several files at a time: every output as from a serial
// run, the summary lines in input order, and a bad file failing only itself.
TEST_F (RenderFixture, ParallelBatchEqualsSerialAndKeepsTheOrder)
{
    juce::StringArray inputs;
    for (int i = 0; i < 5; ++i)
        inputs.add (writeAudio ("take" + juce::String (i) + ".wav", vowelsAndSibilants (2, 48000.0, 0.4 + 0.1 * i, (std::uint32_t) (20 + i)),
                                48000.0, 24)
                        .getFullPathName());
    // Not audio: it fails, in the middle of the batch.
    const auto bad = dir.getChildFile ("take-bad.wav");
    ASSERT_TRUE (bad.replaceWithText ("not a wave file"));
    inputs.insert (2, bad.getFullPathName());

    const auto renderBatch = [&] (const juce::String& jobs, const juce::String& folder, juce::String& text) {
        juce::StringArray args { "--quiet", "--jobs", jobs, "--output-dir", dir.getChildFile (folder).getFullPathName() };
        args.addArray (inputs);
        return run (args, &text);
    };

    juce::String serialText, parallelText;
    EXPECT_EQ (renderBatch ("1", "serial", serialText), 1);
    EXPECT_EQ (renderBatch ("3", "parallel", parallelText), 1);

    for (const auto& path : inputs)
    {
        const auto name = juce::File (path).getFileName();
        SCOPED_TRACE (name);
        const auto serial = dir.getChildFile ("serial/" + name), parallel = dir.getChildFile ("parallel/" + name);
        if (juce::File (path) == bad)
        {
            EXPECT_FALSE (parallel.exists());
            continue;
        }
        ASSERT_TRUE (parallel.existsAsFile());
        EXPECT_TRUE (parallel.hasIdenticalContentTo (serial));
    }

    // The same lines in the same (input) order, the folder aside.
    const auto lines = [] (const juce::String& text, const juce::String& folder) {
        juce::StringArray result;
        result.addLines (text.replace ("/" + folder + "/", "/"));
        result.removeEmptyStrings();
        return result;
    };
    const auto serialLines = lines (serialText, "serial"), parallelLines = lines (parallelText, "parallel");
    EXPECT_EQ (parallelLines, serialLines);
    ASSERT_EQ (parallelLines.size(), 6);
    for (int i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE (parallelLines[i].contains (juce::File (inputs[i]).getFileName())) << parallelLines[i];
    EXPECT_TRUE (parallelLines[2].contains ("not a readable")) << parallelLines[2];
}
