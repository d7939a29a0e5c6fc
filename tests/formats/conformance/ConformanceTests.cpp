// What demanding hosts and plug-in validators do to a plug-in, run against
// every built file: one check per test, one instantiation per format.

#include "CrashIsolation.h"
#include "HeapCounter.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <cmath>
#include <random>
#include <cstring>
#include <sstream>
#include <thread>

namespace quenvale::conformance
{
namespace
{
constexpr double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr int blockSizes[] = { 1, 32, 64, 333, 512, 1024, 4096 };

struct ExpectedParameter
{
    const char* name;
    const char* minText;
    const char* defaultText;
    const char* maxText;
    double normalisedDefault;
    bool stepped; // where the format has the flag: only a switch
};

const ExpectedParameter expectedParameters[] = {
    { "Sibilance Gain", "-inf", "-6.0", "+12.0", 0.5 * std::pow (10.0, -0.3), false },
    { "Delta", "Off", "Off", "On", 0.0, true },
    { "Scope Bars", "1/2", "1/2", "1", 0.0, false },
    { "Smooth", "Tight", "Normal", "Soft", 0.5, false },
    { "Focus", "Auto", "Auto", "Bright", 0.0, false },
};
constexpr int numOwnParameters = (int) std::size (expectedParameters);

// 20 ms of lookahead, rounded half away from zero.
int expectedLatency (double rate) { return (int) std::lround (rate * 0.02); }

// Planar audio owned by the test, processed in place.
struct Audio
{
    Audio (int channels, int frames) : data ((std::size_t) channels, std::vector<float> ((std::size_t) frames, 0.0f))
    {
        point();
    }

    // A copy points at its own samples.
    Audio (const Audio& other) : data (other.data) { point(); }
    Audio& operator= (const Audio& other)
    {
        data = other.data;
        point();
        return *this;
    }

    void point()
    {
        pointers.clear();
        for (auto& c : data)
            pointers.push_back (c.data());
    }

