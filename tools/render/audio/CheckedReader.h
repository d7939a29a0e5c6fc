#pragma once

#include <juce_core/juce_core.h>

// The renderer's inputs must hold the audio their headers promise. The
// framework's readers fill whatever a damaged file lacks with silence and
// report nothing, so a cut-off download would render "successfully" to the
// length its header claims. The readers of ours (FLAC files, WAV streams)
// keep this contract: they notice the damage as they reach it and say what
// it is.
namespace quenvale
{
// A reader of ours that knows when its input is damaged: once damage() is
// not empty, readSamples() has returned false.
class CheckedReader
{
public:
    virtual ~CheckedReader() = default;

    // One line for the user; empty while every frame read so far was real.
    virtual juce::String damage() const = 0;
};

enum class InputKind
{
    file,
    stream
};

// "the file ends early: its header promises 1.00 s (48000 samples), it
// holds 0.25 s (12000 samples)"; a stream "delivered" what it held.
juce::String describeEarlyEnd (InputKind kind, juce::int64 promisedFrames, juce::int64 heldFrames, double sampleRate);

// The most channels and the highest rate the renderer takes. Its buffers and
// the processor's delay line are sized by what a header declares, before
// any audio is read: a 50-byte WAV declaring 2 GHz would cost 300 MB and
// seconds of processing for its 20 ms lookahead alone. 768 kHz is the
// highest rate audio hardware runs at; 64 channels are 16 MB of chunks.
constexpr unsigned int maxChannels = 64;
constexpr double maxSampleRate = 768000.0;

// Empty when `channels` and `sampleRate` are within those bounds; else one
// line for the user ("the file has 200 channels; the renderer takes up to 64").
juce::String describeUnsupportedShape (InputKind kind, juce::int64 channels, double sampleRate);
} // namespace quenvale
