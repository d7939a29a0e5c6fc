#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// The renderer's inputs must hold the audio their headers promise. The
// framework's readers fill whatever a damaged file lacks with silence and
// report nothing, so a cut-off download would render "successfully" to the
// length its header claims. Here a WAV or AIFF file is checked against its
// size before anything is read, and FLAC files and WAV streams are read by
// readers of ours that notice the damage as they reach it.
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

// Opens a file with the first format that claims its extension, as the
// framework's AudioFormatManager::createReaderFor (File) chooses it. A WAV
// or AIFF must hold every frame its header declares; a WAV whose data
// length field says "unknown" (0 or 0xFFFFFFFF, as streaming writers leave
// it) runs to the end of the file, as it does on standard input. FLAC is
// read by a CheckedReader. Null, with the reason in `error`, when the file
// cannot be read or is damaged.
std::unique_ptr<juce::AudioFormatReader> openInputFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::String& error);
} // namespace quenvale