    int channels() const { return (int) data.size(); }
    int frames() const { return data.empty() ? 0 : (int) data[0].size(); }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Sibilant material (noise and a 6 kHz tone) at a loud level, then the same
// squeezed into the smallest normal magnitudes (every sample still normal:
// the input is finite and clean, whatever comes out), then silence: the loud
// part drives the detectors, the rest lets every filter decay towards the
// denormal range.
Audio testSignal (int channels, int frames, double rate, unsigned seed)
{
    Audio audio (channels, frames);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto loudEnd = frames / 3, tinyEnd = 2 * frames / 3;

    for (int i = 0; i < frames; ++i)
    {
        const auto tone = (float) std::sin (2.0 * M_PI * 6000.0 * i / rate);

        for (auto& c : audio.data)
        {
            const auto s = 0.3f * noise (random) + 0.4f * tone;
            const auto tiny = std::copysign (1.2e-38f + std::abs (s) * 4.0e-38f, s);
            c[(std::size_t) i] = i < loudEnd ? s : i < tinyEnd ? tiny
                                                               : 0.0f;
        }
    }

    return audio;
}

// The first sample a host would complain about, or an empty text.
std::string firstBadSample (const Audio& audio)
{
    for (int c = 0; c < audio.channels(); ++c)
        for (int i = 0; i < audio.frames(); ++i)
        {
            const auto s = audio.data[(std::size_t) c][(std::size_t) i];
            const auto kind = std::fpclassify (s);

            if (kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL)
            {
                std::ostringstream out;
                out << (kind == FP_NAN ? "NaN" : kind == FP_INFINITE ? "infinity"
                                                                     : "denormal")
                    << " at channel " << c
                    << ", sample " << i;
                return out.str();
            }
        }

    return {};
}

// Where two renderings first differ (to the bit), or an empty text.
std::string firstDifference (const Audio& a, const Audio& b)
{
    for (int c = 0; c < std::min (a.channels(), b.channels()); ++c)
        for (int i = 0; i < std::min (a.frames(), b.frames()); ++i)
        {
            const auto x = a.data[(std::size_t) c][(std::size_t) i], y = b.data[(std::size_t) c][(std::size_t) i];

            if (std::memcmp (&x, &y, sizeof x) != 0)
            {
                std::ostringstream out;
                out << "channel " << c << ", sample " << i << ": " << x << " instead of " << y;
                return out.str();
            }
        }

    return a.channels() == b.channels() && a.frames() == b.frames() ? "" : "different sizes";
}

void processInBlocks (HostedPlugin& plugin, Audio& audio, int blockSize)
{
    std::vector<float*> block (audio.pointers.size());

    for (int start = 0; start < audio.frames(); start += blockSize)
    {
        for (std::size_t c = 0; c < block.size(); ++c)
            block[c] = audio.pointers[c] + start;

        plugin.process (block.data(), audio.channels(), std::min (blockSize, audio.frames() - start));
    }
}

int indexOf (HostedPlugin& plugin, const std::string& name)
{
    for (int i = 0; i < plugin.numParameters(); ++i)
        if (plugin.parameter (i).name == name)
            return i;

    return -1;
}

// Gain at 0 dB, set through the parameter's own text so it means the same in
// every format: the sibilant portion then passes unchanged and an impulse
// comes out as it went in, only later.
void setUnityGain (HostedPlugin& plugin)
{
    const auto gain = indexOf (plugin, expectedParameters[0].name);
    ASSERT_GE (gain, 0);
    const auto value = plugin.valueForText (gain, "0.0");
    ASSERT_TRUE (value.has_value());
    plugin.setValue (gain, *value);
}

struct Impulse
{
    int delay = -1;
    float amplitude = 0.0f;
};

// Feeds a 0.5 impulse into every channel of a prepared instance and finds
// where it comes out on channel 0.
Impulse measureImpulse (HostedPlugin& plugin, double rate, int blockSize, int channels)
{
    Audio audio (channels, expectedLatency (rate) + 2 * blockSize + 64);

    for (auto& c : audio.data)
        c[0] = 0.5f;

    processInBlocks (plugin, audio, blockSize);

    for (int i = 0; i < audio.frames(); ++i)
        if (std::abs (audio.data[0][(std::size_t) i]) > 0.0f)
            return { i, audio.data[0][(std::size_t) i] };

    return {};
}

// A prepared instance at unity gain reports the lookahead and delays by it.
// LV2 reports latency through an output port that the plug-in writes while
// it runs, so a host reads it after a block; the others know it on activation.
void expectLatencyMatches (HostedPlugin& plugin, double rate, int blockSize, int channels, bool knownOnActivation = true)
{
    SCOPED_TRACE (testing::Message() << rate << " Hz, block " << blockSize << ", " << channels << " ch");
    ASSERT_TRUE (plugin.prepare (rate, blockSize, channels));

    if (knownOnActivation)
    {
        EXPECT_EQ (plugin.latencySamples(), expectedLatency (rate)) << "on activation";
    }

    const auto impulse = measureImpulse (plugin, rate, blockSize, channels);
    const auto reported = plugin.latencySamples();
    EXPECT_EQ (reported, expectedLatency (rate));
    EXPECT_EQ (impulse.delay, reported) << "measured delay differs from the reported latency";
    EXPECT_FLOAT_EQ (impulse.amplitude, 0.5f);
}

std::vector<double> valuesInRange (HostedPlugin& plugin)
{
    std::vector<double> values;

    for (int i = 0; i < plugin.numParameters(); ++i)
        values.push_back (plugin.value (i));

    return values;
}

// Parameter changes reach an LV2 plug-in (and its saved state) only in its
// next run, so the state checks play a block as a host would.
void runOneBlock (HostedPlugin& plugin)
{
    ASSERT_TRUE (plugin.prepare (48000.0, 64, 2));
    Audio audio (2, 64);
    plugin.process (audio.pointers.data(), 2, 64);
}

// Why editor checks cannot run here, or an empty text. An X11 host needs
// a display; Windows (Wine included) always has a desktop.
std::string noDisplay()
{
#ifdef _WIN32
    return {};
#else
    return std::getenv ("DISPLAY") == nullptr ? "no X display" : "";
#endif
}

std::string textsOf (HostedPlugin& plugin)
{
    std::string all;

    for (int i = 0; i < plugin.numParameters(); ++i)
        all += (i > 0 ? ", " : "") + plugin.parameter (i).name + " " + plugin.text (i, plugin.value (i));

    return all;
}

// The processor's own record: "VC2!", the XML's length, the XML, a zero byte.
Bytes processorRecord (const std::string& xml)
{
    Bytes record { 'V', 'C', '2', '!' };

    for (int shift = 0; shift < 32; shift += 8)
        record.push_back ((std::uint8_t) (xml.size() >> shift));

    record.insert (record.end(), xml.begin(), xml.end());
    record.push_back (0);
    return record;
}

std::unique_ptr<juce::XmlElement> recordXml (const Bytes& record)
{
    if (record.size() < 9 || ! std::equal (record.begin(), record.begin() + 4, "VC2!"))
        return {};

    const auto length = (std::size_t) record[4] | (std::size_t) record[5] << 8 | (std::size_t) record[6] << 16 | (std::size_t) record[7] << 24;

    if (8 + length > record.size())
        return {};

    return juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (record.data()) + 8, (int) length));
}

class Conformance : public ::testing::TestWithParam<FormatUnderTest>
{
protected:
    std::unique_ptr<HostedPlugin> create()
    {
        auto plugin = GetParam().create();
        EXPECT_NE (plugin, nullptr) << "could not load the built " << GetParam().name << " plug-in";
        return plugin;
    }

    int channelsToTest (HostedPlugin& plugin, std::vector<int>& out)
    {
        for (auto c : { 1, 2 })
            if (plugin.supportsChannels (c))
                out.push_back (c);

        return (int) out.size();
    }
};

} // namespace

const std::vector<FormatUnderTest>& formatsUnderTest()
{
    // A Windows plug-in links its own C++ runtime, so this binary's counting
    // operator new never sees its allocations; on Linux the plug-in's calls
    // resolve to this binary's.
#ifdef _WIN32
    constexpr bool allocationsVisible = false;
#else
    constexpr bool allocationsVisible = true;
#endif

    // Each row names only where the format differs from the defaults in
    // FormatUnderTest (a format that carries everything).
    static const std::vector<FormatUnderTest> formats
    {
        { .name = "VST3",
          .create = createVst3,
          .category = "Fx|Vocals|Dynamics",
          .addsBypassParameter = true,
          .valueReadFromPlugin = false,
          .takesLongerBlocks = false,
          .allocationsVisible = allocationsVisible,
          .scalesEditor = true },
#if JUCE_PLUGINHOST_LV2
            // LV2: the bundle declares the lv2:DynamicsPlugin class, which JUCE's host lists by its
            // label; the parameters are control ports, whose values the host keeps, in port order; the
            // texts are the host's own (LV2 has no call for a plug-in's value texts).
            { .name = "LV2",
              .create = createLv2,
              .category = "Dynamics Plugin",
              .carriesValueTexts = false,
              .carriesVersion = false,
              .latencyKnownOnActivation = false,
              .valueReadFromPlugin = false,
              .carriesTail = false,
              .offersMono = false,
              .allocationsVisible = allocationsVisible },
#endif
            { .name = "CLAP",
              .create = createClap,
              .category = "audio-effect|de-esser|dynamics|stereo",
              .listsPrograms = false,
              .reportsRefusedState = true,
              .offersMono = false,
              .allocationsVisible = allocationsVisible,
              .scalesEditor = true },
    };
    return formats;
}

