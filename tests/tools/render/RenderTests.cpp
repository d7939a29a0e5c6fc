// quenvale-render: a render equals what the processor gives a host, and no
// failure ever damages a file or leaves a partial one behind.
#include "ChunkPipeline.h"
#include "RenderJob.h"
#include "RenderReport.h"
#include "SampleConversion.h"
#include "TestSignals.h"
#include "ui/Palette.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        auto file = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate,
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

    static int run (const juce::StringArray& args, juce::String* output = nullptr)
    {
        juce::ChildProcess child;
        juce::StringArray command { QUENVALE_RENDER_BINARY };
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
    const auto inFile = writeWav ("in.wav", input, 48000.0, 32);

    quenvale::RenderSettings settings;
    settings.writeFloat = true;
    settings.blockSize = 333;
    settings.smoothIndex = 2;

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
    const auto inFile = writeWav ("in.wav", vowelsAndSibilants (2, 48000.0, 2.3, 4), 48000.0, 24);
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
        settings.delta = c.delta;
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
        const auto in = writeWav (juce::String ("in-") + c.name + ".wav", vowelsAndSibilants (c.channels, c.rate, 0.2, 1), c.rate, c.bits);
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
    const auto in = writeWav ("in.wav", vowelsAndSibilants (2, 48000.0, 0.1, 1), 48000.0, 16);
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

TEST_F (RenderFixture, CommandLine)
{
    const auto in = writeWav ("in.wav", vowelsAndSibilants (2, 48000.0, 0.5, 1), 48000.0, 16);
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
    const auto inFile = writeWav ("bursts.wav", input, rate, 24);

    quenvale::RenderSettings settings;
    settings.gainDb = -96.0f; // -inf: the deepest dips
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
        inputs.add (writeWav ("take" + juce::String (i) + ".wav", vowelsAndSibilants (2, 48000.0, 0.4 + 0.1 * i, (std::uint32_t) (20 + i)),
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
