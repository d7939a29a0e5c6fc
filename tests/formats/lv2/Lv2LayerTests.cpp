// The built LV2 bundle in a host on the LV2 reference library: whatever
// features a host offers and however it slices the audio, the plug-ins sound
// exactly as the processor does with the same settings; bad control values
// never reach the signal path; state travels, including states saved by the
// first LV2 release.

#include "LilvHost.h"
#include "SavedState.h"
#include "TestSignals.h"

#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace
{
using namespace quenvale::test;
using quenvale::test::lv2::BlockOption;
using quenvale::test::lv2::blobText;
using quenvale::test::lv2::Features;
namespace ids = quenvale::parameters;

const std::string stereoUri = QUENVALE_LV2_URI;
const std::string monoUri = QUENVALE_LV2_URI "-mono";
constexpr double rate = 48000.0;

using Settings = std::map<std::string, float>; // port symbol (= parameter ID) -> plain value

std::vector<std::vector<float>> channelsOf (const juce::AudioBuffer<float>& buffer)
{
    std::vector<std::vector<float>> result;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        result.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
    return result;
}

juce::AudioBuffer<float> testSignal (int channels) { return vowelsAndSibilants (channels, rate, 3.0, 7); }

// The processor itself, run as the renderer runs it: the reference.
std::vector<std::vector<float>> reference (const juce::AudioBuffer<float>& input, const Settings& settings)
{
    auto processor = makeProcessor (rate, input.getNumChannels(), 512);
    for (const auto& [id, value] : settings)
        setPlain (*processor, id, value);
    return channelsOf (processInBlocks (*processor, input, 512));
}

// Index of the first sample that differs, or -1.
long firstDifference (const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want)
{
    if (got.size() != want.size())
        return 0;

    for (std::size_t ch = 0; ch < got.size(); ++ch)
        for (std::size_t i = 0; i < std::min (got[ch].size(), want[ch].size()); ++i)
            if (! sameBits (got[ch][i], want[ch][i]))
                return (long) i;

    return -1;
}

class Lv2Layer : public ::testing::Test
{
protected:
    lv2::World world { QUENVALE_LV2_BUNDLE };

    std::unique_ptr<lv2::Instance> make (const std::string& uri, const Features& features = {}, double sampleRate = rate)
    {
        auto instance = std::make_unique<lv2::Instance> (world, uri, sampleRate, features);
        return instance->isValid() ? std::move (instance) : nullptr;
    }
};

//==============================================================================
// Hosts offer anything from every feature (jalv) to none at all (ecasound),
// and pass the block length in three encodings or not at all; they send runs
// of any length, longer than announced too.
TEST_F (Lv2Layer, AnyFeatureSetAndRunLengthSoundsLikeTheProcessor)
{
    struct Case
    {
        const char* name;
        Features features;
        std::vector<int> runLengths; // cycled through the signal
    };

    const Features nothing { false, false, BlockOption::none, 0 };
    const Features mapOnly { true, false, BlockOption::none, 0 };
    const Case cases[] {
        { "no features, 512", nothing, { 512 } },
        { "no features, ragged and oversize", nothing, { 1, 7, 4096, 100000, 33 } },
        { "map only, 1000", mapOnly, { 1000 } },
        { "4-byte Int 256, runs of 256", { true, true, BlockOption::int32, 256 }, { 256 } },
        { "4-byte Int 256, runs past it", { true, true, BlockOption::int32, 256 }, { 1000, 3, 256, 70000 } },
        { "8-byte Int 64, runs past it", { true, true, BlockOption::int64AsInt, 64 }, { 63, 64, 65, 5000 } },
        { "Long 128, runs of 1", { true, true, BlockOption::long64, 128 }, { 1 } },
    };

    const auto input = testSignal (2);
    const auto want = reference (input, {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = make (stereoUri, c.features);
        ASSERT_NE (instance, nullptr);
        instance->activate();

        const auto in = channelsOf (input);
        std::vector<std::vector<float>> got (2, std::vector<float> ((std::size_t) input.getNumSamples()));
        int offset = 0;

        for (std::size_t k = 0; offset < input.getNumSamples(); ++k)
        {
            const auto n = std::min (c.runLengths[k % c.runLengths.size()], input.getNumSamples() - offset);
            std::vector<std::vector<float>> piece (2);
            for (int ch = 0; ch < 2; ++ch)
                piece[(std::size_t) ch].assign (in[(std::size_t) ch].begin() + offset, in[(std::size_t) ch].begin() + offset + n);

            const auto out = instance->process (piece, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (out[(std::size_t) ch].begin(), out[(std::size_t) ch].end(), got[(std::size_t) ch].begin() + offset);

            offset += n;
        }

        EXPECT_EQ (firstDifference (got, want), -1);
    }
}

// Every setting a user can make lands exactly as the parameter snaps it, in
// both plug-ins of the bundle.
TEST_F (Lv2Layer, SettingsSoundExactlyAsInTheProcessor)
{
    const std::pair<const char*, Settings> cases[] {
        { "defaults", {} },
        { "delta on", { { ids::deltaId, 1.0f } } },
        { "focus Bright, smoothing Soft", { { ids::focusId, 3.0f }, { ids::smoothId, 2.0f } } },
        { "gain -inf", { { ids::sibilanceGainId, -96.0f } } },
        { "gain +12", { { ids::sibilanceGainId, 12.0f } } },
        { "gain off the 0.1 dB grid", { { ids::sibilanceGainId, -7.2345f } } },
        { "focus Low, smoothing Tight, bars 1", { { ids::focusId, 1.0f }, { ids::smoothId, 0.0f }, { ids::scopeBarsId, 1.0f } } },
    };

    for (const auto& [uri, channels] : { std::pair { stereoUri, 2 }, std::pair { monoUri, 1 } })
    {
        const auto input = testSignal (channels);

        for (const auto& [name, settings] : cases)
        {
            SCOPED_TRACE (uri + ": " + name);
            auto instance = make (uri);
            ASSERT_NE (instance, nullptr);
            ASSERT_EQ (instance->audioInputs(), channels);
            ASSERT_EQ (instance->audioOutputs(), channels);

            for (const auto& [symbol, value] : settings)
                instance->control (symbol) = value;

            instance->activate();
            EXPECT_EQ (firstDifference (instance->process (channelsOf (input), 512), reference (input, settings)), -1);
        }
    }
}

// A value written to a control port that is not a number or infinite is
// ignored (the last good value stays); a finite value outside the range is
// clamped to it.
TEST_F (Lv2Layer, BadControlValuesNeverReachTheSignalPath)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* symbol;
        float good, written, effective;
    };

    const Case cases[] {
        { ids::sibilanceGainId, -20.0f, nan, -20.0f },
        { ids::sibilanceGainId, -20.0f, inf, -20.0f },
        { ids::sibilanceGainId, -20.0f, -inf, -20.0f },
        { ids::sibilanceGainId, -20.0f, 50.0f, 12.0f },
        { ids::sibilanceGainId, -20.0f, -1000.0f, -96.0f },
        { ids::deltaId, 1.0f, nan, 1.0f },
        { ids::deltaId, 0.0f, 7.0f, 1.0f },
        { ids::focusId, 2.0f, nan, 2.0f },
        { ids::focusId, 2.0f, 9.0f, 3.0f },
        { ids::smoothId, 2.0f, -inf, 2.0f },
        { ids::smoothId, 2.0f, -4.0f, 0.0f },
    };

    const auto input = testSignal (2);
    const auto half = input.getNumSamples() / 1024 * 512;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.symbol) + " <- " + std::to_string (c.written));

        auto instance = make (stereoUri);
        ASSERT_NE (instance, nullptr);
        instance->control (c.symbol) = c.good;
        instance->activate();

        auto processor = makeProcessor (rate, 2, 512);
        setPlain (*processor, c.symbol, c.good);

        juce::AudioBuffer<float> first (2, half), second (2, input.getNumSamples() - half);
        for (int ch = 0; ch < 2; ++ch)
        {
            first.copyFrom (ch, 0, input, ch, 0, half);
            second.copyFrom (ch, 0, input, ch, half, second.getNumSamples());
        }

        auto got = instance->process (channelsOf (first), 512);
        auto want = channelsOf (processInBlocks (*processor, first, 512));
        ASSERT_EQ (firstDifference (got, want), -1);

        instance->control (c.symbol) = c.written;
        setPlain (*processor, c.symbol, c.effective);
        got = instance->process (channelsOf (second), 512);
        want = channelsOf (processInBlocks (*processor, second, 512));
        EXPECT_EQ (firstDifference (got, want), -1);
    }
}