TEST_P (Conformance, Identity)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto id = plugin->identity();
    EXPECT_EQ (id.name, "Quenvale");
    EXPECT_EQ (id.vendor, "Tovrik");

    if (GetParam().carriesVersion)
    {
        EXPECT_EQ (id.version, "1.0.0");
    }

    EXPECT_EQ (id.category, GetParam().category);

    if (id.formatName.has_value())
    {
        EXPECT_EQ (*id.formatName, GetParam().name);
    }

    EXPECT_FALSE (id.isInstrument);
    EXPECT_FALSE (id.acceptsMidi);
    EXPECT_FALSE (id.producesMidi);
    EXPECT_EQ (id.inputChannels, 2);
    EXPECT_EQ (id.outputChannels, 2);

    // A program without a name shows as a blank preset, and validators fail it.
    if (GetParam().listsPrograms)
    {
        EXPECT_EQ (id.programNames, std::vector<std::string> { "Default" });
    }
}

// Every format exchanges normalised values, with the normalised default, as
// the JUCE format clients (and the usual CLAP bridge with its defaults) do:
// saved projects and automation lanes depend on it.
TEST_P (Conformance, ParameterRangesAndDefaults)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.name);
        const auto i = indexOf (*plugin, expected.name);
        ASSERT_GE (i, 0);
        const auto info = plugin->parameter (i);
        EXPECT_EQ (info.minValue, 0.0);
        EXPECT_EQ (info.maxValue, 1.0);

        // An LV2 host normalises the plain range linearly itself; the
        // plug-in's own mapping reaches hosts of the other formats.
        if (GetParam().carriesValueTexts)
        {
            EXPECT_NEAR (info.defaultValue, expected.normalisedDefault, 1.0e-6);
            EXPECT_NEAR (plugin->value (i), expected.normalisedDefault, 1.0e-6);
        }
        else
        {
            EXPECT_NEAR (plugin->value (i), info.defaultValue, 1.0e-6);
        }

        if (info.stepped.has_value())
        {
            EXPECT_EQ (*info.stepped, expected.stepped);
        }

        if (info.isEnum.has_value())
        {
            EXPECT_FALSE (*info.isEnum);
        }
    }
}

TEST_P (Conformance, ParameterOrder)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto expectedCount = numOwnParameters + (GetParam().addsBypassParameter ? 1 : 0);
    ASSERT_EQ (plugin->numParameters(), expectedCount) << textsOf (*plugin);

    std::vector<std::string> expected, seen;
    for (const auto& p : expectedParameters)
        expected.push_back (p.name);

    if (GetParam().addsBypassParameter)
        expected.push_back ("Bypass");

    for (int i = 0; i < plugin->numParameters(); ++i)
        seen.push_back (plugin->parameter (i).name);

    // A format whose parameters are an unordered set: the host sorts them itself.
    if (! GetParam().carriesParameterOrder)
    {
        std::sort (expected.begin(), expected.end());
        std::sort (seen.begin(), seen.end());
    }

    EXPECT_EQ (seen, expected);
}

TEST_P (Conformance, Texts)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_GE (plugin->numParameters(), numOwnParameters);

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.name);
        const auto i = indexOf (*plugin, expected.name);
        ASSERT_GE (i, 0);
        const auto info = plugin->parameter (i);

        if (GetParam().carriesValueTexts)
        {
            EXPECT_EQ (plugin->text (i, info.minValue), expected.minText);
            EXPECT_EQ (plugin->text (i, info.defaultValue), expected.defaultText);
            EXPECT_EQ (plugin->text (i, info.maxValue), expected.maxText);
            EXPECT_EQ (plugin->text (i, plugin->value (i)), expected.defaultText);
        }

        // A text the plug-in writes reads back as the same setting.
        for (int step = 0; step <= 16; ++step)
        {
            const auto v = info.minValue + (info.maxValue - info.minValue) * step / 16.0;
            const auto t = plugin->text (i, v);
            const auto back = plugin->valueForText (i, t);
            ASSERT_TRUE (back.has_value()) << t;
            EXPECT_EQ (plugin->text (i, *back), t) << "value " << v;
        }
    }

    if (! GetParam().carriesValueTexts)
        return;

    // The bypass the format client adds after ours reads as a switch, off.
    if (GetParam().addsBypassParameter)
    {
        const auto bypass = indexOf (*plugin, "Bypass");
        ASSERT_GE (bypass, 0);
        EXPECT_EQ (plugin->text (bypass, plugin->value (bypass)), "Off");
    }

    // What users type into a host's value field for the gain, the setting it
    // lands on (0.1 dB steps; 0 dB in the middle, linear in dB above it) and
    // what the field shows for that setting.
    struct Typed
    {
        const char* typed;
        double normalised;
        const char* shown;
    };
    const auto gain = indexOf (*plugin, expectedParameters[0].name);
    const auto plus3dot5 = 0.5 + 0.5 * 3.5 / 12.0;
    for (const auto& t : { Typed { "+3.46", plus3dot5, "+3.5" }, Typed { "  +3.46 dB ", plus3dot5, "+3.5" },
                           Typed { "0.0", 0.5, "0.0" }, Typed { "-INF", 0.0, "-inf" }, Typed { "inf dB", 0.0, "-inf" },
                           Typed { "20", 1.0, "+12.0" }, Typed { "-200", 0.0, "-inf" }, Typed { "abc", 0.5, "0.0" },
                           Typed { "", 0.5, "0.0" } })
    {
        SCOPED_TRACE (testing::Message() << "typed \"" << t.typed << '"');
        const auto v = plugin->valueForText (gain, t.typed);
        ASSERT_TRUE (v.has_value());
        EXPECT_NEAR (*v, t.normalised, 1.0e-5);
        EXPECT_EQ (plugin->text (gain, *v), t.shown);
        EXPECT_EQ (plugin->text (gain, t.normalised), t.shown);
    }
}

