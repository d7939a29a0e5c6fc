// A host that calls everything in random order: from a seed, a program of
// host calls that the format allows (Program.cpp), run against the built
// plug-in of one format (Runner.cpp), with the invariants checked after
// every step. A failing program is printed with the command that replays it.
//
// Seeds: --seed N runs the programs N, N+1, ...; --seed date[:K] starts at
// YYYYMMDD x 1000000 + K x 100000 (UTC), so that every day's runs try new
// programs while any run can be repeated exactly from what it printed.

#include "Host.h"
#include "Program.h"
#include "Runner.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros; clang does it through __has_feature, checked
// below.
#define QUENVALE_HOSTFUZZ_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENVALE_HOSTFUZZ_SANITIZER 1
#endif
#endif

#ifdef QUENVALE_HOSTFUZZ_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

namespace quenvale::hostfuzz
{
namespace
{
// Printed by --help and after every usage error.
const char* usage = R"(usage: quenvale_host_fuzz --format vst3|clap|lv2 --plugin PATH [options]

  --seed N | date[:K]   the first program's seed (default date:0): programs N, N+1, ...
                        date: YYYYMMDD x 1000000 + K x 100000, today (UTC)
  --programs N          run N programs (default 1)
  --seconds T           run programs until T seconds have passed (the one running finishes)
  --program FILE        run the program written in FILE (as a failure prints it)
  --no-editor           leave the window out (also without an X display)
  --print               print the programs instead of running them
  --step-timeout S      a step that takes longer hangs: the run fails (default 300)
  --progress S          a line of totals every S seconds

Exits 0 when every program passed, 1 on a failure (printed with its program
and the command that replays it), 2 on a usage or loading error, 77 when a
program from a file opens the window and there is no X display. Every end,
a failure's and a crash's included, prints a line "host fuzz totals: ...".
)";

struct Options
{
    // Only a default: parse requires --format unless a program file supplies the format.
    Format format = Format::clap;
    std::string plugin, programFile;
    // Filled by parse from --seed, whose default is date:0.
    std::uint64_t seed = 0;
    long programs = 1;
    // Zero means the program count decides when to stop; a positive value means time does.
    double seconds = 0.0;
    bool editor = true, print = false;
    int stepTimeout = 300;
    double progressSeconds = 0.0;
};

// Exit code 2, as the usage text promises for usage errors.
[[noreturn]] void usageError (const std::string& what)
{
    std::fprintf (stderr, "host fuzz: %s\n%s", what.c_str(), usage);
    std::exit (2);
}

// tm_year counts from 1900 and tm_mon from 0, hence the corrections. The day number times 1000000
// leaves each day a million seeds. Lane K adds K × 100000, so lanes 0 to 9 stay within the day,
// while lane 10 would reach the next day's lane 0.
std::uint64_t seedFromDate (int lane)
{
    const auto now = std::time (nullptr);
    std::tm utc {};
    gmtime_r (&now, &utc);
    const auto day = static_cast<std::uint64_t> ((utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday);
    return day * 1000000u + static_cast<std::uint64_t> (lane) * 100000u;
}

Options parse (int argc, char** argv)
{
    Options o;
    bool haveFormat = false;
    std::string seedText = "date:0";

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it; a missing value is
        // a usage error.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError (arg + " needs a value");
            return argv[++i];
        };

        if (arg == "--help" || arg == "-h")
        {
            std::printf ("%s", usage);
            std::exit (0);
        }
        else if (arg == "--format")
        {
            const auto f = formatFromName (value());
            if (! f)
                usageError ("unknown format");
            o.format = *f;
            haveFormat = true;
        }
        else if (arg == "--plugin") o.plugin = value();
        else if (arg == "--seed") seedText = value();
        else if (arg == "--programs") o.programs = std::atol (value().c_str());
        else if (arg == "--seconds") o.seconds = std::atof (value().c_str());
        else if (arg == "--program") o.programFile = value();
        else if (arg == "--no-editor") o.editor = false;
        else if (arg == "--print") o.print = true;
        else if (arg == "--step-timeout") o.stepTimeout = std::atoi (value().c_str());
        else if (arg == "--progress") o.progressSeconds = std::atof (value().c_str());
        else usageError ("unknown option " + arg);
    }

