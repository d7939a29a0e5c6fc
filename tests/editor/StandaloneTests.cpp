// The standalone app starts under the test run's X server, shows its window
// and quits cleanly when asked (SIGINT, which the app turns into a quit).

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <iostream>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// xwininfo (Debian's x11-utils) lists the X server's windows.
bool canListWindows()
{
    juce::ChildProcess probe;
    return probe.start (juce::StringArray { "xwininfo", "-version" }) && probe.waitForProcessToFinish (5000);
}

bool windowTitled (const juce::String& title)
{
    juce::ChildProcess tree;

    if (! tree.start (juce::StringArray { "xwininfo", "-root", "-tree" }))
        return false;

    return tree.readAllProcessOutput().contains ("\"" + title + "\"");
}

bool waitForExit (pid_t pid, int milliseconds, int& status)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
            return true;

        juce::Thread::sleep (20);
    }

    return false;
}
}

TEST (StandaloneApp, ShowsItsWindowAndQuitsCleanly)
{
#ifndef QUENVALE_STANDALONE_APP
    GTEST_SKIP() << "no standalone app in this build";
#else
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X server (DISPLAY)";

    const juce::File app (QUENVALE_STANDALONE_APP);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    // A private home, so the app's settings file lands in a temporary folder.
    const auto home = juce::File::createTempFile ("quenvale-home");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("QUENVALE_TEST_SAVED_HOME", std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "", 1);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto path = app.getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, environ);
    ::setenv ("HOME", std::getenv ("QUENVALE_TEST_SAVED_HOME"), 1);
    ASSERT_EQ (spawned, 0);

    // Without xwininfo the window cannot be looked for; the app must then at
    // least keep running for two seconds before it is asked to quit.
    const auto lookForWindow = canListWindows();
    bool shown = false;
    int status = 0;
    bool exitedEarly = false;

    for (int i = 0; i < (lookForWindow ? 100 : 20) && ! shown; ++i)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitedEarly = true;
            break;
        }

        shown = lookForWindow && windowTitled ("Quenvale");
        juce::Thread::sleep (100);
    }

    ASSERT_FALSE (exitedEarly) << "the app ended on its own, status " << status;

    if (lookForWindow)
        EXPECT_TRUE (shown) << "no window titled Quenvale appeared";
    else
        std::cout << "[ NOTE     ] xwininfo not found (package x11-utils): window not checked\n";

    ::kill (pid, SIGINT);
    const auto exited = waitForExit (pid, 10000, status);

    if (! exited)
    {
        ::kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
    }

    EXPECT_TRUE (exited) << "the app did not quit within 10 s";
    EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 0);

    home.deleteRecursively();
#endif
}