// Equal layouts only: the processor has no up- or down-mix to offer a host.
TEST_P (Conformance, Layouts)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        int inputs, outputs;
        bool accepted;
    };
    for (const auto& c : { Case { 2, 2, true }, Case { 1, 1, GetParam().offersMono }, Case { 2, 1, false }, Case { 1, 2, false } })
        EXPECT_EQ (plugin->supportsLayout (c.inputs, c.outputs), c.accepted) << c.inputs << " -> " << c.outputs << " ch";
}

TEST_P (Conformance, Processing)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    std::vector<int> channelCounts;
    ASSERT_GT (channelsToTest (*plugin, channelCounts), 0);

    unsigned seed = 1;

    for (auto rate : sampleRates)
        for (auto block : blockSizes)
            for (auto channels : channelCounts)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block << ", " << channels << " ch");
                ASSERT_TRUE (plugin->prepare (rate, block, channels));

                // A quarter second at the highest rate, longer than the
                // lookahead everywhere, so the loud part reaches the output.
                auto audio = testSignal (channels, 12000, rate, seed++);
                processInBlocks (*plugin, audio, block);
                const auto bad = firstBadSample (audio);
                EXPECT_TRUE (bad.empty()) << bad;
            }
}

TEST_P (Conformance, Latency)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    setUnityGain (*plugin);
    std::vector<int> channelCounts;
    ASSERT_GT (channelsToTest (*plugin, channelCounts), 0);

    for (auto rate : sampleRates)
        for (auto block : blockSizes)
        {
            expectLatencyMatches (*plugin, rate, block, channelCounts.back(), GetParam().latencyKnownOnActivation);

            // The lookahead is all latency: no tail on top of it.
            if (GetParam().carriesTail)
            {
                const auto tail = plugin->tailSeconds();
                ASSERT_TRUE (tail.has_value()) << rate << " Hz";
                EXPECT_EQ (*tail, 0.0) << rate << " Hz";
            }
        }

    for (auto rate : sampleRates)
        expectLatencyMatches (*plugin, rate, 512, channelCounts.front(), GetParam().latencyKnownOnActivation);
}

TEST_P (Conformance, Reactivation)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    setUnityGain (*plugin);

    // Running audio first, then re-prepared at another rate without a
    // release in between, then released and prepared again, as hosts do when
    // the project's rate changes.
    ASSERT_TRUE (plugin->prepare (44100.0, 512, 2));
    auto audio = testSignal (2, 8192, 44100.0, 7);
    processInBlocks (*plugin, audio, 512);

    expectLatencyMatches (*plugin, 96000.0, 512, 2, GetParam().latencyKnownOnActivation);
    plugin->release();
    expectLatencyMatches (*plugin, 22050.0, 256, 2, GetParam().latencyKnownOnActivation);
    expectLatencyMatches (*plugin, 22050.0, 256, 2, GetParam().latencyKnownOnActivation);
    plugin->release();
    plugin->release();
    expectLatencyMatches (*plugin, 48000.0, 1024, 2, GetParam().latencyKnownOnActivation);
}

TEST_P (Conformance, Automation)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    constexpr double rate = 48000.0;
    constexpr int block = 512, step = 32;
    ASSERT_TRUE (plugin->prepare (rate, block, 2));

    std::vector<ParameterInfo> infos;
    for (int i = 0; i < plugin->numParameters(); ++i)
        infos.push_back (plugin->parameter (i));

    std::mt19937 random (2024);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::uniform_int_distribution<int> which (0, (int) infos.size() - 1);
    std::string bad;

    // Ten seconds of host blocks, a random parameter moving every 32 samples.
    for (int done = 0; done < (int) (10.0 * rate) && bad.empty(); done += block)
    {
        auto audio = testSignal (2, block, rate, (unsigned) done);
        std::vector<ParameterChange> changes;

        for (int offset = 0; offset < block; offset += step)
        {
            const auto index = which (random);
            const auto& info = infos[(std::size_t) index];
            changes.push_back ({ index, info.minValue + unit (random) * (info.maxValue - info.minValue), offset });
        }

        plugin->process (audio.pointers.data(), 2, block, changes);
        bad = firstBadSample (audio);

        if (! bad.empty())
            bad += " in the block at sample " + std::to_string (done);
    }

    EXPECT_TRUE (bad.empty()) << bad;

    for (int i = 0; i < (int) infos.size(); ++i)
    {
        const auto v = plugin->value (i);
        EXPECT_TRUE (v >= infos[(std::size_t) i].minValue && v <= infos[(std::size_t) i].maxValue) << infos[(std::size_t) i].name << " = " << v;
    }
}

