// The timer's copy of the scope store, the sweeping cursor, the scope and
// panel painting checked on rendered pixels, and the editor's lifetime
// against a running audio thread.

#include "EditorTestSupport.h"
#include "TestSignals.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>

using namespace editor_test;
using quenvale::engine::ScopeSnapshot;

namespace
{
constexpr auto kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr auto kInf = std::numeric_limits<float>::infinity();

class ScopeTest : public PaletteReset
{
protected:
    void SetUp() override
    {
        PaletteReset::SetUp();
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
    }

    void open()
    {
        editor.reset (processor.createEditor());
        QuenvaleEditorTestAccess (*editor).stopTimer(); // the tests drive the ticks
        access = std::make_unique<QuenvaleEditorTestAccess> (*editor);
    }

    void TearDown() override
    {
        access.reset();
        editor.reset();
        PaletteReset::TearDown();
    }

    // Plays the audio thread on the processor's store: the ring for the
    // "1/2" span at `rate`, as a block sets it first.
    void configureRing (double rate) { processor.scopeStore().configureScope (0, rate); }

    // Loud kept samples until the ring's write index is `index`.
    void writeUpTo (int index)
    {
        ScopeSnapshot copy;
        for (int kept = 0; kept < 100000; ++kept)
        {
            processor.scopeStore().copyTo (copy);
            if (copy.writeIndex == index)
                return;
            processor.scopeStore().captureScopeSample (0.1f, 0.2f);
        }
        ADD_FAILURE() << "the write index never reached " << index;
    }

    QuenvaleAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<QuenvaleEditorTestAccess> access;
};

// Scale of the editor's scope: y(v) = 150 - v * 88.
int rowOf (float v) { return (int) std::lround (150.0f - v * 88.0f); }
}

// Each tick shows the store's latest copy (what it holds is the store's
// business, tested with the engine), not one from an earlier tick.
TEST_F (ScopeTest, EachTickShowsTheStoresLatestCopy)
{
    open();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);

    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE (t);
        for (int b = 0; b < 10; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 0.5f);
            processor.processBlock (block, midi);
        }

        access->tick();
        const auto copy = quenvale::test::scopeCopyOf (processor);
        ASSERT_GT (quenvale::test::bucketsShowingData (copy), 0);
        EXPECT_EQ (quenvale::test::scopeDifference (access->shownScope(), copy), "");
    }
}

TEST_F (ScopeTest, NoArraysOrShortRingMeansNoTracesAndNoCursor)
{
    QuenvaleAudioProcessor unprepared;
    std::unique_ptr<juce::AudioProcessorEditor> e (unprepared.createEditor());
    QuenvaleEditorTestAccess (*e).stopTimer();
    QuenvaleEditorTestAccess a (*e);

    a.tick();
    EXPECT_TRUE (a.shownScope().outputMin.empty());
    EXPECT_TRUE (a.shownScope().deltaMax.empty());
    EXPECT_FALSE (a.hasCursor());
    EXPECT_NO_FATAL_FAILURE (snapshot (*e));

    // A ring of one bucket (the writing rule's floor, at a rate of a few
    // hertz), holding data.
    open();
    configureRing (4.0);
    processor.scopeStore().captureScopeSample (0.1f, 0.2f);
    configureRing (4.0);
    ASSERT_EQ (quenvale::test::scopeCopyOf (processor).bucketCount, 1);
    ASSERT_TRUE (quenvale::test::scopeCopyOf (processor).hasData);
    access->tick();
    EXPECT_FALSE (access->hasCursor());
    EXPECT_EQ (access->cursor(), 0.0f);
}

