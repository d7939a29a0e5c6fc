#pragma once

#include "FormatSupport.h"
#include "parameters/Parameters.h"
#include "engine/ScopeStore.h"
#include "engine/SignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

// The one processor class: the framework's shell around the signal path.
// Threads: construction, preparation and state run on host threads outside
// the audio thread; processBlock runs on the audio thread and never
// allocates, locks or waits; the editor starts and stops scope capture and
// copies the scope store from the message thread.
class QuenvaleAudioProcessor : public juce::AudioProcessor,
                               public quenvale::FormatSupport
{
public:
    QuenvaleAudioProcessor();
    ~QuenvaleAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    // Clears the signal state (delay line, filter memories, detector) to what
    // a fresh prepareToPlay leaves; parameters, theme and scope are kept.
    // Hosts call it when playback stops or restarts elsewhere.
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    // Defined with the composition root (PluginEntry.cpp), the one place that
    // knows both the processor and the editor.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // FormatSupport
    bool restoreState (const void* data, int sizeInBytes) override;
    std::atomic<float>* plainValue (const juce::String& parameterId) noexcept override;
    juce::ValueTree& stateTree() noexcept override { return apvts.state; }

    //==============================================================================
    // Parameter tree: the five parameters and the state tree (root properties
    // "ui_theme" and "sibilance_gain_semantics").
    juce::AudioProcessorValueTreeState apvts;

    // What the window's scope shows, filled by processBlock while capture is
    // on (see engine::ScopeStore for who may call what).
    quenvale::engine::ScopeStore& scopeStore() noexcept { return scope; }
    const quenvale::engine::ScopeStore& scopeStore() const noexcept { return scope; }

    //==============================================================================
    // Offline analysis, tests and benchmarks (see engine::SignalPath): the
    // applied depth of each sample, the readable schedule, a capped SIMD
    // width. Set them from the thread that calls processBlock, never while a
    // host is running the processor; the last two before prepareToPlay.
    void setDepthTrace (float* destination, int capacity) noexcept
    {
        depthTrace = destination;
        depthTraceCapacity = destination != nullptr ? std::max (0, capacity) : 0;
        signalPath.setDepthTrace (destination, capacity);
    }
    void setReferenceAnalysis (bool shouldUseReference) noexcept { signalPath.setReferenceAnalysis (shouldUseReference); }
    void setAnalysisKernel (quenvale::dsp::Kernel kernel) noexcept { signalPath.setAnalysisKernel (kernel); }
    // What the signal path holds now (read-only; see engine::SignalPath).
    const quenvale::engine::SignalPath& inspectSignalPath() const noexcept { return signalPath; }

private:
    quenvale::parameters::Reader parameterReader;
    quenvale::engine::SignalPath signalPath;
    quenvale::engine::ScopeStore scope;

    // The longest block prepareToPlay was told of: longer host blocks are
    // processed in pieces of this size, as if the host had sent them so.
    int preparedBlockSize = 0;
    float* depthTrace = nullptr;
    int depthTraceCapacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaleAudioProcessor)
};
