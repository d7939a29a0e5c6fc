#include "audio/InputFile.h"
#include "audio/FlacInput.h"
#include "audio/WavStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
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

// The framework's WAV and AIFF readers parse every metadata chunk they know
// into a table of strings, trusting the counts and lengths the chunks claim:
// a 1 KB AIFF can claim 65,535 markers or comments (seconds of work and a
// hundred megabytes), a WAV can hold 100,000 cue labels in a megabyte, a WAV
// chunk that claims 4 GB has 4 GB reserved for it, and the XML parser reads
// past a text that ends inside a malformed character. The renderer writes no
// metadata, so the readers are shown only the chunks the audio needs (WAV:
// "fmt " and "data"; AIFF: "FVER", "COMM" and "SSND"): every other chunk's
// id reads "JUNK", which neither reader knows and both skip by the chunk's
// length, as they skip any chunk they do not know. The walks below are the
// readers' own, so the chunks found are the chunks each reader would meet.
struct MetadataChunks
{
    std::vector<juce::int64> ids;  // where the ids to hide start, in file order
    unsigned int mostChannels = 0; // the most any WAV format chunk declares
    // An RF64 audio length so large that the reader's walk would overflow
    // stepping over it.
    bool impossibleLength = false;
};

// RIFF up to its declared end, RF64 up to the end its ds64 chunk gives,
// stepping over RF64 audio by the ds64 length. An empty chunk keeps its id:
// the reader stops its walk at an empty chunk it does not know, and reads
// nothing of an empty one it knows.
MetadataChunks wavMetadataChunks (juce::InputStream& in)
{
    MetadataChunks found;
    char id[4];
    if (in.read (id, 4) != 4)
        return found;
    const bool rf64 = std::memcmp (id, "RF64", 4) == 0;
    if (! rf64 && std::memcmp (id, "RIFF", 4) != 0)
        return found;
    auto end = rf64 ? (std::uint64_t) 0 : 8 + (std::uint64_t) (std::uint32_t) in.readInt();
    if (rf64)
        in.skipNextBytes (4);
    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return found;

    std::int64_t rf64DataLength = 0;
    const auto fileEnd = in.getTotalLength();
    if (rf64)
    {
        if (in.read (id, 4) != 4 || std::memcmp (id, "ds64", 4) != 0)
            return found;
        const auto length = (std::uint32_t) in.readInt();
        if (length < 28)
            return found;
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        end = 8 + (std::uint64_t) in.readInt64();
        rf64DataLength = in.readInt64();
        found.impossibleLength = rf64DataLength > std::numeric_limits<juce::int64>::max() - 2 - fileEnd;
        in.setPosition (chunkEnd);
    }

    while ((std::uint64_t) in.getPosition() < end && ! in.isExhausted())
    {
        const auto position = in.getPosition();
        if (in.read (id, 4) != 4)
            break;
        const auto length = (std::uint32_t) in.readInt();
        auto chunkEnd = in.getPosition() + length + (length & 1);
        const bool data = std::memcmp (id, "data", 4) == 0;
        if (rf64 && data && rf64DataLength > 0)
        {
            // Audio that runs past the end of the file ends the walk (and
            // the held-frames check refuses the file).
            if (rf64DataLength > fileEnd)
                break;
            chunkEnd = in.getPosition() + rf64DataLength + (rf64DataLength & 1);
        }
        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            in.skipNextBytes (2); // the format tag
            found.mostChannels = std::max (found.mostChannels, (unsigned int) (std::uint16_t) in.readShort());
        }
        else if (! data && length > 0)
        {
            found.ids.push_back (position);
        }
        if (! in.setPosition (chunkEnd))
            break;
    }
    return found;
}

