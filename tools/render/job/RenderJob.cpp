/*
 * Small pieces around `render`: the path of the report picture (the output's name with .png in
 * place of its extension, so "out.wav" gives "out.png"), a header-only length probe that returns
 * -1 for standard input, and a file-to-file entry point.
 */
#include "job/RenderJob.h"
#include "audio/InputFile.h"

namespace quenvale
{
juce::File reportFileFor (const juce::File& output)
{
    return output.withFileExtension ("png");
}

juce::int64 inputLengthFromHeaders (const Endpoint& input)
{
    if (input.standardStream)
        return -1;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return inputLengthFromHeaders (formats, input.file);
}

RenderResult renderFile (const juce::File& input, const juce::File& output,
                         const RenderSettings& settings, const ProgressCallback& progress)
{
    return render ({ input }, { output }, settings, progress);
}
} // namespace quenvale
