/*
 * Turns the tool's arguments into Options, turns those options into a list of input/output jobs,
 * and supplies the help and usage-error texts. `parse` reads the arguments left to right. Options
 * that take a value claim the next argument, and the first bad value returns at once with
 * `usageError` set. `jobsFor` runs only on parsed options. It resolves every path against the
 * working directory and picks between batch mode (an output directory plus inputs) and pair mode
 * (exactly INPUT and OUTPUT). The anonymous helpers check option values and write what they find
 * into the settings.
 */
#include "cli/CommandLine.h"
#include "parameters/Parameters.h"

#include <cmath>
#include <cstdlib>

namespace quenvale::cli
{
namespace
{
// An all-digit text is taken as an index and checked against the number of names. Any other text
// is looked up among the names ignoring case, so "Soft" finds "soft". With three names, "2" gives
// index 2 and true, while "3" gives false. `index` is assigned on both paths, whatever the result.
bool parseChoice (const juce::String& text, const juce::StringArray& names, int& index)
{
    // Trimming lets " 1 " count as an index. The emptiness check sends an empty text to the name
    // lookup, where it finds nothing.
    const auto t = text.trim();
    if (t.isNotEmpty() && t.containsOnly ("0123456789"))
    {
        // Only digits reach this point, so no sign can appear; "007" reads as 7.
        index = t.getIntValue();
        return index >= 0 && index < names.size();
    }
    // The second argument asks for a case-insensitive match; a miss gives -1, which makes the
    // result false.
    index = names.indexOf (t, true);
    return index >= 0;
}

// The text is lowercased, so "-INF" and "-Inf" are accepted like "inf". All three spellings of
// minus infinity, including the bare "inf", give `minusInfinityDb`.
bool parseGain (const juce::String& text, float& gainDb)
{
    using namespace parameters;
    const auto t = text.trim().toLowerCase();
    if (t == gainToText (minusInfinityDb, 0) || t == "inf" || t == "-infinity")
    {
        gainDb = minusInfinityDb;
        return true;
    }

    // The whole text must be a number: a typo must not become 0 dB.
    const auto* start = t.toRawUTF8();
    // `strtod` leaves `end` just past the last character it could read as a number.
    char* end = nullptr;
    const auto value = std::strtod (start, &end);
    // "-6" gives -6.0. "-6x" stops `end` at the 'x' and is refused. "nan" and "infinity" parse but
    // are not finite, so they are refused too. Values outside minusInfinityDb..maxGainDb are
    // refused, but both limits themselves are accepted.
    if (t.isEmpty() || end == start || *end != '\0' || ! std::isfinite (value) || value < minusInfinityDb || value > maxGainDb)
        return false;
    gainDb = (float) value;
    return true;
}

// The limits are cast to int, so a fractional limit is shown cut toward zero.
juce::String gainUsage()
{
    using namespace parameters;
    return "--gain needs a number of dB from " + juce::String ((int) minusInfinityDb) + " to " + juce::String ((int) maxGainDb)
           + ", or " + gainToText (minusInfinityDb, 0);
}

// A whole number from 1 to `largest`, written with at most `digits` digits.
bool parseCount (const juce::String& text, int digits, int largest, int& count)
{
    // The digit check refuses signs and spaces, and the length limit keeps `getIntValue` far from
    // int overflow. With `digits` 6 and `largest` 65536, "65537" passes the length check but fails
    // the range check. "0" fails the lower bound, and "0512" is accepted as 512.
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > digits || text.getIntValue() < 1
        || text.getIntValue() > largest)
        return false;
    count = text.getIntValue();
    return true;
}
} // namespace