TEST_F (ScopeTest, CursorStepsForwardWithALimitAndWraps)
{
    open();
    configureRing (48000.0);
    writeUpTo (100);
    access->tick();
    EXPECT_TRUE (access->hasCursor());
    EXPECT_EQ (access->cursor(), 100.0f); // the first tick jumps

    // 100 -> 300 at 32 buckets per tick (768 / 24): 7 ticks.
    writeUpTo (300);

    for (int t = 1; t <= 6; ++t)
    {
        access->tick();
        EXPECT_EQ (access->cursor(), 100.0f + 32.0f * (float) t);
    }

    access->tick();
    EXPECT_EQ (access->cursor(), 300.0f);
    access->tick();
    EXPECT_EQ (access->cursor(), 300.0f); // never overshoots

    // A restart at 0 (another window opened) is followed forward across the
    // right edge: 468 buckets, 15 ticks.
    processor.scopeStore().startScopeCapture();

    for (int t = 1; t <= 14; ++t)
    {
        access->tick();
        EXPECT_EQ (access->cursor(), 300.0f + 32.0f * (float) t) << t;
    }

    access->tick();
    EXPECT_EQ (access->cursor(), 0.0f);

    // With a 48-bucket ring (at 192 Hz) the minimum step of 4 applies, not 48 / 24 = 2.
    configureRing (192.0);
    writeUpTo (20);
    ASSERT_EQ (quenvale::test::scopeCopyOf (processor).bucketCount, 48);
    access->tick();
    EXPECT_EQ (access->cursor(), 4.0f);
}

TEST_F (ScopeTest, LevelLinesAndPanelsInBothThemes)
{
    struct Theme
    {
        bool light;
        juce::uint32 centre, lineBase, surface, panel, background, outline;
    };
    const Theme themes[] = { { false, 0xFF7B8791, 0xFF515B63, 0xFF0C0C0C, 0xFF272C30, 0xFF1C1E20, 0xFF3C444B },
                             { true, 0xFF8796A3, 0xFFC4CDD5, 0xFFFFFFFF, 0xFFEEF3F6, 0xFFF8FAFC, 0xFFDCE3E9 } };

    for (const auto& theme : themes)
    {
        SCOPED_TRACE (theme.light ? "light" : "dark");
        processor.apvts.state.setProperty ("ui_theme", theme.light ? "light" : "dark", nullptr);
        open();
        access->tick();
        const auto image = snapshot (*editor);

        const auto surface = juce::Colour (theme.surface);
        const auto base = juce::Colour (theme.lineBase);

        struct Line
        {
            int row;
            juce::uint8 alpha;
        };
        const Line lines[] = { { 62, 0xB2 }, { 238, 0xB2 }, { 106, 0x80 }, { 194, 0x80 }, { 128, 0x66 }, { 172, 0x66 }, { 144, 0x4C }, { 156, 0x4C } };

        for (const auto& line : lines)
            EXPECT_TRUE (pixelIs (image, 100, line.row, surface.overlaidWith (base.withAlpha (line.alpha))));

        // Row 150: the centre line, then both -48 dBFS lines on top of it.
        const auto minus48 = base.withAlpha ((juce::uint8) 0x33);
        EXPECT_TRUE (pixelIs (image, 100, 150, juce::Colour (theme.centre).overlaidWith (minus48).overlaidWith (minus48)));

        // Between the lines: the scope surface; the centre marker at x = 400.
        for (int row : { 61, 63, 100, 149, 151, 200, 239 })
            EXPECT_TRUE (pixelIs (image, 100, row, surface, 0)) << row;

        EXPECT_TRUE (pixelIs (image, 400, 100, juce::Colour (theme.outline), 0));
        EXPECT_TRUE (pixelIs (image, 400, 50, juce::Colour (theme.outline), 8)); // the outline's top edge
        EXPECT_TRUE (pixelIs (image, 30, 330, juce::Colour (theme.panel), 0));   // controls panel
        EXPECT_TRUE (pixelIs (image, 8, 300, juce::Colour (theme.background), 0));
        EXPECT_TRUE (pixelIs (image, 16, 50, juce::Colour (theme.background), 8)); // rounded scope corner
        EXPECT_TRUE (pixelIs (image, 400, 18, surface, 0));                        // header

        access.reset();
        editor.reset();
    }
}

