#pragma once

#include "PluginProcessor.h"

// Read-only view of the processor's internals for tests (a friend of the
// processor). Tests use it to check state that has no audible outcome of its
// own, such as filter coefficients and detector counters.
struct QuenvaleProcessorProbe
{
    using P = QuenvaleAudioProcessor;

    using Detector = P::DetectorState;

    static Detector detector (const P& p) { return p.detector; }

    // Banks in member order: body HP/LP, lower HP/LP, upper HP/LP, presence HP/LP, low HP/LP.
    static constexpr int numBanks = 10;

    static const std::vector<P::FilterBank>& bank (P& p, int index) { return *p.allBanks()[(size_t) index]; }

    static juce::IIRCoefficients stageCoefficients (P& p, int bankIndex, int stage)
    {
        return bank (p, bankIndex).front()[(size_t) stage].getCoefficients();
    }

    // Runs one sample through a stage (changes its memory; tests only).
    static float pokeStage (P& p, int bankIndex, int stage, float x)
    {
        return (*p.allBanks()[(size_t) bankIndex]).front()[(size_t) stage].processSingleSampleRaw (x);
    }

    static bool filtersValid (const P& p) { return p.filtersValid; }
    static int lastFocusMode (const P& p) { return p.lastFocusMode; }
    static int lookaheadSamples (const P& p) { return p.lookaheadSamples; }
    static int lookaheadWritePosition (const P& p) { return p.lookaheadWritePosition; }
    static int preparedChannels (const P& p) { return p.preparedChannels; }
    static double currentSampleRate (const P& p) { return p.currentSampleRate; }
    static const juce::AudioBuffer<float>& lookaheadBuffer (const P& p) { return p.lookaheadBuffer; }
    static void updateFilters (P& p) { p.updateFilters(); }
    static void configureScope (P& p) { p.configureScope(); }
    static void captureScopeSample (P& p, float d, float o) { p.captureScopeSample (d, o); }
};