TEST_F (Lv2Layer, LatencyPortGivesTheLookaheadAtTheRunningRate)
{
    for (const auto& [sampleRate, samples] : { std::pair { 44100.0, 882.0f }, std::pair { 48000.0, 960.0f }, std::pair { 96000.0, 1920.0f } })
    {
        for (const auto& uri : { stereoUri, monoUri })
        {
            auto instance = make (uri, {}, sampleRate);
            ASSERT_NE (instance, nullptr);
            instance->activate();
            instance->run (0);
            EXPECT_EQ (instance->control ("latency"), samples) << uri << " at " << sampleRate;
        }
    }
}

// A host's deactivate and activate (a stop, a new position) forget the audio
// the plug-in held: silence after them comes out as exact zeros, and then the
// plug-in plays as a fresh instance does.
TEST_F (Lv2Layer, DeactivateActivateForgetsTheAudioHeld)
{
    const auto input = testSignal (2);
    auto instance = make (stereoUri);
    ASSERT_NE (instance, nullptr);
    instance->activate();
    instance->process (channelsOf (input), 512);

    instance->deactivate();
    instance->activate();
    const auto silence = instance->process ({ std::vector<float> (4096, 0.0f), std::vector<float> (4096, 0.0f) }, 512);
    for (const auto& channel : silence)
        for (auto sample : channel)
            ASSERT_TRUE (sameBits (sample, 0.0f)) << sample;

    instance->deactivate();
    instance->activate();
    EXPECT_EQ (firstDifference (instance->process (channelsOf (input), 512), reference (input, {})), -1);
}

