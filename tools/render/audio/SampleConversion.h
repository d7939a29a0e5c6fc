#pragma once

// Float samples to the 32-bit integers that the framework's integer writers
// (WAV, AIFF, FLAC) take, exactly as its own float path converts them
// (AudioFormatWriter::writeFromFloatArrays): -1 and below give the smallest
// int, +1 and above the largest, anything else (NaN included)
// roundToInt (2147483647.0 * x) in double precision. Four samples at a time
// on x86, where that path spends most of a write's time.
namespace quenvale
{
void floatsToInts (const float* source, int* destination, int numSamples) noexcept;
} // namespace quenvale
