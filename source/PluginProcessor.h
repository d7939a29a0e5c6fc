#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AnalysisFilterBank.h"
#include "Detector.h"
#include "StateAcceptance.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quenvale::detail
{
// Holds JUCE's message-manager lock for a processor's teardown. As a base
// class it is destroyed after every member of the processor, so a lock taken
// at the start of the processor's destructor covers the parameter tree's
// destruction (see ~QuenvaleAudioProcessor).
class TeardownLock
{
protected:
    std::optional<juce::MessageManagerLock> teardownLock;
};
} // namespace quenvale::detail

// The one processor class. Threads: construction, preparation and state run on
// host threads outside the audio thread; processBlock runs on the audio thread
// and never allocates, locks or waits; the editor reads the scope store from
// the message thread. Everything the audio thread shares with the editor is a
// relaxed atomic, so concurrent access is never a data race.
class QuenvaleAudioProcessor : public juce::AudioProcessor,
                               public quenvale::StateAcceptance,
                               private quenvale::detail::TeardownLock
{
public:
    QuenvaleAudioProcessor();
    ~QuenvaleAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool restoreState (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    // Parameter tree: the five parameters and the state tree (root properties
    // "ui_theme" and "sibilance_gain_semantics").
    juce::AudioProcessorValueTreeState apvts;

    //==============================================================================
    // Scope store. Written by the audio thread while capture is on; read by the
    // editor's timer. The six arrays are allocated once, by the first
    // prepareToPlay, and never freed or moved until the processor dies, so a
    // reader that has seen scopeArraysReady == true may index them at any time.
    static constexpr int scopeFixedCapacity = 768;

    std::unique_ptr<std::atomic<float>[]> scopeDeltaMin;
    std::unique_ptr<std::atomic<float>[]> scopeDeltaMax;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMin;
    std::unique_ptr<std::atomic<float>[]> scopeOutputMax;
    std::unique_ptr<std::atomic<std::uint8_t>[]> scopeDeltaValid;
    std::unique_ptr<std::atomic<std::uint8_t>[]> scopeOutputValid;
    std::atomic<int> scopeCapacity { 0 };
    std::atomic<int> scopeBucketCount { 0 };
    std::atomic<int> scopeCurrentBucket { 0 };
    std::atomic<int> scopeLastWrittenBucket { -1 };
    std::atomic<int> scopePendingBucket { -1 };
    std::array<std::atomic<float>, 4> scopePendingValues {};
    std::atomic<double> scopeSamplesPerBucket { 4.0 };
    std::atomic<double> scopeSampleCounter { 0.0 };
    std::atomic<bool> scopeCaptureEnabled { false };
    std::atomic<int> scopeValidCount { 0 };
    std::atomic<int> scopeWriteIndex { 0 };
    std::atomic<bool> scopeHasData { false };

    // True once the six arrays exist (after the first preparation). Acquire /
    // release so the array pointers are visible to any thread that sees it.
    bool scopeArraysExist() const noexcept { return scopeArraysReady.load (std::memory_order_acquire); }

    // Editor side (message thread).
    void startScopeCapture();
    void stopScopeCapture();

    // Shared scope operations.
    void resetScope();
    void flushPendingScopeBucket();
    void writeOscilloscopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax);

    //==============================================================================
    // Offline analysis only (the renderer's summary): while set, processBlock
    // writes the applied reduction depth of each sample into destination[i]
    // for i < capacity. Set it from the thread that calls processBlock, never
    // while a host is running the processor.
    void setDepthTrace (float* destination, int capacity) noexcept;

    // Runs the signal path one sample at a time with JUCE filter objects (the
    // readable reference) instead of the SIMD filter bank and detector
    // kernels. The two give the same output to the bit; tests and benchmarks
    // compare them. Call before prepareToPlay.
    void setReferenceAnalysis (bool shouldUseReference) noexcept { referenceAnalysis = shouldUseReference; }

    // Caps the SIMD width of the fast path (the filter bank's kernel, and
    // with it the detector's), so that tests can compare every kernel
    // on one machine. Call before prepareToPlay.
    void setAnalysisKernel (AnalysisFilterBank::Kernel) noexcept;

private:
    //==============================================================================
    juce::AudioProcessorValueTreeState::ParameterLayout createParameters();
    static juce::NormalisableRange<float> makeSibilanceGainRange();

    void updateFilters();
    void configureScope();
    void captureScopeSample (float delta, float output);
    void prepareScope();
    void writePendingBucket (int index);

    using BlockSettings = quenvale::detail::BlockSettings;
    using DetectorState = quenvale::detail::DetectorState;

    void prepareBlockSettings();
    void processReference (juce::AudioBuffer<float>&, const BlockSettings&) noexcept;
    void processFast (juce::AudioBuffer<float>&, const BlockSettings&) noexcept;
    void renderSample (float* const* channels, int i, float depth, const BlockSettings&, int& writePosition) noexcept;

    // Per smoothing mode (Tight, Normal, Soft), filled by prepareToPlay.
    std::array<BlockSettings, 3> settingsBySmoothMode {};

    void storeScopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax, std::uint8_t valid) noexcept;
    void resetDetector() noexcept;

    //==============================================================================
    // Analysis filter banks: six identical Butterworth sections in cascade.
    static constexpr int stagesPerBank = 6;
    using FilterBank = std::array<juce::SingleThreadedIIRFilter, stagesPerBank>;

    std::vector<FilterBank> bodyHighPass, bodyLowPass;
    std::vector<FilterBank> sibilanceLowerHighPass, sibilanceLowerLowPass;
    std::vector<FilterBank> sibilanceUpperHighPass, sibilanceUpperLowPass;
    std::vector<FilterBank> presenceHighPass, presenceLowPass;
    std::vector<FilterBank> lowBandHighPass, lowBandLowPass;

    std::array<std::vector<FilterBank>*, 10> allBanks() noexcept;

    double currentSampleRate = 44100.0;
    int preparedChannels = 0;
    juce::AudioBuffer<float> lookaheadBuffer;
    int lookaheadSamples = 0;
    int lookaheadWritePosition = 0;
    bool filtersValid = false;
    int lastFocusMode = 0;

    // Detector state: reset by prepareToPlay, advanced only by processBlock.
    DetectorState detector;

    std::atomic<bool> scopeArraysReady { false };

    // Plain parameter values, owned by apvts (null would mean "not found").
    std::atomic<float>* sibilanceGainValue = nullptr;
    std::atomic<float>* deltaModeValue = nullptr;
    std::atomic<float>* scopeBarsValue = nullptr;
    std::atomic<float>* smoothModeValue = nullptr;
    std::atomic<float>* focusModeValue = nullptr;

    float* depthTrace = nullptr;
    int depthTraceCapacity = 0;

    // The fast path: the same five bands from the SIMD bank, then the
    // detector kernels, unless the reference path is asked for. Work arrays
    // hold one chunk of a block.
    static constexpr int analysisChunkSize = 1024;
    AnalysisFilterBank analysisBank;
    bool referenceAnalysis = false;
    alignas (32) std::array<float, analysisChunkSize> analysisMono {};
    alignas (32) std::array<float, analysisChunkSize * AnalysisFilterBank::lanes> analysisBands {};
    alignas (16) std::array<float, analysisChunkSize> analysisDepth {};

    // Read-only access to the internals for the test suites.
    friend struct QuenvaleProcessorProbe;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaleAudioProcessor)
};
