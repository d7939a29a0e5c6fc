#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// The picture a render can leave beside its output (quenvale-render
// --report): a spectrogram of the input, one of what the render removed or
// added, and the gain applied to sibilance over time, on one time axis.
namespace quenvale::report
{
// Where everything sits in the picture. The drawing and the tests that read
// a picture back use the same geometry.
struct Layout
{
    static constexpr int width = 1400, height = 940;
    static constexpr float maxFrequencyHz = 20000.0f;

    juce::Rectangle<int> title { 70, 0, width - 90, 56 };
    juce::Rectangle<int> inputSpectrogram { 70, 80, width - 90, 270 };
    juce::Rectangle<int> deltaSpectrogram { 70, 390, width - 90, 270 };
    juce::Rectangle<int> gainLane { 70, 700, width - 90, 180 };

    double seconds = 0.0; // the time axis: 0 .. seconds
    float gainTopDb = 0.0f, gainBottomDb = -12.0f;

    // The pixel column that shows the time, and the row of a gain in the lane.
    int xForSeconds (double t) const noexcept;
    float yForGainDb (float db) const noexcept;
};

// The lane's range for the gains a render applied: 0 dB and the extremes, in
// steps of 6 dB, down to -48 dB (deeper reductions are drawn at the floor).
Layout layoutFor (double seconds, float lowestGainDb, float highestGainDb);

// Collects what the picture shows while a render runs, sample by sample in
// input time, with little memory whatever the length: the spectrograms are
// averaged per pixel column as the audio streams past.
class Collector
{
public:
    Collector (double sampleRate, long long totalSamples);
    ~Collector();

    // One input sample (the channels' mean), what the render changed it by
    // (output minus input, likewise) and the gain applied to it (linear:
    // 1 is no change). Call totalSamples times, then draw.
    void add (float input, float change, float gain);

    // The finished picture; `heading` goes into its title.
    juce::Image draw (const juce::String& heading);

private:
    class Spectrogram;
    double sampleRate;
    long long totalSamples, added = 0;
    int columns;
    std::unique_ptr<Spectrogram> input, delta;
    std::vector<float> lowestGain, highestGain; // per column, linear
};

// Writes the picture as a PNG (JUCE's writer); false when that fails.
bool writePng (const juce::Image&, const juce::File&);
} // namespace quenvale::report