TEST_P (Conformance, State)
{
    std::mt19937 random (99);

    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (testing::Message() << "round " << round);
        auto a = create();
        auto b = create();
        ASSERT_TRUE (a != nullptr && b != nullptr);

        for (int i = 0; i < a->numParameters(); ++i)
        {
            const auto info = a->parameter (i);
            a->setValue (i, info.minValue + std::uniform_real_distribution<double> (0.0, 1.0) (random) * (info.maxValue - info.minValue));
        }

        // A host runs at least one block before the user saves.
        ASSERT_TRUE (a->prepare (48000.0, 64, 2));
        Audio audio (2, 64);
        a->process (audio.pointers.data(), 2, 64);

        const auto saved = a->saveState();
        ASSERT_FALSE (saved.empty());
        EXPECT_TRUE (b->loadState (saved));
        EXPECT_EQ (b->saveState(), saved) << "a restored state does not save back byte for byte";

        // LV2 hosts learn restored values from the plug-in's next run.
        ASSERT_TRUE (b->prepare (48000.0, 64, 2));
        b->process (audio.pointers.data(), 2, 64);

        for (int i = 0; i < a->numParameters(); ++i)
        {
            // A JUCE LV2 host shows the unsnapped number it sent until the
            // plug-in reports back, so there the gain compares to its 0.1 dB step.
            const auto info = a->parameter (i);
            const auto sameText = b->text (i, b->value (i)) == a->text (i, a->value (i));

            if (GetParam().carriesValueTexts || sameText)
                EXPECT_TRUE (sameText) << info.name << " did not come back: " << b->text (i, b->value (i)) << " instead of " << a->text (i, a->value (i));
            else
                EXPECT_NEAR (b->value (i), a->value (i), 0.001 * (info.maxValue - info.minValue)) << info.name << " did not come back";
        }
    }
}

// A state as the editor leaves it (light theme, every parameter away from
// its default) moves to another instance through the host, and comes back
// from there with the theme, the gain's meaning and every value.
TEST_P (Conformance, StateWithTheme)
{
    auto a = create();
    auto b = create();
    ASSERT_TRUE (a != nullptr && b != nullptr);

    const auto record = processorRecord ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters ui_theme=\"light\" sibilance_gain_semantics=\"1\">"
                                         "<PARAM id=\"delta_mode\" value=\"1.0\"/><PARAM id=\"focus_mode\" value=\"3.0\"/>"
                                         "<PARAM id=\"scope_bars\" value=\"1.0\"/><PARAM id=\"sibilance_reduction_db\" value=\"3.5\"/>"
                                         "<PARAM id=\"smooth_mode\" value=\"2.0\"/></Parameters>");
    EXPECT_TRUE (a->loadState (a->withPluginBytes (a->saveState(), record)));

    // The editor tells the host of every change it makes, so the host holds
    // the same values (where the format keeps them in the host, as LV2's
    // control ports do, they are the ones that count).
    for (const auto& [name, text] : { std::pair { "Sibilance Gain", "+3.5" }, std::pair { "Delta", "On" }, std::pair { "Scope Bars", "1" },
                                      std::pair { "Smooth", "Soft" }, std::pair { "Focus", "Bright" } })
    {
        const auto i = indexOf (*a, name);
        ASSERT_GE (i, 0) << name;
        const auto value = a->valueForText (i, text);
        ASSERT_TRUE (value.has_value()) << name;
        a->setValue (i, *value);
    }

    runOneBlock (*a);
    EXPECT_TRUE (b->loadState (a->saveState()));
    runOneBlock (*b);

    if (GetParam().carriesValueTexts)
    {
        struct Shown
        {
            const char* name;
            const char* text;
        };
        std::vector<Shown> shown { { "Sibilance Gain", "+3.5" }, { "Delta", "On" }, { "Scope Bars", "1" }, { "Smooth", "Soft" }, { "Focus", "Bright" } };

        if (GetParam().addsBypassParameter)
            shown.push_back ({ "Bypass", "Off" });

        for (auto* plugin : { a.get(), b.get() })
            for (const auto& expected : shown)
            {
                SCOPED_TRACE (testing::Message() << expected.name << " in the " << (plugin == a.get() ? "first" : "second") << " instance");
                const auto i = indexOf (*plugin, expected.name);
                ASSERT_GE (i, 0);
                EXPECT_EQ (plugin->text (i, plugin->value (i)), expected.text);
            }
    }

    const auto xml = recordXml (b->pluginBytes (b->saveState()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("ui_theme").toStdString(), "light");
    EXPECT_EQ (xml->getStringAttribute ("sibilance_gain_semantics").toStdString(), "1");

    struct Saved
    {
        const char* id;
        const char* value;
    };
    for (const auto& saved : { Saved { "delta_mode", "1.0" }, Saved { "focus_mode", "3.0" }, Saved { "scope_bars", "1.0" },
                               Saved { "sibilance_reduction_db", "3.5" }, Saved { "smooth_mode", "2.0" } })
    {
        const auto* param = xml->getChildByAttribute ("id", saved.id);
        ASSERT_NE (param, nullptr) << saved.id;
        EXPECT_EQ (param->getStringAttribute ("value").toStdString(), saved.value) << saved.id;
    }
}

