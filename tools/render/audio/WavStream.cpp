/*
 * Reads and writes WAV over streams that cannot seek. Reader::open walks the RIFF chunks forward,
 * takes the format from "fmt " and stops after the header of the "data" chunk. readSamples then
 * pulls frames from the stream in order and pads with silence once the data ends. The reader
 * counts the frames it delivers against the declared length, and damage() turns a shortfall into
 * an error that readSamples reports by returning false. The writer emits a fixed 44-byte header
 * with both length fields left unknown, then converts each block into one little-endian buffer and
 * writes it in one call.
 */
#include "audio/WavStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenvale::wavstream
{
namespace
{
// This is the value streaming writers leave in a length field; the reader also treats 0 as
// unknown.
constexpr std::uint32_t unknownLength = 0xffffffffu;
// These are the WAVE format tags for PCM, IEEE float and extensible.
constexpr int formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

class Writer final : public juce::AudioFormatWriter
{
public:
    Writer (juce::OutputStream* out, double rate, int channels, int bits, bool floatingPoint)
        : juce::AudioFormatWriter (out, "WAV stream", rate, (unsigned int) channels, (unsigned int) bits)
    {
        usesFloatingPointData = floatingPoint;
        writeHeader();
    }

    bool write (const int** data, int numSamples) override
    {
        // Two channels of 512 frames at 24 bits give 2 * 512 * 24 / 8 = 3072 bytes, interleaved.
        const auto bytes = numChannels * (size_t) numSamples * bitsPerSample / 8;
        // ensureSize only grows the block, so one allocation is reused across calls of the same
        // size.
        block.ensureSize (bytes, false);

        switch (bitsPerSample)
        {
            case 8: WriteHelper<juce::AudioData::UInt8, juce::AudioData::Int32, juce::AudioData::LittleEndian>::write (block.getData(), (int) numChannels, data, numSamples); break;
            case 16: WriteHelper<juce::AudioData::Int16, juce::AudioData::Int32, juce::AudioData::LittleEndian>::write (block.getData(), (int) numChannels, data, numSamples); break;
            case 24: WriteHelper<juce::AudioData::Int24, juce::AudioData::Int32, juce::AudioData::LittleEndian>::write (block.getData(), (int) numChannels, data, numSamples); break;
            case 32: WriteHelper<juce::AudioData::Int32, juce::AudioData::Int32, juce::AudioData::LittleEndian>::write (block.getData(), (int) numChannels, data, numSamples); break;
            default: return false;
        }

        return output->write (block.getData(), bytes);
    }

    bool flush() override
    {
        output->flush();
        return true;
    }

private:
    // OutputStream writes these integers little-endian, as RIFF needs. The format chunk is the
    // plain 16-byte form, so the writer never emits the extensible tag.
    void writeHeader()
    {
        const auto blockAlign = (int) (numChannels * bitsPerSample / 8);
        output->write ("RIFF", 4);
        output->writeInt ((int) unknownLength);
        output->write ("WAVEfmt ", 8);
        output->writeInt (16);
        output->writeShort ((short) (usesFloatingPointData ? formatFloat : formatPcm));
        output->writeShort ((short) numChannels);
        output->writeInt ((int) sampleRate);
        // The byte rate is frames per second times blockAlign: 48000 Hz stereo 16-bit gives a
        // blockAlign of 4 and 192000 bytes per second.
        output->writeInt ((int) sampleRate * blockAlign);
        output->writeShort ((short) blockAlign);
        output->writeShort ((short) bitsPerSample);
        output->write ("data", 4);
        output->writeInt ((int) unknownLength);
    }

    juce::MemoryBlock block;
};
} // namespace

//==============================================================================
Reader::Reader (juce::InputStream* source) : juce::AudioFormatReader (source, "WAV stream") {}

std::unique_ptr<Reader> Reader::open (std::unique_ptr<juce::InputStream> source, juce::String& error)
{
    auto& in = *source;
    char id[4];

    if (in.read (id, 4) != 4 || std::memcmp (id, "RIFF", 4) != 0)
    {
        error = "the input stream is not a WAV (RIFF) stream";
        return nullptr;
    }

    in.readInt(); // RIFF length: unknown on a stream, not needed

    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
    {
        error = "the input stream is not a WAV (RIFF WAVE) stream";
        return nullptr;
    }

    // From here the reader owns the stream; each failure return below deletes the reader, and the
    // stream with it.
    std::unique_ptr<Reader> reader (new Reader (source.release()));
    bool haveFormat = false;
    int format = 0;
    std::uint32_t dataLength = 0;

    for (;;)
    {
        if (reader->input->read (id, 4) != 4)
        {
            error = "the WAV stream ends before its audio data";
            return nullptr;
        }

        // The length is read as unsigned, so a data length of 0xFFFFFFFF compares equal to
        // unknownLength instead of becoming -1.
        const auto length = (std::uint32_t) reader->input->readInt();

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            // The upper bound keeps the allocation small whatever the header claims; 16 bytes is
            // the least that holds every field read below.
            if (length < 16 || length > 1024)
            {
                error = "the WAV stream has a damaged format chunk";
                return nullptr;
            }

            juce::MemoryBlock fmt;
            fmt.setSize (length, true);
            if (reader->input->read (fmt.getData(), (int) length) != (int) length)
            {
                error = "the WAV stream ends in its format chunk";
                return nullptr;
            }

            const auto* f = static_cast<const unsigned char*> (fmt.getData());
            format = f[0] | (f[1] << 8);
            reader->numChannels = (unsigned int) (f[2] | (f[3] << 8));
            reader->sampleRate = (double) juce::ByteOrder::littleEndianInt (f + 4);
            reader->bitsPerSample = (unsigned int) (f[14] | (f[15] << 8));

            if (format == formatExtensible && length >= 26)
                format = f[24] | (f[25] << 8); // the sub-format GUID starts with the format tag

            haveFormat = true;

            // RIFF pads every chunk to an even length, and the pad byte is not counted in the
            // length field.
            if ((length & 1) != 0)
                reader->input->skipNextBytes (1);
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            dataLength = length;
            // The data chunk's header is the last thing open reads, so the first readSamples
            // starts at the first audio byte.
            break;
        }
        else
        {
            // Any other chunk is skipped together with its pad: a LIST chunk of length 25 skips 26
            // bytes.
            reader->input->skipNextBytes ((juce::int64) length + (length & 1));
        }
    }

    const auto bits = reader->bitsPerSample;
    const bool floatData = format == formatFloat && bits == 32;
    const bool pcm = format == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);

    if (! haveFormat || ! (floatData || pcm) || reader->numChannels == 0 || ! (reader->sampleRate > 0.0))
    {
        error = "the WAV stream is not PCM of 8, 16, 24 or 32 bits or 32-bit float (format "
                + juce::String (format) + ", " + juce::String (bits) + " bits, "
                + juce::String (reader->numChannels) + " channels)";
        return nullptr;
    }

    // An empty string means the channel count and rate are accepted; otherwise the string is the
    // reason for refusing them.
    error = describeUnsupportedShape (InputKind::stream, reader->numChannels, reader->sampleRate);
    if (error.isNotEmpty())
        return nullptr;

    reader->usesFloatingPointData = floatData;
    // Stereo 24-bit gives 6 bytes per frame, so a 6,000,000-byte data chunk declares 1,000,000
    // frames; a trailing partial frame is dropped.
    reader->bytesPerFrame = (int) (reader->numChannels * bits / 8);

    // The length field of a stream that could not seek back is 0xFFFFFFFF
    // (or 0): read until the stream ends. A real length is kept, so chunks
    // after the audio (a file given on standard input) are not read as audio.
    if (dataLength != unknownLength && dataLength != 0)
        reader->declaredFrames = (juce::int64) (dataLength / (std::uint32_t) reader->bytesPerFrame);

    // This is a length no real stream reaches, so callers keep reading. It is half the maximum, so
    // adding a position to it cannot overflow. readSamples replaces it with the exact count once
    // the data ends.
    reader->lengthInSamples = std::numeric_limits<juce::int64>::max() / 2;
    return reader;
}

