// quenvale-render's command line, read in-process: every option set the
// program accepts gives the options it stands for, and every usage error the
// message the program prints.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using quenvale::cli::Options;

// Every field, so that a case shows the whole difference when it fails.
juce::String describe (const Options& o)
{
    // Every field is spelled out so that a mismatch in any of them shows in the failure text;
    // bools print as 0 or 1.
    const auto& s = o.settings;
    const auto& v = s.values;
    return "gain " + juce::String (v.sibilanceGainDb) + ", delta " + juce::String ((int) v.delta) + ", smooth "
           + juce::String (v.smoothIndex) + ", focus " + juce::String (v.focusIndex) + ", scope bars "
           + juce::String (v.scopeBarsIndex) + ", block " + juce::String (s.blockSize) + ", raw " + juce::String ((int) s.raw)
           + ", float " + juce::String ((int) s.writeFloat) + ", report " + juce::String ((int) s.report) + ", overlap "
           + juce::String ((int) s.overlapIo) + ", jobs " + juce::String (o.jobs) + ", quiet " + juce::String ((int) o.quiet)
           + ", help " + juce::String ((int) o.help) + ", output dir '" + o.outputDir + "', inputs ["
           + o.inputs.joinIntoString ("|") + "]";
}
} // namespace

TEST (CommandLine, OptionSetsParseToTheirOptions)
{
    struct Case
    {
        juce::StringArray args;
        std::function<void (Options&)> expect; // applied to the defaults, with inputs a.wav and b.wav
    };
    // Each case states only how its result differs from the defaults with inputs a.wav and b.wav.
    // For gain, infinity written with or without a minus sign and in any case gives -96, the
    // bottom of the range. Whitespace around a number is trimmed, a leading plus is accepted, and
    // exponent notation parses (1e1 gives 10). Block and job counts accept some leading zeros
    // (000333, 003). When an option is repeated, the later value replaces the earlier one.
    const Case cases[] = {
        { { "a.wav", "b.wav" }, [] (Options&) {} },
        { { "--gain", "-inf", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = -96.0f; } },
        { { "--gain", "INF", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = -96.0f; } },
        { { "--gain", "-Infinity", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = -96.0f; } },
        { { "--gain", " -3.5 ", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = -3.5f; } },
        { { "--gain", "-96", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = -96.0f; } },
        { { "--gain", "+12", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = 12.0f; } },
        { { "--gain", "1e1", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = 10.0f; } },
        { { "--gain", "0", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = 0.0f; } },
        // The last of a repeated option wins.
        { { "--gain", "-3", "a.wav", "--gain", "6", "b.wav" }, [] (Options& o) { o.settings.values.sibilanceGainDb = 6.0f; } },
        { { "--smooth", "TIGHT", "--focus", "bright", "a.wav", "b.wav" },
          [] (Options& o) {
              // Choice names are matched regardless of case: TIGHT gives smoothIndex 0 and bright
              // gives focusIndex 3.
              o.settings.values.smoothIndex = 0;
              o.settings.values.focusIndex = 3;
          } },
        { { "--smooth", "2", "--focus", " 1 ", "a.wav", "b.wav" },
          [] (Options& o) {
              // Numbers stand in for the choice names, with whitespace trimmed: " 1 " gives 1.
              o.settings.values.smoothIndex = 2;
              o.settings.values.focusIndex = 1;
          } },
        { { "--focus", "Natural", "a.wav", "b.wav" }, [] (Options& o) { o.settings.values.focusIndex = 2; } },
        { { "--delta", "--raw", "--float", "--report", "--quiet", "a.wav", "b.wav" },
          [] (Options& o) {
              o.settings.values.delta = true;
              // Each switch sets its own bool without consuming a value, so the two inputs still
              // follow.
              o.settings.raw = o.settings.writeFloat = o.settings.report = o.quiet = true;
          } },
        { { "--block", "1", "a.wav", "b.wav" }, [] (Options& o) { o.settings.blockSize = 1; } },
        { { "--block", "65536", "a.wav", "b.wav" }, [] (Options& o) { o.settings.blockSize = 65536; } },
        { { "--block", "000333", "a.wav", "b.wav" }, [] (Options& o) { o.settings.blockSize = 333; } },
        { { "--jobs", "256", "a.wav", "b.wav" }, [] (Options& o) { o.jobs = 256; } },
        { { "-j", "003", "a.wav", "b.wav" }, [] (Options& o) { o.jobs = 3; } },
        { { "--output-dir", "out", "a.wav", "b.wav" }, [] (Options& o) { o.outputDir = "out"; } },
        { { "-", "-" }, [] (Options& o) { o.inputs = { "-", "-" }; } },
        { { "a.wav" }, [] (Options& o) { o.inputs = { "a.wav" }; } },
        // Help ends the reading: whatever follows is not looked at.
        { { "--delta", "-h", "--frobnicate", "a.wav" },
          [] (Options& o) {
              // -h after --delta keeps delta set and ends the parse there: the unknown
              // --frobnicate raises no error, and a.wav is never collected, so inputs stay empty.
              o.settings.values.delta = o.help = true;
              o.inputs.clear();
          } },
        { { "--help" },
          [] (Options& o) {
              // --help alone parses with no inputs and no usage error for their absence.
              o.help = true;
              o.inputs.clear();
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // None of these cases may produce a usage error.
        const auto parsed = quenvale::cli::parse (c.args);
        EXPECT_EQ (parsed.usageError, juce::String());
        // The expectation starts from the defaults and takes the two inputs before the case's
        // changes; cases that expect other inputs overwrite them.
        Options expected;
        expected.inputs = { "a.wav", "b.wav" };
        c.expect (expected);
        // Comparing the descriptions rather than the structs gives a failure that lists every
        // field.
        EXPECT_EQ (describe (parsed.options), describe (expected));
    }
}

TEST (CommandLine, UsageErrorsSayWhatIsWrong)
{
    // One message per value option, given alike for a missing value and for a bad one; each names
    // the accepted words or range.
    const juce::String gain = "--gain needs a number of dB from -96 to 12, or -inf",
                       smooth = "--smooth needs tight, normal, soft or 0..2",
                       focus = "--focus needs auto, low, natural, bright or 0..3",
                       block = "--block needs a whole number from 1 to 65536",
                       jobs = "--jobs needs a whole number from 1 to 256", outputDir = "--output-dir needs a directory";
    struct Case
    {
        juce::StringArray args;
        juce::String message;
    };
    // A value option as the last argument counts as a missing value. Units such as 6dB, an empty
    // string and nan are refused. Range ends are tight: 13 and -96.5 fall outside -96..12, and
    // 65537 and 257 fall outside their maxima. Whole-number options refuse 512.0, -5 and some
    // zero-padded forms (0000001, 0001), though 000333 and 003 pass in the other test. Option
    // names are case-sensitive, so --GAIN is unknown. The first error found is the one reported.
    const Case cases[] = {
        { { "a.wav", "b.wav", "--gain" }, gain },
        { { "--gain", "loud", "a.wav", "b.wav" }, gain },
        { { "--gain", "6dB", "a.wav", "b.wav" }, gain },
        { { "--gain", "", "a.wav", "b.wav" }, gain },
        { { "--gain", "nan", "a.wav", "b.wav" }, gain },
        { { "--gain", "13", "a.wav", "b.wav" }, gain },
        { { "--gain", "-96.5", "a.wav", "b.wav" }, gain },
        { { "--smooth" }, smooth },
        { { "--smooth", "3", "a.wav", "b.wav" }, smooth },
        { { "--smooth", "-1", "a.wav", "b.wav" }, smooth },
        { { "--smooth", "medium", "a.wav", "b.wav" }, smooth },
        { { "--focus", "sharp", "a.wav", "b.wav" }, focus },
        { { "--focus", "4", "a.wav", "b.wav" }, focus },
        { { "--block", "0", "a.wav", "b.wav" }, block },
        { { "--block", "65537", "a.wav", "b.wav" }, block },
        { { "--block", "0000001", "a.wav", "b.wav" }, block },
        { { "--block", "512.0", "a.wav", "b.wav" }, block },
        { { "--block", "-5", "a.wav", "b.wav" }, block },
        { { "--block", "", "a.wav", "b.wav" }, block },
        { { "--jobs", "0", "a.wav", "b.wav" }, jobs },
        { { "-j", "257", "a.wav", "b.wav" }, jobs },
        { { "-j", "0001", "a.wav", "b.wav" }, jobs },
        { { "-j", "many", "a.wav", "b.wav" }, jobs },
        { { "--output-dir" }, outputDir },
        { { "--output-dir", "", "a.wav" }, outputDir },
        { { "--frobnicate", "a.wav", "b.wav" }, "unknown option '--frobnicate'" },
        { { "--GAIN", "3", "a.wav", "b.wav" }, "unknown option '--GAIN'" },
        { { "-x", "a.wav", "b.wav" }, "unknown option '-x'" },
        // The first error stops the reading, before a later request for help.
        { { "--frobnicate", "-h" }, "unknown option '--frobnicate'" },
        { { "--gain", "13", "--focus", "sharp" }, gain },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        // Only the message is checked here, not the options parsed before the error.
        EXPECT_EQ (quenvale::cli::parse (c.args).usageError, c.message);
    }

    // usageErrorText wraps the bare message with the program name and a hint line, each ending in
    // a newline.
    EXPECT_EQ (quenvale::cli::usageErrorText ("unknown option '-x'"),
               "quenvale-render: unknown option '-x'\nTry 'quenvale-render --help' for more information.\n");
}

// The renders the inputs stand for, against a working directory of the
// test's own; batch mode creates its output directory.
TEST (CommandLine, InputsBecomeJobs)
{
    // TemporaryFile gives an unused path; createDirectory turns it into the working directory,
    // which deleteRecursively removes at the end.
    const juce::TemporaryFile dirHolder;
    const auto cwd = dirHolder.getFile();
    ASSERT_TRUE (cwd.createDirectory().wasOk());
    // A regular file named plain-file makes the last case's directory impossible to create, since
    // its parent is not a directory.
    ASSERT_TRUE (cwd.getChildFile ("plain-file").replaceWithText ("x"));

    struct Case
    {
        juce::String outputDir;
        juce::StringArray inputs;
        juce::StringArray jobs; // "input > output", paths relative to the working directory, "-" for a stream
        // usageError holds an argument problem, while failure holds an error from setting up the
        // output directory.
        juce::String usageError, failure;
        // Whether the case's output directory exists after jobsFor.
        bool directoryMade;
    };
    // Without an output directory, exactly two inputs form a single job, input to output. With
    // one, each input becomes a job writing a file of the same name into the directory. In the
    // out3 case the directory is made before '-' is refused, so it exists despite the error.
    const Case cases[] = {
        { {}, { "a.wav", "sub/b.flac" }, { "a.wav > sub/b.flac" }, {}, {}, false },
        { {}, { "-", "-" }, { "- > -" }, {}, {}, false },
        { {}, { "-", "out.wav" }, { "- > out.wav" }, {}, {}, false },
        { {}, {}, {}, "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)", {}, false },
        { {}, { "a.wav" }, {}, "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)", {}, false },
        { {}, { "a.wav", "b.wav", "c.wav" }, {}, "expected INPUT and OUTPUT (or --output-dir DIR INPUT...)", {}, false },
        { "out1", { "takes/a.wav", "b.aiff" }, { "takes/a.wav > out1/a.wav", "b.aiff > out1/b.aiff" }, {}, {}, true },
        { "out2", {}, {}, "no INPUT files given", {}, false },
        { "out3", { "a.wav", "-" }, {}, "standard input ('-') cannot be part of a batch", {}, true },
        { "plain-file/out", { "a.wav" }, {}, {}, "cannot create the output directory " + cwd.getChildFile ("plain-file/out").getFullPathName(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outputDir + ": " + c.inputs.joinIntoString (" "));
        Options options;
        options.outputDir = c.outputDir;
        options.inputs = c.inputs;
        // Relative names are resolved against cwd, not the process's working directory.
        const auto list = quenvale::cli::jobsFor (options, cwd);
        EXPECT_EQ (list.usageError, c.usageError);
        EXPECT_EQ (list.failure, c.failure);

        const auto name = [&cwd] (const quenvale::Endpoint& e) {
            // Streams print as "-" and files as paths relative to cwd, so the expectations need no
            // absolute paths.
            return e.standardStream ? juce::String ("-") : e.file.getRelativePathFrom (cwd);
        };
        juce::StringArray jobs;
        for (const auto& job : list.jobs)
            jobs.add (name (job.input) + " > " + name (job.output));
        EXPECT_EQ (jobs, c.jobs);
        // Only batch cases are checked for the directory; all cases share cwd, so each one uses
        // its own directory name.
        if (c.outputDir.isNotEmpty())
        {
            EXPECT_EQ (cwd.getChildFile (c.outputDir).isDirectory(), c.directoryMade);
        }
    }
    cwd.deleteRecursively();
}
