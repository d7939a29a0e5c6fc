// quenvale_lv2_turtle BUNDLE_DIR BINARY_NAME
//
// Writes the LV2 bundle's description (manifest.ttl, dsp.ttl, ui.ttl,
// presets.ttl) from the parameter declarations, as the processor exposes
// them: IDs become port symbols, names port names, ranges and defaults the
// ports' plain-unit ranges, choice lists scale points. Run at build time, so
// the description never holds a second copy of any of it.

#include "Lv2Layout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <string>

using namespace quenvale::lv2;

namespace
{

// Each of the four files starts with a copy of these prefixes; the closing blank line keeps the
// first subject apart from them.
constexpr const char* prefixes = R"(@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix opts:  <http://lv2plug.in/ns/ext/options#> .
@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .

)";

// A Turtle string literal.
juce::String quoted (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added in front of a
    // quote is not doubled as well: a"b becomes "a\"b".
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// A decimal literal (Turtle reads "-6.0" as xsd:decimal), exact for the
// values a parameter's range holds.
juce::String decimal (float value)
{
    // Six fixed places with no exponent, then trailing zeros are cut and one is put back after a
    // bare point: -6.0f gives "-6.000000", then "-6.", then "-6.0"; 0.25f gives "0.25".
    auto text = juce::String (static_cast<double> (value), 6, false);
    text = text.trimCharactersAtEnd ("0");
    return text.endsWithChar ('.') ? text + "0" : text;
}

// Rounds to the nearest whole number, halves away from zero, so a float such as 1.9999 still
// writes the intended 2.
juce::String integer (float value) { return juce::String (static_cast<int> (std::lround (value))); }

// The latency at the highest rate a host is likely to run, as the port's
// upper bound: 20 ms at 768 kHz.
juce::String latencyMaximum() { return "15360"; }

// The manifest and presets.ttl both call this, so the two files name the same preset subject; any
// variant that is not stereo gets ":default".
juce::String presetUri (const Variant& variant)
{
    // The stereo plug-in keeps the preset URI of the first release.
    return juce::String (variant.uri) + (variant.channels == 2 ? ":preset1" : ":default");
}

// Builds one variant's plug-in subject with every port. Port indices come from a PortLayout filled
// in with the variant's channel count and the processor's parameter count, and the port blocks are
// joined at the end.
juce::String describePlugin (const Variant& variant, juce::AudioProcessor& processor)
{
    juce::String t;
    t << "<" << variant.uri << ">\n"
      << "\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n"
      << "\tdoap:name " << quoted (variant.name) << " ;\n"
      << "\tdoap:maintainer [\n\t\ta foaf:Organization ;\n\t\tfoaf:name " << quoted (QUENVALE_MANUFACTURER)
      << " ;\n\t\tfoaf:homepage <" << QUENVALE_VENDOR_URL << ">\n\t] ;\n"
      << "\trdfs:comment " << quoted (QUENVALE_DESCRIPTION) << " ;\n"
      << "\tlv2:minorVersion " << QUENVALE_VERSION_MINOR << " ;\n"
      << "\tlv2:microVersion " << QUENVALE_VERSION_PATCH << " ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;\n"
      << "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
      << "\tlv2:extensionData state:interface ;\n"
      << "\tui:ui <" << uiUri << "> ;\n";

    // Only these two counts are set; the layout's index functions below derive each port's index
    // from them.
    PortLayout layout;
    layout.channels = variant.channels;
    layout.parameterCount = processor.getParameters().size();

    // The stereo pair as one group each way, with its channels named:
    // pipeline hosts then see one two-channel input and output rather than
    // two unrelated ones (which some cannot connect at all).
    const auto grouped = variant.channels == 2;
    // The group subjects are fragments of the plug-in's URI, e.g. <uri>#in and <uri>#out.
    const auto inputGroup = juce::String (variant.uri) + "#in", outputGroup = juce::String (variant.uri) + "#out";
    // Indexed by channel, and read only when grouped, so the channel is 0 or 1 there.
    const char* designations[] { "pg:left", "pg:right" };

    if (grouped)
        t << "\tpg:mainInput <" << inputGroup << "> ;\n\tpg:mainOutput <" << outputGroup << "> ;\n";

    juce::StringArray ports;

    // Returns one port's body without its brackets; the brackets are added when all blocks are
    // joined.
    auto audioPort = [&] (const char* direction, std::uint32_t index, const char* symbol, const char* name,
                          const juce::String& group, int channel) {
        auto p = "\t\ta lv2:AudioPort , lv2:" + juce::String (direction) + " ;\n\t\tlv2:index " + juce::String (index)
                 + " ;\n\t\tlv2:symbol " + quoted (symbol) + " ;\n\t\tlv2:name " + quoted (name) + " ;\n";

        if (grouped)
            p << "\t\tpg:group <" << group << "> ;\n\t\tlv2:designation " << designations[channel] << " ;\n";

        return p;
    };

    for (int ch = 0; ch < variant.channels; ++ch)
        ports.add (audioPort ("InputPort", layout.audioInput (ch), variant.inputSymbols[ch], variant.inputNames[ch], inputGroup, ch));

    for (int ch = 0; ch < variant.channels; ++ch)
        ports.add (audioPort ("OutputPort", layout.audioOutput (ch), variant.outputSymbols[ch], variant.outputNames[ch], outputGroup, ch));

    for (int i = 0; i < layout.parameterCount; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);

        // Without a range there is no plain-unit minimum, maximum or default. Exiting with status
        // 1 here, before any writeFile call, leaves no .ttl file written and fails the build step.
        if (parameter == nullptr)
        {
            std::cerr << "quenvale_lv2_turtle: parameter " << i << " has no range\n";
            std::exit (1);
        }

        // Plain-unit bounds and default are the parameter's own conversions of 0, 1 and its
        // normalised default.
        const auto minimum = parameter->convertFrom0to1 (0.0f);
        const auto maximum = parameter->convertFrom0to1 (1.0f);
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
        const auto isSwitch = parameter->isBoolean();
        // Switches and choices get integer literals: a choice whose default converts to 2.0f
        // writes "2", not "2.0".
        const auto isWhole = isSwitch || choice != nullptr;
        auto number = [isWhole] (float v) { return isWhole ? integer (v) : decimal (v); };

        juce::String p;
        p << "\t\ta lv2:ControlPort , lv2:InputPort ;\n"
          << "\t\tlv2:index " << juce::String (layout.parameter (i)) << " ;\n"
          << "\t\tlv2:symbol " << quoted (parameter->paramID) << " ;\n"
          << "\t\tlv2:name " << quoted (parameter->getName (256)) << " ;\n"
          << "\t\tlv2:default " << number (defaultValue) << " ;\n"
          << "\t\tlv2:minimum " << number (minimum) << " ;\n"
          << "\t\tlv2:maximum " << number (maximum) << " ;\n";

        // The boolean test comes first, so a parameter that is both boolean and a choice gets the
        // toggled form.
        if (isSwitch)
        {
            // Its own texts as scale points too: hosts that show a switch as
            // a list, and read a typed text back, find "Off" and "On".
            p << "\t\tlv2:portProperty lv2:toggled , lv2:enumeration ;\n\t\tlv2:scalePoint [ rdfs:label "
              << quoted (parameter->getText (0.0f, 256)) << " ; rdf:value 0 ] , [ rdfs:label "
              << quoted (parameter->getText (1.0f, 256)) << " ; rdf:value 1 ] ;\n";
        }
        else if (choice != nullptr)
        {
            // Each scale point's value is the choice's position in its list, from 0.
            p << "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n\t\tlv2:scalePoint ";

            juce::StringArray points;
            for (int c = 0; c < choice->choices.size(); ++c)
                points.add ("[ rdfs:label " + quoted (choice->choices[c]) + " ; rdf:value " + juce::String (c) + " ]");

            p << points.joinIntoString (" , ") << " ;\n";
        }
        else if (parameter->getLabel() == "dB")
            p << "\t\tunits:unit units:db ;\n";

        ports.add (p);
    }

    // The latency output always comes after every parameter port, at the index the layout gives
    // it.
    ports.add ("\t\ta lv2:ControlPort , lv2:OutputPort ;\n\t\tlv2:index " + juce::String (layout.latency())
               + " ;\n\t\tlv2:symbol " + quoted (latencySymbol) + " ;\n\t\tlv2:name \"Latency\" ;\n"
               + "\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
               + "\t\tunits:unit units:frame ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum " + latencyMaximum() + " ;\n");

    // Every block but the last is followed by "] , [" and the last by "] .": three ports give "[ a
    // ] , [ b ] , [ c ] .".
    t << "\tlv2:port [\n";
    for (int i = 0; i < ports.size(); ++i)
        t << ports[i] << (i + 1 < ports.size() ? "\t] , [\n" : "\t] .\n\n");

    // Written after the plug-in's statement has ended; the output group names the input group as
    // its source.
    if (grouped)
        t << "<" << inputGroup << ">\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n\trdfs:label \"Input\" .\n\n"
          << "<" << outputGroup << ">\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n\trdfs:label \"Output\" ;\n"
          << "\tpg:source <" << inputGroup << "> .\n\n";

    return t;
}

