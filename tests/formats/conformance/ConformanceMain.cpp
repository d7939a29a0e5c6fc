#include "CrashIsolation.h"
#include "HostedPlugin.h"
#include "ResultTable.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#ifndef _WIN32
#include <X11/Xlib.h>

#include <cstdlib>
#include <unistd.h>
#endif

#include <string>

namespace
{
#ifndef _WIN32
// Hosts install their own X error handler, since Xlib's default one ends the
// process: editors probing window-manager atoms on a bare server get BadAtom.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif
}

int main (int argc, char** argv)
{
    // A copy of this binary started to try inputs that may crash (Windows).
    if (const auto status = quenvale::conformance::runCrashProbeChild (argc, argv))
        return *status;

    ::testing::InitGoogleTest (&argc, argv);

#ifndef _WIN32
    // JUCE's LV2 host always scans ~/.lv2, and lilv keeps the first bundle of
    // a URI it meets: an installed copy would shadow the freshly built one.
    // An empty home of our own makes the built bundle the only candidate.
    std::string home = "/tmp/quenvale-conformance-XXXXXX";
    if (::mkdtemp (home.data()) != nullptr)
        ::setenv ("HOME", home.c_str(), 1);

    XSetErrorHandler (&ignoreXError);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append (quenvale::conformance::makeResultTable());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        quenvale::conformance::releaseJuceFormats();
    }

#ifndef _WIN32
    ::rmdir (home.c_str());
#endif
    return result;
}