TEST_P (Conformance, Editor)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);

    if (! GetParam().expectsEditor)
        GTEST_SKIP() << GetParam().name << " has no editor here";

    ASSERT_TRUE (plugin->hasEditor());

    if (const auto reason = noDisplay(); ! reason.empty())
        GTEST_SKIP() << reason;

    ASSERT_TRUE (plugin->prepare (48000.0, 512, 2));
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::string audioFault;

    std::thread audioThread ([&] {
        auto audio = testSignal (2, 512, 48000.0, 3);

        while (! stop.load())
        {
            auto copy = audio;
            plugin->process (copy.pointers.data(), 2, 512);

            if (audioFault.empty())
                audioFault = firstBadSample (copy);

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int round = 0; round < 4; ++round)
    {
        const auto size = plugin->openEditor();
        EXPECT_TRUE (size.has_value()) << "round " << round;

        if (size.has_value())
        {
            EXPECT_EQ (size->width, 800);
            EXPECT_EQ (size->height, 404);
        }

        plugin->pumpMessages (std::chrono::milliseconds (150));
        plugin->closeEditor();
        plugin->pumpMessages (std::chrono::milliseconds (20));
    }

    stop = true;
    audioThread.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (audioFault.empty()) << audioFault;
}

TEST_P (Conformance, BadState)
{
    // A state with every parameter away from its default.
    auto source = create();
    ASSERT_NE (source, nullptr);

    const auto gainIndex = indexOf (*source, expectedParameters[0].name);
    const auto smoothIndex = indexOf (*source, expectedParameters[3].name);
    ASSERT_TRUE (gainIndex >= 0 && smoothIndex >= 0);

    for (const auto& p : expectedParameters)
    {
        const auto i = indexOf (*source, p.name);
        source->setValue (i, source->parameter (i).maxValue);
    }

    const auto gain = source->valueForText (gainIndex, "+3.5");
    ASSERT_TRUE (gain.has_value());
    source->setValue (gainIndex, *gain);
    runOneBlock (*source);
    const auto full = source->pluginBytes (source->saveState());
    ASSERT_GT (full.size(), 9u);

    // The target holds other settings, so that a state applied in part shows.
    auto target = create();
    ASSERT_NE (target, nullptr);
    const auto targetGain = target->valueForText (gainIndex, "-20.0");
    ASSERT_TRUE (targetGain.has_value());
    target->setValue (gainIndex, *targetGain);
    target->setValue (smoothIndex, target->parameter (smoothIndex).minValue);
    runOneBlock (*target);
    const auto original = target->saveState();
    const auto originalTexts = textsOf (*target);
    const auto originalBytes = target->pluginBytes (original);
    ASSERT_NE (originalBytes, full);

    const auto stateNow = [&] { return target->pluginBytes (target->saveState()); };

    // Truncated at every length: the state is either untouched or, once the
    // whole of the plug-in's own record is there, completely restored. A
    // format that can say so reports which of the two happened.
    const auto reports = GetParam().reportsRefusedState;
    int accepted = 0;
    std::vector<std::size_t> halfApplied;
    int crashes = 0;
    std::vector<Bytes> truncations;
    for (std::size_t length = 0; length < full.size(); ++length)
        truncations.push_back (target->withPluginBytes (original, Bytes (full.begin(), full.begin() + (long) length)));
    const auto truncationCrashes = crashesLoadingStates (*target, GetParam().name, original, truncations);

    for (std::size_t length = 0; length < full.size(); ++length)
    {
        const auto& truncated = truncations[length];

        if (! truncationCrashes[length].empty())
        {
            if (++crashes <= 3)
                ADD_FAILURE() << truncationCrashes[length] << " loading a state truncated to " << length << " of " << full.size() << " bytes";
            continue;
        }

        const auto taken = target->loadState (truncated);
        const auto now = stateNow();

        if (reports)
        {
            EXPECT_EQ (taken, now == full) << "truncated to " << length << " of " << full.size() << " bytes";
        }

        if (now == full)
        {
            ++accepted;
        }
        else if (now != originalBytes)
        {
            if (halfApplied.empty())
                ADD_FAILURE() << "a state truncated to " << length << " of " << full.size() << " bytes was half applied: "
                              << textsOf (*target) << " (was " << originalTexts << ")";

            halfApplied.push_back (length);
        }

        if (length <= 8)
        {
            EXPECT_EQ (now, originalBytes) << "truncated to " << length;
        }

        target->loadState (original);
    }
    EXPECT_TRUE (halfApplied.empty()) << "half applied at " << halfApplied.size() << " lengths: "
                                      << ::testing::PrintToString (halfApplied);
    EXPECT_EQ (crashes, 0);
    std::cout << "[          ] " << GetParam().name << ": " << accepted << " of " << full.size()
              << " truncations restored the whole state, the rest changed nothing\n";

    // Empty, both as the host's record and as the plug-in's bytes.
    EXPECT_FALSE (target->loadState ({}) && reports);
    EXPECT_EQ (stateNow(), originalBytes);
    EXPECT_FALSE (target->loadState (target->withPluginBytes (original, {})) && reports);
    EXPECT_EQ (stateNow(), originalBytes);
    EXPECT_TRUE (target->loadState (original));

    // Every byte of the processor's own record ("VC2!", length, XML, zero
    // byte) flipped in turn: values stay legal, a broken magic changes
    // nothing. Bytes after it belong to the format client (VST3: JUCE's
    // private data with the host bypass), which parses them before the
    // processor sees anything; they are outside this check.
    const auto xmlLength = (std::size_t) full[4] | (std::size_t) full[5] << 8 | (std::size_t) full[6] << 16 | (std::size_t) full[7] << 24;
    const auto recordSize = std::min (full.size(), 9 + xmlLength);
    std::vector<Bytes> corruptions;
    for (std::size_t at = 0; at < recordSize; ++at)
    {
        auto flipped = full;
        flipped[at] ^= 0xff;
        corruptions.push_back (target->withPluginBytes (original, flipped));
    }
    const auto corruptionCrashes = crashesLoadingStates (*target, GetParam().name, original, corruptions);

    for (std::size_t at = 0; at < recordSize; ++at)
    {
        const auto& corrupt = corruptions[at];

        if (! corruptionCrashes[at].empty())
        {
            if (++crashes <= 6)
                ADD_FAILURE() << corruptionCrashes[at] << " loading a state with byte " << at << " of " << full.size() << " flipped";
            continue;
        }

        const auto taken = target->loadState (corrupt);

        if (at < 4)
        {
            EXPECT_EQ (stateNow(), originalBytes) << "flipped byte " << at;
            EXPECT_FALSE (taken && reports) << "flipped byte " << at;
        }

        for (int i = 0; i < target->numParameters(); ++i)
        {
            const auto info = target->parameter (i);
            const auto v = target->value (i);
            EXPECT_TRUE (v >= info.minValue && v <= info.maxValue) << info.name << " = " << v << " after flipping byte " << at;
        }

        target->loadState (original);
    }

    EXPECT_EQ (crashes, 0);

    // And the instance still plays.
    ASSERT_TRUE (target->prepare (48000.0, 512, 2));
    auto audio = testSignal (2, 4096, 48000.0, 11);
    processInBlocks (*target, audio, 512);
    const auto bad = firstBadSample (audio);
    EXPECT_TRUE (bad.empty()) << bad;
}

TEST_P (Conformance, BadValues)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->prepare (48000.0, 512, 2));

    for (int i = 0; i < plugin->numParameters(); ++i)
    {
        const auto info = plugin->parameter (i);
        const auto span = info.maxValue - info.minValue;

        struct Case
        {
            double value;
            bool above;
        };
        for (const auto& c : { Case { info.maxValue + 0.5 * span, true }, Case { info.minValue - 0.5 * span, false },
                               Case { 1.0e9, true }, Case { -1.0e9, false } })
        {
            SCOPED_TRACE (testing::Message() << info.name << " set to " << c.value);
            const auto before = valuesInRange (*plugin);
            plugin->setValue (i, c.value);

            auto audio = testSignal (2, 512, 48000.0, (unsigned) i);
            plugin->process (audio.pointers.data(), 2, 512);
            const auto bad = firstBadSample (audio);
            EXPECT_TRUE (bad.empty()) << bad;

            // The plug-in reads it at the nearer end of the range (its own
            // text for the value says so); the others are untouched. Where
            // the value read back is the plug-in's own (not a host-side
            // cache, as JUCE's VST3 host keeps), it must be in range too.
            const auto v = plugin->value (i);
            if (GetParam().valueReadFromPlugin)
            {
                EXPECT_TRUE (v >= info.minValue && v <= info.maxValue) << "holds " << v;
            }
            EXPECT_EQ (plugin->text (i, v), plugin->text (i, c.above ? info.maxValue : info.minValue));

            const auto after = valuesInRange (*plugin);
            for (int other = 0; other < plugin->numParameters(); ++other)
                if (other != i)
                {
                    EXPECT_EQ (after[(std::size_t) other], before[(std::size_t) other]) << plugin->parameter (other).name << " moved";
                }
        }

        plugin->setValue (i, info.defaultValue);
        auto audio = testSignal (2, 512, 48000.0, 0);
        plugin->process (audio.pointers.data(), 2, 512);
    }
}

