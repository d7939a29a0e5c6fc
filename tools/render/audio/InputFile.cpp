#include "audio/InputFile.h"
#include "audio/FlacInput.h"
#include "audio/WavStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quenvale
{
namespace
{
// Where a WAV's or AIFF's sample frames start, found by walking the chunks
// from the top as the framework's readers walk them, and the data chunk's
// 32-bit length field (a WAV's; RF64 keeps the real length elsewhere).
struct AudioChunk
{
    juce::int64 start = -1; // -1: the file ends before the chunk
    std::uint32_t lengthField = 0;
    std::uint32_t riffLengthField = 0;
    bool rf64 = false;
};

AudioChunk findAudioChunk (juce::InputStream& in, bool aiff)
{
    AudioChunk found;
    char id[4];
    if (in.read (id, 4) != 4)
        return found;
    found.rf64 = ! aiff && std::memcmp (id, "RF64", 4) == 0;
    found.riffLengthField = (std::uint32_t) in.readInt();

    const auto fileSize = in.getTotalLength();
    for (juce::int64 pos = 12; pos + 8 <= fileSize && in.setPosition (pos) && in.read (id, 4) == 4;)
    {
        const auto length = (std::uint32_t) (aiff ? in.readIntBigEndian() : in.readInt());
        const auto body = pos + 8;
        if (aiff && std::memcmp (id, "SSND", 4) == 0)
        {
            // The frames follow the offset and block size fields, and as many
            // bytes as the offset says.
            found.start = body + 8 + in.readIntBigEndian();
            return found;
        }
        if (! aiff && std::memcmp (id, "data", 4) == 0)
        {
            found.start = body;
            found.lengthField = length;
            return found;
        }
        // Chunks start on even bytes; an odd one is followed by a pad byte.
        pos = body + length + (length & 1);
    }
    return found;
}

// The framework's WAV reader parses the XML of "iXML" and "axml" chunks
// into its metadata, and its XML parser steps over the end of a text that
// ends inside a malformed UTF-8 sequence, reading past its buffer. The
// renderer writes no metadata, so such chunks are shown to that reader as
// "JUNK", which it skips the same way (same length, same next chunk). The
// walk is the reader's own: RIFF up to its declared end, RF64 up to the end
// its ds64 chunk gives, stepping over RF64 audio by the ds64 length.
std::vector<juce::int64> xmlChunkPositions (juce::InputStream& in)
{
    std::vector<juce::int64> found;
    char id[4];
    if (in.read (id, 4) != 4)
        return found;
    const bool rf64 = std::memcmp (id, "RF64", 4) == 0;
    if (! rf64 && std::memcmp (id, "RIFF", 4) != 0)
        return found;
    auto end = rf64 ? (juce::int64) 0 : 8 + (juce::int64) (std::uint32_t) in.readInt();
    if (rf64)
        in.skipNextBytes (4);
    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return found;

    std::int64_t rf64DataLength = 0;
    if (rf64)
    {
        if (in.read (id, 4) != 4 || std::memcmp (id, "ds64", 4) != 0)
            return found;
        const auto length = (std::uint32_t) in.readInt();
        if (length < 28)
            return found;
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        end = 8 + in.readInt64();
        rf64DataLength = in.readInt64();
        in.setPosition (chunkEnd);
    }

    while (in.getPosition() < end && ! in.isExhausted())
    {
        const auto position = in.getPosition();
        if (in.read (id, 4) != 4)
            break;
        const auto length = (std::uint32_t) in.readInt();
        auto chunkEnd = in.getPosition() + length + (length & 1);
        if (rf64 && std::memcmp (id, "data", 4) == 0 && rf64DataLength > 0)
            chunkEnd = in.getPosition() + rf64DataLength + (rf64DataLength & 1);
        // An empty chunk of unknown type stops the reader's walk; an empty
        // XML chunk holds no text, so it stays as it is.
        if (length > 0 && (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0))
            found.push_back (position);
        if (! in.setPosition (chunkEnd))
            break;
    }
    return found;
}

// A file as the framework's WAV reader should see it: the chunk ids at
// `hidden` read "JUNK"; every other byte is the file's.
class XmlChunksHidden final : public juce::InputStream
{
public:
    XmlChunksHidden (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> hiddenIds)
        : in (std::move (source)), hidden (std::move (hiddenIds))
    {
    }

    juce::int64 getTotalLength() override { return in->getTotalLength(); }
    bool isExhausted() override { return in->isExhausted(); }
    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return in->setPosition (newPosition); }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto start = in->getPosition();
        const auto got = in->read (destBuffer, maxBytesToRead);
        for (const auto id : hidden)
            for (juce::int64 i = std::max (id, start); i < std::min (id + 4, start + got); ++i)
                static_cast<char*> (destBuffer)[i - start] = "JUNK"[i - id];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> in;
    const std::vector<juce::int64> hidden;
};

// Streaming writers, which cannot go back, leave a WAV's data length at
// 0xFFFFFFFF, or at 0 with a RIFF length that ends at the data chunk (or
// says nothing either). A RIFF length reaching past an empty data chunk
// is a file whose data chunk is really empty, followed by other chunks.
bool lengthUnknown (const AudioChunk& chunk)
{
    constexpr std::uint32_t placeholder = 0xffffffffu;
    if (chunk.lengthField == placeholder)
        return true;
    const auto riffEnd = 8 + (juce::int64) chunk.riffLengthField;
    return chunk.lengthField == 0 && (chunk.riffLengthField == 0 || chunk.riffLengthField == placeholder || riffEnd <= chunk.start);
}

// The frames a WAV or AIFF file really holds, against the length its
// header declares (the framework's reader's lengthInSamples). A stat and a
// walk over the header: the audio itself is not read. Returns the reader to
// use (the framework's, or for a WAV of unknown length one that reads to
// the end of the file), or null with the reason in `error`.
std::unique_ptr<juce::AudioFormatReader> checkHeldFrames (const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader,
                                                          bool aiff, juce::String& error)
{
    auto in = file.createInputStream();
    if (in == nullptr)
    {
        error = "cannot read the input";
        return nullptr;
    }

    const auto chunk = findAudioChunk (*in, aiff);
    if (chunk.start < 0)
    {
        // A WAV needs its data chunk; an AIFF only when it has frames.
        if (aiff && reader->lengthInSamples == 0)
            return reader;
        error = "the file ends before its audio data";
        return nullptr;
    }

    const auto bytesPerFrame = (juce::int64) (reader->numChannels * reader->bitsPerSample / 8);
    if (bytesPerFrame <= 0)
        return reader;
    const auto heldFrames = std::max<juce::int64> (0, in->getTotalLength() - chunk.start) / bytesPerFrame;

    if (! aiff && ! chunk.rf64 && lengthUnknown (chunk))
    {
        // A streaming writer could not go back to fill in the length. The
        // framework's reader would take the field literally (no frames, or
        // hours of silence); the frames run to the end of the file, as the
        // same bytes on standard input are read, by the same reader.
        juce::String streamError;
        in->setPosition (0);
        if (auto stream = wavstream::Reader::open (std::move (in), streamError))
        {
            stream->lengthInSamples = heldFrames;
            return stream;
        }
        return reader; // a WAV the stream reader does not take: as before
    }

    if (heldFrames < reader->lengthInSamples)
    {
        error = describeEarlyEnd (InputKind::file, reader->lengthInSamples, heldFrames, reader->sampleRate);
        return nullptr;
    }
    return reader;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInputFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::String& error)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        {
            if (auto reader = openFlac (file.createInputStream()))
                return reader;
            continue;
        }

        const bool wav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
        std::unique_ptr<juce::InputStream> in = file.createInputStream();
        if (wav && in != nullptr)
        {
            auto positions = xmlChunkPositions (*in);
            in->setPosition (0);
            if (! positions.empty())
                in = std::make_unique<XmlChunksHidden> (std::move (in), std::move (positions));
        }

        std::unique_ptr<juce::AudioFormatReader> reader;
        if (in != nullptr)
            reader.reset (format->createReaderFor (in.release(), true));
        if (reader == nullptr)
            continue;

        const bool aiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
        if (! wav && ! aiff)
            return reader;
        return checkHeldFrames (file, std::move (reader), aiff, error);
    }

    error = "not a readable WAV, AIFF or FLAC file";
    return nullptr;
}
} // namespace quenvale
