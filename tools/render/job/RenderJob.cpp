#include "job/RenderJob.h"
#include "job/ChunkPipeline.h"
#include "job/RenderSession.h"

namespace quenvale
{
juce::File reportFileFor (const juce::File& output)
{
    return output.withFileExtension ("png");
}

RenderResult renderFile (const juce::File& input, const juce::File& output,
                         const RenderSettings& settings, const ProgressCallback& progress)
{
    return render ({ input }, { output }, settings, progress);
}

RenderResult render (const Endpoint& input, const Endpoint& output, const RenderSettings& settings,
                     const ProgressCallback& progress)
{
    RenderSession session (input, output, settings, progress);
    if (! session.open() || ! session.prepare())
        return RenderResult::failed (session.error());

    ChunkPipeline::Stages stages;
    stages.read = [&session] (int slot) { return session.readChunk (slot); };
    stages.process = [&session] (int slot) { session.processChunk (slot); };
    stages.write = [&session] (int slot) { return session.writeChunk (slot); };
    return session.finish (ChunkPipeline::run (stages, settings.overlapIo));
}
} // namespace quenvale
