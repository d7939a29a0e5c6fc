// What a CLAP host sees of Quenvale.clap before any audio runs: the entry,
// the factory and descriptor, the parameters, ports, latency, tail and state.

#include "ClapTestHost.h"
#include "ClapPlugin.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace quenvale::test::clap;

namespace
{

// A module that fails to load is reported with its path and load error.
const qclap::PluginFactory& factory()
{
    auto& module = ClapModule::get();
    EXPECT_NE (module.factory, nullptr) << module.path << ": " << module.loadError;
    return *module.factory;
}

// features is a null-terminated array of strings. A null array yields an empty list.
std::vector<std::string> featuresOf (const qclap::PluginDescriptor& d)
{
    std::vector<std::string> result;

    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        result.emplace_back (*f);

    return result;
}

} // namespace

TEST (ClapEntry, ExportsVersionAndOnlyThePluginFactory)
{
    auto& module = ClapModule::get();
    ASSERT_NE (module.entry, nullptr) << module.path << ": " << module.loadError;

    // The entry must declare CLAP version 1.2.0.
    EXPECT_EQ (module.entry->version.major, 1u);
    EXPECT_EQ (module.entry->version.minor, 2u);
    EXPECT_EQ (module.entry->version.revision, 0u);

    EXPECT_NE (module.entry->getFactory ("clap.plugin-factory"), nullptr);

    // Near misses must all be refused: another factory id, a trailing dot, the wrong case and an
    // empty string.
    for (const char* other : { "clap.preset-discovery-factory", "clap.plugin-factory.", "CLAP.PLUGIN-FACTORY", "" })
        EXPECT_EQ (module.entry->getFactory (other), nullptr) << other;

    // A null id must return null rather than be dereferenced.
    EXPECT_EQ (module.entry->getFactory (nullptr), nullptr);
}

TEST (ClapEntry, FactoryListsOneDescriptorFromTheIdentityRecord)
{
    auto& f = factory();
    ASSERT_EQ (f.getPluginCount (&f), 1u);
    // Index 1 is past the only descriptor and must give null.
    EXPECT_EQ (f.getPluginDescriptor (&f, 1), nullptr);

    auto* d = f.getPluginDescriptor (&f, 0);
    ASSERT_NE (d, nullptr);

    EXPECT_EQ (d->version.major, 1u);
    EXPECT_EQ (d->version.minor, 2u);
    EXPECT_EQ (d->version.revision, 0u);
    EXPECT_STREQ (d->id, "com.tovrik.quenvale");
    EXPECT_STREQ (d->name, "Quenvale");
    EXPECT_STREQ (d->vendor, "Tovrik");
    EXPECT_STREQ (d->url, "https://tovrik.audio");
    // The manual and support URLs must be empty strings, not null pointers.
    EXPECT_STREQ (d->manualUrl, "");
    EXPECT_STREQ (d->supportUrl, "");
    EXPECT_STREQ (d->versionText, "1.0.0");
    EXPECT_STREQ (d->description, "Vocal de-esser and sibilance shaper with smart detection and delta monitoring.");
    // Feature order matters, since the vectors are compared element by element.
    EXPECT_EQ (featuresOf (*d), (std::vector<std::string> { "audio-effect", "de-esser", "dynamics", "stereo" }));
}

TEST (ClapEntry, CreatesOnlyForItsOwnIdAndCompatibleHosts)
{
    auto& f = factory();
    TestHost host;

    // Near misses of the id are refused: truncated, extended, upper case, empty, and below a null
    // id.
    for (const char* wrong : { "com.tovrik.quenval", "com.tovrik.quenvale2", "COM.TOVRIK.QUENVALE", "" })
        EXPECT_EQ (f.createPlugin (&f, host.record(), wrong), nullptr) << wrong;

    EXPECT_EQ (f.createPlugin (&f, host.record(), nullptr), nullptr);

    // A pre-release (0.x) host speaks an incompatible ABI.
    qclap::Host oldHost = *host.record();
    // A host whose major version is 0 must be refused.
    oldHost.version = { 0, 16, 0 };
    EXPECT_EQ (f.createPlugin (&f, &oldHost, "com.tovrik.quenvale"), nullptr);

    // Destroying without init is allowed.
    auto* plugin = f.createPlugin (&f, host.record(), "com.tovrik.quenvale");
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->descriptor, f.getPluginDescriptor (&f, 0));
    // destroy is called straight after createPlugin, with no init in between.
    plugin->destroy (plugin);
}

