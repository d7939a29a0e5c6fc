// Real-time factor of processBlock: seconds of audio processed per second of
// one core's CPU time (thread CPU time, so other load on the machine matters
// less). One clock pair times a whole run of many blocks: a clock read costs
// about a microsecond here, more than a whole short block, so a clock pair
// per block would mostly measure the clock. The input is laid out before
// the clock starts and processed in place, block by block, so no copying is
// timed either. Usage: see --help.
#include "job/RenderJob.h"
#include "TestSignals.h"
#include "dsp/AnalysisFilterBank.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace
{
#if defined(_WIN32)
// Kernel plus user time, as the system keeps it in 100 ns units.
double cpuSeconds (FILETIME kernel, FILETIME user)
{
    const auto ticks = [] (FILETIME t) { return ((unsigned long long) t.dwHighDateTime << 32) | t.dwLowDateTime; };
    return (double) (ticks (kernel) + ticks (user)) * 1.0e-7;
}

double threadSeconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes (GetCurrentThread(), &created, &exited, &kernel, &user);
    return cpuSeconds (kernel, user);
}

double processSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes (GetCurrentProcess(), &created, &exited, &kernel, &user);
    return cpuSeconds (kernel, user);
}
#else
double cpuSeconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double threadSeconds() { return cpuSeconds (CLOCK_THREAD_CPUTIME_ID); }

// Every thread of the process, the kernel's work for it (file I/O) included.
double processSeconds() { return cpuSeconds (CLOCK_PROCESS_CPUTIME_ID); }
#endif

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

using quenvale::dsp::AnalysisFilterBank;
using Kernel = quenvale::dsp::Kernel;

double realTimeFactor (double rate, int channels, int blockSize, double seconds, bool reference, int repeats = 3,
                       Kernel kernel = Kernel::avx512)
{
    using namespace quenvale::test;
    auto p = std::make_unique<QuenvaleAudioProcessor>();
    p->setReferenceAnalysis (reference);
    p->setAnalysisKernel (kernel);
    {
        const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p->setBusesLayout (layout);
        p->prepareToPlay (rate, blockSize);
    }
    const auto signal = vowelsAndSibilants (channels, rate, 2.0, 5);
    const auto total = std::max (blockSize, (int) (seconds * rate) / blockSize * blockSize);

    // The whole run's input, the 2 s signal over and over; each repeat
    // processes a fresh copy of it in place.
    juce::AudioBuffer<float> run (channels, total);
    juce::MidiBuffer midi;
    double best = 0.0;

    for (int repeat = 0; repeat < repeats; ++repeat)
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int done = 0; done < total; done += signal.getNumSamples())
                run.copyFrom (ch, done, signal, ch, 0, std::min (signal.getNumSamples(), total - done));

        float* channelData[2] = {};
        const auto start = threadSeconds();
        for (int done = 0; done < total; done += blockSize)
        {
            for (int ch = 0; ch < channels; ++ch)
                channelData[ch] = run.getWritePointer (ch, done);
            // A view of the block (no allocation, no copy), as hosts pass theirs.
            juce::AudioBuffer<float> block (channelData, channels, blockSize);
            p->processBlock (block, midi);
        }
        const auto cpu = threadSeconds() - start;
        best = std::max (best, (double) total / rate / cpu);
    }
    return best;
}

void realTimeFactorOnce (double rate, int channels, int blockSize, double seconds, bool reference, Kernel kernel)
{
    realTimeFactor (rate, channels, blockSize, seconds, reference, 1, kernel);
}

// The filter bank alone, per kernel: samples per CPU second on one mono
// signal (the detector and the output are not included).
double bankSamplesPerSecond (Kernel kernel, int blockSize)
{
    AnalysisFilterBank bank;
    bank.setKernel (kernel);
    for (int band = 0; band < quenvale::dsp::numBands; ++band)
        bank.setCoefficients (band, quenvale::engine::toBiquad (juce::IIRCoefficients::makeHighPass (48000.0, 1000.0 * (band + 1))),
                              quenvale::engine::toBiquad (juce::IIRCoefficients::makeLowPass (48000.0, 3000.0 * (band + 1))));
    std::vector<float> mono ((size_t) blockSize), out ((size_t) blockSize * AnalysisFilterBank::lanes);
    quenvale::test::Lcg rng (3);
    for (auto& m : mono)
        m = 0.5f * rng.uniform();

    const int blocks = 2000000 / blockSize;
    double best = 0.0;
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        const auto start = threadSeconds();
        for (int b = 0; b < blocks; ++b)
            bank.process (mono.data(), out.data(), blockSize);
        best = std::max (best, (double) blocks * blockSize / (threadSeconds() - start));
    }
    return best;
}
//==============================================================================
// The renderer end to end: a file of the vowel/sibilant signal in each
// format, read, de-essed (block 512) and written back in its own format, as
// quenvale-render does it, both ways it runs: the stages in turn on one
// thread, and overlapped (reading and writing beside the processing). CPU
// time of the whole process (every thread, the kernel's file work included)
// and wall time, best of three runs each.
struct RenderFormat
{
    const char* name;
    const char* extension;
    int bits;
};
constexpr RenderFormat renderFormats[] = {
    { "WAV 16-bit", "wav", 16 },
    { "WAV 24-bit", "wav", 24 },
    { "WAV 32-bit float", "wav", 32 },
    { "FLAC 16-bit", "flac", 16 },
    { "FLAC 24-bit", "flac", 24 },
};