// Each known option sets its field, and a repeated option overwrites the earlier value. Arguments
// that are not options, and a lone "-", are added to `inputs` in order.
ParsedArguments parse (const juce::StringArray& arguments)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    auto& settings = options.settings;
    // The returned copy keeps whatever options were set before the error; `main` stops on
    // `usageError` without using them.
    const auto usage = [&parsed] (const juce::String& message) {
        parsed.usageError = message;
        return parsed;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& arg = arguments[i];
        // Advances `i` past the value it takes, so the value is never read as an option or an
        // input. A value that starts with '-' is still taken as a value, so "--gain -6" works. It
        // returns false only when no argument is left.
        const auto needValue = [&] (juce::String& value) -> bool {
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return true;
        };

        juce::String value;
        // Help returns immediately, so arguments after it are never checked, even invalid ones.
        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
            return parsed;
        }
        else if (arg == "--gain")
        {
            // The gain is written straight into the settings that the render will use.
            if (! needValue (value) || ! parseGain (value, settings.values.sibilanceGainDb))
                return usage (gainUsage());
        }
        else if (arg == "--delta") settings.values.delta = true;
        else if (arg == "--raw") settings.raw = true;
        else if (arg == "--float") settings.writeFloat = true;
        else if (arg == "--report") settings.report = true;
        else if (arg == "--quiet") options.quiet = true;
        else if (arg == "--smooth")
        {
            if (! needValue (value) || ! parseChoice (value, parameters::smoothChoices(), settings.values.smoothIndex))
                return usage ("--smooth needs tight, normal, soft or 0..2");
        }
        else if (arg == "--focus")
        {
            if (! needValue (value) || ! parseChoice (value, parameters::focusChoices(), settings.values.focusIndex))
                return usage ("--focus needs auto, low, natural, bright or 0..3");
        }
        else if (arg == "--block")
        {
            if (! needValue (value) || ! parseCount (value, 6, 65536, settings.blockSize))
                return usage ("--block needs a whole number from 1 to 65536");
        }
        else if (arg == "-j" || arg == "--jobs")
        {
            if (! needValue (value) || ! parseCount (value, 3, 256, options.jobs))
                return usage ("--jobs needs a whole number from 1 to 256");
        }
        else if (arg == "--output-dir")
        {
            // `needValue` fills `outputDir` directly; an explicitly empty argument is refused,
            // because an empty `outputDir` means pair mode.
            if (! needValue (options.outputDir) || options.outputDir.isEmpty())
                return usage ("--output-dir needs a directory");
        }
        else if (arg.startsWith ("-") && arg != "-")
            return usage ("unknown option '" + arg + "'");
        else
            options.inputs.add (arg);
    }
    // Reaching the end without an error leaves `usageError` empty, even when no inputs were given;
    // `jobsFor` checks the inputs.
    return parsed;
}

// Returns either jobs, a usage error or a failure; `usage` guarantees that a usage error never
// comes with jobs.
JobList jobsFor (const Options& options, const juce::File& workingDirectory)
{
    JobList list;
    const auto& inputs = options.inputs;
    // Used only in pair mode: "-" becomes a standard stream, and any other path a file under the
    // working directory.
    const auto endpoint = [&workingDirectory] (const juce::String& path) {
        return path == "-" ? Endpoint::standard() : Endpoint { workingDirectory.getChildFile (path) };
    };
    // Clears the jobs already pushed, because a batch can fail on a "-" found after earlier inputs
    // were listed.
    const auto usage = [&list] (const juce::String& message) {
        list.jobs.clear();
        list.usageError = message;
        return list;
    };

    // The empty-inputs check comes before the directory is made, so a batch with no inputs creates
    // nothing.
    if (options.outputDir.isNotEmpty())
    {
        if (inputs.isEmpty())
            return usage ("no INPUT files given");
        const auto dir = workingDirectory.getChildFile (options.outputDir);
        // An existing directory is used as it is. A failed creation is a `failure` rather than a
        // usage error, and `main` exits with 1 instead of 2.
        if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
        {
            list.failure = "cannot create the output directory " + dir.getFullPathName();
            return list;
        }
        for (const auto& in : inputs)
        {
            if (in == "-")
                return usage ("standard input ('-') cannot be part of a batch");
            const auto inFile = workingDirectory.getChildFile (in);
            // Each output takes only the input's file name, so "takes/a.wav" becomes DIR/a.wav.
            list.jobs.push_back ({ { inFile }, { dir.getChildFile (inFile.getFileName()) } });
        }
    }
    else
    {
        // Exactly two paths, and either may be "-".
        if (inputs.size() != 2)
            return usage ("expected INPUT and OUTPUT (or --output-dir DIR INPUT...)");
        list.jobs.push_back ({ endpoint (inputs[0]), endpoint (inputs[1]) });
    }
    return list;
}

