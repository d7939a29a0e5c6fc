// The embedded resources: table, sizes, terminating zeros, both lookups, and
// what the program relies on inside the files (font axes, icon fills, wordmark).

#include "BinaryData.h"
#include "EditorTestSupport.h"

#include <algorithm>
#include <cstring>

namespace
{
// Pairs a resource's lookup name and original filename with the BinaryData pointer and byte count,
// so one row drives both the file comparison and both lookups.
struct Entry
{
    const char* name;
    const char* file;
    const char* data;
    int size;
};

// The order must match BinaryData::namedResourceList entry for entry, because the tests below
// index this array directly: 0 is the font, 1 and 2 the theme icons, 3 the delta icon, 4 the
// wordmark and 5 to 12 its pieces 2 to 9.
const Entry table[] = {
    { "InterVariableFont_slntwght_ttf", "Inter-VariableFont_slnt,wght.ttf", BinaryData::InterVariableFont_slntwght_ttf, BinaryData::InterVariableFont_slntwght_ttfSize },
    { "iconthemelight_svg", "icon-theme-light.svg", BinaryData::iconthemelight_svg, BinaryData::iconthemelight_svgSize },
    { "iconthemedark_svg", "icon-theme-dark.svg", BinaryData::iconthemedark_svg, BinaryData::iconthemedark_svgSize },
    { "icondelta_svg", "icon-delta.svg", BinaryData::icondelta_svg, BinaryData::icondelta_svgSize },
    { "logoquenvale1_svg", "logo-quenvale-1.svg", BinaryData::logoquenvale1_svg, BinaryData::logoquenvale1_svgSize },
    { "logoquenvale2_svg", "logo-quenvale-2.svg", BinaryData::logoquenvale2_svg, BinaryData::logoquenvale2_svgSize },
    { "logoquenvale3_svg", "logo-quenvale-3.svg", BinaryData::logoquenvale3_svg, BinaryData::logoquenvale3_svgSize },
    { "logoquenvale4_svg", "logo-quenvale-4.svg", BinaryData::logoquenvale4_svg, BinaryData::logoquenvale4_svgSize },
    { "logoquenvale5_svg", "logo-quenvale-5.svg", BinaryData::logoquenvale5_svg, BinaryData::logoquenvale5_svgSize },
    { "logoquenvale6_svg", "logo-quenvale-6.svg", BinaryData::logoquenvale6_svg, BinaryData::logoquenvale6_svgSize },
    { "logoquenvale7_svg", "logo-quenvale-7.svg", BinaryData::logoquenvale7_svg, BinaryData::logoquenvale7_svgSize },
    { "logoquenvale8_svg", "logo-quenvale-8.svg", BinaryData::logoquenvale8_svg, BinaryData::logoquenvale8_svgSize },
    { "logoquenvale9_svg", "logo-quenvale-9.svg", BinaryData::logoquenvale9_svg, BinaryData::logoquenvale9_svgSize },
};

// Resolves a filename against the resource directory given by the build macro, so the embedded
// bytes can be checked against the files they were made from.
juce::File resourceFile (const char* name)
{
    return juce::File (QUENVALE_RESOURCE_DIR).getChildFile (name);
}

// Decodes exactly size bytes, so the trailing zero bytes stay out of the text; returns null when
// the XML does not parse, which the callers assert on.
std::unique_ptr<juce::XmlElement> parseSvg (const char* data, int size)
{
    return juce::XmlDocument::parse (juce::String::fromUTF8 (data, size));
}

// Reads four bytes big-endian, the byte order of font tables; the caller must keep at + 4 within
// the block. Bytes 00 01 00 00 give 65536.
juce::uint32 be32 (const juce::MemoryBlock& b, size_t at)
{
    auto* p = static_cast<const juce::uint8*> (b.getData()) + at;
    return (juce::uint32 (p[0]) << 24) | (juce::uint32 (p[1]) << 16) | (juce::uint32 (p[2]) << 8) | p[3];
}

// Two-byte big-endian read; the result is unsigned, 0 to 65535, held in an int.
int be16 (const juce::MemoryBlock& b, size_t at)
{
    auto* p = static_cast<const juce::uint8*> (b.getData()) + at;
    return (p[0] << 8) | p[1];
}

// Bounds of the outline itself (Path::getBounds includes curve control points).
juce::Rectangle<float> outlineBounds (const juce::Path& path)
{
    // Sentinels far outside any SVG coordinate, so the first segment replaces all four.
    float left = 1.0e9f, top = 1.0e9f, right = -1.0e9f, bottom = -1.0e9f;

    // Flattens curves into short line segments with 0.001 tolerance and no transform, so the
    // bounds follow the drawn outline rather than the control points.
    for (juce::PathFlatteningIterator it (path, {}, 0.001f); it.next();)
    {
        // Both endpoints of each segment count.
        left = std::min ({ left, it.x1, it.x2 });
        right = std::max ({ right, it.x1, it.x2 });
        top = std::min ({ top, it.y1, it.y2 });
        bottom = std::max ({ bottom, it.y1, it.y2 });
    }

    return { left, top, right - left, bottom - top };
}

// Converts a 16.16 fixed-point value. The signed cast before dividing keeps negatives: 0xFFF60000
// is -655360, and -655360 / 65536 = -10, the slant axis minimum.
double fixed16 (const juce::MemoryBlock& b, size_t at)
{
    return (double) (juce::int32) be32 (b, at) / 65536.0;
}
}

