#pragma once

#include "audio/CheckedReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// FLAC decoded with libFLAC as the framework's reader decodes it (the same
// samples, bit for bit), but keeping what the framework's reader throws
// away: the decoder's reports of damaged frames (lost sync, a bad frame
// header, a checksum mismatch) and a stream that ends before the length its
// STREAMINFO declares. The reader is a CheckedReader.
namespace quenvale
{
// What the reader does when STREAMINFO leaves the length out (as streaming
// encoders leave it): count it by decoding the stream once, or leave
// lengthInSamples at -1 (a look at the headers alone).
enum class UndeclaredLength
{
    count,
    leaveUnknown
};

// Null when the stream is not FLAC (the stream is then deleted).
std::unique_ptr<juce::AudioFormatReader> openFlac (std::unique_ptr<juce::InputStream> source,
                                                   UndeclaredLength undeclared = UndeclaredLength::count);
} // namespace quenvale
