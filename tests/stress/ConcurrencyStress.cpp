// Usage: quenvale_concurrency_stress [seconds]
// Runs the processor on an audio thread while the message thread does what a
// user and a host do meanwhile. Under ThreadSanitizer any data race fails it.
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
void fill (juce::AudioBuffer<float>& block, juce::uint32& seed, int position)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float) (seed >> 9) / 8388608.0f - 1.0f;
            const bool burst = ((position + i) / 4800) % 3 == 0; // sibilant bursts between tones
            block.setSample (ch, i, burst ? 0.3f * noise : 0.3f * std::sin (0.05f * (float) (position + i)));
        }
}

// What the window's timer reads: the store's copy, every shared element.
float readScope (const QuenvaleAudioProcessor& p)
{
    quenvale::engine::ScopeSnapshot copy;
    p.scopeStore().copyTo (copy);
    float sum = (float) copy.bucketCount + (float) copy.writeIndex + (copy.hasData ? 1.0f : 0.0f);
    for (size_t i = 0; i < copy.outputMax.size(); ++i)
        sum += copy.outputMax[i] - copy.outputMin[i] + copy.deltaMax[i] - copy.deltaMin[i];
    return sum;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 3.0;

    QuenvaleAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);

    // 1. Preparation while a window reads the store (a host may prepare on
    //    another thread than the message thread while the window is open).
    {
        std::atomic<bool> stop { false };
        std::thread reader ([&] { float s = 0.0f; while (! stop.load()) s += readScope (processor); juce::ignoreUnused (s); });
        for (int i = 0; i < 40; ++i)
            processor.prepareToPlay (i % 2 == 0 ? 48000.0 : 44100.0, 256);
        stop = true;
        reader.join();
    }

    // 2. Audio running while the message thread works the window, the
    //    parameters and the state.
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> badOutput { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::uint32 seed = 1;
        int position = 0;
        while (! stop.load())
        {
            fill (block, seed, position);
            position += 256;
            processor.processBlock (block, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (block.getSample (0, i)))
                    badOutput = true;
            ++blocks;
        }
    });

    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    juce::Random random (42);
    int round = 0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        for (int tick = 0; tick < 6; ++tick)
        {
            // What the editor's timer and painting do each frame.
            if (auto* timer = dynamic_cast<juce::Timer*> (editor.get()))
                timer->timerCallback();
            if (editor != nullptr)
                editor->createComponentSnapshot (editor->getLocalBounds());
            juce::Thread::sleep (5);
            readScope (processor);

            auto* parameter = processor.getParameters()[random.nextInt (5)];
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.nextFloat());
            parameter->endChangeGesture();
        }

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        if (++round % 3 == 0)
            processor.setStateInformation (state.getData(), (int) state.getSize());

        editor.reset(); // the window closes; capture stops
    }

    stop = true;
    audio.join();

    std::printf ("%ld blocks processed, %d editor sessions\n", blocks.load(), round);
    if (badOutput)
    {
        std::printf ("non-finite output\n");
        return 1;
    }
    return blocks.load() > 0 && round > 0 ? 0 : 1;
}
