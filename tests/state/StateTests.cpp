// The saved state: byte layout, what restoring accepts, and that nothing a
// user set is lost on the way through a project file.
#include "TestSignals.h"
#include "state/Utf8.h"

#include <gtest/gtest.h>

using namespace quenvale::test;

namespace
{
// Returns a fresh copy of the processor's saved state, so two calls can be compared byte for byte.
juce::MemoryBlock save (QuenvaleAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// Builds a state blob by hand: magic, a length field, the text, then a zero byte. The length field
// is the UTF-8 byte count without the terminator plus lengthAdjust, so "<Parameters/>" (13 bytes)
// with an adjust of -13 gives a length of 0 and -100 gives -87. A larger adjust announces more
// bytes than the blob holds.
juce::MemoryBlock blobWithXml (const juce::String& xml, std::uint32_t magic = 0x21324356u, int lengthAdjust = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    const auto utf8 = xml.toUTF8();
    // sizeInBytes counts the terminating zero, which is written separately below.
    const auto length = (int) utf8.sizeInBytes() - 1;
    out.writeInt (length + lengthAdjust);
    out.write (utf8.getAddress(), (size_t) length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The host-facing path, which returns nothing; the tests check its effect by comparing saves.
void restore (QuenvaleAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

// A processor with every parameter away from its default and a theme set.
void customise (QuenvaleAudioProcessor& p)
{
    // Each value is set in plain units; plainValues reads back the same five parameters.
    setPlain (p, "sibilance_reduction_db", 3.5f);
    setPlain (p, "delta_mode", 1.0f);
    setPlain (p, "scope_bars", 1.0f);
    setPlain (p, "smooth_mode", 2.0f);
    setPlain (p, "focus_mode", 3.0f);
    p.apvts.state.setProperty ("ui_theme", "light", nullptr);
}

std::vector<float> plainValues (QuenvaleAudioProcessor& p)
{
    std::vector<float> v;
    // The fixed order lets two processors' values be compared as whole vectors.
    for (const char* id : { "sibilance_reduction_db", "delta_mode", "scope_bars", "smooth_mode", "focus_mode" })
        v.push_back (getPlain (p, id));
    return v;
}

// The prolog every hand-built valid blob starts with; its trailing space is also what a save must
// begin with.
const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

TEST (State, BlobLayout)
{
    QuenvaleAudioProcessor p;
    const auto blob = save (p);
    const auto* bytes = static_cast<const std::uint8_t*> (blob.getData());

    // At least the 4-byte magic, the 4-byte length, the zero byte and some text.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field covers only the text: the total size minus 4 magic bytes, 4 length bytes
    // and the final zero, i.e. size - 9.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (std::uint32_t) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // Reads exactly the counted text from offset 8, leaving out the trailing zero.
    const juce::String xml (juce::CharPointer_UTF8 ((const char*) bytes + 8), blob.getSize() - 9);
    EXPECT_TRUE (xml.startsWith (header + "<Parameters sibilance_gain_semantics=\"1\">")) << xml;
    // containsAnyOf fails on either a carriage return or a line feed anywhere in the text.
    EXPECT_FALSE (xml.containsAnyOf ("\r\n"));

    // A fresh tree holds its PARAM children sorted by ID.
    const auto parsed = juce::parseXML (xml);
    ASSERT_NE (parsed, nullptr);
    juce::StringArray ids;
    for (auto* child : parsed->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    EXPECT_EQ (ids, juce::StringArray ({ "delta_mode", "focus_mode", "scope_bars", "sibilance_reduction_db", "smooth_mode" }));
    // The default reduction is stored as the text "-6.0".
    EXPECT_EQ (parsed->getChildByAttribute ("id", "sibilance_reduction_db")->getStringAttribute ("value"), "-6.0");

    // Saving marks only the copy.
    EXPECT_FALSE (p.apvts.state.hasProperty ("sibilance_gain_semantics"));
    // Two saves in a row give the same bytes, so a save leaves no mark on the live tree.
    EXPECT_EQ (save (p), blob);
}

TEST (State, RoundTripKeepsEveryParameterAndTheTheme)
{
    QuenvaleAudioProcessor a;
    customise (a);
    const auto blob = save (a);

    QuenvaleAudioProcessor b;
    restore (b, blob);
    EXPECT_EQ (plainValues (b), plainValues (a));
    // Plain focus 3 and smooth 2, set by customise, read back as these choice names.
    EXPECT_EQ (b.apvts.getParameter ("focus_mode")->getCurrentValueAsText(), "Bright");
    EXPECT_EQ (b.apvts.getParameter ("smooth_mode")->getCurrentValueAsText(), "Soft");
    EXPECT_EQ (b.apvts.state.getProperty ("ui_theme").toString(), "light");
    // Restoring and saving again reproduces the original bytes exactly.
    EXPECT_EQ (save (b), blob);
}

TEST (State, RejectedBlobsChangeNothing)
{
    const auto valid = blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/></Parameters>");

    // Found by the fuzzer: bytes 0xff inside the XML header.
    juce::MemoryOutputStream malformed;
    malformed.write ("VC2!", 4);
    // 120 is the 16 header bytes plus the 104 bytes 0xff that follow.
    malformed.writeInt (120);
    malformed.write ("<?xml version=\"1", 16);
    for (int i = 0; i < 104; ++i)
        malformed.writeByte ((char) 0xff);
    malformed.writeByte (0);
    const auto malformedUtf8 = malformed.getMemoryBlock();

    auto otherMagic = valid;
    // Changes only the last magic byte; the rest of the blob stays valid.
    static_cast<char*> (otherMagic.getData())[3] = '?';
    // Magic and length but no text.
    juce::MemoryBlock eightBytes (valid.getData(), 8);

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    const Case cases[] = {
        { "empty", {} },
        { "8 bytes", eightBytes },
        { "other magic", otherMagic },
        { "N of 0", blobWithXml ("<Parameters/>", 0x21324356u, -13) },
        { "negative N", blobWithXml ("<Parameters/>", 0x21324356u, -100) },
        { "unparsable XML", blobWithXml (header + "<Parameters><PARAM id=") },
        { "other root tag", blobWithXml (header + "<Settings sibilance_gain_semantics=\"1\"/>") },
        { "not XML at all", blobWithXml ("hello") },
        { "malformed UTF-8 (the parser would read past the end)", malformedUtf8 },
        { "cut-off XML (the parser returns the part it read)",
          blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/>") },
        { "cut off right after the root tag", blobWithXml (header + "<Parameters") },
        { "processing instruction inside the document (the parser would never return)",
          blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><?x?>text</Parameters>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuenvaleAudioProcessor p;
        customise (p);
        // Each case starts from a customised processor, so a partial restore would show as a
        // changed save.
        const auto before = save (p);
        // Refused, and said so to a format that can tell its host (CLAP).
        EXPECT_FALSE (p.restoreState (c.blob.getData(), (int) c.blob.getSize()));
        EXPECT_EQ (save (p), before);
        // The same blob through the host path must be just as inert.
        restore (p, c.blob);
        EXPECT_EQ (save (p), before);
    }
}

TEST (State, AcceptedVariants)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
        float focus;
        float smooth;
        float gain;
    };
    // Expected values come after the blob: focus, smooth, gain. Missing parameters take defaults
    // (0, 1, -6), and out-of-range values are clamped, 40 dB to 12 and focus 9 to 3.
    const Case cases[] = {
        { "lower-case root tag", blobWithXml (header + "<parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"2\"/></parameters>"), 2.0f, 1.0f, -6.0f },
        { "upper-case root tag", blobWithXml (header + "<PARAMETERS sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"3\"/></PARAMETERS>"), 3.0f, 1.0f, -6.0f },
        { "no PARAM children: defaults", blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"/>"), 0.0f, 1.0f, -6.0f },
        { "only focus missing", blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"smooth_mode\" value=\"0\"/>"
                                                      "<PARAM id=\"sibilance_reduction_db\" value=\"-12.3\"/></Parameters>"),
          0.0f, 0.0f, -12.3f },
        { "out-of-range values are brought into range", blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"sibilance_reduction_db\" value=\"40\"/>"
                                                                              "<PARAM id=\"focus_mode\" value=\"9\"/></Parameters>"),
          3.0f, 1.0f, 12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QuenvaleAudioProcessor p;
        customise (p);
        // Because customise ran first, every expected default here must come from the restore
        // itself.
        EXPECT_TRUE (p.restoreState (c.blob.getData(), (int) c.blob.getSize()));
        EXPECT_FLOAT_EQ (getPlain (p, "focus_mode"), c.focus);
        EXPECT_FLOAT_EQ (getPlain (p, "smooth_mode"), c.smooth);
        EXPECT_NEAR (getPlain (p, "sibilance_reduction_db"), c.gain, 1.0e-4f);
        EXPECT_FALSE (p.apvts.state.hasProperty ("ui_theme")); // the whole tree was replaced
    }
}

TEST (State, LengthFieldLargerThanTheDataReadsWhatIsThere)
{
    // The length field claims 5000 bytes more than are there; the loader reads what exists.
    auto blob = blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/></Parameters>", 0x21324356u, 5000);
    QuenvaleAudioProcessor p;
    restore (p, blob);
    EXPECT_FLOAT_EQ (getPlain (p, "focus_mode"), 1.0f);
}

TEST (State, LegacyStatesGetTheMarkerAndAGain)
{
    struct Case
    {
        const char* rootValue;
        double expected;
    };
    // Root gain text and the gain it must become when the marker is absent: 6 becomes -6, -4.5
    // stays, 200 becomes -96. The null row has no root gain at all.
    const Case cases[] = { { "6", -6.0 }, { "-4.5", -4.5 }, { "200", -96.0 }, { nullptr, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rootValue != nullptr ? c.rootValue : "no root gain");
        const juce::String attribute = c.rootValue != nullptr ? juce::String (" sibilance_reduction_db=\"") + c.rootValue + "\"" : juce::String();
        QuenvaleAudioProcessor p;
        // These blobs carry no sibilance_gain_semantics attribute, which makes them legacy states.
        restore (p, blobWithXml (header + "<Parameters" + attribute + " ui_theme=\"light\"><PARAM id=\"sibilance_reduction_db\" value=\"-3.0\"/></Parameters>"));

        // The PARAM child is applied as stored.
        EXPECT_FLOAT_EQ (getPlain (p, "sibilance_reduction_db"), -3.0f);
        // The marker is added with value 1 on restore, whether or not a root gain was present.
        EXPECT_EQ ((int) p.apvts.state.getProperty ("sibilance_gain_semantics"), 1);
        if (c.rootValue != nullptr)
        {
            EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty ("sibilance_reduction_db"), c.expected);
        }

        // Skips the 8-byte prefix and parses the saved text up to its zero byte.
        const auto again = juce::parseXML (juce::String (juce::CharPointer_UTF8 ((const char*) save (p).getData() + 8)));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getStringAttribute ("sibilance_gain_semantics"), "1");
        // The theme stored as a root attribute survives the load and the next save.
        EXPECT_EQ (again->getStringAttribute ("ui_theme"), "light");
    }

    // A state that has the marker, whatever its value, is taken unchanged.
    QuenvaleAudioProcessor p;
    // With the marker set to 7 the root gain 6 is not converted.
    restore (p, blobWithXml (header + "<Parameters sibilance_gain_semantics=\"7\" sibilance_reduction_db=\"6\"/>"));
    EXPECT_EQ ((int) p.apvts.state.getProperty ("sibilance_gain_semantics"), 7);
    EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty ("sibilance_reduction_db"), 6.0);
}

// Value texts a project file may carry. JUCE's number reader overflows a
// signed integer on some (the first row was found by fuzzing with UBSan);
// those, numbers beyond a float, and "nan" and "inf" read as 0 like any other
// unreadable value. Ordinary numbers read as before.
TEST (State, ParameterValueTexts)
{
    struct Case
    {
        const char* value;
        float gain;
        float focus;
    };
    // Each text is given to both the gain and focus_mode; expected plain values follow. Readable
    // numbers are clamped: 1e38 and 1.5e+1 (15) give 12 dB and focus 3, -3.46 gives -3.5 dB and
    // focus 0.
    const Case cases[] = {
        { "000e0016329809255485698502", 0.0f, 0.0f },
        { "1e99999999999", 0.0f, 0.0f },
        { "-1e-99999999999", 0.0f, 0.0f },
        { "1e400", 0.0f, 0.0f },
        { "1e39", 0.0f, 0.0f }, // beyond a float
        { "nan", 0.0f, 0.0f },
        { "inf", 0.0f, 0.0f },
        { "-INF", 0.0f, 0.0f },
        { "abc", 0.0f, 0.0f },
        { "1e38", 12.0f, 3.0f }, // a float, brought into range
        { "-3.46e0", -3.5f, 0.0f },
        { "  2.0000000000000000000000000001", 2.0f, 2.0f },
        { "00000000000000000000000000000001.5e+00001", 12.0f, 3.0f },
        { "-0.000000000000000000000000000000000000000000000001", 0.0f, 0.0f },
        { "1e-400", 0.0f, 0.0f },
    };

    // A "1" followed by 600 zeros.
    juce::String digitRun ("1");
    digitRun << juce::String::repeatedString ("0", 600);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        QuenvaleAudioProcessor p;
        const auto blob = blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"sibilance_reduction_db\" value=\""
                                       + c.value + "\"/><PARAM id=\"focus_mode\" value=\"" + c.value + "\"/></Parameters>");
        // An unreadable value does not make the blob refused; the value alone falls back.
        ASSERT_TRUE (p.restoreState (blob.getData(), (int) blob.getSize()));
        EXPECT_NEAR (getPlain (p, "sibilance_reduction_db"), c.gain, 1.0e-4f);
        EXPECT_FLOAT_EQ (getPlain (p, "focus_mode"), c.focus);
    }

    // A long run of digits, a child of another tag (the framework finds a
    // parameter's child by its id alone; found by fuzzing), and the legacy
    // root gain read the same way.
    QuenvaleAudioProcessor p;
    // The PARA child carries smooth_mode's id, so the overflowing text in it must still read as 0.
    restore (p, blobWithXml (header + "<Parameters sibilance_reduction_db=\"1e99999999999\"><PARAM id=\"focus_mode\" value=\"" + digitRun + "\"/>"
                                                                                                                                            "<PARA id=\"smooth_mode\" value=\"000e0016329809255485698502\"/></Parameters>"));
    EXPECT_FLOAT_EQ (getPlain (p, "focus_mode"), 0.0f);
    EXPECT_FLOAT_EQ (getPlain (p, "smooth_mode"), 0.0f);
    // The legacy root gain with an out-of-range exponent reads as 0 too.
    EXPECT_DOUBLE_EQ ((double) p.apvts.state.getProperty ("sibilance_reduction_db"), 0.0);
}

