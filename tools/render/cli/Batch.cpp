#include "cli/Batch.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace quenvale::cli
{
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

// Each file's share of the batch's progress, by its length (a file that
// cannot be read counts as empty; its render reports why).
std::vector<double> progressWeights (const std::vector<Job>& jobs)
{
    const auto count = jobs.size();
    std::vector<double> weight (count, 0.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double total = 0.0;
    for (size_t i = 0; i < count; ++i)
        if (jobs[i].input.standardStream)
            continue;
        else if (std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (jobs[i].input.file)); reader != nullptr)
            total += (weight[i] = (double) std::max<juce::int64> (1, reader->lengthInSamples));
    for (auto& w : weight)
        w = total > 0.0 ? w / total : 1.0 / (double) count;
    return weight;
}

// A finished file's line: its summary, or why it failed. False for a failure.
bool printResult (const Job& job, const RenderResult& result)
{
    if (result.ok && job.output.standardStream)
        std::cerr << "(standard output): " << result.summary << std::endl; // standard output is the audio
    else if (result.ok)
        std::cout << job.output.file.getFullPathName() << ": " << result.summary << std::endl;
    else
    {
        std::cerr << "quenvale-render: " << (job.input.standardStream ? juce::String ("(standard input)") : job.input.file.getFullPathName())
                  << ": " << result.error << "\n";
        return false;
    }
    return true;
}
} // namespace

int usableCores()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity (0, sizeof (cores), &cores) == 0)
        return std::max (1, CPU_COUNT (&cores));
#endif
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

int runBatch (const std::vector<Job>& jobs, RenderSettings settings, int jobCount, bool quiet)
{
    const bool showProgress = ! quiet && standardErrorIsTerminal();
    const auto count = jobs.size();
    const auto weight = progressWeights (jobs);

    // Workers take the files in input order; every render is independent
    // (its own processor and files), so it comes out as from a serial run.
    // This thread prints: each file's line as soon as it and every file
    // before it are done, and the progress in between.
    std::vector<RenderResult> results (count);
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
                auto result = render (jobs[i].input, jobs[i].output, settings,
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
            if (! printResult (jobs[printed], results[printed]))
                ++failures;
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
} // namespace quenvale::cli