    // For "date" or "date:K", K is read after the colon, and a bare "date" or "date:" means lane
    // 0. Anything else is a decimal seed, and strtoull reads leading non-digits as 0.
    if (seedText.rfind ("date", 0) == 0)
        o.seed = seedFromDate (seedText.size() > 5 && seedText[4] == ':' ? std::atoi (seedText.c_str() + 5) : 0);
    else
        o.seed = std::strtoull (seedText.c_str(), nullptr, 10);

    // A program file carries its own format, so --format may be left out then; the plug-in path is
    // always required.
    if (o.plugin.empty() || (! haveFormat && o.programFile.empty()))
        usageError ("--format and --plugin are needed");

    return o;
}

//==============================================================================
// What ran, for the totals line every end prints (a campaign adds them up).
struct Totals
{
    Format format = Format::clap;
    // Atomic because the watchdog thread and the fatal-signal reporter read these while the main
    // loop adds to them.
    std::atomic<long> programs { 0 }, steps { 0 }, blocks { 0 }, frameworkLocks { 0 };
    std::atomic<long long> frames { 0 }, startedMs { 0 };
};

Totals totals;

// `label`: "totals" at the end of a run (a failure's and a crash's too),
// "progress" on the way.
void writeTotals (int fd, const char* label = "totals")
{
    // One fixed buffer and a single write(2), with no string building. A negative snprintf result
    // writes nothing.
    char line[256];
    const auto n = std::snprintf (line, sizeof (line), "host fuzz %s: format=%s programs=%ld steps=%ld blocks=%ld frames=%lld seconds=%.1f\n",
                                  label, formatName (totals.format), totals.programs.load(), totals.steps.load(), totals.blocks.load(),
                                  totals.frames.load(), (double) (nowMs() - totals.startedMs.load()) / 1000.0);
    static_cast<void> (::write (fd, line, (std::size_t) std::max (0, n)));
}

// What a crash, a sanitizer's report or a hang prints: the program and how to
// run it again. Prepared before each program, written with write(2) only.
std::string report;

void writeReport()
{
    // Empty outside a program, so before the first program and after the loop's end a crash prints
    // no program.
    if (report.empty())
        return;

    static_cast<void> (::write (STDERR_FILENO, report.data(), report.size()));
    char running[64];
    // The index of the action in progress, so the printed program can be matched to where it died.
    const auto n = std::snprintf (running, sizeof (running), "the action running: %d\n", progress().action.load());
    static_cast<void> (::write (STDERR_FILENO, running, (std::size_t) std::max (0, n)));
    writeTotals (STDERR_FILENO);
}