TEST (State, UnknownAttributesAndParamChildrenAreCarriedThrough)
{
    QuenvaleAudioProcessor p;
    // Unknown root attributes and unknown PARAM ids must come back out of a save untouched.
    restore (p, blobWithXml (header + "<Parameters future_flag=\"yes\" sibilance_gain_semantics=\"1\">"
                                      "<PARAM id=\"future_param\" value=\"0.25\"/><PARAM id=\"focus_mode\" value=\"2\"/></Parameters>"));
    const auto xml = juce::parseXML (juce::String (juce::CharPointer_UTF8 ((const char*) save (p).getData() + 8)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("future_flag"), "yes");
    ASSERT_NE (xml->getChildByAttribute ("id", "future_param"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "future_param")->getStringAttribute ("value"), "0.25");
    // Restored order first, missing parameters appended.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("id"), "future_param");
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("id"), "focus_mode");
    // One unknown child plus the five parameters: focus_mode restored, four appended.
    EXPECT_EQ (xml->getNumChildElements(), 6);
}

// A format layer may give the processor a value on the audio thread, past
// the tree's bookkeeping (our CLAP layer does, for host automation): a save
// holds it, in the child the framework reads (the last with the id). Every
// value the tree already holds keeps its text, and another child with the
// same id, which the framework never reads, is saved as it came.
TEST (State, SaveHoldsValuesGivenPastTheTree)
{
    QuenvaleAudioProcessor p;
    // Two children share focus_mode's id; the later one, value 2, is the one applied.
    restore (p, blobWithXml (header + "<Parameters sibilance_gain_semantics=\"1\"><PARAM id=\"focus_mode\" value=\"1\"/>"
                                      "<PARAM id=\"smooth_mode\" value=\"2.000\"/><PARAM id=\"focus_mode\" value=\"2\"/></Parameters>"));
    ASSERT_FLOAT_EQ (getPlain (p, "focus_mode"), 2.0f);

    auto* focus = p.apvts.getParameter ("focus_mode");
    // setValue changes the parameter without notifying listeners, and the plain value is stored
    // directly, so the tree does not learn of the change.
    focus->setValue (focus->convertTo0to1 (3.0f));
    p.plainValue ("focus_mode")->store (3.0f);

    const auto xml = juce::parseXML (juce::String (juce::CharPointer_UTF8 ((const char*) save (p).getData() + 8)));
    ASSERT_NE (xml, nullptr);
    // At least the three restored children must still be there, in order.
    ASSERT_GE (xml->getNumChildElements(), 3);
    // The first focus_mode child, which is never read, keeps its text.
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("value"), "1");
    // A value the tree already held keeps its own text, trailing zeros and all.
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("value"), "2.000");
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("id"), "focus_mode");
    // The last focus_mode child, the one that is read, carries the value set past the tree.
    EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("value"), "3.0");

    QuenvaleAudioProcessor q;
    restore (q, save (p));
    // A second processor restored from that save sees the new value.
    EXPECT_FLOAT_EQ (getPlain (q, "focus_mode"), 3.0f);
}

TEST (State, Utf8Check)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // Byte sequences with whether they are valid UTF-8.
    const Case cases[] = {
        { { 'a', 'b', 'c' }, true },
        { { 0xc3, 0xa9 }, true },             // é
        { { 0xe2, 0x82, 0xac }, true },       // €
        { { 0xf0, 0x9f, 0x8e, 0xb5 }, true }, // a musical note
        { { 'a', 0, 0xff }, true },           // the text ends at the zero byte
        { { 0xff }, false },
        { { 0xe3, 0xe3, 0xe3 }, false },       // lead bytes where continuations belong
        { { 0xc3 }, false },                   // cut off
        { { 0xc0, 0x80 }, false },             // overlong
        { { 0xed, 0xa0, 0x80 }, false },       // surrogate
        { { 0xf4, 0x90, 0x80, 0x80 }, false }, // above U+10FFFF
        { { 0x80 }, false },                   // stray continuation
    };
    // The first byte is printed to tell failing cases apart.
    for (const auto& c : cases)
        EXPECT_EQ (quenvale::state::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << (int) c.bytes[0];
}
