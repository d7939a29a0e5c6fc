// Feeds arbitrary bytes to the renderer's input readers, the way the
// renderer opens and reads them: as a WAV, AIFF or FLAC file, or as a WAV
// stream on standard input. The first byte chooses the route (a file that
// starts with "FORM" is named .aiff); the rest is the input. Nothing may
// crash or trip a sanitizer, no input may take more time or memory than the
// run's -timeout and -rss_limit_mb allow (the renderer's bounds: a file
// costs what its audio costs, whatever its headers claim), and when a
// reader of ours refuses a read it must say why (that line is what the
// user sees). The length the batch's progress weighs a file by, found from
// its headers alone, must be the length the render finds.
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

juce::AudioFormatManager* formats = nullptr;
juce::File* scratch = nullptr;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "%s\n", what);
    std::abort();
}

// Not through the framework's file stream, which syncs each file to the
// disk: on a busy disk that takes seconds, which -timeout would count
// against the input.
bool writeScratch (const juce::File& file, const std::uint8_t* bytes, size_t length)
{
    std::FILE* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    if (out == nullptr)
        return false;
    const bool written = std::fwrite (bytes, 1, length, out) == length;
    return std::fclose (out) == 0 && written;
}

// Reads as the renderer's read stage does, chunk by chunk from the start.
void readThrough (juce::AudioFormatReader& reader, quenvale::wavstream::Reader* stream)
{
    if (reader.numChannels == 0)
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

// The run's memory limit is the bound on an input (CMakeLists.txt says how
// it was chosen). AddressSanitizer keeps 256 MB of freed memory aside by
// default to catch late uses of it, which would grow the process by far
// more than any input may; 16 MB still catches a use after free within an
// input. The environment's ASAN_OPTIONS add to this.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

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

    const bool aiff = how == 0 && length >= 4 && std::memcmp (bytes, "FORM", 4) == 0;
    const auto file = scratch->getChildFile (juce::String ("input.") + (how == 1 ? "flac" : aiff ? "aiff"
                                                                                                 : "wav"));
    if (! writeScratch (file, bytes, length))
        fail ("cannot write the scratch file");
    juce::String error;
    auto reader = quenvale::openInputFile (*formats, file, error);
    if (reader == nullptr && error.isEmpty())
        fail ("a refused file came without a reason");

    // -1: a FLAC that leaves its length out, which only its render counts.
    const auto weighed = quenvale::inputLengthFromHeaders (*formats, file);
    if (weighed != -1 && weighed != (reader != nullptr ? reader->lengthInSamples : 0))
        fail ("the length found from the headers is not the length the render finds");

    if (reader != nullptr)
        readThrough (*reader, nullptr);
    return 0;
}
