#include "job/RenderJob.h"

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
} // namespace quenvale
