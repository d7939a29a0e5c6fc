// quenvale_lv2_capture_state BUNDLE URI OUT_DIR GAIN_DB DELTA SCOPE_BARS SMOOTH FOCUS THEME
//
// Saves the state of an LV2 instance the way a host stores a session or a
// user preset (lilv's state.ttl in a folder of its own), after giving it
// settings through a state blob from the processor's own writer. Used once to
// capture, from the first LV2 release's bundle, the fixtures in fixtures/
// that the suite restores into today's plug-in.

#include "LilvHost.h"
#include "TestSignals.h"

#include "parameters/Parameters.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 10)
    {
        std::cerr << "Usage: quenvale_lv2_capture_state BUNDLE URI OUT_DIR GAIN_DB DELTA SCOPE_BARS SMOOTH FOCUS THEME\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    namespace p = quenvale::parameters;

    auto processor = quenvale::test::makeProcessor (48000.0);
    const char* ids[] { p::sibilanceGainId, p::deltaId, p::scopeBarsId, p::smoothId, p::focusId };
    for (int i = 0; i < 5; ++i)
        quenvale::test::setPlain (*processor, ids[i], (float) std::atof (argv[4 + i]));
    processor->apvts.state.setProperty ("ui_theme", argv[9], nullptr);

    juce::MemoryBlock blob;
    processor->getStateInformation (blob);

    const juce::String uri (argv[2]);
    const auto preset = "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "<urn:quenvale:capture> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                        "\t<http://lv2plug.in/ns/lv2core#appliesTo> <"
                        + uri + "> ;\n"
                                "\tstate:state [ <"
                        + uri + ":StateString> \"" + blob.toBase64Encoding() + "\" ] .\n";

    quenvale::test::lv2::World world (argv[1]);
    quenvale::test::lv2::Instance instance (world, uri.toStdString(), 48000.0, {});

    if (! instance.isValid() || ! instance.restoreStateFromString (preset.toStdString())
        || ! instance.saveStateToDirectory (argv[3]))
    {
        std::cerr << "quenvale_lv2_capture_state: failed\n";
        return 1;
    }

    return 0;
}