// The window's scope view given a snapshot made by hand, with values the
// store never hands out (non-finite, low above high): the view's own rules.
TEST_F (ScopeTest, TracesClipSkipAndTreatNonFiniteAsZero)
{
    open();

    // Bucket i is a 1.15 wide line centred on x = 16 + i / 767 * 768: look at the
    // pixel column holding that x, which the line covers most.
    const auto xOf = [] (int i) { return (int) std::floor (16.0f + (float) i / 767.0f * 768.0f); };

    const auto picture = [] (bool hasData) {
        ScopeSnapshot s;
        s.bucketCount = 768;
        s.writeIndex = 600;
        s.hasData = hasData;
        for (auto* values : { &s.deltaMin, &s.deltaMax, &s.outputMin, &s.outputMax })
            values->assign (768, 0.0f);
        const auto put = [&s] (size_t i, float dLo, float dHi, float oLo, float oHi) {
            s.deltaMin[i] = dLo, s.deltaMax[i] = dHi, s.outputMin[i] = oLo, s.outputMax[i] = oHi;
        };
        put (100, 0.0f, 0.0f, -1.7f, 2.4f);  // beyond full scale: clipped to +-1
        put (200, 0.0f, 0.0f, 0.3f, -0.2f);  // low above high: nothing
        put (300, 0.0f, 0.0f, kNaN, 0.5f);   // NaN low draws from 0
        put (400, 0.0f, 0.0f, -0.5f, kInf);  // infinite high draws to 0
        put (500, -0.5f, 0.5f, -0.5f, 0.5f); // delta drawn over the output
        return s;
    };

    auto withData = picture (true);
    access->scopeView().show (withData, 600.0f);

    const auto image = snapshot (*editor);
    const auto surface = juce::Colour (0xFF0C0C0C);
    const auto isBlue = [&] (int x, int y) { const auto p = image.getPixelAt (x, y); return p.getBlue() > 100 && p.getRed() < 60; };
    const auto isRed = [&] (int x, int y) { const auto p = image.getPixelAt (x, y); return p.getRed() > 120 && p.getBlue() < 100; };

    EXPECT_TRUE (isBlue (xOf (100), 100));
    EXPECT_TRUE (isBlue (xOf (100), 200));
    EXPECT_TRUE (pixelIs (image, xOf (100), 58, surface, 0));  // above +1
    EXPECT_TRUE (pixelIs (image, xOf (100), 244, surface, 0)); // below -1

    EXPECT_TRUE (pixelIs (image, xOf (200), 140, surface, 0));
    EXPECT_TRUE (pixelIs (image, xOf (200), 160, surface, 0));

    EXPECT_TRUE (isBlue (xOf (300), rowOf (0.3f)));
    EXPECT_TRUE (pixelIs (image, xOf (300), rowOf (-0.1f), surface, 0));

    EXPECT_TRUE (isBlue (xOf (400), rowOf (-0.3f)));
    EXPECT_TRUE (pixelIs (image, xOf (400), rowOf (0.1f), surface, 0));

    EXPECT_TRUE (isRed (xOf (500), rowOf (0.3f)));

    // The cursor: a cyan column at the displayed write position, rounded.
    const auto cursorX = (int) std::lround (16.0f + 600.0f / 767.0f * 768.0f);
    EXPECT_TRUE (pixelIs (image, cursorX, 100, juce::Colour (0xFF0BCFAF), 0));
    EXPECT_FALSE (pixelIs (image, cursorX + 1, 100, juce::Colour (0xFF0BCFAF), 30));
    EXPECT_FALSE (pixelIs (image, cursorX - 8, 100, surface, 4)); // the trail

    // Without data the cursor is not drawn.
    auto withoutData = picture (false);
    access->scopeView().show (withoutData, 600.0f);
    EXPECT_TRUE (pixelIs (snapshot (*editor), cursorX, 100, surface, 0));
}

