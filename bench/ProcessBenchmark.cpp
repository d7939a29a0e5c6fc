// Real-time factor of processBlock: seconds of audio processed per second of
// one core's CPU time (thread CPU time, so other load on the machine matters
// less). Usage: quenvale_bench [seconds-of-audio-per-case]
#include "TestSignals.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <ctime>

namespace
{
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

double realTimeFactor (double rate, int channels, int blockSize, double seconds)
{
    using namespace quenvale::test;
    auto p = makeProcessor (rate, channels, blockSize);
    const auto signal = vowelsAndSibilants (channels, rate, 2.0, 5);
    const auto total = (juce::int64) (seconds * rate);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    double best = 0.0;

    for (int repeat = 0; repeat < 3; ++repeat)
    {
        double cpu = 0.0;
        int source = 0;
        for (juce::int64 done = 0; done < total; done += blockSize)
        {
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (ch, i, signal.getSample (ch, (source + i) % signal.getNumSamples()));
            source = (source + blockSize) % signal.getNumSamples();

            const auto start = threadSeconds();
            p->processBlock (block, midi);
            cpu += threadSeconds() - start;
        }
        best = std::max (best, (double) total / rate / cpu);
    }
    return best;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;

    std::printf ("processBlock real-time factor (audio seconds per CPU second, best of 3, %.0f s per case)\n", seconds);
    std::printf ("%10s %9s %7s %12s\n", "rate", "channels", "block", "RTF");
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int channels : { 1, 2 })
            for (const int blockSize : { 1, 64, 512 })
                std::printf ("%10.0f %9d %7d %12.1f\n", rate, channels, blockSize,
                             realTimeFactor (rate, channels, blockSize, blockSize == 1 ? seconds / 4 : seconds));
    return 0;
}
