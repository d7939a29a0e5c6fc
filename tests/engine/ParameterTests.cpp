// The five parameters as hosts and users see them: order, identity, the gain
// mapping and its texts, and the processor's fixed answers.
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace quenvale::test;

namespace
{
// Gives each test a fresh processor and a reference to its gain parameter; processor is declared
// first so it is fully built before the gain initialiser dereferences it.
struct GainFixture : ::testing::Test
{
    QuenvaleAudioProcessor processor;
    juce::RangedAudioParameter& gain = *processor.apvts.getParameter ("sibilance_reduction_db");
};
} // namespace

TEST (Parameters, ListOrderIdsNamesAndDefaults)
{
    QuenvaleAudioProcessor p;
    const auto& params = p.getParameters();
    // Exactly five parameters in this order: the indexed loop below and the casts at indices 2 to
    // 4 rely on it.
    ASSERT_EQ (params.size(), 5);

    struct Expected
    {
        const char* id;
        const char* name;
        const char* defaultText;
        const char* label;
    };
    // Rows are in host list order, so expected[i] pairs with params[i].
    const Expected expected[] = {
        { "sibilance_reduction_db", "Sibilance Gain", "-6.0", "dB" },
        { "delta_mode", "Delta", "Off", "" },
        { "scope_bars", "Scope Bars", "1/2", "" },
        { "smooth_mode", "Smooth", "Normal", "" },
        { "focus_mode", "Focus", "Auto", "" },
    };

    for (int i = 0; i < 5; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (param->getParameterID(), expected[i].id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), expected[i].name);
        EXPECT_EQ (param->getLabel(), expected[i].label);
        // The default is read back as text from its normalised value; a length of 0 leaves the
        // text uncut, as the full expected strings show.
        EXPECT_EQ (param->getText (param->getDefaultValue(), 0), expected[i].defaultText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    // The order of the choices fixes each plain index, so focus_mode 0 means Auto and smooth_mode
    // 1 means Normal.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[2])->choices, juce::StringArray ({ "1/2", "1" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[3])->choices, juce::StringArray ({ "Tight", "Normal", "Soft" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[4])->choices, juce::StringArray ({ "Auto", "Low", "Natural", "Bright" }));
    EXPECT_FLOAT_EQ (getPlain (p, "sibilance_reduction_db"), -6.0f);
}

TEST_F (GainFixture, NormalisedToPlainToText)
{
    struct Case
    {
        float normalised;
        float plain;
        const char* text;
    };
    // The cases imply a split mapping: 0.5 is 0 dB; above it dB rises linearly to +12 (0.5 + 0.5 *
    // 3.5 / 12 gives +3.5); below it the value is half the linear gain (0.5 * 10^-0.3 gives -6 dB,
    // 0 gives the -96 floor, shown as "-inf").
    const Case cases[] = {
        { 0.0f, -96.0f, "-inf" },
        { 0.5f * std::pow (10.0f, -0.3f), -6.0f, "-6.0" },
        { 0.25f, -6.0f, "-6.0" }, // -6.02 dB snaps to the 0.1 grid
        { 0.5f, 0.0f, "0.0" },
        { 0.5f + 0.5f * 3.5f / 12.0f, 3.5f, "+3.5" },
        { 1.0f, 12.0f, "+12.0" },
        { -0.5f, -96.0f, "-inf" }, // out-of-range normalised values are clamped
        { 1.5f, 12.0f, "+12.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const float plain = gain.convertFrom0to1 (c.normalised);
        EXPECT_NEAR (plain, c.plain, 1.0e-4f);
        EXPECT_EQ (gain.getText (gain.convertTo0to1 (plain), 0), c.text);
    }
    // The default is -6 dB under that mapping, about 0.2506 normalised.
    EXPECT_FLOAT_EQ (gain.getDefaultValue(), 0.5f * std::pow (10.0f, -0.3f));
}

TEST_F (GainFixture, SnapsToTheGrid)
{
    struct Case
    {
        float in;
        float out;
        const char* text;
    };
    // Values are clamped to -96..+12 and snapped to 0.1 dB; -95.9 lands on the floor, while -95.8
    // stays.
    const Case cases[] = {
        { -95.9f, -96.0f, "-inf" },
        { -95.8f, -95.8f, "-95.8" },
        { 3.46f, 3.5f, "+3.5" },
        { 20.0f, 12.0f, "+12.0" },
        { -200.0f, -96.0f, "-inf" },
        { -0.04f, 0.0f, "0.0" }, // no "-0.0"
        { 0.05f, 0.1f, "+0.1" }, // halves go away from zero
        { -0.05f, -0.1f, "-0.1" },
    };
    const auto& range = gain.getNormalisableRange();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        const float snapped = range.snapToLegalValue (c.in);
        EXPECT_NEAR (snapped, c.out, 1.0e-5f);
        // The text comes from the unsnapped value, so getText must snap by itself: 3.46 shows as
        // "+3.5".
        EXPECT_EQ (gain.getText (gain.convertTo0to1 (c.in), 0), c.text);
    }
}

TEST_F (GainFixture, TextToPlain)
{
    struct Case
    {
        const char* text;
        float plain;
    };
    // Parsing trims spaces and the unit, reads any "inf" as the floor, clamps, snaps and accepts
    // exponents; text that does not parse, empty text included, gives 0 dB.
    const Case cases[] = {
        { "  +3.46 dB  ", 3.5f },
        { "-INF", -96.0f },
        { "inf dB", -96.0f },
        { "20", 12.0f },
        { "-200", -96.0f },
        { "abc", 0.0f },
        { "", 0.0f },
        { "-95.9", -96.0f },
        { "-6", -6.0f },
        { "1e1", 10.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // getValueForText returns a normalised value, so it is converted back to dB before
        // comparing.
        EXPECT_NEAR (gain.convertFrom0to1 (gain.getValueForText (c.text)), c.plain, 1.0e-4f);
    }
}

TEST_F (GainFixture, TextIsCutToTheMaximumLength)
{
    // The cut keeps the leading characters: "-6.0" cut to 2 gives "-6", and "+12.0" cut to 3 gives
    // "+12".
    EXPECT_EQ (gain.getText (gain.convertTo0to1 (-6.0f), 2), "-6");
    EXPECT_EQ (gain.getText (gain.convertTo0to1 (12.0f), 3), "+12");
}

TEST (Processor, BusLayouts)
{
    QuenvaleAudioProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in;
        Set out;
        bool accepted;
    };
    // A layout is accepted only when input matches output and neither is disabled; 5.1 shows that
    // more than two channels are allowed.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::create5point1(), Set::create5point1(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // With no input bus at all, the public check rejects the layout too.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (noInput));
}

TEST (Processor, FixedAnswers)
{
    QuenvaleAudioProcessor p;
    EXPECT_EQ (p.getName(), "Quenvale");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // Before any layout change, the main input is stereo.
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}
