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
// Null when the stream is not FLAC (the stream is then deleted).
std::unique_ptr<juce::AudioFormatReader> openFlac (std::unique_ptr<juce::InputStream> source);
} // namespace quenvale