juce::String Reader::damage() const
{
    // A stream is damaged only once it has ended with fewer frames than it declared; a stream of
    // unknown length is never damaged.
    if (! ended || declaredFrames < 0 || delivered >= declaredFrames)
        return {};
    return describeEarlyEnd (InputKind::stream, declaredFrames, delivered, sampleRate);
}

bool Reader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64, int numSamples)
{
    // The caller reads in order; the position is the stream's own.
    const auto wantedBytes = (size_t) numSamples * (size_t) bytesPerFrame;

    // The scratch buffer only grows, and it is sized for the whole request even when less will be
    // read.
    if (scratchSize < wantedBytes)
    {
        scratch.realloc (wantedBytes);
        scratchSize = wantedBytes;
    }

    auto toRead = wantedBytes;
    // Reads stop at the declared data, so chunks after it stay unread: with 100 frames left and
    // 512 asked, only 100 frames are read, and that short read counts as the end below.
    if (declaredFrames >= 0)
        toRead = (size_t) std::min<juce::int64> ((juce::int64) wantedBytes, (declaredFrames - delivered) * bytesPerFrame);

    // Once the data has ended the stream is not touched again, so every later call delivers only
    // silence.
    const auto got = ended ? 0 : input->read (scratch, (int) toRead);
    // A partial frame is not delivered: 7 bytes of stereo 16-bit give 1 frame.
    const auto frames = got / bytesPerFrame;

    // A short read is taken as the end of the data; lengthInSamples becomes the exact number of
    // frames delivered.
    if ((size_t) got < wantedBytes)
    {
        ended = true;
        lengthInSamples = delivered + frames;
    }

    // The rest of the request after the last whole frame is zeroed, so the conversion below turns
    // it into silence.
    std::memset (scratch + frames * bytesPerFrame, 0, wantedBytes - (size_t) (frames * bytesPerFrame));
    delivered += frames;

    switch (bitsPerSample)
    {
        case 8: ReadHelper<juce::AudioData::Int32, juce::AudioData::UInt8, juce::AudioData::LittleEndian>::read (destChannels, startOffsetInDestBuffer, numDestChannels, scratch, (int) numChannels, numSamples); break;
        case 16: ReadHelper<juce::AudioData::Int32, juce::AudioData::Int16, juce::AudioData::LittleEndian>::read (destChannels, startOffsetInDestBuffer, numDestChannels, scratch, (int) numChannels, numSamples); break;
        case 24: ReadHelper<juce::AudioData::Int32, juce::AudioData::Int24, juce::AudioData::LittleEndian>::read (destChannels, startOffsetInDestBuffer, numDestChannels, scratch, (int) numChannels, numSamples); break;
        case 32:
            if (usesFloatingPointData)
                ReadHelper<juce::AudioData::Float32, juce::AudioData::Float32, juce::AudioData::LittleEndian>::read (destChannels, startOffsetInDestBuffer, numDestChannels, scratch, (int) numChannels, numSamples);
            else
                ReadHelper<juce::AudioData::Int32, juce::AudioData::Int32, juce::AudioData::LittleEndian>::read (destChannels, startOffsetInDestBuffer, numDestChannels, scratch, (int) numChannels, numSamples);
            break;
        default: return false;
    }

    // Returns false on the call that finds the data ended short of its declared length, and on
    // every call after it.
    return damage().isEmpty();
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* destination, double sampleRate,
                                                       int numChannels, int bitsPerSample, bool floatingPoint)
{
    // Only the forms that Writer::write converts are accepted: 32-bit float, or PCM of 8, 16, 24
    // or 32 bits.
    if (floatingPoint ? bitsPerSample != 32 : (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
        return nullptr;

    return std::make_unique<Writer> (destination, sampleRate, numChannels, bitsPerSample, floatingPoint);
}

} // namespace quenvale::wavstream