juce::File writeInput (const juce::File& dir, const RenderFormat& f, const juce::AudioBuffer<float>& signal, double rate, int copies)
{
    const auto file = dir.getChildFile (juce::String ("in-") + juce::String (f.bits) + "." + f.extension);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (f.extension);
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned) signal.getNumChannels(),
                                                                              f.bits, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    for (int i = 0; i < copies; ++i)
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    return file;
}

// One render of SECONDS of the signal in one format (the input is written
// first), in turn or overlapped, for perf or callgrind profiles of the
// renderer's stages; with callgrind, --toggle-collect='quenvale::renderFile*'
// leaves out the input's writing.
int renderOnce (const juce::String& extension, int bits, double seconds, bool overlap)
{
    const RenderFormat* chosen = nullptr;
    for (const auto& f : renderFormats)
        if (extension == f.extension && bits == f.bits)
            chosen = &f;
    if (chosen == nullptr)
    {
        std::fprintf (stderr, "quenvale_bench: --render-once takes wav 16|24|32 or flac 16|24\n");
        return 1;
    }
    const juce::TemporaryFile scratch;
    const auto dir = scratch.getFile();
    dir.createDirectory();
    const auto input = writeInput (dir, *chosen, quenvale::test::vowelsAndSibilants (2, 48000.0, 2.0, 5), 48000.0,
                                   std::max (1, (int) (seconds / 2.0)));
    quenvale::RenderSettings settings;
    settings.overlapIo = overlap;
    const auto result = quenvale::renderFile (input, dir.getChildFile (juce::String ("out.") + extension), settings);
    dir.deleteRecursively();
    if (! result.ok)
        std::fprintf (stderr, "quenvale_bench: the render failed: %s\n", result.error.toRawUTF8());
    return result.ok ? 0 : 1;
}

