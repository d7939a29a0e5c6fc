#pragma once

#include "job/ChunkPipeline.h"
#include "job/RenderJob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

class QuenvaleAudioProcessor;

namespace quenvale
{
class CheckedReader;
class StandardOutput;
namespace wavstream
{
class Reader;
}
namespace report
{
class Collector;
}

// One render, step by step: open() and prepare() set it up, the chunk steps
// are the three stages a ChunkPipeline runs, and finish() completes the
// output (or reports the failure the pipeline met). The reading, processing
// and writing state is kept apart: each chunk step touches only its own
// stage's members, so the stages may run on three threads at once; what a
// later stage needs to know of the input travels with the chunk.
class RenderSession
{
public:
    RenderSession (const Endpoint& input, const Endpoint& output, const RenderSettings&, const ProgressCallback& progress);
    ~RenderSession();

    // False, with one line for the user in error(), when the render cannot
    // go on. open() checks the endpoints, opens the input and chooses the
    // output's format and depth; prepare() sets the processor up as a host
    // would, opens the output and allocates every buffer the stages use.
    bool open();
    bool prepare();
    const juce::String& error() const noexcept { return failure; }

    ChunkPipeline::Read readChunk (int slot);
    void processChunk (int slot);
    bool writeChunk (int slot); // false: the write failed

    // The pipeline's outcome made final: on success the output replaces
    // its target (and the report is written beside it).
    RenderResult finish (ChunkPipeline::Outcome);

private:
    bool fail (const juce::String& message);
    RenderResult writeFailure() const;
    // Unknown (-1) until a stream ends.
    juce::int64 framesToProcess() const noexcept;
    // While a stream runs, every frame read so far is input.
    juce::int64 inputLength() const noexcept;

    const Endpoint in, out;
    const RenderSettings settings;
    const ProgressCallback progress;
    juce::String failure;

    // The input and the output's format, from open().
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    wavstream::Reader* stream = nullptr;    // the reader, when it reads standard input
    const CheckedReader* checked = nullptr; // the reader, when it says what is wrong with damaged input
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 totalSamples = -1; // -1 until a stream ends
    juce::WavAudioFormat wav;
    juce::AudioFormat* format = nullptr;
    int bits = 0;

    // The processor and the output, from prepare().
    std::unique_ptr<QuenvaleAudioProcessor> processor;
    int chunkSize = 0;
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    StandardOutput* standardOutput = nullptr; // owned by the writer
    int pluginLatency = 0;
    juce::int64 latency = 0, tailFrames = 0;

    // For the picture: the input's mono mix, delayed by the plug-in's
    // latency so that it lines up with the output.
    std::unique_ptr<report::Collector> collector;
    std::vector<float> inputMono, delayedInput;

    // The ring of chunks, allocated before the render starts. A chunk
    // carries what its later stages need to know of the input as it stood
    // when the chunk was read (a stream's length appears only at its end).
    struct Chunk
    {
        juce::AudioBuffer<float> audio;
        juce::int64 position = 0;        // stream frame of audio's first frame
        juce::int64 inputLength = 0;     // see inputLength()
        juce::int64 framesToProcess = 0; // see framesToProcess()
        int first = 0, last = 0;         // the frames of audio that are written
    };
    std::vector<Chunk> chunks;

    std::vector<float> depth;
    juce::MidiBuffer midi;

    // Integer formats take 32-bit integers: converted here, four samples at
    // a time, exactly as the writer's own float path would convert them.
    std::vector<int> integers;
    std::vector<const int*> integerChannels;

    // The reader's state: the next frame to read, and where a read failed.
    // While the stages run, only the reader touches totalSamples (set when
    // a stream ends); the others see it through their chunk.
    juce::int64 readPosition = 0, failedAt = 0;

    // The processing's state: the processor's own gain for the sibilant
    // portion and the depth figures, for the summary.
    float gain = 1.0f;
    juce::int64 samplesAboveHalf = 0;
    float deepest = 0.0f;
    double lastReported = -1.0;
};
} // namespace quenvale