//==============================================================================
TEST (ClapParams, FiveParametersWithHashedIdsRangesDefaultsAndFlags)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);

    auto* params = instance.extension<qclap::PluginParams> (qclap::ids::params);
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->count (instance.plugin), 5u);

    using namespace qclap::paramFlags;

    // What the usual JUCE-to-CLAP bridge shows with its defaults: every
    // parameter normalised on 0..1 with its normalised default, only the
    // switch stepped, no enum flag (saved projects and automation depend on it).
    struct Row
    {
        const char* id;
        const char* name;
        double def;
        std::uint32_t flags;
    };
    // For the gain, the default 0.5 × 10^-0.3 ≈ 0.2506 is -6 dB under the mapping in gainAt below.
    // The smooth default of 0.5 is the middle of its three choices.
    const Row rows[] = {
        { "sibilance_reduction_db", "Sibilance Gain", 0.5 * std::pow (10.0, -0.3), automatable }, // -6 dB
        { "delta_mode", "Delta", 0.0, automatable | stepped },
        { "scope_bars", "Scope Bars", 0.0, automatable },
        { "smooth_mode", "Smooth", 0.5, automatable }, // "Normal"
        { "focus_mode", "Focus", 0.0, automatable },
    };

    for (std::uint32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        qclap::ParamInfo info {};
        ASSERT_TRUE (params->getInfo (instance.plugin, i, &info));

        // expectedParamId hashes the id string, so the host-visible ids depend only on these
        // strings.
        EXPECT_EQ (info.id, expectedParamId (rows[i].id));
        EXPECT_STREQ (info.name, rows[i].name);
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.minValue, 0.0);
        EXPECT_EQ (info.maxValue, 1.0);
        EXPECT_NEAR (info.defaultValue, rows[i].def, 1.0e-6);
        EXPECT_EQ (info.flags, rows[i].flags);

        // The sentinel shows that getValue actually wrote the value.
        double value = 99.0;
        ASSERT_TRUE (params->getValue (instance.plugin, info.id, &value));
        EXPECT_NEAR (value, rows[i].def, 1.0e-6);
    }

    // Two ids worked by hand from h = 31 * h + c, so the hash rule itself is pinned.
    EXPECT_EQ (expectedParamId ("ab"), 31u * 97u + 98u);

    qclap::ParamInfo info {};
    // Index 5 is one past the last parameter, and 12345 is not an id of any parameter.
    EXPECT_FALSE (params->getInfo (instance.plugin, 5, &info));
    double value = 0.0;
    EXPECT_FALSE (params->getValue (instance.plugin, 12345u, &value));
}

