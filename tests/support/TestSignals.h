#pragma once

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Helpers shared by the suites: processors set up as a host would,
// deterministic test signals, and the scope read as the window reads it.
namespace quenvale::test
{
// A processor with an equal in/out layout of numChannels, prepared at the rate.
std::unique_ptr<QuenvaleAudioProcessor> makeProcessor (double sampleRate, int numChannels = 2, int blockSize = 512);

// Sets a parameter from its plain value (dB, flag or choice index), as a host would.
void setPlain (QuenvaleAudioProcessor&, const juce::String& id, float plainValue);
float getPlain (QuenvaleAudioProcessor&, const juce::String& id);

// A plain value as hosts exchange it (normalised 0..1), by the parameter's own range.
double normalisedFor (const juce::String& id, float plainValue);

// Runs a whole multichannel signal through processBlock in blocks; returns the output.
juce::AudioBuffer<float> processInBlocks (QuenvaleAudioProcessor&, const juce::AudioBuffer<float>& input, int blockSize);
// The same straight through a signal path, with the given parameter values,
// denormals flushed for each block as the processor does.
juce::AudioBuffer<float> processInBlocks (engine::SignalPath&, const juce::AudioBuffer<float>& input, int blockSize,
                                          const parameters::Values& values = {});

// Small deterministic generator (no std::rand, same on every platform).
struct Lcg
{
    std::uint32_t state;
    explicit Lcg (std::uint32_t seed) : state (seed) {}
    std::uint32_t next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    // 0 .. n - 1 from the high bits (an LCG's low bits repeat with short
    // periods: next() % 2 merely alternates).
    std::uint32_t below (std::uint32_t n) noexcept { return (std::uint32_t) (((std::uint64_t) next() * n) >> 32); }
    float uniform() noexcept { return (float) (next() >> 8) * (2.0f / 16777216.0f) - 1.0f; } // -1..1
};

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double hz, float amplitude);
void addSine (juce::AudioBuffer<float>&, double sampleRate, double hz, float amplitude, int start = 0, int length = -1);
void addNoise (juce::AudioBuffer<float>&, Lcg&, float amplitude, int start = 0, int length = -1);

// A speech-like test signal: harmonic "vowels" with noise-burst "consonants".
juce::AudioBuffer<float> vowelsAndSibilants (int numChannels, double sampleRate, double seconds, std::uint32_t seed);

// Equal to the bit (a zero's sign and NaN payloads included).
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

// The scope as the window reads it: one copy of the processor's store.
engine::ScopeSnapshot scopeCopyOf (const QuenvaleAudioProcessor&);

// Buckets of a copy that show data. A written bucket always holds a value
// away from 0 (quiet samples are never written), so an all-zero bucket is
// one the reader sees as empty.
bool showsData (const engine::ScopeSnapshot&, int bucket);
int bucketsShowingData (const engine::ScopeSnapshot&);

// The first difference between two copies, to the bit (ring length, write
// index, data flag, then bucket by bucket), in words; empty when alike.
std::string scopeDifference (const engine::ScopeSnapshot&, const engine::ScopeSnapshot&);

bool allFinite (const juce::AudioBuffer<float>&);
bool anyDenormal (const juce::AudioBuffer<float>&);
} // namespace quenvale::test
