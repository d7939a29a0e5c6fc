#include "HostedPlugin.h"
#include "ResultTable.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <unistd.h>
#include <string>

namespace
{
// Hosts install their own X error handler, since Xlib's default one ends the
// process: editors probing window-manager atoms on a bare server get BadAtom.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // JUCE's LV2 host always scans ~/.lv2, and lilv keeps the first bundle of
    // a URI it meets: an installed copy would shadow the freshly built one.
    // An empty home of our own makes the built bundle the only candidate.
    std::string home = "/tmp/quenvale-conformance-XXXXXX";
    if (::mkdtemp (home.data()) != nullptr)
        ::setenv ("HOME", home.c_str(), 1);

    XSetErrorHandler (&ignoreXError);
    ::testing::UnitTest::GetInstance()->listeners().Append (quenvale::conformance::makeResultTable());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        quenvale::conformance::releaseJuceFormats();
    }

    ::rmdir (home.c_str());
    return result;
}