void onFatalSignal (int signal)
{
    // The default handler is then restored and the signal raised again, so the process still dies
    // of that signal with its usual status.
    writeReport();
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

void installReporters()
{
#ifdef QUENVALE_HOSTFUZZ_SANITIZER
    // A sanitizer calls writeReport when it ends the process after its own report.
    __sanitizer_set_death_callback (&writeReport);
#endif
    // Without a sanitizer (which has handlers of its own), the plain signals.
    for (auto s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        if (std::signal (s, &onFatalSignal) == SIG_ERR)
            std::perror ("signal");
}

// Relative paths gain the current directory, so the replay command works from anywhere. If getcwd
// fails, the path is returned as given.
std::string absolute (const std::string& path)
{
    if (! path.empty() && path[0] == '/')
        return path;

    char here[4096];
    return getcwd (here, sizeof (here)) != nullptr ? std::string (here) + "/" + path : path;
}

std::string replayCommand (const Options& o, const char* self, std::uint64_t seed, const std::string& programFile)
{
    // A generated program is replayed by its seed, and one read from a file by that file.
    std::string command = absolute (self) + " --format " + formatName (o.format) + " --plugin " + absolute (o.plugin);
    command += programFile.empty() ? " --seed " + std::to_string (seed) : " --program " + absolute (programFile);

    // Also appended when the editor was switched off for lack of an X display.
    if (! o.editor)
        command += " --no-editor";

    return command;
}

// `marked` is the failed action's index, prefixed with "=>"; -1 marks none.
std::string describe (const Program& p, int marked)
{
    std::string text = std::string ("program format=") + formatName (p.format) + " seed=" + std::to_string (p.seed) + "\n";

    for (std::size_t i = 0; i < p.actions.size(); ++i)
        text += ((int) i == marked ? "=> " : "   ") + toText (p.actions[i]) + "\n";

    return text;
}

// A step that never ends is a failure too.
void startWatchdog (int timeoutSeconds)
{
    // Polls once a second; action >= 0 means a step has been running since sinceMs. A hang is
    // noticed between the timeout and one second after it. _Exit ends the process without
    // destructors or atexit handlers.
    std::thread ([timeoutSeconds] {
        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::seconds (1));
            const auto action = progress().action.load();

            if (action >= 0 && nowMs() - progress().sinceMs.load() > timeoutSeconds * 1000LL)
            {
                const auto message = "\nhost fuzz: FAILED: action " + std::to_string (action) + " has not ended after "
                                     + std::to_string (timeoutSeconds) + " s\n";
                static_cast<void> (::write (STDERR_FILENO, message.data(), message.size()));
                writeReport();
                std::_Exit (1);
            }
        }
    }).detach();
}

// Opens and closes a connection to the default display only to learn whether one exists.
bool displayAvailable()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    XCloseDisplay (display);
    return true;
}
} // namespace
} // namespace quenvale::hostfuzz

