/*
 * Builds the one-line messages the user sees when an input is shorter than its header promises, or
 * declares more channels or a higher rate than the renderer takes.
 */
#include "audio/CheckedReader.h"

namespace quenvale
{
juce::String describeEarlyEnd (InputKind kind, juce::int64 promisedFrames, juce::int64 heldFrames, double sampleRate)
{
    const auto span = [sampleRate] (juce::int64 frames) {
        // The span is given in seconds to two decimals, then as the exact frame count: 12000
        // frames at 48000 Hz give "0.25 s (12000 samples)".
        return juce::String ((double) frames / sampleRate, 2) + " s (" + juce::String (frames) + " samples)";
    };
    return juce::String (kind == InputKind::file ? "the file" : "the stream") + " ends early: its header promises "
           + span (promisedFrames) + (kind == InputKind::file ? ", it holds " : ", it delivered ") + span (heldFrames);
}

juce::String describeUnsupportedShape (InputKind kind, juce::int64 channels, double sampleRate)
{
    const juce::String input = kind == InputKind::file ? "the file" : "the stream";
    if (channels > (juce::int64) maxChannels)
        return input + " has " + juce::String (channels) + " channels; the renderer takes up to " + juce::String (maxChannels);
    if (sampleRate > maxSampleRate)
        return input + "'s sample rate is " + juce::String ((juce::int64) sampleRate) + " Hz; the renderer takes up to "
               + juce::String ((juce::int64) maxSampleRate) + " Hz";
    // An empty string means accepted; channels are checked before the rate, so only the first
    // problem is reported.
    return {};
}
} // namespace quenvale