TEST (Resources, TableHasThirteenEntriesInOrderWithFileLengthsAndTwoTrailingZeros)
{
    // Asserted rather than expected, so the loop below never indexes past the generated lists.
    ASSERT_EQ (BinaryData::namedResourceListSize, 13);

    for (int i = 0; i < 13; ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE (e.file);

        EXPECT_STREQ (BinaryData::namedResourceList[i], e.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], e.file);

        juce::MemoryBlock fileData;
        // Reloads the source file so that a stale embedding shows as a size or byte mismatch.
        ASSERT_TRUE (resourceFile (e.file).loadFileAsData (fileData));
        ASSERT_EQ ((size_t) e.size, fileData.getSize());
        EXPECT_EQ (std::memcmp (e.data, fileData.getData(), fileData.getSize()), 0);
        // The embedded array carries two zero bytes past its reported size, so text resources can
        // also be read as C strings; these two lines check both bytes.
        EXPECT_EQ (e.data[e.size], 0);
        EXPECT_EQ (e.data[e.size + 1], 0);

        // Starts at -1, so a lookup that leaves size unwritten fails the next check.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (e.name, size), e.data);
        EXPECT_EQ (size, e.size);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (e.name), e.file);
    }

    // The SVG sizes of the resource table; the font's length is that of the
    // Inter 3.019 file as decompressed from the published web font.
    const int svgSizes[] = { 4615, 980, 357, 4888, 430, 1059, 614, 539, 614, 670, 635, 430 };

    // Starts at 1 to skip the font; svgSizes[i - 1] lines up with table[i].
    for (int i = 1; i < 13; ++i)
        EXPECT_EQ (table[i].size, svgSizes[i - 1]) << table[i].file;
}

TEST (Resources, LookupsRejectUnknownNames)
{
    // A wrong case, the original filename instead of the name, an empty name, a trailing space and
    // a missing suffix: a lookup must match the whole name exactly.
    for (auto* name : { "Logoquenvale1_svg", "logo-quenvale-1.svg", "", "logoquenvale1_svg ", "icondelta" })
    {
        // Nonzero, so the test shows that a miss resets size to 0 rather than leaving it alone.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr) << name;
    }

    int size = 123;
    // A null name also gives null and a size of 0.
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);

    // A known name still resolves after the misses, so the rejections above come from the names
    // and not from a broken lookup.
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("icondelta_svg"), "icon-delta.svg");
}

