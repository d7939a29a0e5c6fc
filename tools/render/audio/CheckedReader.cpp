#include "audio/CheckedReader.h"

namespace quenvale
{
juce::String describeEarlyEnd (InputKind kind, juce::int64 promisedFrames, juce::int64 heldFrames, double sampleRate)
{
    const auto span = [sampleRate] (juce::int64 frames) {
        return juce::String ((double) frames / sampleRate, 2) + " s (" + juce::String (frames) + " samples)";
    };
    return juce::String (kind == InputKind::file ? "the file" : "the stream") + " ends early: its header promises "
           + span (promisedFrames) + (kind == InputKind::file ? ", it holds " : ", it delivered ") + span (heldFrames);
}
} // namespace quenvale
