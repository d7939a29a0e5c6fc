// Feeds arbitrary bytes to the renderer's input readers, the way the
// renderer opens and reads them: as a WAV or FLAC file, or as a WAV stream
// on standard input. The first byte chooses which; the rest is the input.
// Nothing may crash or trip a sanitizer, and when a reader of ours refuses a
// read it must say why (that line is what the user sees).
//
// AIFF is left out: its header check is the WAV one's, and everything else
// is the framework's reader, whose parsing of the markers and comments a
// 1 KB file can claim by the tens of thousands takes a second or more per
// input, which would leave little of a run for the rest.
#include "audio/InputFile.h"
#include "audio/WavStream.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unistd.h>

namespace
{
// Enough to reach every part of a small input; declared lengths beyond it
// are not read (a header may promise hours).
constexpr juce::int64 maxFramesRead = 1 << 14;
constexpr int chunkFrames = 4096;
// The renderer has no limit of its own; the fuzzer keeps its memory small.
constexpr unsigned maxChannels = 8;

juce::AudioFormatManager* formats = nullptr;
juce::File* scratch = nullptr;

// The framework's WAV reader names the channels of a file with more than two
// by casting their numbers past the end of its channel enumeration: harmless
// in practice, undefined to the sanitizer, and not ours to change. Such
// files are left to the stream route, which reads them with our reader.
bool declaresMoreThanTwoChannels (const std::uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i + 12 <= length; ++i)
        if (std::memcmp (bytes + i, "fmt ", 4) == 0 && (bytes[i + 10] | (bytes[i + 11] << 8)) > 2)
            return true;
    return false;
}

// The framework's WAV reader also takes each metadata chunk's length as it
// is claimed: it reserves that much memory (up to 4 GB) and reads as many
// entries as fit (a 29-byte file can claim 25,000 cue points), which takes
// seconds under the sanitizers. A chunk that runs past the end of the file
// by a little tests the same of ours, so inputs with a chunk running past
// it by more than 4 KB are left out.
bool claimsAHugeChunk (const std::uint8_t* bytes, size_t length)
{
    for (size_t pos = 12; pos + 8 <= length;)
    {
        const auto size = (std::uint32_t) bytes[pos + 4] | ((std::uint32_t) bytes[pos + 5] << 8) | ((std::uint32_t) bytes[pos + 6] << 16)
                          | ((std::uint32_t) bytes[pos + 7] << 24);
        if (std::memcmp (bytes + pos, "data", 4) != 0 && pos + 8 + size > length + 4096)
            return true;
        pos += 8 + (size_t) size + (size & 1);
    }
    return false;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

// Reads as the renderer's read stage does, chunk by chunk from the start.
void readThrough (juce::AudioFormatReader& reader, quenvale::wavstream::Reader* stream)
{
    if (reader.numChannels == 0 || reader.numChannels > maxChannels)
        return;
    const auto* checked = dynamic_cast<const quenvale::CheckedReader*> (&reader);
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, chunkFrames);
    for (juce::int64 position = 0; position < maxFramesRead; position += chunkFrames)
    {
        if (stream == nullptr && position >= reader.lengthInSamples)
            return;
        const auto frames = stream != nullptr ? chunkFrames : (int) std::min<juce::int64> (chunkFrames, reader.lengthInSamples - position);
        if (! reader.read (&buffer, 0, frames, position, true, true))
        {
            if (checked != nullptr && checked->damage().isEmpty())
                fail ("a read of ours failed without saying why");
            return;
        }
        if (stream != nullptr && stream->hasEnded())
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Both live until the process ends: libFuzzer exits without unwinding.
    formats = new juce::AudioFormatManager();
    formats->registerBasicFormats();
    scratch = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("quenvale-input-fuzz-" + juce::String ((int) getpid())));
    scratch->createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1 || size > (size_t) std::numeric_limits<int>::max())
        return 0;
    const int how = data[0] % 3;
    const auto* bytes = data + 1;
    const auto length = size - 1;

    if (how == 2)
    {
        juce::String error;
        auto reader = quenvale::wavstream::Reader::open (std::make_unique<juce::MemoryInputStream> (bytes, length, false), error);
        if (reader == nullptr && error.isEmpty())
            fail ("a refused stream came without a reason");
        if (reader != nullptr)
            readThrough (*reader, reader.get());
        return 0;
    }

    if (how == 0 && (declaresMoreThanTwoChannels (bytes, length) || claimsAHugeChunk (bytes, length)))
        return 0;

    static const char* const extensions[] = { "wav", "flac" };
    const auto file = scratch->getChildFile (juce::String ("input.") + extensions[how]);
    if (! file.replaceWithData (bytes, length))
        fail ("cannot write the scratch file");
    juce::String error;
    auto reader = quenvale::openInputFile (*formats, file, error);
    if (reader == nullptr && error.isEmpty())
        fail ("a refused file came without a reason");
    if (reader != nullptr)
        readThrough (*reader, nullptr);
    return 0;
}