int main (int argc, char** argv)
{
    using namespace quenvale::hostfuzz;
    // As hosts do before any other X call: the plug-in's framework and the
    // host's windows use X from several threads.
    XInitThreads();
    auto options = parse (argc, argv);

    std::optional<Program> fromFile;

    if (! options.programFile.empty())
    {
        // The whole file is read as text. A failed open or an unparsable program is a usage error
        // with exit 2.
        std::ifstream in (options.programFile);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        fromFile = fromText (text.str(), error);

        if (! in || ! fromFile)
            usageError ("cannot read the program in " + options.programFile + ": " + error);

        // The file's format takes precedence over --format.
        options.format = fromFile->format;
    }

    // Only a program from a file can be known in advance to open the window; generated programs
    // are made without it instead.
    if (options.editor && ! options.print && ! displayAvailable())
    {
        const auto needsWindow = fromFile && std::any_of (fromFile->actions.begin(), fromFile->actions.end(), [] (const Action& a) { return a.step == Step::editorOpen; });

        if (needsWindow)
        {
            std::printf ("host fuzz: skipped: the program opens the window and there is no X display\n");
            // 77 is the skip status the usage text names.
            return 77;
        }

        std::printf ("host fuzz: no X display: the programs leave the window out (as with --no-editor)\n");
        options.editor = false;
    }

    if (options.print)
    {
        // Generated programs use seeds seed, seed+1 and so on; a program from a file is printed as
        // read.
        for (long i = 0; i < options.programs; ++i)
            std::printf ("%s\n", toText (fromFile ? *fromFile : generate (options.format, options.seed + (std::uint64_t) i, options.editor)).c_str());
        return 0;
    }

    std::string error;
    // The format chooses the loader; anything other than vst3 or clap goes to the LV2 loader.
    std::unique_ptr<PluginFile> file = options.format == Format::vst3   ? loadVst3 (options.plugin, error)
                                       : options.format == Format::clap ? loadClap (options.plugin, error)
                                                                        : loadLv2 (options.plugin, error);

    if (file == nullptr)
    {
        std::fprintf (stderr, "host fuzz: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
        return 2;
    }

    // Reporters and the watchdog start only after the load, so a load failure exits with 2 without
    // them.
    installReporters();
    startWatchdog (options.stepTimeout);
    // Two audio threads, static so that the same pair serves every program; runProgram receives
    // them each time.
    static AudioThread threads[2];

    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };
    totals.format = options.format;
    totals.startedMs = nowMs();
    auto lastProgress = elapsed();
    std::printf ("host fuzz (%s): %s, first seed %llu%s\n", formatName (options.format), options.plugin.c_str(),
                 (unsigned long long) options.seed, options.editor ? "" : ", no window");
    std::fflush (stdout);

    for (long i = 0;; ++i)
    {
        // Checked before each program. A file runs once; otherwise a positive --seconds overrides
        // --programs, and the program under way always finishes.
        if (fromFile ? i >= 1 : options.seconds > 0.0 ? elapsed() >= options.seconds
                                                      : i >= options.programs)
            break;

        // Seeds go up by one per program: with --seed 100 and 3 programs, they are 100, 101 and
        // 102.
        const auto seed = fromFile ? fromFile->seed : options.seed + (std::uint64_t) i;
        const auto program = fromFile ? *fromFile : generate (options.format, seed, options.editor);
        const auto replay = replayCommand (options, argv[0], seed, options.programFile);
        // Set before running, so a crash, a sanitizer report or a hang in this program prints it
        // with its replay command.
        report = "\nhost fuzz: the process died in this program:\n" + describe (program, -1) + "replay: " + replay + "\n";

        const auto outcome = runProgram (*file, program, threads);
        ++totals.programs;
        totals.steps += outcome.steps;
        totals.blocks += outcome.blocks;
        totals.frames += outcome.frames;
        totals.frameworkLocks += outcome.frameworkLocks;

        // A failure prints the program with the failed action marked and exits 1 at once.
        if (! outcome.passed)
        {
            std::printf ("\nhost fuzz: FAILED in program %llu, action %d: %s\n%s\nreplay: %s\n", (unsigned long long) seed,
                         outcome.failedAction, outcome.message.c_str(), describe (program, outcome.failedAction).c_str(), replay.c_str());
            std::fflush (stdout);
            writeTotals (STDOUT_FILENO);
            std::_Exit (1); // nothing torn down behind a failure
        }

        // Progress lines come no more often than --progress seconds apart, checked once between
        // programs.
        if (options.progressSeconds > 0.0 && elapsed() - lastProgress >= options.progressSeconds)
        {
            lastProgress = elapsed();
            writeTotals (STDOUT_FILENO, "progress");
            std::fflush (stdout);
        }
    }

    // Cleared so that a crash during the teardown below prints no program.
    report.clear();
    const auto firstSeed = fromFile ? fromFile->seed : options.seed;
    const auto programs = totals.programs.load();
    // The last seed is the first plus programs - 1, held at the first when no program ran: seed
    // 100 with 3 programs prints 100 to 102.
    std::printf ("host fuzz (%s): %ld programs (seeds %llu to %llu), %ld steps, %ld blocks, %lld frames in %.1f s: passed\n",
                 formatName (options.format), programs, (unsigned long long) firstSeed,
                 (unsigned long long) (firstSeed + (std::uint64_t) std::max (0L, programs - 1)), totals.steps.load(), totals.blocks.load(),
                 totals.frames.load(), elapsed());

    // Framework locks are reported as a note, not as a failure.
    if (totals.frameworkLocks > 0)
        std::printf ("host fuzz (%s): the framework's client took %ld mutex locks on the audio thread (its callback lock, its "
                     "parameter listener locks); none of ours\n",
                     formatName (options.format), totals.frameworkLocks.load());

    std::fflush (stdout);
    writeTotals (STDOUT_FILENO);
    std::fflush (stdout);
    // The loaded file goes, as a host that closes; the audio threads stay
    // to the process's end.
    file.reset();
    return 0;
}
