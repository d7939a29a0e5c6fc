#pragma once

#include "audio/CheckedReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// WAV over pipes: standard input and output (StandardStreams.h), which
// cannot seek. The reader takes the header as it comes and the data until the stream ends when the
// length fields say "unknown" (as streaming writers leave them); the writer
// leaves them so itself. Samples are converted exactly as the framework's
// WAV reader and writer convert them, so a render through a pipe equals the
// same render between files bit for bit.
namespace quenvale::wavstream
{

// A reader for PCM (8, 16, 24, 32 bit) and IEEE float (32 bit) WAV. Null,
// with the reason in `error`, when the stream does not start like one. A
// stream whose header declares a length and ends before it is damaged: the
// read that finds the end returns false.
class Reader final : public juce::AudioFormatReader,
                     public CheckedReader
{
public:
    static std::unique_ptr<Reader> open (std::unique_ptr<juce::InputStream> source, juce::String& error);

    // Frames of real data delivered so far (reads past the end are silence).
    juce::int64 framesDelivered() const noexcept { return delivered; }
    // True once the data has ended: lengthInSamples is then exact.
    bool hasEnded() const noexcept { return ended; }

    juce::String damage() const override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    explicit Reader (juce::InputStream* source);

    int bytesPerFrame = 0;
    juce::int64 declaredFrames = -1; // -1: until the stream ends
    juce::int64 delivered = 0;
    bool ended = false;
    juce::HeapBlock<char> scratch;
    size_t scratchSize = 0;
};

// A writer of PCM (8, 16, 24, 32 bit) or IEEE float (32 bit) WAV to a stream
// that cannot seek: both length fields read 0xFFFFFFFF.
std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* destination, double sampleRate,
                                                       int numChannels, int bitsPerSample, bool floatingPoint);

} // namespace quenvale::wavstream
