// What a host sees of the built VST3 bundle: identity, parameters, layouts,
// audio and state, through JUCE's VST3 hosting.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Each test gets a fresh format and a fresh list of the bundle's plug-in descriptions. Every test
// reads types[0], which SetUp has checked is the only entry.
struct Vst3Fixture : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;

    void SetUp() override
    {
        // findAllTypesForFile appends one description per plug-in class found at the path in
        // QUENVALE_VST3_BUNDLE. An ASSERT that fails in SetUp stops the test before its body runs,
        // so no test indexes an empty list.
        format.findAllTypesForFile (types, QUENVALE_VST3_BUNDLE);
        ASSERT_EQ (types.size(), 1) << "no plug-in found in " << QUENVALE_VST3_BUNDLE;
    }

    // The defaults of 48 kHz and 512 samples match what the latency test prepares with. EXPECT
    // rather than ASSERT lets the host's error text print and the null pointer come back, so each
    // caller still asserts on the result.
    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
};

// The processor's own blob ("VC2!", length, XML, zero byte).
juce::MemoryBlock processorBlob (const juce::String& xml)
{
    // Layout: four magic bytes, a 32-bit little-endian length, the XML's UTF-8 bytes, then one
    // zero byte. For the XML "<a/>" that is 4 + 4 + 4 + 1 = 13 bytes, with 4 in the length field.
    // sizeInBytes counts the terminator, hence the -1 both times.
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    const auto utf8 = xml.toUTF8();
    out.writeInt ((int) utf8.sizeInBytes() - 1);
    out.write (utf8.getAddress(), utf8.sizeInBytes() - 1);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The JUCE host keeps the plug-in's component state base64-encoded in its own
// XML wrapper; these two reach in and out of it.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // This yields an empty block when the host state is not JUCE's binary XML or has no IComponent
    // child. processorXml then returns null, because the block is shorter than 9 bytes.
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

juce::MemoryBlock hostStateWith (const juce::MemoryBlock& component)
{
    // Only the IComponent part is written, which is enough for setStateInformation to hand the
    // plug-in its component state.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

std::unique_ptr<juce::XmlElement> processorXml (const juce::MemoryBlock& component)
{
    // Nine bytes is the smallest blob processorBlob can write: magic, length and the trailing
    // zero. The length is read little-endian at offset 4, matching writeInt, and the XML starts at
    // offset 8.
    if (component.getSize() < 9 || std::memcmp (component.getData(), "VC2!", 4) != 0)
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4);
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (component.getData()) + 8, (int) length));
}
} // namespace

TEST_F (Vst3Fixture, IdentityAsTheHostReadsIt)
{
    // The description as the scan reports it, before any instance exists.
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Quenvale");
    EXPECT_EQ (d.manufacturerName, "Tovrik");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx|Vocals|Dynamics");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");

    auto p = create();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "Quenvale");
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_EQ (p->getTailLengthSeconds(), 0.0);
}

TEST_F (Vst3Fixture, SixParametersInOrderWithTheirTexts)
{
    auto p = create();
    ASSERT_NE (p, nullptr);
    const auto& params = p->getParameters();
    // The order fixes the indices the later tests rely on: 0 is the gain and 4 is Focus.
    ASSERT_EQ (params.size(), 6);

    struct Expected { const char* name; const char* defaultText; };
    const Expected expected[] = { { "Sibilance Gain", "-6.0" }, { "Delta", "Off" }, { "Scope Bars", "1/2" },
                                  { "Smooth", "Normal" }, { "Focus", "Auto" }, { "Bypass", "Off" } };
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        // A length limit of 100 keeps the host from shortening the names being compared.
        EXPECT_EQ (params[i]->getName (100), expected[i].name);
        EXPECT_EQ (params[i]->getCurrentValueAsText(), expected[i].defaultText);
    }

    // The gain's mapping and texts survive the trip through the format.
    auto* gain = params[0];
    struct Text { float normalised; const char* text; };
    // Normalised 0 reads -inf, the midpoint reads 0.0 and the top reads +12.0, so the upper half
    // spans 0 to +12 dB.
    for (const auto& t : { Text { 0.0f, "-inf" }, Text { 0.5f, "0.0" }, Text { 1.0f, "+12.0" } })
        EXPECT_EQ (gain->getText (t.normalised, 100), t.text);
    // The upper half maps linearly, so +3.5 dB sits at 0.5 + 0.5 × 3.5 / 12 ≈ 0.6458. The text
    // +3.46 is expected to land at that same value.
    EXPECT_NEAR (gain->getValueForText ("+3.46"), 0.5f + 0.5f * 3.5f / 12.0f, 1.0e-5f);
    // Focus at the top of its range reads Bright.
    EXPECT_EQ (params[4]->getText (1.0f, 100), "Bright");
}

