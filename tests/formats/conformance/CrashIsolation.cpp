/*
 * Runs every state load in a process of its own, so that a crash is recorded against one attempt
 * instead of ending the test run. On POSIX, crashesLoadingStates forks the live instance for each
 * state and reads the child's wait status. On Windows, the parent writes the original and the
 * attempts to a temporary file, then starts this binary in probe mode through runCrashProbeChild.
 * The child logs each index to a progress file before trying it, so when the child ends, the
 * parent can tell which attempt it stopped in and start a new child from the next one.
 */
#include "CrashIsolation.h"

#include <gtest/gtest.h>

#include <iostream>

#ifdef _WIN32
#include <juce_events/juce_events.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "WindowsHeaders.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quenvale::conformance
{

#ifndef _WIN32

std::vector<std::string> crashesLoadingStates (HostedPlugin& live, const std::string&, const Bytes&, const std::vector<Bytes>& states)
{
    std::vector<std::string> crashes;

    for (const auto& state : states)
    {
        std::cout.flush();
        // The child holds a copy of `live` that already has `original` loaded, so the parent's
        // instance never sees the attempt.
        const auto child = ::fork();

        if (child == 0)
        {
            live.loadState (state);
            ::_exit (0);
        }

        int status = 0;
        ::waitpid (child, &status, 0);
        // A normal exit records "", and a crash by SIGSEGV records "signal 11".
        crashes.push_back (WIFSIGNALED (status) ? "signal " + std::to_string (WTERMSIG (status)) : "");
    }

    return crashes;
}

// POSIX has no child mode, so main always carries on as usual.
std::optional<int> runCrashProbeChild (int, char**) { return std::nullopt; }

#else

namespace
{
namespace fs = std::filesystem;

constexpr const char* probeOption = "--quenvale-state-probe";
// The child's last line once every attempt has returned.
constexpr const char* doneLine = "done";

// For example, a code of 3 gives "exit status 3", and a failed launch (DWORD -1) gives "exception
// 0xffffffff".
std::string describeExit (DWORD code)
{
    std::ostringstream out;

    // NTSTATUS error codes (access violation, stack overflow, ...): how an
    // unhandled exception ends a process.
    if (code >= 0xc0000000u)
        out << "exception 0x" << std::hex << code;
    else
        out << "exit status " << code;

    return out.str();
}

// Length-prefixed records: the original state first, then the attempts.
void writeStates (const fs::path& file, const Bytes& original, const std::vector<Bytes>& states)
{
    std::ofstream out (file, std::ios::binary);

    const auto put = [&out] (const Bytes& bytes) {
        const auto size = (std::uint64_t) bytes.size();
        // Each size is eight bytes in the machine's own byte order, which readStates expects
        // because it reads on the same machine.
        out.write (reinterpret_cast<const char*> (&size), sizeof size);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    };

    put (original);
    for (const auto& state : states)
        put (state);
}

std::vector<Bytes> readStates (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    std::vector<Bytes> states;
    std::uint64_t size = 0;

    // Stops at end of file or at a record cut short; index 0 is the original.
    while (in.read (reinterpret_cast<char*> (&size), sizeof size))
    {
        Bytes bytes ((std::size_t) size);
        if (! in.read (reinterpret_cast<char*> (bytes.data()), (std::streamsize) size))
            break;
        states.push_back (std::move (bytes));
    }

    return states;
}

std::wstring wide (const std::string& text) { return juce::String::fromUTF8 (text.c_str()).toWideCharPointer(); }

// This binary again, with the given arguments; its exit code.
DWORD runSelf (const std::vector<std::wstring>& arguments)
{
    wchar_t self[MAX_PATH] {};
    ::GetModuleFileNameW (nullptr, self, MAX_PATH);

    std::wstring commandLine = L"\"" + std::wstring (self) + L"\"";
    for (const auto& argument : arguments)
        commandLine += L" \"" + argument + L"\"";

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};

    std::cout.flush();
    // With handles inherited, the child shares the parent's console. If the launch fails, the
    // caller sees code -1.
    if (! ::CreateProcessW (self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return (DWORD) -1;

    ::WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess (process.hProcess, &code);
    ::CloseHandle (process.hThread);
    ::CloseHandle (process.hProcess);
    return code;
}

struct Progress
{
    std::optional<std::size_t> lastStarted;
    bool done = false;
};

// Later numeric lines replace earlier ones, so the result is the last attempt started. A missing
// file yields no index and done false.
Progress readProgress (const fs::path& file)
{
    Progress progress;
    std::ifstream in (file);
    std::string line;

    while (std::getline (in, line))
    {
        if (line == doneLine)
            progress.done = true;
        else if (! line.empty())
            progress.lastStarted = (std::size_t) std::stoull (line);
    }

    return progress;
}

LONG WINAPI endOnException (EXCEPTION_POINTERS* info)
{
    ::TerminateProcess (::GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
} // namespace

std::vector<std::string> crashesLoadingStates (HostedPlugin&, const std::string& format, const Bytes& original,
                                               const std::vector<Bytes>& states)
{
    std::vector<std::string> crashes (states.size());
    // The folder is named by process id so that concurrent runs do not share files.
    const auto folder = fs::temp_directory_path() / ("quenvale-state-probe-" + std::to_string (::GetCurrentProcessId()));
    fs::create_directories (folder);
    const auto input = folder / "states.bin", progressFile = folder / "progress.txt";
    writeStates (input, original, states);

    for (std::size_t next = 0; next < states.size();)
    {
        // This removes the previous child's log, so a child that dies before writing reads as
        // "before its first load".
        fs::remove (progressFile);
        const auto code = runSelf ({ wide (probeOption), wide (format), input.wstring(), progressFile.wstring(), std::to_wstring (next) });
        const auto progress = readProgress (progressFile);

        if (progress.done)
        {
            EXPECT_EQ (code, 0u) << "the " << format << " probe process ended with " << describeExit (code)
                                 << " after every load had returned";
            break;
        }

        if (! progress.lastStarted.has_value())
        {
            ADD_FAILURE() << "the " << format << " probe process ended with " << describeExit (code) << " before its first load";
            break;
        }

        // With five attempts and a crash during index 2, entry 2 gets the exit text, and the next
        // child starts at 3.
        crashes[*progress.lastStarted] = describeExit (code);
        next = *progress.lastStarted + 1;
    }

    fs::remove_all (folder);
    return crashes;
}

std::optional<int> runCrashProbeChild (int argc, char** argv)
{
    // The arguments are the option, the format name, the states file, the progress file and the
    // first attempt index.
    if (argc != 6 || std::string (argv[1]) != probeOption)
        return std::nullopt;

    // A crash ends this process at once with its exception code: no error
    // box, no debugger (Wine would start one).
    ::SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetUnhandledExceptionFilter (&endOnException);

    const std::string format = argv[2];
    const auto states = readStates (argv[3]);
    const auto first = (std::size_t) std::stoull (argv[5]);

    // Exit codes 2, 3 and 4 are setup failures; the parent reports them as ending before the first
    // load.
    if (states.empty())
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    {
        std::unique_ptr<HostedPlugin> plugin;

        for (const auto& f : formatsUnderTest())
            if (f.name == format)
                plugin = f.create();

        if (plugin == nullptr)
            return 3;

        std::FILE* progress = std::fopen (argv[4], "w");
        if (progress == nullptr)
            return 4;

        // Written before each attempt, so that the parent knows which one a
        // crash interrupted.
        for (std::size_t i = first; i + 1 < states.size(); ++i)
        {
            // The original is reloaded before every attempt, so each attempt starts from the same
            // state as on POSIX.
            plugin->loadState (states[0]);
            std::fprintf (progress, "%zu\n", i);
            std::fflush (progress);
            plugin->loadState (states[i + 1]);
        }

        std::fprintf (progress, "%s\n", doneLine);
        std::fclose (progress);
    }
    // The plug-in is destroyed at the block's end, and the format objects go here, both while the
    // JUCE initialiser is still alive.
    releaseJuceFormats();
    return 0;
}

#endif

} // namespace quenvale::conformance