TEST (ClapParams, TextConversionsUseTheParametersOwnFunctions)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto* params = instance.extension<qclap::PluginParams> (qclap::ids::params);
    ASSERT_NE (params, nullptr);

    // Values are normalised; the texts are the parameters' own.
    const auto gainAt = [] (double dB) { return dB <= 0.0 ? 0.5 * std::pow (10.0, dB / 20.0) : 0.5 + 0.5 * dB / 12.0; };

    struct ToText
    {
        const char* id;
        double value;
        const char* text;
    };
    // Normalised 0 reads "-inf". Texts show one decimal, with a sign above 0 dB. Focus has four
    // steps a third apart, so 0.4 falls nearest 1/3.
    const ToText toText[] = {
        { "sibilance_reduction_db", 0.0, "-inf" },
        { "sibilance_reduction_db", gainAt (-95.8), "-95.8" },
        { "sibilance_reduction_db", gainAt (-6.0), "-6.0" },
        { "sibilance_reduction_db", 0.5, "0.0" },
        { "sibilance_reduction_db", gainAt (3.46), "+3.5" },
        { "sibilance_reduction_db", 1.0, "+12.0" },
        { "sibilance_reduction_db", 7.0, "+12.0" }, // out of range: the nearer end
        { "delta_mode", 0.0, "Off" },
        { "delta_mode", 1.0, "On" },
        { "scope_bars", 0.0, "1/2" },
        { "scope_bars", 1.0, "1" },
        { "smooth_mode", 0.5, "Normal" },
        { "smooth_mode", 1.0, "Soft" },
        { "focus_mode", 2.0 / 3.0, "Natural" },
        { "focus_mode", 0.4, "Low" }, // between steps: the nearest choice
    };

    for (auto& row : toText)
    {
        char text[64] = {};
        ASSERT_TRUE (params->valueToText (instance.plugin, expectedParamId (row.id), row.value, text, sizeof (text)));
        EXPECT_STREQ (text, row.text) << row.id << " " << row.value;
    }

    // A short host buffer gets a cut, terminated text.
    char small[3] = { 'x', 'x', 'x' };
    // Into a 3-byte buffer, "-6.0" is cut to two characters and terminated.
    ASSERT_TRUE (params->valueToText (instance.plugin, expectedParamId ("sibilance_reduction_db"), gainAt (-6.0), small, sizeof (small)));
    EXPECT_STREQ (small, "-6");

    struct ToValue
    {
        const char* id;
        const char* text;
        double value;
    };
    // The text is trimmed and the unit dropped. The parsed dB value is rounded to one decimal, so
    // 3.46 gives 3.5. Out-of-range values clamp to the ends, "inf" in any case and sign maps to 0,
    // and unreadable or empty text falls back to 0 dB (0.5). Choice names match regardless of
    // case.
    const ToValue toValue[] = {
        { "sibilance_reduction_db", "  +3.46 dB  ", gainAt (3.5) },
        { "sibilance_reduction_db", "-INF", 0.0 },
        { "sibilance_reduction_db", "inf dB", 0.0 },
        { "sibilance_reduction_db", "20", 1.0 },
        { "sibilance_reduction_db", "-200", 0.0 },
        { "sibilance_reduction_db", "abc", 0.5 },
        { "sibilance_reduction_db", "", 0.5 },
        { "delta_mode", "On", 1.0 },
        { "delta_mode", "off", 0.0 },
        { "smooth_mode", "Soft", 1.0 },
        { "focus_mode", "Natural", 2.0 / 3.0 },
        { "focus_mode", "Bright", 1.0 },
    };

    for (auto& row : toValue)
    {
        double value = 1234.0;
        ASSERT_TRUE (params->textToValue (instance.plugin, expectedParamId (row.id), row.text, &value));
        EXPECT_NEAR (value, row.value, 1.0e-6) << row.id << " '" << row.text << "'";
    }

    char text[16];
    double plain = 0.0;
    // Id 1 is not one of the hashed parameter ids, so both conversions must fail.
    EXPECT_FALSE (params->valueToText (instance.plugin, 1u, 0.0, text, sizeof (text)));
    EXPECT_FALSE (params->textToValue (instance.plugin, 1u, "0", &plain));
}

//==============================================================================
TEST (ClapPorts, StereoMainPairInPlaceNoNotePortsNoTail)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);

    auto* audio = instance.extension<qclap::PluginAudioPorts> (qclap::ids::audioPorts);
    ASSERT_NE (audio, nullptr);

    for (bool isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        ASSERT_EQ (audio->count (instance.plugin, isInput), 1u);

        qclap::AudioPortInfo info {};
        ASSERT_TRUE (audio->get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.id, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        // There is one main stereo port each way. inPlacePair 0 pairs the input with the output
        // port of id 0.
        EXPECT_EQ (info.flags, qclap::audioPortFlags::isMain);
        EXPECT_EQ (info.channelCount, 2u);
        ASSERT_NE (info.portType, nullptr);
        EXPECT_STREQ (info.portType, "stereo");
        EXPECT_EQ (info.inPlacePair, 0u);

        EXPECT_FALSE (audio->get (instance.plugin, 1, isInput, &info));
    }

    auto* notes = instance.extension<qclap::PluginNotePorts> (qclap::ids::notePorts);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (instance.plugin, true), 0u);
    EXPECT_EQ (notes->count (instance.plugin, false), 0u);

    auto* tail = instance.extension<qclap::PluginTail> (qclap::ids::tail);
    ASSERT_NE (tail, nullptr);
    // The tail is queried only once the instance is active.
    ASSERT_TRUE (instance.activate (48000.0, 512));
    EXPECT_EQ (tail->get (instance.plugin), 0u);
}