TEST_F (Vst3Fixture, AcceptsOnlyEqualLayouts)
{
    auto p = create();
    ASSERT_NE (p, nullptr);
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Input and output must carry the same channel set: stereo/stereo and mono/mono pass, and
    // either mixed pair is refused.
    for (const auto& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::mono(), true },
                           Case { Set::stereo(), Set::mono(), false }, Case { Set::mono(), Set::stereo(), false } })
    {
        // One input bus and one output bus, each with the case's channel set.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (Vst3Fixture, ProcessesABlockWithItsLatency)
{
    auto p = create (48000.0, 512);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);
    // 960 samples is 20 ms at 48 kHz.
    EXPECT_EQ (p->getLatencySamples(), 960);

    // At 0 dB an impulse comes out 960 samples later, unchanged, whatever
    // the detector makes of it.
    p->getParameters()[0]->setValueNotifyingHost (0.5f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int found = -1;
    // Four blocks give 2048 samples, enough to reach 960. The loop stops at the first nonzero
    // sample on channel 0.
    for (int block = 0; block < 4 && found < 0; ++block)
    {
        buffer.clear();
        // Only the first block carries the impulse and the rest feed silence, so the first nonzero
        // output is the delayed impulse. It is expected in block 1 at sample 448, since 1 × 512 +
        // 448 = 960.
        if (block == 0)
            buffer.setSample (0, 0, 0.5f);
        p->processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            if (std::abs (buffer.getSample (0, i)) > 0.0f)
            {
                found = block * 512 + i;
                EXPECT_NEAR (buffer.getSample (0, i), 0.5f, 1.0e-6f);
                break;
            }
    }
    EXPECT_EQ (found, 960);
    p->releaseResources();
}

TEST_F (Vst3Fixture, StateMovesBetweenInstancesWithTheTheme)
{
    auto a = create();
    auto b = create();
    ASSERT_TRUE (a != nullptr && b != nullptr);

    // A processor state as the editor would leave it: light theme, every
    // parameter away from its default.
    const auto blob = processorBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters ui_theme=\"light\" sibilance_gain_semantics=\"1\">"
                                     "<PARAM id=\"delta_mode\" value=\"1.0\"/><PARAM id=\"focus_mode\" value=\"3.0\"/>"
                                     "<PARAM id=\"scope_bars\" value=\"1.0\"/><PARAM id=\"sibilance_reduction_db\" value=\"3.5\"/>"
                                     "<PARAM id=\"smooth_mode\" value=\"2.0\"/></Parameters>");
    // The state is restored through the host's XML wrapper, as a host loading a saved project
    // would hand it to the plug-in.
    a->setStateInformation (hostStateWith (blob).getData(), (int) hostStateWith (blob).getSize());

    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    // b receives a's own saved state, so the check covers a's save as well as both restores.
    b->setStateInformation (saved.getData(), (int) saved.getSize());

    // In parameter order: gain 3.5 dB, delta 1, scope bars 1, smooth 2, focus 3, and bypass, which
    // is absent from the XML, at Off.
    const juce::StringArray expectedTexts { "+3.5", "On", "1", "Soft", "Bright", "Off" };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (a->getParameters()[i]->getCurrentValueAsText(), expectedTexts[i]) << i;
        EXPECT_EQ (b->getParameters()[i]->getCurrentValueAsText(), expectedTexts[i]) << i;
    }

    juce::MemoryBlock savedB;
    b->getStateInformation (savedB);
    // b's save is unwrapped back to the processor's XML. This shows that the theme and the
    // semantics flag, which are attributes rather than parameters, survive the trip.
    const auto xml = processorXml (componentState (savedB));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("ui_theme"), "light");
    EXPECT_EQ (xml->getStringAttribute ("sibilance_gain_semantics"), "1");
    EXPECT_EQ (xml->getChildByAttribute ("id", "focus_mode")->getStringAttribute ("value"), "3.0");
}
