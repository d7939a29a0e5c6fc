// Real-time factor of processBlock: seconds of audio processed per second of
// one core's CPU time (thread CPU time, so other load on the machine matters
// less). One clock pair times a whole run of many blocks: a clock read costs
// about a microsecond here, more than a whole short block, so a clock pair
// per block would mostly measure the clock. The input is laid out before
// the clock starts and processed in place, block by block, so no copying is
// timed either. Usage: see --help.
#include "TestSignals.h"
#include "dsp/AnalysisFilterBank.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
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
                     "                                     one line of the table; KERNEL (serial, sse2,\n"
                     "                                     avx2, avx512) caps the fast path's SIMD width\n"
                     "       quenvale_bench --at RATE CHANNELS [SECONDS]\n"
                     "                                     the table's lines for one rate and channel count\n"
                     "Each figure is the best of three whole runs, timed with one clock pair each.\n");
        return 0;
    }

    const juce::StringArray kernelNames { "serial", "sse2", "avx2", "avx512" };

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
            std::fprintf (stderr, "quenvale_bench: --once needs a block size of at least 1 and a kernel out of serial, sse2, avx2, avx512\n");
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
                                  "a positive length and a kernel out of serial, sse2, avx2, avx512\n");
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

    const double seconds = argc > firstArgument ? std::atof (argv[firstArgument]) : 20.0;
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "quenvale_bench: SECONDS must be positive\n");
        return 1;
    }

    if (firstArgument == 1)
    {
        std::printf ("analysis bank alone, million samples per CPU second (block 256)\n");
        std::printf ("  serial %.2f   sse2 %.2f   avx2 %.2f   avx512 %.2f\n\n",
                     bankSamplesPerSecond (Kernel::serial, 256) * 1.0e-6,
                     bankSamplesPerSecond (Kernel::sse2, 256) * 1.0e-6,
                     bankSamplesPerSecond (Kernel::avx2, 256) * 1.0e-6,
                     bankSamplesPerSecond (Kernel::avx512, 256) * 1.0e-6);
    }

    std::printf ("processBlock real-time factor (audio seconds per CPU second, best of 3 whole runs, %.0f s of audio per run)\n", seconds);
    std::printf ("reference: JUCE filters one sample at a time; fast: the SIMD filter bank and detector kernels\n");
    std::printf ("%8s %4s %6s %12s %12s %8s\n", "rate", "ch", "block", "reference", "fast", "ratio");
    for (const double rate : rates)
        for (const int channels : channelCounts)
            for (const int blockSize : { 1, 16, 32, 64, 512 })
            {
                const double reference = realTimeFactor (rate, channels, blockSize, seconds, true);
                const double fast = realTimeFactor (rate, channels, blockSize, seconds, false);
                std::printf ("%8.0f %4d %6d %12.1f %12.1f %8.2f\n", rate, channels, blockSize, reference, fast, fast / reference);
                std::fflush (stdout);
            }
    return 0;
}
