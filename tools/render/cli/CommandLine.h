#pragma once

#include "job/RenderJob.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// quenvale-render's command line: the arguments read into options (or the
// usage error that stops them), the renders they ask for, and the texts the
// program prints about its own use.
namespace quenvale::cli
{
struct Options
{
    RenderSettings settings;
    juce::StringArray inputs; // paths as given; "-" is standard input or output
    juce::String outputDir;   // not empty: batch mode
    int jobs = 0;             // renders at a time; 0: as many as the cores it may use
    bool quiet = false;
    bool help = false; // show the help text and nothing else
};

struct ParsedArguments
{
    Options options;
    juce::String usageError; // empty when the arguments are usable
};

// Reads the arguments (the program's name left out) in order; the first
// usage error, or a request for help, ends the reading.
ParsedArguments parse (const juce::StringArray& arguments);

struct Job
{
    Endpoint input, output;
};

struct JobList
{
    std::vector<Job> jobs;
    juce::String usageError; // the options ask for no sensible set of renders
    juce::String failure;    // the output directory cannot be created
};

// The renders the options ask for, paths resolved against
// `workingDirectory`. Batch mode creates the output directory first, so a
// batch that names standard input is refused with the directory made.
JobList jobsFor (const Options&, const juce::File& workingDirectory);

const std::string& helpText();

// What a usage error prints: the message and where to find help.
juce::String usageErrorText (const juce::String& message);
} // namespace quenvale::cli
