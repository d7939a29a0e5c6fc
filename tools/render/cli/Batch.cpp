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

// How much of the batch is done, 0 to 1. Each file's share is its length in
// frames as the renderer's own checks find it in the headers (a WAV that a
// streaming writer left without a length weighs what it holds); a file that
// cannot be read weighs nothing (its render says why). Nothing is decoded
// for a weight: a FLAC that leaves its length out, and standard input, have
// theirs (-1 until then) from their render, which counts it anyway, and
// until then weigh as much as the average file whose length is known.
double batchFraction (const std::atomic<juce::int64>* lengths, const std::atomic<double>* fractions, size_t count)
{
    double known = 0.0;
    int knownCount = 0;
    for (size_t i = 0; i < count; ++i)
        if (const auto length = lengths[i].load(); length >= 0)
        {
            known += (double) length;
            ++knownCount;
        }
    const double unknownWeight = knownCount > 0 ? known / knownCount : 1.0;

    double done = 0.0, total = 0.0, plainSum = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        const auto length = lengths[i].load();
        const auto weight = length >= 0 ? (double) length : unknownWeight;
        done += weight * fractions[i].load();
        total += weight;
        plainSum += fractions[i].load();
    }
    // Nothing of any length: every file weighs the same.
    return total > 0.0 ? done / total : plainSum / (double) count;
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

    // Workers take the files in input order; every render is independent
    // (its own processor and files), so it comes out as from a serial run.
    // This thread prints: each file's line as soon as it and every file
    // before it are done, and the progress in between.
    std::vector<RenderResult> results (count);
    std::vector<char> finished (count, 0);
    std::unique_ptr<std::atomic<double>[]> fractions (new std::atomic<double>[count]);
    std::unique_ptr<std::atomic<juce::int64>[]> lengths (new std::atomic<juce::int64>[count]);
    for (size_t i = 0; i < count; ++i)
    {
        fractions[i] = 0.0;
        lengths[i] = showProgress ? inputLengthFromHeaders (jobs[i].input) : -1;
    }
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
                                      [&fractions, &lengths, i] (double fraction, juce::int64 inputFrames) {
                                          lengths[i] = inputFrames;
                                          fractions[i] = fraction;
                                      });
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    results[i] = std::move (result);
                    finished[i] = 1;
                }
                anyFinished.notify_all();
            }
        });

    int failures = 0;
    double shown = 0.0; // the bar never goes back when a length turns out longer than weighed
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
            int filesDone = 0;
            for (size_t i = 0; i < count; ++i)
                filesDone += fractions[i].load() >= 1.0 ? 1 : 0;
            shown = std::max (shown, batchFraction (lengths.get(), fractions.get(), count));
            drawBatchProgress (filesDone, (int) count, shown);
        }
    }

    for (auto& worker : workers)
        worker.join();

    if (showProgress)
        std::fprintf (stderr, "\r\033[K");

    return failures == 0 ? 0 : 1;
}
} // namespace quenvale::cli
