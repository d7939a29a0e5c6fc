#pragma once

#include "PluginProcessor.h"

// Read-only view of the processor's internals for tests (a friend of the
// processor and of its signal path). Tests use it to check state that has no
// audible outcome of its own, such as filter coefficients and detector
// counters.
struct QuenvaleProcessorProbe
{
    using P = QuenvaleAudioProcessor;
    using Path = quenvale::engine::SignalPath;

    using Detector = quenvale::dsp::DetectorState;

    static const Path& path (const P& p) { return p.signalPath; }
    static Path& path (P& p) { return p.signalPath; }

    static Detector detector (const P& p) { return path (p).detector; }

    // Banks in member order: body HP/LP, lower HP/LP, upper HP/LP, presence HP/LP, low HP/LP.
    static constexpr int numBanks = 10;

    static const std::vector<Path::FilterBank>& bank (P& p, int index) { return *path (p).allBanks()[(size_t) index]; }

    static juce::IIRCoefficients stageCoefficients (P& p, int bankIndex, int stage)
    {
        return bank (p, bankIndex).front()[(size_t) stage].getCoefficients();
    }

    // Runs one sample through a stage (changes its memory; tests only).
    static float pokeStage (P& p, int bankIndex, int stage, float x)
    {
        return (*path (p).allBanks()[(size_t) bankIndex]).front()[(size_t) stage].processSingleSampleRaw (x);
    }

    static bool filtersValid (const P& p) { return path (p).filtersValid; }
    static int lastFocusMode (const P& p) { return path (p).lastFocusMode; }
    static int lookaheadSamples (const P& p) { return path (p).lookaheadSamples; }
    static int lookaheadWritePosition (const P& p) { return path (p).lookaheadWritePosition; }
    static int preparedChannels (const P& p) { return path (p).preparedChannels; }
    static double currentSampleRate (const P& p) { return path (p).currentSampleRate; }
    static const juce::AudioBuffer<float>& lookaheadBuffer (const P& p) { return path (p).lookaheadBuffer; }

    // What processBlock does with the parameters' current values.
    static void updateFilters (P& p) { path (p).setFocus (p.parameterReader.read().focusIndex); }
    static void configureScope (P& p) { p.scope.configureScope (p.parameterReader.read().scopeBarsIndex, currentSampleRate (p)); }
    static void captureScopeSample (P& p, float d, float o) { p.scope.captureScopeSample (d, o); }
};