TEST (Resources, FontIsInterVariableWithWeightAndSlantAxes)
{
    const juce::MemoryBlock font (BinaryData::InterVariableFont_slntwght_ttf, (size_t) BinaryData::InterVariableFont_slntwght_ttfSize);

    // Table directory: find 'head' and 'fvar'.
    const auto numTables = be16 (font, 4);
    // Zero means not found; a real table cannot start at offset 0, where the font header lies.
    size_t head = 0, fvar = 0;

    // The table directory follows the 12-byte font header. Each 16-byte record holds a tag, a
    // checksum, an offset and a length, so the offset sits at record + 8.
    for (int t = 0; t < numTables; ++t)
    {
        const auto record = 12 + (size_t) t * 16;
        const auto tag = be32 (font, record);

        if (tag == 0x68656164) head = be32 (font, record + 8); // 'head'
        if (tag == 0x66766172) fvar = be32 (font, record + 8); // 'fvar'
    }

    ASSERT_NE (head, 0u);
    ASSERT_NE (fvar, 0u);
    EXPECT_EQ (be16 (font, head + 18), 2816); // units per em

    // The fvar header gives the offset of the axis array at +4, the axis count at +8 and the axis
    // record size at +10. Stepping by the record size read from the file, not an assumed one,
    // keeps each axis lookup aligned.
    const auto axesOffset = (size_t) be16 (font, fvar + 4);
    const auto axisCount = be16 (font, fvar + 8);
    const auto axisSize = (size_t) be16 (font, fvar + 10);
    EXPECT_EQ (be16 (font, fvar + 12), 18); // named instances
    ASSERT_EQ (axisCount, 2);

    struct Axis
    {
        juce::uint32 tag;
        double min, def, max;
    };
    // The weight axis comes before the slant axis in the file; slant runs from -10 up to 0, with
    // its default at 0.
    const Axis expected[] = { { 0x77676874, 100, 400, 900 }, // 'wght'
                              { 0x736c6e74, -10, 0, 0 } };   // 'slnt'

    for (int a = 0; a < 2; ++a)
    {
        // Each axis record holds the tag, then the minimum, default and maximum as 16.16 values at
        // +4, +8 and +12.
        const auto at = fvar + axesOffset + (size_t) a * axisSize;
        EXPECT_EQ (be32 (font, at), expected[a].tag);
        EXPECT_DOUBLE_EQ (fixed16 (font, at + 4), expected[a].min);
        EXPECT_DOUBLE_EQ (fixed16 (font, at + 8), expected[a].def);
        EXPECT_DOUBLE_EQ (fixed16 (font, at + 12), expected[a].max);
    }

    // Loads the embedded bytes as a typeface and checks the family name it reports.
    auto typeface = juce::Typeface::createSystemTypefaceFor (font.getData(), font.getSize());
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Inter");
}

TEST (Resources, IconsHaveTheirViewBoxesAndFills)
{
    struct Case
    {
        int index;
        const char* viewBox;
    };
    // Indices into table: 1 is the light-theme icon, 2 the dark-theme icon and 3 the delta icon.
    const Case cases[] = { { 1, "0 0 16.6648 16.6657" }, { 2, "0 0 16.0947 16.6667" }, { 3, "0 0 20 20" } };

    for (const auto& c : cases)
    {
        const auto& e = table[c.index];
        SCOPED_TRACE (e.file);
        auto svg = parseSvg (e.data, e.size);
        ASSERT_NE (svg, nullptr);

        EXPECT_EQ (svg->getStringAttribute ("viewBox"), c.viewBox);
        // By the SVG rules, preserveAspectRatio none with 100% width and height stretches the
        // viewBox to whatever bounds the icon is drawn in.
        EXPECT_EQ (svg->getStringAttribute ("preserveAspectRatio"), "none");
        EXPECT_EQ (svg->getStringAttribute ("width"), "100%");
        EXPECT_EQ (svg->getStringAttribute ("height"), "100%");
        EXPECT_EQ (svg->getStringAttribute ("overflow"), "visible");
        EXPECT_EQ (svg->getStringAttribute ("fill"), "none");

        // Also checks that JUCE can build a drawable with nonempty bounds from each icon.
        auto drawable = juce::Drawable::createFromSVG (*svg);
        ASSERT_NE (drawable, nullptr);
        EXPECT_FALSE (drawable->getDrawableBounds().isEmpty());
    }

    // The editor recolours the theme icons by replacing exactly #CAD5DF.
    auto sun = parseSvg (table[1].data, table[1].size);
    auto moon = parseSvg (table[2].data, table[2].size);
    int sunPaths = 0;

    // Every top-level group of the light icon must carry the id light; its paths are counted
    // across all such groups.
    for (auto* group : sun->getChildWithTagNameIterator ("g"))
    {
        EXPECT_EQ (group->getStringAttribute ("id"), "light");

        for (auto* path : group->getChildWithTagNameIterator ("path"))
        {
            EXPECT_EQ (path->getStringAttribute ("fill"), "#CAD5DF");
            // No stroke, so replacing the fill colour alone recolours the whole icon.
            EXPECT_FALSE (path->hasAttribute ("stroke"));
            ++sunPaths;
        }
    }

    EXPECT_EQ (sunPaths, 9);

    // The dark icon is a single path directly under the root; getChildByName returns the first
    // match.
    auto* moonPath = moon->getChildByName ("path");
    ASSERT_NE (moonPath, nullptr);
    EXPECT_EQ (moonPath->getStringAttribute ("id"), "dark");
    EXPECT_EQ (moonPath->getStringAttribute ("fill"), "#CAD5DF");

    auto delta = parseSvg (table[3].data, table[3].size);
    // The delta icon is a stroked triangle inside one group, drawn in its own colour rather than
    // the replaced #CAD5DF.
    auto* deltaPath = delta->getChildByName ("g")->getChildByName ("path");
    EXPECT_EQ (deltaPath->getStringAttribute ("d"), "M4.33337 15.6667H15.6667L10 3.33334L4.33337 15.6667Z");
    EXPECT_EQ (deltaPath->getStringAttribute ("stroke"), "#0490BE");
    EXPECT_EQ (deltaPath->getStringAttribute ("stroke-width"), "1.5");
}