TEST_P (Conformance, BadBlocks)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    setUnityGain (*plugin);
    std::vector<int> channelCounts;
    ASSERT_GT (channelsToTest (*plugin, channelCounts), 0);

    for (auto channels : channelCounts)
    {
        SCOPED_TRACE (testing::Message() << "prepared for " << channels << " ch");
        ASSERT_TRUE (plugin->prepare (48000.0, 512, channels));

        // Empty blocks, then more channels than prepared: no crash, nothing
        // out of the ordinary comes out, and the delay line is still where
        // the reported latency says.
        Audio none (channels, 0);
        for (int i = 0; i < 3; ++i)
            plugin->process (none.pointers.data(), channels, 0);

        auto wide = testSignal (channels + 2, 512, 48000.0, 5);
        plugin->process (wide.pointers.data(), wide.channels(), 512);
        const auto bad = firstBadSample (wide);
        EXPECT_TRUE (bad.empty()) << bad;

        ASSERT_TRUE (plugin->prepare (48000.0, 512, channels));
        plugin->process (none.pointers.data(), channels, 0);
        const auto impulse = measureImpulse (*plugin, 48000.0, 512, channels);
        EXPECT_EQ (impulse.delay, expectedLatency (48000.0));
        EXPECT_EQ (impulse.delay, plugin->latencySamples());
        EXPECT_FLOAT_EQ (impulse.amplitude, 0.5f);
    }
}

