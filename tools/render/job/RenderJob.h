#pragma once

#include "parameters/ParameterValues.h"

#include <juce_core/juce_core.h>

#include <functional>

// Offline rendering of one file through QuenvaleAudioProcessor, shared by the
// command-line tool and its tests.
namespace quenvale
{
struct RenderSettings
{
    // The plug-in's parameters, set as a host sets them (the scope's bars
    // draw nothing here and are left alone).
    parameters::Values values;
    int blockSize = 512;
    bool raw = false;        // keep the plug-in's latency in the output
    bool writeFloat = false; // 32-bit float instead of the input's depth
    bool report = false;     // also a picture of the render beside the output (see reportFileFor)
    // Read and write on threads of their own beside the processing (see
    // ChunkPipeline): worth it while a core would otherwise sit idle, not
    // when as many files are rendered at once as there are cores.
    bool overlapIo = true;
};

struct RenderResult
{
    bool ok = false;
    juce::String error;   // one line for the user when !ok
    juce::String summary; // one line for the user when ok
    double seconds = 0.0;
    double shareAboveHalfDepth = 0.0; // 0..1
    float largestChangeDb = 0.0f;     // most extreme gain applied to sibilance

    static RenderResult failed (const juce::String& message)
    {
        RenderResult result;
        result.error = message;
        return result;
    }
};

// How a render goes: the share of it done (0 to 1), and the length of its
// input in frames as the render's own checks of the input found it (-1
// for a stream that has not ended yet). The first call comes as soon as
// the input is open, with nothing done.
using ProgressCallback = std::function<void (double fraction, juce::int64 inputFrames)>;

// Where --report puts the picture of a render: beside the output, same name, .png.
juce::File reportFileFor (const juce::File& output);

// One end of a render: a file, or standard input or output (a WAV stream,
// "-" on the command line).
struct Endpoint
{
    juce::File file;
    bool standardStream = false;

    static Endpoint standard() { return { {}, true }; }
};

// The frames a render of `input` would find in it, from its headers alone
// (nothing is decoded): -1 when only decoding or reading to the end can tell
// (a FLAC whose STREAMINFO leaves the length out, standard input), 0 when
// the render would refuse the input.
juce::int64 inputLengthFromHeaders (const Endpoint& input);

// One render, start to finish; it runs a RenderSession, beside which it is
// defined so that this header stays free of the session's.
RenderResult render (const Endpoint& input, const Endpoint& output,
                     const RenderSettings& settings, const ProgressCallback& progress = {});

RenderResult renderFile (const juce::File& input, const juce::File& output,
                         const RenderSettings& settings, const ProgressCallback& progress = {});
} // namespace quenvale