TEST (Resources, WordmarkHasEightLettersOnItsCanvasInRedThenBlue)
{
    auto svg = parseSvg (table[4].data, table[4].size);
    ASSERT_NE (svg, nullptr);
    EXPECT_EQ (svg->getStringAttribute ("viewBox"), "0 0 135.24591 12");
    EXPECT_EQ (svg->getStringAttribute ("width"), "135.24591");
    EXPECT_EQ (svg->getStringAttribute ("height"), "12");

    // Starts below zero, so a first letter at x = 0 still passes the strictly-greater check.
    int letter = 0;
    float previousX = -1.0f;

    for (auto* group : svg->getChildWithTagNameIterator ("g"))
    {
        SCOPED_TRACE (letter);
        const auto transform = group->getStringAttribute ("transform");
        ASSERT_TRUE (transform.startsWith ("translate("));
        // Takes the text between the parentheses of translate and splits it on spaces and commas,
        // so both translate(x y) and translate(x,y) give two tokens.
        const auto coords = juce::StringArray::fromTokens (transform.fromFirstOccurrenceOf ("(", false, false)
                                                               .upToFirstOccurrenceOf (")", false, false),
                                                           " ,", {});
        ASSERT_EQ (coords.size(), 2);
        const auto x = coords[0].getFloatValue();
        // Strictly rising x, so the groups run left to right in document order and letter counts
        // positions.
        EXPECT_GT (x, previousX);
        EXPECT_FLOAT_EQ (coords[1].getFloatValue(), 0.1f);
        previousX = x;

        auto* path = group->getChildByName ("path");
        ASSERT_NE (path, nullptr);
        // The first two letters are red, the other six blue.
        EXPECT_EQ (path->getStringAttribute ("fill"), letter < 2 ? "#DB0751" : "#0490BE");

        // Monoline letters 11.8033 high, inside the canvas.
        const auto bounds = outlineBounds (juce::Drawable::parseSVGPath (path->getStringAttribute ("d")));
        EXPECT_NEAR (bounds.getHeight(), 11.8033f, 0.01f);
        // x plus the outline's own left edge is the letter's left edge on the canvas; the -0.01
        // allows for rounding.
        EXPECT_GE (x + bounds.getX(), -0.01f);
        EXPECT_LE (x + bounds.getRight(), 135.24591f);
        ++letter;
    }

    EXPECT_EQ (letter, 8);
    EXPECT_NEAR (previousX, 120.98f, 0.01f); // the last E, whose middle bar is piece 9

    // Pieces: one path each, in the wordmark's colours; 2 and 9 are the bars.
    struct Piece
    {
        int index;
        const char* colour;
        float w, h;
    };
    // Table index 5 is piece 2, a red vertical bar 1.96721 wide and 11.8033 high; index 12 is
    // piece 9, a blue horizontal bar with the sizes swapped.
    const Piece bars[] = { { 5, "#DB0751", 1.96721f, 11.8033f }, { 12, "#0490BE", 11.8033f, 1.96721f } };

    // Indices 5 to 12 are pieces 2 to 9; index 4 is the wordmark checked above.
    for (int i = 5; i < 13; ++i)
    {
        auto piece = parseSvg (table[i].data, table[i].size);
        ASSERT_NE (piece, nullptr);
        int paths = 0;

        for (auto* path : piece->getChildWithTagNameIterator ("path"))
        {
            const auto fill = path->getStringAttribute ("fill");
            EXPECT_TRUE (fill == "#DB0751" || fill == "#0490BE") << table[i].file;
            ++paths;
        }

        // Exactly one path per piece, so each piece is a single shape in one of the two colours.
        EXPECT_EQ (paths, 1) << table[i].file;
    }

    for (const auto& bar : bars)
    {
        auto piece = parseSvg (table[bar.index].data, table[bar.index].size);
        auto* path = piece->getChildByName ("path");
        EXPECT_EQ (path->getStringAttribute ("fill"), bar.colour);
        // Outline bounds, not Path::getBounds, so curve control points do not widen the measured
        // bar.
        const auto bounds = outlineBounds (juce::Drawable::parseSVGPath (path->getStringAttribute ("d")));
        EXPECT_NEAR (bounds.getWidth(), bar.w, 0.01f);
        EXPECT_NEAR (bounds.getHeight(), bar.h, 0.01f);
    }
}