//==============================================================================
// The saved state with one attribute of the blob's root changed.
juce::String withBlobAttribute (const std::string& turtle, const char* name, const char* value)
{
    const juce::String text (turtle);
    const auto encoded = text.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    auto xml = juce::XmlDocument::parse (blobText (turtle));
    if (encoded.isEmpty() || xml == nullptr)
        return {};

    xml->setAttribute (name, value);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return text.replace (encoded, blob.toBase64Encoding());
}

TEST_F (Lv2Layer, StateCarriesSettingsAndThemeToAFreshInstance)
{
    const Settings settings { { ids::sibilanceGainId, 4.5f }, { ids::deltaId, 1.0f }, { ids::smoothId, 0.0f }, { ids::focusId, 2.0f } };
    const auto input = testSignal (2);

    auto saved = make (stereoUri);
    ASSERT_NE (saved, nullptr);
    for (const auto& [symbol, value] : settings)
        saved->control (symbol) = value;
    saved->activate();
    saved->process (channelsOf (input), 512); // the host's values are taken in run()

    const auto turtle = saved->saveState();
    const auto xml = blobText (turtle);
    EXPECT_TRUE (xml.contains ("sibilance_reduction_db")) << turtle;
    EXPECT_TRUE (xml.contains ("value=\"4.5\"")) << xml;

    // The theme is not a port: only the blob carries it.
    const auto lightTurtle = withBlobAttribute (turtle, "ui_theme", "light");

    for (const auto& [name, text] : { std::pair { "as saved", juce::String (turtle) }, std::pair { "light theme", lightTurtle } })
    {
        SCOPED_TRACE (name);
        auto restored = make (stereoUri);
        ASSERT_NE (restored, nullptr);
        ASSERT_TRUE (restored->restoreStateFromString (text.toStdString()));
        restored->activate();
        EXPECT_EQ (firstDifference (restored->process (channelsOf (input), 512), reference (input, settings)), -1);

        const auto again = blobText (restored->saveState());
        EXPECT_EQ (again.contains ("ui_theme=\"light\""), juce::String (name) == "light theme") << again;
    }
}

// Fixtures saved by the first LV2 release (the framework's client), through
// the LV2 reference library as a DAW stores them: a session's plug-in state,
// a user preset, and the bundle's own "Default" program preset. See
// fixtures/README.md for how they were made.
TEST_F (Lv2Layer, StatesOfTheFirstReleaseRestoreTheirSettings)
{
    struct Case
    {
        const char* file;
        Settings settings;
        const char* theme;
    };

    const Case cases[] {
        { "session-state/state.ttl",
          { { ids::sibilanceGainId, -12.3f }, { ids::deltaId, 0.0f }, { ids::scopeBarsId, 1.0f }, { ids::smoothId, 2.0f }, { ids::focusId, 3.0f } },
          "light" },
        { "user-preset/state.ttl",
          { { ids::sibilanceGainId, 6.0f }, { ids::deltaId, 1.0f }, { ids::scopeBarsId, 0.0f }, { ids::smoothId, 0.0f }, { ids::focusId, 1.0f } },
          "dark" },
        { "default-program-preset.ttl", {}, nullptr },
    };

    const auto input = testSignal (2);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        auto instance = make (stereoUri);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (instance->restoreStateFromFile (QUENVALE_LV2_FIXTURES "/" + std::string (c.file)));
        instance->activate();
        EXPECT_EQ (firstDifference (instance->process (channelsOf (input), 512), reference (input, c.settings)), -1);

        if (c.theme != nullptr)
        {
            EXPECT_TRUE (blobText (instance->saveState()).contains ("ui_theme=\"" + juce::String (c.theme) + "\""));
        }
    }
}

// A host's control values move the settings again after a restore.
TEST_F (Lv2Layer, PortsMoveTheSettingsAfterARestore)
{
    const auto input = testSignal (2);
    auto instance = make (stereoUri);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->restoreStateFromFile (QUENVALE_LV2_FIXTURES "/session-state/state.ttl"));
    instance->activate();
    instance->run (16);

    instance->control (ids::sibilanceGainId) = 3.0f;
    instance->control (ids::focusId) = 2.0f;
    instance->deactivate();
    instance->activate();

    const Settings settings { { ids::sibilanceGainId, 3.0f }, { ids::scopeBarsId, 1.0f }, { ids::smoothId, 2.0f }, { ids::focusId, 2.0f } };
    EXPECT_EQ (firstDifference (instance->process (channelsOf (input), 512), reference (input, settings)), -1);
}
} // namespace