TEST_F (ScopeTest, WaveformRulesOnAPlainArea)
{
    // Area 0,0,100,100: y(v) = 50 - 38 v; buckets at x = 0, 50, 100.
    auto image = juce::Image (juce::Image::ARGB, 101, 100, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        QuenvaleEditorTestAccess::drawScopeWaveform (g, { 0, 0, 100, 100 }, { kNaN, 0.4f, -3.0f }, { kInf, 0.2f, 3.0f },
                                                     3, juce::Colours::white);
    }

    EXPECT_EQ (image.getPixelAt (50, 38).getAlpha(), 0); // low 0.4 above high 0.2 (rows 35..42): skipped
    EXPECT_EQ (image.getPixelAt (0, 50).getAlpha(), 0);  // NaN / kInf give a zero-length line
    EXPECT_GT (image.getPixelAt (99, 14).getAlpha(), 0); // clipped to +1 (row 12)
    EXPECT_EQ (image.getPixelAt (99, 10).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (99, 86).getAlpha(), 0); // clipped to -1 (row 88)
    EXPECT_EQ (image.getPixelAt (99, 90).getAlpha(), 0);

    // Fewer than two entries or a count below two draws nothing.
    auto empty = juce::Image (juce::Image::ARGB, 101, 100, true, juce::SoftwareImageType());
    {
        juce::Graphics g (empty);
        QuenvaleEditorTestAccess::drawScopeWaveform (g, { 0, 0, 100, 100 }, { -1.0f, -1.0f }, { 1.0f, 1.0f }, 1, juce::Colours::white);
        QuenvaleEditorTestAccess::drawScopeWaveform (g, { 0, 0, 100, 100 }, { -1.0f }, { 1.0f, 1.0f }, 2, juce::Colours::white);
    }

    for (int x = 0; x < 101; ++x)
        EXPECT_EQ (empty.getPixelAt (x, 50).getAlpha(), 0) << x;
}

TEST_F (ScopeTest, LiveAudioPaintsWithoutTrouble)
{
    open();
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);

    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * ((b / 20) % 2 == 0 ? 0.5f : 0.01f));

        processor.processBlock (block, midi);

        if (b % 2 == 0)
            access->tick();
    }

    const auto copy = quenvale::test::scopeCopyOf (processor);
    ASSERT_TRUE (copy.hasData);
    const auto image = snapshot (*editor);

    // Traces show somewhere in the scope, and the cursor follows the write index.
    int blueColumns = 0;

    for (int x = 20; x < 780; ++x)
        if (image.getPixelAt (x, 120).getBlue() > 100)
            ++blueColumns;

    EXPECT_GT (blueColumns, 100);
    EXPECT_NEAR (access->cursor(), (float) copy.writeIndex, 32.0f);
}

// A window on screen keeps what it last painted, and the timer asks for
// only the columns it changed. Played through ticks of live audio (loud,
// quiet, a change of span, a restart of the ring), a window so kept must
// equal a paint of the whole window (what the snapshots hold) pixel for
// pixel, at the edges of the repainted areas too.
TEST_F (ScopeTest, RepaintingOnlyWhatChangedKeepsTheWindowsPixels)
{
    open();
    auto kept = snapshot (*editor);
    const auto scope = access->scopeArea();
    juce::AudioBuffer<float> block (2, 768); // 16 ms of audio per tick
    juce::MidiBuffer midi;
    juce::Random random (11);
    long repaintedPixels = 0;
    int faults = 0;
    constexpr int ticks = 240;

    const auto repaintInto = [this] (juce::Image& image, juce::Rectangle<int> area) {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        editor->paintEntireComponent (g, true);
    };

    for (int t = 0; t < ticks; ++t)
    {
        const auto level = t < 60 ? 0.5f : t < 80 ? 0.0f
                                       : t < 200  ? 0.2f
                                                  : 0.6f;

        if (t == 120)
            setPlain (processor, quenvale::parameters::scopeBarsId, 1.0f);
        if (t == 160)
            processor.scopeStore().startScopeCapture(); // as a new editor would: the ring restarts

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);

        processor.processBlock (block, midi);
        access->tick();

        repaintInto (kept, access->lastScopeRepaint());

        // The span buttons repaint themselves when the timer's sync changes
        // their state.
        for (auto* button : { &access->halfBarButton(), &access->oneBarButton() })
            repaintInto (kept, button->getBoundsInParent());

        repaintedPixels += access->lastScopeRepaint().getWidth() * access->lastScopeRepaint().getHeight();
        const auto whole = snapshot (*editor);

        for (int y = 0; y < kept.getHeight(); ++y)
            for (int x = 0; x < kept.getWidth(); ++x)
                if (kept.getPixelAt (x, y) != whole.getPixelAt (x, y) && ++faults <= 3)
                    ADD_FAILURE() << "tick " << t << ": pixel (" << x << ", " << y << ") is " << kept.getPixelAt (x, y).toDisplayString (true)
                                  << ", a paint of the whole window gives " << whole.getPixelAt (x, y).toDisplayString (true);
    }

    EXPECT_EQ (faults, 0);
    // And the point of it: far less than the whole scope per tick.
    EXPECT_LT (repaintedPixels / ticks, scope.getWidth() * scope.getHeight() / 4);
}

