// quenvale-render: runs audio files through the plug-in's processor offline,
// exactly as a host would, and writes the result without ever leaving a
// damaged or half-written file behind.

#include "cli/Batch.h"
#include "cli/CommandLine.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    namespace cli = quenvale::cli;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    const auto parsed = cli::parse (arguments);
    if (parsed.usageError.isNotEmpty())
    {
        std::cerr << cli::usageErrorText (parsed.usageError);
        return 2;
    }
    const auto& options = parsed.options;
    if (options.help)
    {
        std::cout << cli::helpText();
        return 0;
    }

    const auto list = cli::jobsFor (options, juce::File::getCurrentWorkingDirectory());
    if (list.usageError.isNotEmpty())
    {
        std::cerr << cli::usageErrorText (list.usageError);
        return 2;
    }
    if (list.failure.isNotEmpty())
    {
        std::cerr << "quenvale-render: " << list.failure << "\n";
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce; // message manager for the parameter machinery
    return cli::runBatch (list.jobs, options.settings, options.jobs > 0 ? options.jobs : cli::usableCores(), options.quiet);
}