// The static string is built once, on the first call, and then shared. The parts that depend on
// the gain limits are spliced into the raw literal text.
const std::string& helpText()
{
    using namespace parameters;
    // Cuts the gain limits to whole dB for display.
    const auto whole = [] (float db) { return std::to_string ((int) db); };
    static const std::string text = R"(Usage:
  quenvale-render [options] INPUT OUTPUT
  quenvale-render [options] --output-dir DIR INPUT...

De-esses audio files offline with the Quenvale processor. Reads and writes
WAV, AIFF and FLAC (the output format follows the OUTPUT file's extension;
with --output-dir each output keeps its input's file name). The output keeps
the input's sample rate, channel count and bit depth. Inputs may have up to
64 channels at up to 768 kHz; their metadata is neither read nor written.

INPUT and OUTPUT may be "-": a WAV stream on standard input or output, as
pipes carry it (lengths unknown until the stream ends), so the renderer can
sit between two other programs in a pipeline. Progress and the summary then
go to standard error.

Options:
)"
                                    "  --gain DB        sibilance gain in dB, "
                                    + whole (minusInfinityDb) + "..+" + whole (maxGainDb)
                                    + " (default " + whole (defaultGainDb) + "); \"" + gainToText (minusInfinityDb, 0).toStdString()
                                    + "\" removes\n"
                                      R"(                   detected sibilance completely, 0 leaves it unchanged,
                   positive values raise it
  --delta          write only the processed sibilant portion (delta monitor)
  --smooth MODE    tight | normal | soft, or 0..2 (default normal)
  --focus MODE     auto | low | natural | bright, or 0..3 (default auto)
  --block N        host block size in samples, 1..65536 (default 512)
  --raw            write exactly what a host receives: delayed by the
                   plug-in's 20 ms latency; without it the output is aligned
                   with the input (latency compensated, tail flushed)
  --float          write 32-bit floating point (WAV only)
  --report         also write a picture of the render beside each output
                   (same name, .png): spectrograms of the input and of what
                   was removed or added, and the gain applied to sibilance
                   over time
  --output-dir DIR batch mode: write every INPUT into DIR under its own name
  -j, --jobs N     batch mode: render N files at a time (default: the number
                   of cores it may use); every output is the same as from a
                   serial run, and the summary lines keep the order of the
                   inputs
  --quiet          no progress bar
  -h, --help       show this text

The output is written to a temporary file beside the target and renamed on
success; an existing INPUT is never overwritten. After each file a summary
line gives its duration, the share of time with reduction above half depth,
and the largest gain change applied to sibilance. While fewer files render at
once than there are cores to use, each reads and writes on threads of its
own beside the de-essing; the output is the same either way.

Examples:
  quenvale-render vocal.wav vocal-deessed.wav
  quenvale-render --gain -inf --focus bright vocal.flac vocal-clean.flac
  quenvale-render --delta --smooth soft vocal.wav what-was-removed.wav
  quenvale-render --output-dir processed/ takes/*.wav
  quenvale-render --report -j 4 --output-dir processed/ takes/*.wav
  ffmpeg -i talk.mp3 -f wav - | quenvale-render - - | ffmpeg -f wav -i - talk.opus

Exit status: 0 on success, 1 when a file could not be processed, 2 for a
usage error.
)";
    return text;
}

// Ends with a newline, so callers can print the result as it is.
juce::String usageErrorText (const juce::String& message)
{
    return "quenvale-render: " + message + "\nTry 'quenvale-render --help' for more information.\n";
}
} // namespace quenvale::cli
