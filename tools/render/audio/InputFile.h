#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Picks the reader for an input file and checks it before anything is read:
// a WAV or AIFF file against its size, with its metadata hidden from the
// framework's reader (InputFile.cpp says why), FLAC by a reader of ours that
// notices damage as it reaches it (CheckedReader.h says why the framework's
// readers are not trusted alone). What opening a file costs is bounded by
// its size, whatever its headers claim.
namespace quenvale
{
// Opens a file with the first format that claims its extension, as the
// framework's AudioFormatManager::createReaderFor (File) chooses it. A WAV
// or AIFF must hold every frame its header declares; a WAV whose data
// length field says "unknown" (0 or 0xFFFFFFFF, as streaming writers leave
// it) runs to the end of the file, as it does on standard input. FLAC is
// read by a CheckedReader. Null, with the reason in `error`, when the file
// cannot be read, is damaged, or has more channels or a higher rate than
// the renderer takes (CheckedReader.h).
std::unique_ptr<juce::AudioFormatReader> openInputFile (juce::AudioFormatManager& formats, const juce::File& file,
                                                        juce::String& error);

// The frames openInputFile would find in the file, from its headers alone:
// nothing is decoded, so a FLAC whose STREAMINFO leaves its length out
// gives -1. A file openInputFile refuses gives 0.
juce::int64 inputLengthFromHeaders (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace quenvale
