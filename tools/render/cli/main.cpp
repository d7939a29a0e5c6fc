// quenvale-render: runs audio files through the plug-in's processor offline,
// exactly as a host would, and writes the result without ever leaving a
// damaged or half-written file behind.

#include "PluginProcessor.h"
#include "job/RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace
{
// Progress is drawn only for a person watching a terminal, never into a log.
bool standardErrorIsTerminal()
{
#if defined(_WIN32)
    return _isatty (_fileno (stderr)) != 0;
#else
    return isatty (fileno (stderr)) != 0;
#endif
}

// The cores this process may run on: a batch system (or taskset) may give
// it fewer than the machine has.
int usableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity (0, sizeof (cores), &cores) == 0)
        return std::max (1, CPU_COUNT (&cores));
#endif
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

constexpr const char* usageText = R"(Usage:
  quenvale-render [options] INPUT OUTPUT
  quenvale-render [options] --output-dir DIR INPUT...

De-esses audio files offline with the Quenvale processor. Reads and writes
WAV, AIFF and FLAC (the output format follows the OUTPUT file's extension;
with --output-dir each output keeps its input's file name). The output keeps
the input's sample rate, channel count and bit depth.

INPUT and OUTPUT may be "-": a WAV stream on standard input or output, as
pipes carry it (lengths unknown until the stream ends), so the renderer can
sit between two other programs in a pipeline. Progress and the summary then
go to standard error.

Options:
  --gain DB        sibilance gain in dB, -96..+12 (default -6); "-inf" removes
                   detected sibilance completely, 0 leaves it unchanged,
                   positive values raise it
  --delta          write only the processed sibilant portion (delta monitor)
  --smooth MODE    tight | normal | soft, or 0..2 (default normal)
  --focus MODE     auto | low | natural | bright, or 0..3 (default auto)
  --block N        host block size in samples, 1..65536 (default 512)
  --raw            write exactly what a host receives: delayed by the
                   plug-in's 20 ms latency; without it the output is aligned
                   with the input (latency compensated, tail flushed)
  --float          write 32-bit floating point (WAV only)
  --report         also write a picture of the render beside each output
                   (same name, .png): spectrograms of the input and of what
                   was removed or added, and the gain applied to sibilance
                   over time
  --output-dir DIR batch mode: write every INPUT into DIR under its own name
  -j, --jobs N     batch mode: render N files at a time (default: the number
                   of cores it may use); every output is the same as from a
                   serial run, and the summary lines keep the order of the
                   inputs
  --quiet          no progress bar
  -h, --help       show this text

The output is written to a temporary file beside the target and renamed on
success; an existing INPUT is never overwritten. After each file a summary
line gives its duration, the share of time with reduction above half depth,
and the largest gain change applied to sibilance. While fewer files render at
once than there are cores to use, each reads and writes on threads of its
own beside the de-essing; the output is the same either way.

Examples:
  quenvale-render vocal.wav vocal-deessed.wav
  quenvale-render --gain -inf --focus bright vocal.flac vocal-clean.flac
  quenvale-render --delta --smooth soft vocal.wav what-was-removed.wav
  quenvale-render --output-dir processed/ takes/*.wav
  quenvale-render --report -j 4 --output-dir processed/ takes/*.wav
  ffmpeg -i talk.mp3 -f wav - | quenvale-render - - | ffmpeg -f wav -i - talk.opus

Exit status: 0 on success, 1 when a file could not be processed, 2 for a
usage error.
)";

int usageError (const juce::String& message)
{
    std::cerr << "quenvale-render: " << message << "\n"
              << "Try 'quenvale-render --help' for more information.\n";
    return 2;
}

bool parseChoice (const juce::String& text, const juce::StringArray& names, int& index)
{
    const auto t = text.trim();
    if (t.isNotEmpty() && t.containsOnly ("0123456789"))
    {
        index = t.getIntValue();
        return index >= 0 && index < names.size();
    }
    index = names.indexOf (t, true);
    return index >= 0;
}

juce::String gainUsage()
{
    using namespace quenvale::parameters;
    return "--gain needs a number of dB from " + juce::String ((int) minusInfinityDb) + " to " + juce::String ((int) maxGainDb)
           + ", or " + gainToText (minusInfinityDb, 0);
}

bool parseGain (const juce::String& text, float& gainDb)
{
    using namespace quenvale::parameters;
    const auto t = text.trim().toLowerCase();
    if (t == gainToText (minusInfinityDb, 0) || t == "inf" || t == "-infinity")
    {
        gainDb = minusInfinityDb;
        return true;
    }

    // The whole text must be a number: a typo must not become 0 dB.
    const auto* start = t.toRawUTF8();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (value) || value < minusInfinityDb || value > maxGainDb)
        return false;
    gainDb = (float) value;
    return true;
}
} // namespace

// The batch's progress on one line: how much of all the audio is done.
void drawBatchProgress (int filesDone, int files, double fraction)
{
    constexpr int width = 30;
    const auto filled = juce::jlimit (0, width, (int) (fraction * width));
    std::fprintf (stderr, "\r%d of %d files [%s%s] %3d%%", filesDone, files,
                  std::string ((size_t) filled, '#').c_str(),
                  std::string ((size_t) (width - filled), ' ').c_str(), (int) (fraction * 100.0));
    std::fflush (stderr);
}

int main (int argc, char* argv[])
{
    quenvale::RenderSettings settings;
    juce::StringArray inputs;
    juce::String outputDir;
    bool quiet = false;
    int jobCount = usableCores();

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));
        const auto needValue = [&] (juce::String& value) -> bool {
            if (i + 1 >= argc)
                return false;
            value = juce::CharPointer_UTF8 (argv[++i]);
            return true;
        };

        juce::String value;
        if (arg == "-h" || arg == "--help")
        {
            std::cout << usageText;
            return 0;
        }
        else if (arg == "--gain")
        {
            if (! needValue (value) || ! parseGain (value, settings.values.sibilanceGainDb))
                return usageError (gainUsage());
        }
        else if (arg == "--delta") settings.values.delta = true;
        else if (arg == "--raw") settings.raw = true;
        else if (arg == "--float") settings.writeFloat = true;
        else if (arg == "--report") settings.report = true;
        else if (arg == "--quiet") quiet = true;
        else if (arg == "--smooth")
        {
            if (! needValue (value) || ! parseChoice (value, quenvale::parameters::smoothChoices(), settings.values.smoothIndex))
                return usageError ("--smooth needs tight, normal, soft or 0..2");
        }
        else if (arg == "--focus")
        {
            if (! needValue (value) || ! parseChoice (value, quenvale::parameters::focusChoices(), settings.values.focusIndex))
                return usageError ("--focus needs auto, low, natural, bright or 0..3");
        }
        else if (arg == "--block")
        {
            if (! needValue (value) || ! value.containsOnly ("0123456789") || value.isEmpty()
                || value.length() > 6 || value.getIntValue() < 1 || value.getIntValue() > 65536)
                return usageError ("--block needs a whole number from 1 to 65536");
            settings.blockSize = value.getIntValue();
        }
        else if (arg == "-j" || arg == "--jobs")
        {
            if (! needValue (value) || ! value.containsOnly ("0123456789") || value.isEmpty()
                || value.length() > 3 || value.getIntValue() < 1 || value.getIntValue() > 256)
                return usageError ("--jobs needs a whole number from 1 to 256");
            jobCount = value.getIntValue();
        }
        else if (arg == "--output-dir")
        {
            if (! needValue (outputDir) || outputDir.isEmpty())
                return usageError ("--output-dir needs a directory");
        }
        else if (arg.startsWith ("-") && arg != "-")
            return usageError ("unknown option '" + arg + "'");
        else
            inputs.add (arg);
    }

    juce::Array<std::pair<quenvale::Endpoint, quenvale::Endpoint>> jobs;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto endpoint = [&cwd] (const juce::String& path) {
        return path == "-" ? quenvale::Endpoint::standard() : quenvale::Endpoint { cwd.getChildFile (path) };
    };

    if (outputDir.isNotEmpty())
    {
        if (inputs.isEmpty())
            return usageError ("no INPUT files given");
        const auto dir = cwd.getChildFile (outputDir);
        if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        {
            std::cerr << "quenvale-render: cannot create the output directory " << dir.getFullPathName() << "\n";
            return 1;
        }
        for (const auto& in : inputs)
        {
            if (in == "-")
                return usageError ("standard input ('-') cannot be part of a batch");
            const auto inFile = cwd.getChildFile (in);
            jobs.add ({ { inFile }, { dir.getChildFile (inFile.getFileName()) } });
        }
    }
    else
    {
        if (inputs.size() != 2)
            return usageError ("expected INPUT and OUTPUT (or --output-dir DIR INPUT...)");
        jobs.add ({ endpoint (inputs[0]), endpoint (inputs[1]) });
    }

    juce::ScopedJuceInitialiser_GUI juce; // message manager for the parameter machinery

    const bool showProgress = ! quiet && standardErrorIsTerminal();
    const auto count = (size_t) jobs.size();

    // Each file's share of the batch's progress, by its length (a file that
    // cannot be read counts as empty; its render reports why).
    std::vector<double> weight (count, 0.0);
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        double total = 0.0;
        for (size_t i = 0; i < count; ++i)
            if (jobs[(int) i].first.standardStream)
                continue;
            else if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (jobs[(int) i].first.file)); reader != nullptr)
                total += (weight[i] = (double) std::max<juce::int64> (1, reader->lengthInSamples));
        for (auto& w : weight)
            w = total > 0.0 ? w / total : 1.0 / (double) count;
    }

    // Workers take the files in input order; every render is independent
    // (its own processor and files), so it comes out as from a serial run.
    // This thread prints: each file's line as soon as it and every file
    // before it are done, and the progress in between.
    std::vector<quenvale::RenderResult> results (count);
    std::vector<char> finished (count, 0);
    std::unique_ptr<std::atomic<double>[]> fractions (new std::atomic<double>[count]);
    for (size_t i = 0; i < count; ++i)
        fractions[i] = 0.0;
    std::atomic<size_t> nextJob { 0 };
    std::mutex mutex;
    std::condition_variable anyFinished;

    // A render reads and writes on threads of its own beside the processing
    // only while that leaves a core idle: when as many files are rendered at
    // once as there are cores, every core already has a render, and the
    // hand-overs would cost CPU time for nothing.
    const int rendersAtOnce = std::min<int> (jobCount, (int) count);
    settings.overlapIo = rendersAtOnce < usableCores();

    std::vector<std::thread> workers;
    for (int w = 0; w < rendersAtOnce; ++w)
        workers.emplace_back ([&] {
            for (size_t i; (i = nextJob++) < count;)
            {
                const auto& [input, output] = jobs.getReference ((int) i);
                auto result = quenvale::render (input, output, settings,
                                                [&fractions, i] (double fraction) { fractions[i] = fraction; });
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    results[i] = std::move (result);
                    finished[i] = 1;
                }
                anyFinished.notify_all();
            }
        });

    int failures = 0;
    for (size_t printed = 0; printed < count;)
    {
        std::unique_lock<std::mutex> lock (mutex);
        anyFinished.wait_for (lock, std::chrono::milliseconds (100), [&] { return finished[printed] != 0; });

        for (; printed < count && finished[printed] != 0; ++printed)
        {
            if (showProgress)
                std::fprintf (stderr, "\r\033[K");

            const auto& result = results[printed];
            const auto& [input, output] = jobs.getReference ((int) printed);
            if (result.ok && output.standardStream)
                std::cerr << "(standard output): " << result.summary << std::endl; // standard output is the audio
            else if (result.ok)
                std::cout << output.file.getFullPathName() << ": " << result.summary << std::endl;
            else
            {
                std::cerr << "quenvale-render: " << (input.standardStream ? juce::String ("(standard input)") : input.file.getFullPathName())
                          << ": " << result.error << "\n";
                ++failures;
            }
        }
        lock.unlock();

        if (showProgress && printed < count)
        {
            double fraction = 0.0;
            int filesDone = 0;
            for (size_t i = 0; i < count; ++i)
            {
                fraction += weight[i] * fractions[i].load();
                filesDone += fractions[i].load() >= 1.0 ? 1 : 0;
            }
            drawBatchProgress (filesDone, (int) count, fraction);
        }
    }

    for (auto& worker : workers)
        worker.join();

    if (showProgress)
        std::fprintf (stderr, "\r\033[K");

    return failures == 0 ? 0 : 1;
}
