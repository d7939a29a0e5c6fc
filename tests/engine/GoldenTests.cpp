// Golden output: a fixed synthetic vocal through every focus and smoothing
// mode at 44.1 and 48 kHz must give exactly the stored output. Any change to
// the sound, however small, fails here.
//
// When a change to the sound is intended, regenerate the expectations and
// commit them with the change:
//     QUENVALE_REGENERATE_GOLDEN=1 build/tests/engine/quenvale_engine_tests --gtest_filter='Golden.*'
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace quenvale::test;

namespace
{
struct GoldenCase
{
    double rate;
    int focus;
    int smooth;
    bool delta;
};

juce::String key (const GoldenCase& c)
{
    return juce::String (c.rate, 0) + " focus=" + juce::String (c.focus) + " smooth=" + juce::String (c.smooth)
           + " delta=" + juce::String (c.delta ? 1 : 0);
}

// FNV-1a over the exact bits of every output sample, plus a few samples in
// plain figures so a failure shows how far off the output is.
juce::String digest (const juce::AudioBuffer<float>& b)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            const float v = b.getSample (ch, i);
            std::memcpy (&bits, &v, sizeof bits);
            for (int k = 0; k < 4; ++k)
            {
                h ^= (bits >> (8 * k)) & 0xffu;
                h *= 1099511628211ull;
            }
        }

    juce::String s = juce::String::toHexString ((juce::int64) h);
    for (int i = 1; i <= 8; ++i)
        s << " " << juce::String (b.getSample (0, i * b.getNumSamples() / 9), 9);
    return s;
}

juce::File goldenFile() { return juce::File (QUENVALE_TEST_DATA_DIR).getChildFile ("golden.txt"); }

std::vector<GoldenCase> cases()
{
    std::vector<GoldenCase> all;
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (int focus = 0; focus < 4; ++focus)
            for (int smooth = 0; smooth < 3; ++smooth)
                all.push_back ({ rate, focus, smooth, false });
        all.push_back ({ rate, 2, 1, true });
    }
    return all;
}
} // namespace

TEST (Golden, OutputMatchesTheStoredExpectations)
{
    std::map<juce::String, juce::String> computed;
    for (const auto& c : cases())
    {
        auto p = makeProcessor (c.rate, 2, 512);
        setPlain (*p, "focus_mode", (float) c.focus);
        setPlain (*p, "smooth_mode", (float) c.smooth);
        setPlain (*p, "delta_mode", c.delta ? 1.0f : 0.0f);
        setPlain (*p, "sibilance_reduction_db", -12.0f);
        const auto input = vowelsAndSibilants (2, c.rate, 1.5, 42);
        computed[key (c)] = digest (processInBlocks (*p, input, 512));
    }

    if (juce::SystemStats::getEnvironmentVariable ("QUENVALE_REGENERATE_GOLDEN", {}) == "1")
    {
        juce::String text;
        for (const auto& [k, v] : computed)
            text << k << " | " << v << "\n";
        ASSERT_TRUE (goldenFile().replaceWithText (text));
        GTEST_SKIP() << "regenerated " << goldenFile().getFullPathName();
    }

    juce::StringArray lines;
    goldenFile().readLines (lines);
    std::map<juce::String, juce::String> stored;
    for (const auto& line : lines)
        if (line.contains (" | "))
            stored[line.upToFirstOccurrenceOf (" | ", false, false)] = line.fromFirstOccurrenceOf (" | ", false, false);

    ASSERT_EQ (stored.size(), computed.size()) << "missing or stale " << goldenFile().getFullPathName();
    for (const auto& [k, v] : computed)
        EXPECT_EQ (v, stored[k]) << k;
}