// One preset per variant, listing the default of each ranged parameter by its symbol. Parameters
// without a range are skipped here; describePlugin has already exited on them.
juce::String describePreset (const Variant& variant, juce::AudioProcessor& processor)
{
    juce::String t;
    t << "<" << presetUri (variant) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << variant.uri << "> ;\n"
      << "\trdfs:label \"Default\" ;\n"
      << "\tlv2:port ";

    juce::StringArray values;

    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());
            const auto isWhole = parameter->isBoolean() || dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr;
            // Whole values get ".0" appended (1 becomes "1.0"), so every pset:value is a decimal
            // literal like the others.
            values.add ("[ lv2:symbol " + quoted (parameter->paramID) + " ; pset:value "
                        + (isWhole ? integer (value) + ".0" : decimal (value)) + " ]");
        }

    t << values.joinIntoString (" , ") << " .\n\n";
    return t;
}

// Writes the text without a byte-order mark and with "\n" line endings; on failure the path goes
// to stderr.
bool writeFile (const juce::File& file, const juce::String& text)
{
    if (file.replaceWithText (text, false, false, "\n"))
        return true;

    std::cerr << "quenvale_lv2_turtle: cannot write " << file.getFullPathName() << "\n";
    return false;
}

} // namespace

int main (int argc, char** argv)
{
    constexpr const char* usage = "Usage: quenvale_lv2_turtle BUNDLE_DIR BINARY_NAME\n"
                                  "Writes the LV2 bundle's manifest.ttl, dsp.ttl, ui.ttl and presets.ttl into\n"
                                  "BUNDLE_DIR, naming BINARY_NAME as the plug-ins' and the UI's binary.\n";

    // Help is checked before the argument count, so "-h" alone prints usage to stdout and exits 0.
    if (argc == 2 && (std::string (argv[1]) == "-h" || std::string (argv[1]) == "--help"))
    {
        std::cout << usage;
        return 0;
    }

    // Any other count prints usage to stderr and exits 2, apart from the status 1 of a failed
    // write.
    if (argc != 3)
    {
        std::cerr << usage;
        return 2;
    }

    // The initialiser is declared before the processor, so the processor is destroyed first while
    // the framework is still up.
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // A relative BUNDLE_DIR is taken from the working directory; getChildFile keeps an absolute
    // path as given.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String binary (argv[2]);

    // createDirectory also succeeds when the directory already exists, so the tool can rerun over
    // an existing bundle.
    if (! bundle.createDirectory())
    {
        std::cerr << "quenvale_lv2_turtle: cannot create " << bundle.getFullPathName() << "\n";
        return 1;
    }

    juce::String manifest (prefixes);
    juce::String plugins (prefixes);
    juce::String presets (prefixes);

    // One processor serves every variant, so each plug-in lists the same parameters; only
    // channels, URIs and names differ.
    for (const auto& variant : variants)
    {
        manifest << "<" << variant.uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary << "> ;\n\trdfs:seeAlso <dsp.ttl> .\n\n";
        manifest << "<" << presetUri (variant) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << variant.uri
                 << "> ;\n\trdfs:seeAlso <presets.ttl> .\n\n";
        plugins << describePlugin (variant, *processor);
        presets << describePreset (variant, *processor);
    }

    // The UI is shared by all variants, so it is added once, after the loop.
    manifest << "<" << uiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << binary << "> ;\n\trdfs:seeAlso <ui.ttl> .\n";

    juce::String ui (prefixes);
    ui << "<" << uiUri << ">\n"
       << "\ta ui:X11UI ;\n"
       << "\tui:binary <" << binary << "> ;\n"
       << "\tlv2:requiredFeature ui:parent , <http://lv2plug.in/ns/ext/instance-access> ;\n"
       << "\tlv2:optionalFeature ui:resize , ui:noUserResize , ui:idleInterface , ui:touch ;\n"
       << "\tlv2:extensionData ui:idleInterface .\n";

    // The && chain stops at the first failed write, leaving the later files unwritten, and the
    // tool exits with 1.
    const auto ok = writeFile (bundle.getChildFile ("manifest.ttl"), manifest)
                    && writeFile (bundle.getChildFile ("dsp.ttl"), plugins)
                    && writeFile (bundle.getChildFile ("ui.ttl"), ui)
                    && writeFile (bundle.getChildFile ("presets.ttl"), presets);
    return ok ? 0 : 1;
}
