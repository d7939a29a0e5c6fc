#pragma once

#include "parameters/ParameterValues.h"
#include "ScopeStore.h"
#include "dsp/AnalysisFilterBank.h"
#include "dsp/Detector.h"
#include "dsp/DetectorKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace quenvale::engine
{
// The framework's filter design as the SIMD filter bank takes it.
dsp::BiquadCoefficients toBiquad (const juce::IIRCoefficients&) noexcept;

// The de-esser itself: the mono analysis signal, five filtered bands, the
// detector and the look-ahead delay line whose output gets the sibilance
// gain. Two schedules compute it: processReference, the readable form with
// every step of every sample in order and the bands through the framework's
// filter objects, and processFast, the same operations in single precision
// in a schedule the machine likes (SIMD filter bank and detector kernels).
// The tests hold the two side by side, to the bit.
//
// Threads: prepare, release and the setters run outside the audio thread;
// process runs on it and never allocates, locks or waits.
class SignalPath
{
public:
    SignalPath();

    // Sizes and clears everything for the rate and channel count; returns
    // the latency (the look-ahead) in samples. The filters get their focus
    // from the next setFocus.
    int prepare (double sampleRate, int numChannels);
    void release();

    // Back to the running state a fresh prepare leaves: delay line, filter
    // memories, envelopes, hold counters and depths cleared; the rate, the
    // channel count and the focus's coefficients stay. For a host that stops
    // and later restarts playback elsewhere. Allocates nothing, so it may run
    // on the audio thread (never concurrently with process).
    void reset() noexcept;

    // The sibilance bands for a focus choice: new coefficients only, the
    // sections keep their memory, so a focus change does not click. Does
    // nothing before preparation or when the focus is already in force.
    void setFocus (int focusIndex) noexcept;

    // One block in place. A block before preparation passes untouched.
    // While `scope` is given, every fourth sample goes to it.
    void process (juce::AudioBuffer<float>&, const parameters::Values&, ScopeStore* scope) noexcept;

    // Offline analysis only (the renderer's summary): while set, process
    // writes the applied reduction depth of each sample into destination[i]
    // for i < capacity. Set it from the thread that calls process.
    void setDepthTrace (float* destination, int capacity) noexcept;

    // The readable schedule instead of the fast one (tests and benchmarks
    // compare them). Call before prepare.
    void setReferenceAnalysis (bool shouldUseReference) noexcept { referenceAnalysis = shouldUseReference; }

    // Caps the SIMD width of the fast path (the filter bank's kernel, and
    // with it the detector's), so that tests can compare every kernel on one
    // machine. Call before prepare.
    void setAnalysisKernel (dsp::Kernel) noexcept;

    //==============================================================================
    // What the path holds now, read-only, for the tests and offline analysis.
    // Not while prepare, release, reset or process run on another thread.
    double sampleRate() const noexcept { return currentSampleRate; }
    int channelCount() const noexcept { return preparedChannels; }
    // Whether the filters hold a focus's coefficients (from the first
    // setFocus after prepare until release), and which focus.
    bool hasFocus() const noexcept { return filtersValid; }
    int focusInForce() const noexcept { return lastFocusMode; }
    const dsp::DetectorState& detectorState() const noexcept { return detector; }
    // The look-ahead delay line and the index it writes next.
    const juce::AudioBuffer<float>& delayLine() const noexcept { return lookaheadBuffer; }
    int delayLineWritePosition() const noexcept { return lookaheadWritePosition; }

    // One section of the reference schedule's analysis banks, prepared only:
    // banks in the order body, lower sibilance, upper sibilance, presence,
    // low band, each high pass then low pass; six sections each.
    static constexpr int analysisBankCount = 10, stagesPerBank = 6;
    const juce::SingleThreadedIIRFilter& analysisSection (int bank, int stage) const noexcept;
    // The same section to run a sample through: its output for a silent input
    // shows the memory it keeps (which the framework's filter does not let
    // one read). Changes that memory; tests only.
    juce::SingleThreadedIIRFilter& analysisSection (int bank, int stage) noexcept;

private:
    // What a block's processing needs beside the signal: the detector's
    // constants, and the output's and the scope's values.
    struct BlockSettings
    {
        dsp::DetectorSettings detector;
        float sibilanceGain = 1.0f; // linear gain for the sibilant portion
        bool deltaOn = false;
        bool captureScope = false;
        int numChannels = 0;
    };
    using DetectorState = dsp::DetectorState;

    void prepareBlockSettings();
    void processReference (juce::AudioBuffer<float>&, const BlockSettings&, ScopeStore*) noexcept;
    void processFast (juce::AudioBuffer<float>&, const BlockSettings&, ScopeStore*) noexcept;
    void processShort (juce::AudioBuffer<float>&, const BlockSettings&, ScopeStore*) noexcept;
    void renderSample (float* const* channels, int i, float depth, const BlockSettings&, ScopeStore*, int& writePosition) noexcept;

    // Per smoothing mode (Tight, Normal, Soft), filled by prepare.
    std::array<dsp::DetectorSettings, 3> settingsBySmoothMode {};

    //==============================================================================
    // The reference's analysis filter banks: six identical Butterworth
    // sections in cascade.
    using FilterBank = std::array<juce::SingleThreadedIIRFilter, stagesPerBank>;

    std::vector<FilterBank> bodyHighPass, bodyLowPass;
    std::vector<FilterBank> sibilanceLowerHighPass, sibilanceLowerLowPass;
    std::vector<FilterBank> sibilanceUpperHighPass, sibilanceUpperLowPass;
    std::vector<FilterBank> presenceHighPass, presenceLowPass;
    std::vector<FilterBank> lowBandHighPass, lowBandLowPass;

    std::array<std::vector<FilterBank>*, analysisBankCount> allBanks() noexcept;
    std::array<const std::vector<FilterBank>*, analysisBankCount> allBanks() const noexcept;

    double currentSampleRate = 44100.0;
    int preparedChannels = 0;
    juce::AudioBuffer<float> lookaheadBuffer;
    int lookaheadSamples = 0;
    int lookaheadWritePosition = 0;
    bool filtersValid = false;
    int lastFocusMode = 0;

    // Reset by prepare, advanced only by process.
    DetectorState detector;

    // The sibilance gain of the last block, in dB and as the factor.
    float gainDbInForce = parameters::defaultGainDb;
    float linearGainInForce = parameters::linearGain (parameters::defaultGainDb);

    float* depthTrace = nullptr;
    int depthTraceCapacity = 0;

    // The fast path: the same five bands from the SIMD bank, then the
    // detector kernels, unless the reference path is asked for. Work arrays
    // hold one chunk of a block.
    static constexpr int analysisChunkSize = 1024;
    // Blocks shorter than this take processShort (measured: see the benchmark).
    static constexpr int shortBlockLength = 4;
    dsp::AnalysisFilterBank analysisBank;
    bool referenceAnalysis = false;
    alignas (32) std::array<float, analysisChunkSize> analysisMono {};
    alignas (32) std::array<float, analysisChunkSize * dsp::bandLanes> analysisBands {};
    alignas (16) std::array<float, analysisChunkSize> analysisDepth {};
    alignas (64) std::array<float, dsp::envelopeLanes> followerAttack {}, followerRelease {};
    alignas (64) std::array<unsigned, dsp::FollowersAhead::aheadSamples> analysisAheadTests {};
};
} // namespace quenvale::engine