void renderEndToEnd (double rate, int channels, double seconds, double engineFactor)
{
    const juce::TemporaryFile scratch;
    const auto dir = scratch.getFile();
    dir.createDirectory();
    const auto signal = quenvale::test::vowelsAndSibilants (channels, rate, 2.0, 5);
    const int copies = std::max (1, (int) (seconds / 2.0));
    const double audioSeconds = copies * 2.0;

    std::printf ("\nrenderer end to end (%.0f s of %.0f Hz %d-channel audio per run, block 512, each file in its own format;\n"
                 "in turn: read, process and write one after another on one thread, as a batch with as many jobs as cores runs;\n"
                 "overlapped: reading and writing on threads of their own beside the processing, as one file renders;\n"
                 "CPU: every thread of the process, the kernel's file work included; wall: elapsed; best of 3 runs each;\n"
                 "share: of the engine's %.0fx at block 512 above)\n",
                 audioSeconds, rate, channels, engineFactor);
    std::printf ("%18s %12s %8s %8s %7s %8s %7s\n", "file", "mode", "CPU s", "x CPU", "share", "x wall", "share");
    for (const auto& f : renderFormats)
    {
        const auto input = writeInput (dir, f, signal, rate, copies);
        if (input == juce::File())
            continue;
        const auto output = dir.getChildFile (juce::String ("out.") + f.extension);
        for (const bool overlap : { false, true })
        {
            quenvale::RenderSettings settings;
            settings.overlapIo = overlap;
            double bestCpu = 1.0e9, bestWall = 1.0e9;
            for (int repeat = 0; repeat < 3; ++repeat)
            {
                output.deleteFile();
                const auto cpu = processSeconds();
                const auto wall = wallSeconds();
                const auto result = quenvale::renderFile (input, output, settings);
                bestCpu = std::min (bestCpu, processSeconds() - cpu);
                bestWall = std::min (bestWall, wallSeconds() - wall);
                if (! result.ok)
                {
                    std::printf ("%18s failed: %s\n", f.name, result.error.toRawUTF8());
                    break;
                }
            }
            const double cpuFactor = audioSeconds / bestCpu, wallFactor = audioSeconds / bestWall;
            std::printf ("%18s %12s %8.3f %8.0f %6.0f%% %8.0f %6.0f%%\n", f.name, overlap ? "overlapped" : "in turn", bestCpu,
                         cpuFactor, 100.0 * cpuFactor / engineFactor, wallFactor, 100.0 * wallFactor / engineFactor);
            std::fflush (stdout);
        }
    }
    dir.deleteRecursively();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc > 1 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h"))
    {
        std::printf ("Usage: quenvale_bench [SECONDS]      real-time factors, reference and fast side by side\n"
                     "                                     (SECONDS of audio per case, default 20)\n"
                     "       quenvale_bench --once reference|fast [SECONDS [BLOCK [KERNEL]]]\n"
                     "                                     one pass of SECONDS (default 10) at 48 kHz\n"
                     "                                     stereo in BLOCK-sample blocks (default 512),\n"
                     "                                     for valgrind --tool=callgrind\n"
                     "                                     instruction counts or perf profiles\n"
                     "       quenvale_bench --case RATE CHANNELS BLOCK [SECONDS [KERNEL]]\n"
                     "                                     one line of the table; KERNEL (scalar, sse2,\n"
                     "                                     avx2, avx512) caps the fast path's SIMD width\n"
                     "       quenvale_bench --at RATE CHANNELS [SECONDS]\n"
                     "                                     the table's lines for one rate and channel count,\n"
                     "                                     then each kernel forced at blocks 32 and 512 and\n"
                     "                                     the renderer end to end per file format, in turn\n"
                     "                                     and overlapped\n"
                     "       quenvale_bench --render-once wav|flac BITS [SECONDS [in-turn|overlapped]]\n"
                     "                                     one render of SECONDS (default 120) of 48 kHz\n"
                     "                                     stereo in that format (in turn unless told),\n"
                     "                                     for profiles\n"
                     "       quenvale_bench --bank          the filter bank alone per kernel\n"
                     "Each figure is the best of three whole runs, timed with one clock pair each.\n");
        return 0;
    }

    const juce::StringArray kernelNames { "scalar", "sse2", "avx2", "avx512" };

    if (argc > 3 && juce::String (argv[1]) == "--render-once")
    {
        const juce::String mode = argc > 5 ? argv[5] : "in-turn";
        if (mode != "in-turn" && mode != "overlapped")
        {
            std::fprintf (stderr, "quenvale_bench: --render-once takes in-turn or overlapped after the length\n");
            return 1;
        }
        return renderOnce (argv[2], std::atoi (argv[3]), argc > 4 ? std::atof (argv[4]) : 120.0, mode == "overlapped");
    }

    // "--once reference|fast": one pass of 10 s at 48 kHz stereo in 512-sample
    // blocks and nothing else, for instruction counts under
    // valgrind --tool=callgrind (divide by 480000 for instructions per sample).
    if (argc > 2 && juce::String (argv[1]) == "--once")
    {
        const double onceSeconds = argc > 3 ? std::atof (argv[3]) : 10.0;
        const int onceBlock = argc > 4 ? std::atoi (argv[4]) : 512;
        const int kernelIndex = argc > 5 ? kernelNames.indexOf (argv[5]) : kernelNames.size() - 1;
        if (onceBlock < 1 || kernelIndex < 0)
        {
            std::fprintf (stderr, "quenvale_bench: --once needs a block size of at least 1 and a kernel out of scalar, sse2, avx2, avx512\n");
            return 1;
        }
        realTimeFactorOnce (48000.0, 2, onceBlock, onceSeconds > 0.0 ? onceSeconds : 10.0, juce::String (argv[2]) == "reference",
                            (Kernel) kernelIndex);
        return 0;
    }

    // "--case RATE CHANNELS BLOCK [SECONDS [KERNEL]]": one line of the table,
    // optionally with the fast path held to a narrower kernel.
    if (argc > 4 && juce::String (argv[1]) == "--case")
    {
        const double rate = std::atof (argv[2]), seconds = argc > 5 ? std::atof (argv[5]) : 20.0;
        const int channels = std::atoi (argv[3]), blockSize = std::atoi (argv[4]);
        const int kernelIndex = argc > 6 ? kernelNames.indexOf (argv[6]) : kernelNames.size() - 1;
        if (rate < 8000.0 || channels < 1 || channels > 2 || blockSize < 1 || seconds <= 0.0 || kernelIndex < 0)
        {
            std::fprintf (stderr, "quenvale_bench: --case needs a rate of at least 8000, 1 or 2 channels, a block size of at least 1,\n"
                                  "a positive length and a kernel out of scalar, sse2, avx2, avx512\n");
            return 1;
        }
        const auto kernel = (Kernel) kernelIndex;
        if (! quenvale::dsp::isSupported (kernel))
            std::fprintf (stderr, "quenvale_bench: %s is not supported here; the next narrower kernel runs\n", argv[6]);
        const double reference = realTimeFactor (rate, channels, blockSize, seconds, true);
        const double fast = realTimeFactor (rate, channels, blockSize, seconds, false, 3, kernel);
        std::printf ("%8.0f %4d %6d %12.1f %12.1f %8.2f\n", rate, channels, blockSize, reference, fast, fast / reference);
        return 0;
    }

    // "--at RATE CHANNELS [SECONDS]": the table for one rate and channel count.
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    std::vector<int> channelCounts { 1, 2 };
    int firstArgument = 1;
    if (argc > 3 && juce::String (argv[1]) == "--at")
    {
        rates = { std::atof (argv[2]) };
        channelCounts = { std::atoi (argv[3]) };
        if (rates[0] < 8000.0 || channelCounts[0] < 1 || channelCounts[0] > 2)
        {
            std::fprintf (stderr, "quenvale_bench: --at needs a rate of at least 8000 and 1 or 2 channels\n");
            return 1;
        }
        firstArgument = 4;
    }

    const double seconds = argc > firstArgument && juce::String (argv[1]) != "--bank" ? std::atof (argv[firstArgument]) : 20.0;
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "quenvale_bench: SECONDS must be positive\n");
        return 1;
    }

    const bool bankOnly = argc > 1 && juce::String (argv[1]) == "--bank";
    if (firstArgument == 1)
    {
        std::printf ("analysis bank alone, million samples per CPU second\n");
        std::printf ("%8s %10s %10s\n", "kernel", "block 32", "block 512");
        for (const auto kernel : { Kernel::scalar, Kernel::sse2, Kernel::avx2, Kernel::avx512 })
            if (quenvale::dsp::isSupported (kernel))
                std::printf ("%8s %10.2f %10.2f\n", kernelNames[(int) kernel].toRawUTF8(), bankSamplesPerSecond (kernel, 32) * 1.0e-6,
                             bankSamplesPerSecond (kernel, 512) * 1.0e-6);
        std::printf ("\n");
        if (bankOnly)
            return 0;
    }

    std::printf ("processBlock real-time factor (audio seconds per CPU second, best of 3 whole runs, %.0f s of audio per run)\n", seconds);
    std::printf ("reference: JUCE filters one sample at a time; fast: the SIMD filter bank and detector kernels (the widest here);\n"
                 "of 512: fast as a share of fast at block 512\n");
    std::printf ("%8s %4s %6s %12s %12s %8s %8s\n", "rate", "ch", "block", "reference", "fast", "ratio", "of 512");
    const int blockSizes[] = { 1, 16, 32, 64, 512 };
    double engineFactor = 0.0;
    for (const double rate : rates)
        for (const int channels : channelCounts)
        {
            // Block 512 first, for the shares; printed in order of size.
            const double fastAt512 = realTimeFactor (rate, channels, 512, seconds, false);
            engineFactor = fastAt512;
            for (const int blockSize : blockSizes)
            {
                const double reference = realTimeFactor (rate, channels, blockSize, seconds, true);
                const double fast = blockSize == 512 ? fastAt512 : realTimeFactor (rate, channels, blockSize, seconds, false);
                std::printf ("%8.0f %4d %6d %12.1f %12.1f %8.2f %7.0f%%\n", rate, channels, blockSize, reference, fast, fast / reference,
                             100.0 * fast / fastAt512);
                std::fflush (stdout);
            }
        }

    if (firstArgument == 1)
        return 0;

    // One rate and channel count: each kernel the dispatcher can choose,
    // forced, then the renderer end to end against the engine's rate.
    const double rate = rates[0];
    const int channels = channelCounts[0];
    std::printf ("\neach kernel forced (fast path held to it), real-time factor\n");
    std::printf ("%8s %10s %10s %8s\n", "kernel", "block 32", "block 512", "32/512");
    for (const auto kernel : { Kernel::avx512, Kernel::avx2, Kernel::sse2, Kernel::scalar })
    {
        if (! quenvale::dsp::isSupported (kernel))
        {
            std::printf ("%8s not supported here\n", kernelNames[(int) kernel].toRawUTF8());
            continue;
        }
        const double at32 = realTimeFactor (rate, channels, 32, seconds, false, 3, kernel);
        const double at512 = realTimeFactor (rate, channels, 512, seconds, false, 3, kernel);
        std::printf ("%8s %10.1f %10.1f %7.0f%%\n", kernelNames[(int) kernel].toRawUTF8(), at32, at512, 100.0 * at32 / at512);
        std::fflush (stdout);
    }

    renderEndToEnd (rate, channels, std::max (60.0, 6.0 * seconds), engineFactor);
    return 0;
}