// The scope keeps what does not move with the cursor as a picture and
// redraws it only where buckets changed: after any run of ticks, repaints
// and theme switches it paints exactly what a view that never painted
// before paints for the same snapshot and cursor.
TEST_F (ScopeTest, KeptPictureMatchesAFreshView)
{
    open();
    auto& view = access->scopeView();
    auto kept = snapshot (*editor);
    juce::AudioBuffer<float> block (2, 768);
    juce::MidiBuffer midi;
    juce::Random random (5);
    int faults = 0;

    for (int t = 0; t < 200; ++t)
    {
        // Loud enough at times to reach full scale in the corner columns.
        const auto level = t < 50 ? 0.3f : t < 70 ? 0.0f
                                       : t < 150  ? 1.5f
                                                  : 0.1f;

        if (t == 90)
            quenvale::ui::applyThemePalette (true); // another window switched the theme
        if (t == 110)
            quenvale::ui::applyThemePalette (false);
        if (t == 130)
            setPlain (processor, quenvale::parameters::scopeBarsId, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);

        processor.processBlock (block, midi);
        access->tick();

        // The window repaints what the tick asks for, as the screen would.
        {
            juce::Graphics g (kept);
            g.reduceClipRegion (access->lastScopeRepaint());
            editor->paintEntireComponent (g, true);
        }

        if (t % 3 != 0)
            continue;

        quenvale::editor::ScopeView fresh;
        fresh.setPanelBounds (view.getPanelBounds());
        auto copy = view.shown();
        fresh.show (copy, access->cursor());

        const auto shown = snapshot (view), expected = snapshot (fresh);

        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                if (shown.getPixelAt (x, y) != expected.getPixelAt (x, y) && ++faults <= 3)
                    ADD_FAILURE() << "tick " << t << ": pixel (" << x << ", " << y << ") of the view is "
                                  << shown.getPixelAt (x, y).toDisplayString (true) << ", a fresh view paints "
                                  << expected.getPixelAt (x, y).toDisplayString (true);
    }

    EXPECT_EQ (faults, 0);
}

TEST_F (ScopeTest, OpenAndCloseRepeatedlyWhileAudioRuns)
{
    std::atomic<bool> running { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);

        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, random.nextFloat() - 0.5f);

            processor.processBlock (block, midi);
        }
    });

    for (int round = 0; round < 100; ++round)
    {
        open();
        EXPECT_TRUE (processor.scopeStore().scopeCaptureEnabled());

        for (int t = 0; t < 3; ++t)
            access->tick();

        if (round % 10 == 0)
            snapshot (*editor);

        access.reset();
        editor.reset();
        EXPECT_FALSE (processor.scopeStore().scopeCaptureEnabled());
    }

    running.store (false);
    audio.join();
}
