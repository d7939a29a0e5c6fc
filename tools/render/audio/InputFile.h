#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Picks the reader for an input file and checks it before anything is read:
// a WAV or AIFF file against its size, FLAC by a reader of ours that notices
// damage as it reaches it (CheckedReader.h says why the framework's readers
// are not trusted alone).
namespace quenvale
{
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