TEST (ClapLatency, ReportsTheLookaheadOnceActivatedAndAnnouncesChangesFromActivate)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    auto* latency = instance.extension<qclap::PluginLatency> (qclap::ids::latency);
    ASSERT_NE (latency, nullptr);

    struct Row
    {
        double rate;
        std::uint32_t samples;
        int announcementsAfter;
    };
    // Latency is 20 ms of samples: 44100 gives 882, 96000 gives 1920 and 8000 gives 160.
    // announcementsAfter is a running total, and the repeat at 44100 adds nothing.
    const Row rows[] = {
        { 44100.0, 882, 1 }, // first activation: 0 -> 882
        { 44100.0, 882, 1 }, // same rate again: nothing new to announce
        { 48000.0, 960, 2 },
        { 96000.0, 1920, 3 },
        { 8000.0, 160, 4 },
    };

    for (auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        ASSERT_TRUE (instance.activate (row.rate, 256));
        EXPECT_EQ (latency->get (instance.plugin), row.samples);
        EXPECT_EQ (instance.host.latencyChanges.load(), row.announcementsAfter);
        // Each row reactivates from a deactivated state.
        instance.deactivate();
    }

    // Nothing asked the host to restart: the value only ever changed inside activate.
    EXPECT_EQ (instance.host.restartRequests.load(), 0);
}

//==============================================================================
TEST (ClapState, SaveWritesExactlyTheProcessorsBlobAndLoadRestoresIt)
{
    PluginInstance a;
    ASSERT_NE (a.plugin, nullptr);
    auto* params = a.extension<qclap::PluginParams> (qclap::ids::params);
    ASSERT_NE (params, nullptr);

    // The reference processor holds default values, so its state is the expected blob of a fresh
    // instance.
    auto reference = quenvale::test::makeProcessor (48000.0);

    juce::MemoryBlock expected;
    reference->getStateInformation (expected);
    auto blob = saveState (a.plugin);
    ASSERT_GT (blob.size(), 9u);
    // The blob must be longer than the 4-byte tag plus a 4-byte length, and must begin with the
    // tag.
    EXPECT_EQ (std::string (blob.begin(), blob.begin() + 4), "VC2!");
    EXPECT_EQ (blob, std::vector<std::uint8_t> (static_cast<const std::uint8_t*> (expected.getData()),
                                                static_cast<const std::uint8_t*> (expected.getData()) + expected.getSize()));

    // Host changes while inactive arrive through params.flush on the main thread.
    const std::pair<const char*, double> settings[] = {
        { "sibilance_reduction_db", 3.5 }, { "delta_mode", 1.0 }, { "scope_bars", 1.0 }, { "smooth_mode", 2.0 }, { "focus_mode", 3.0 }
    };

    InputEventList changes;

    for (auto& [id, plain] : settings)
    {
        // The same plain value goes to the instance as a normalised event and to the reference
        // directly, so both states should match byte for byte.
        changes.addParamValue (expectedParamId (id), quenvale::test::normalisedFor (id, static_cast<float> (plain)));
        quenvale::test::setPlain (*reference, id, static_cast<float> (plain));
    }

    OutputEventList echoes;
    params->flush (a.plugin, changes.list(), echoes.list());
    EXPECT_TRUE (echoes.received.empty()) << "host changes must not be echoed back";

    blob = saveState (a.plugin);
    reference->getStateInformation (expected);
    EXPECT_EQ (blob, std::vector<std::uint8_t> (static_cast<const std::uint8_t*> (expected.getData()),
                                                static_cast<const std::uint8_t*> (expected.getData()) + expected.getSize()));

    // save -> load into a second instance -> save: byte-identical, same values.
    PluginInstance b;
    ASSERT_NE (b.plugin, nullptr);
    // Loading into a fresh instance must reproduce the exact bytes and ask the host to rescan
    // parameter values.
    ASSERT_TRUE (loadState (b.plugin, blob));
    EXPECT_EQ (saveState (b.plugin), blob);
    ASSERT_FALSE (b.host.rescans.empty());
    EXPECT_NE (b.host.rescans.back() & qclap::paramRescan::values, 0u);

    for (auto& [id, plain] : settings)
    {
        double value = -1.0;
        ASSERT_TRUE (params->getValue (b.plugin, expectedParamId (id), &value));
        EXPECT_NEAR (value, quenvale::test::normalisedFor (id, static_cast<float> (plain)), 1.0e-6) << id;
    }

    // A restore is not a user edit: nothing queued for the host to record.
    OutputEventList afterLoad;
    // An empty input list is flushed. Any queued value changes from the load would appear in
    // afterLoad.
    params->flush (b.plugin, InputEventList().list(), afterLoad.list());
    EXPECT_TRUE (afterLoad.received.empty());
    EXPECT_EQ (b.host.flushRequests.load(), 0);
}