// FORM up to its declared end (a signed length, as the reader takes it).
// Every chunk is hidden, empty or not: the reader takes an empty marker or
// comment chunk's count from the bytes that follow it.
MetadataChunks aiffMetadataChunks (juce::InputStream& in)
{
    MetadataChunks found;
    char id[4];
    if (in.read (id, 4) != 4 || std::memcmp (id, "FORM", 4) != 0)
        return found;
    const auto formLength = in.readIntBigEndian();
    const auto end = in.getPosition() + formLength;
    if (in.read (id, 4) != 4 || (std::memcmp (id, "AIFF", 4) != 0 && std::memcmp (id, "AIFC", 4) != 0))
        return found;

    while (in.getPosition() < end && ! in.isExhausted())
    {
        const auto position = in.getPosition();
        if (in.read (id, 4) != 4)
            break;
        const auto length = (std::uint32_t) in.readIntBigEndian();
        const auto chunkEnd = in.getPosition() + length;
        if (std::memcmp (id, "FVER", 4) != 0 && std::memcmp (id, "COMM", 4) != 0 && std::memcmp (id, "SSND", 4) != 0)
            found.ids.push_back (position);
        // The reader aligns the chunk's end, not its length.
        if (! in.setPosition (chunkEnd + (chunkEnd & 1)))
            break;
    }
    return found;
}

// A file as the framework's readers should see it: the chunk ids at
// `hidden` read "JUNK"; every other byte is the file's.
class MetadataHidden final : public juce::InputStream
{
public:
    MetadataHidden (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> hiddenIds)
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
        auto* bytes = static_cast<char*> (destBuffer);
        // The ids are in file order: the first that can reach into the read
        // starts at most three bytes before it.
        for (auto id = std::lower_bound (hidden.begin(), hidden.end(), start - 3); id != hidden.end() && *id < start + got; ++id)
            for (auto i = std::max (*id, start); i < std::min (*id + 4, start + got); ++i)
                bytes[i - start] = "JUNK"[i - *id];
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

    // The framework's readers convert 8, 16, 24 and 32-bit samples; others
    // they leave unwritten (and an AIFF frame of less than a byte divides
    // by zero).
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    {
        error = "the file's samples have " + juce::String (bits) + " bits; the renderer reads 8, 16, 24 and 32-bit samples";
        return nullptr;
    }
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (bits / 8);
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
        // A WAV the stream reader does not take: the framework's reader,
        // to the end of the file too.
        reader->lengthInSamples = heldFrames;
        return reader;
    }

    if (heldFrames < reader->lengthInSamples)
    {
        error = describeEarlyEnd (InputKind::file, reader->lengthInSamples, heldFrames, reader->sampleRate);
        return nullptr;
    }
    return reader;
}

// openInputFile, with a FLAC's undeclared length counted or left unknown.
std::unique_ptr<juce::AudioFormatReader> openChecked (juce::AudioFormatManager& formats, const juce::File& file,
                                                      UndeclaredLength undeclared, juce::String& error)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;

        std::unique_ptr<juce::AudioFormatReader> reader;
        if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        {
            reader = openFlac (file.createInputStream(), undeclared);
        }
        else
        {
            const bool wav = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr;
            const bool aiff = dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
            std::unique_ptr<juce::InputStream> in = file.createInputStream();
            if (in == nullptr || ! (wav || aiff))
                continue;

            auto metadata = wav ? wavMetadataChunks (*in) : aiffMetadataChunks (*in);
            // The framework's WAV reader names the channels of a file with
            // more than 128 by numbers its channel enumeration cannot hold.
            error = metadata.impossibleLength ? "the file ends early: its header promises more audio than any file can hold"
                                              : describeUnsupportedShape (InputKind::file, metadata.mostChannels, 0.0);
            if (error.isNotEmpty())
                return nullptr;
            in->setPosition (0);
            if (! metadata.ids.empty())
                in = std::make_unique<MetadataHidden> (std::move (in), std::move (metadata.ids));

            reader.reset (format->createReaderFor (in.release(), true));
            if (reader != nullptr)
            {
                reader = checkHeldFrames (file, std::move (reader), aiff, error);
                if (reader == nullptr)
                    return nullptr;
            }
        }
        if (reader == nullptr)
            continue;

        error = describeUnsupportedShape (InputKind::file, reader->numChannels, reader->sampleRate);
        if (error.isNotEmpty())
            return nullptr;
        return reader;
    }

    error = "not a readable WAV, AIFF or FLAC file";
    return nullptr;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInputFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::String& error)
{
    return openChecked (formats, file, UndeclaredLength::count, error);
}

juce::int64 inputLengthFromHeaders (juce::AudioFormatManager& formats, const juce::File& file)
{
    juce::String error;
    const auto reader = openChecked (formats, file, UndeclaredLength::leaveUnknown, error);
    return reader != nullptr ? reader->lengthInSamples : 0;
}
} // namespace quenvale