// Loud audio up to the moment the host stops; later it plays from elsewhere.
// None of the old audio may come out after the restart (the lookahead holds
// 20 ms of it), and from there the instance plays as a fresh one does, so the
// detector acts on no old energy either.
TEST_P (Conformance, ResetClearsSignalState)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    auto probe = create();
    ASSERT_NE (probe, nullptr);

    if (probe->restartMoves().empty())
        GTEST_SKIP() << GetParam().name << ": this host has no stop and restart short of a new instance";

    // Loud throughout (testSignal is loud in its first third only).
    auto loud = testSignal (2, 3 * 8192, rate, 20);
    for (auto& c : loud.data)
        c.resize (8192);
    loud.point();

    const auto later = testSignal (2, 3 * 4096, rate, 21);
    const int silence = 2 * expectedLatency (rate);

    // What a fresh instance plays: the silence, then the later audio.
    auto fresh = create();
    ASSERT_NE (fresh, nullptr);
    ASSERT_TRUE (fresh->prepare (rate, block, 2));
    Audio freshSilence (2, silence);
    processInBlocks (*fresh, freshSilence, block);
    auto expected = later;
    processInBlocks (*fresh, expected, block);

    for (std::size_t m = 0; m < probe->restartMoves().size(); ++m)
    {
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        const auto move = plugin->restartMoves()[m];
        SCOPED_TRACE (move.name);

        ASSERT_TRUE (plugin->prepare (rate, block, 2));
        auto before = loud;
        processInBlocks (*plugin, before, block);
        move.run();

        Audio quiet (2, silence);
        processInBlocks (*plugin, quiet, block);
        int oldSamples = 0, first = -1;
        for (int i = 0; i < quiet.frames(); ++i)
            if (std::abs (quiet.data[0][(std::size_t) i]) > 0.0f || std::abs (quiet.data[1][(std::size_t) i]) > 0.0f)
            {
                ++oldSamples;
                first = first < 0 ? i : first;
            }
        EXPECT_EQ (oldSamples, 0) << "samples of the audio before the stop came out after it, the first at " << first;

        auto actual = later;
        processInBlocks (*plugin, actual, block);
        EXPECT_EQ (firstDifference (actual, expected), "") << "after the restart the instance does not play as a fresh one";
    }
}

// A host hands over more samples than it prepared for: the output is the
// same, to the bit, as the same audio in prepared-size blocks, and the block
// allocates nothing.
TEST_P (Conformance, BlockLargerThanPrepared)
{
    if (! GetParam().takesLongerBlocks)
        GTEST_SKIP() << GetParam().name << " never carries a block longer than prepared";

    constexpr double rate = 48000.0;
    constexpr int prepared = 256;
    const auto input = testSignal (2, 3 * 4096, rate, 31);

    auto reference = create();
    auto plugin = create();
    ASSERT_TRUE (reference != nullptr && plugin != nullptr);
    ASSERT_TRUE (reference->prepare (rate, prepared, 2));
    ASSERT_TRUE (plugin->prepare (rate, prepared, 2));

    auto expected = input;
    processInBlocks (*reference, expected, prepared);

    // One prepared-size block first (a host's first block may set things
    // up), then 16 times the prepared size, an odd length, and the rest.
    auto actual = input;
    const int lengths[] = { prepared, 16 * prepared, 1000, 3, input.frames() - 16 * prepared - 1000 - 3 - prepared };
    long allocations = 0;
    int start = 0;
    for (const auto length : lengths)
    {
        std::vector<float*> pointers { actual.pointers[0] + start, actual.pointers[1] + start };
        {
            quenvale::test::HeapCounter counter;
            plugin->process (pointers.data(), 2, length);
            allocations += start > 0 ? quenvale::test::heapAllocations : 0;
        }
        start += length;
    }

    EXPECT_EQ (firstDifference (actual, expected), "") << "not the output of the same audio in prepared-size blocks";

    if (GetParam().allocationsVisible)
    {
        EXPECT_EQ (allocations, 0);
    }
    else
    {
        std::cout << "[          ] " << GetParam().name << ": the plug-in's allocations are not visible to this host; only its output was compared\n";
    }
}

// A HiDPI host (Windows at 125, 150 and 200 %) sets the editor's content
// scale: the plug-in agrees and its window, in physical pixels, grows by that
// factor, rounded to whole pixels.
TEST_P (Conformance, EditorScale)
{
    if (! GetParam().scalesEditor)
        GTEST_SKIP() << GetParam().name << " hosts give the editor no content scale";

    if (const auto reason = noDisplay(); ! reason.empty())
        GTEST_SKIP() << reason;

    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto plain = plugin->openEditor();
    ASSERT_TRUE (plain.has_value());
    plugin->closeEditor();

    for (const auto scale : { 1.25, 1.5, 2.0 })
    {
        const auto scaled = plugin->openEditorAtScale (scale);
        ASSERT_TRUE (scaled.has_value()) << "the scale " << scale << " was refused";
        EXPECT_EQ (scaled->width, (int) std::lround (scale * plain->width)) << "at scale " << scale;
        EXPECT_EQ (scaled->height, (int) std::lround (scale * plain->height)) << "at scale " << scale;
        plugin->pumpMessages (std::chrono::milliseconds (50));
        plugin->closeEditor();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Formats, Conformance, ::testing::ValuesIn (formatsUnderTest()),
    [] (const ::testing::TestParamInfo<FormatUnderTest>& format) { return format.param.name; });

} // namespace quenvale::conformance