// A refused stream is reported as a failure (a host then keeps its own copy
// of the project's state and can tell the user) and changes nothing.
TEST (ClapState, UnreadableStreamsAreRefusedAndChangeNothing)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    const auto before = saveState (instance.plugin);

    std::vector<std::uint8_t> garbage (97);
    // This is a fixed-seed generator, so the 97 junk bytes are the same on every run.
    std::uint32_t x = 0x9e3779b9u;
    for (auto& byte : garbage)
        byte = static_cast<std::uint8_t> ((x = x * 1664525u + 1013904223u) >> 24);

    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    // The helper builds a stream from the tag, the XML length as four bytes low byte first, the
    // XML and a terminating zero. A 100-byte XML gives the length bytes 100, 0, 0, 0.
    const auto blob = [] (const std::string& xml) {
        std::vector<std::uint8_t> bytes { 'V', 'C', '2', '!' };
        const auto n = static_cast<std::uint32_t> (xml.size());
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back (static_cast<std::uint8_t> (n >> shift));
        bytes.insert (bytes.end(), xml.begin(), xml.end());
        bytes.push_back (0);
        return bytes;
    };

    // The junk cases are: empty, tag only, a wrong tag, random bytes, an unexpected root element,
    // and an unclosed Parameters element.
    const std::vector<std::vector<std::uint8_t>> junk = {
        {},
        { 'V', 'C', '2', '!' },
        { 'X', 'X', 'X', 'X', 4, 0, 0, 0, '<', 'a', '/', '>', 0 },
        garbage,
        blob (header + "<Other sibilance_gain_semantics=\"1\"/>"),
        blob (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/>"),
    };

    for (auto& bytes : junk)
    {
        EXPECT_FALSE (loadState (instance.plugin, bytes)) << bytes.size() << " bytes";
        // Every refusal must leave the saved state byte-identical to before.
        EXPECT_EQ (saveState (instance.plugin), before);
    }

    // This is the last junk case with its element closed: it loads, and the changed focus value
    // alters the saved state.
    EXPECT_TRUE (loadState (instance.plugin, blob (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/></Parameters>")));
    EXPECT_NE (saveState (instance.plugin), before);

    auto* state = instance.extension<qclap::PluginState> (qclap::ids::state);
    ASSERT_NE (state, nullptr);

    qclap::InStream failing {};
    // A stream whose read reports -1 must make load fail.
    failing.read = [] (const qclap::InStream*, void*, std::uint64_t) -> std::int64_t { return -1; };
    EXPECT_FALSE (state->load (instance.plugin, &failing));

    qclap::OutStream refusing {};
    // A stream whose write reports -1 must make save fail.
    refusing.write = [] (const qclap::OutStream*, const void*, std::uint64_t) -> std::int64_t { return -1; };
    EXPECT_FALSE (state->save (instance.plugin, &refusing));
}
