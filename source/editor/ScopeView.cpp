#include "editor/ScopeView.h"

#include "ui/ExactRepaint.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvale::editor
{
namespace
{
using namespace quenvale::ui;

// Full scale +-1 lies 12 units inside the top and bottom edges; 0 on the centre line.
struct VerticalScale
{
    explicit VerticalScale (juce::Rectangle<float> area) noexcept
        : halfHeight (area.getHeight() * 0.5f),
          k (halfHeight / std::max (halfHeight - 12.0f, 1.0f)),
          centreY (area.getY() + halfHeight)
    {
    }

    float y (float v) const noexcept { return centreY - (v / k) * halfHeight; }

    float halfHeight, k, centreY;
};

float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
}

ScopeView::ScopeView()
{
    // It fills its whole bounds, so the window need not paint under it.
    setOpaque (true);
    // Clicks stay the window's, as before the scope was a component of its
    // own. A screen reader finds it as one picture: its owner gives the title.
    setInterceptsMouseClicks (false, false);
}

// Read-only: no actions, no value to set, never focused by the keyboard.
std::unique_ptr<juce::AccessibilityHandler> ScopeView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::image);
}

juce::Rectangle<int> ScopeView::show (engine::ScopeSnapshot& next, float displayedWritePosition)
{
    const auto panel = getPanelBounds();
    const auto n = next.bucketCount;
    juce::RectangleList<int> dirty;
    const auto previousLength = picture.outputMin.size();
    // The traces are drawn with min(N, entries) buckets: when that count
    // changes every bucket moves, so the whole panel is repainted.
    auto wholeScope = n != shownBucketCount;

    if (! next.outputMin.empty())
    {
        const auto len = next.outputMin.size();
        wholeScope = wholeScope || len != previousLength;
        const auto drawnCount = std::min ((int) len, n);

        // Bit patterns, so that a NaN-free copy compares exactly.
        const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };

        if (! wholeScope && drawnCount >= 2)
            for (size_t i = 0; i < (size_t) drawnCount; ++i)
                if (! (same (picture.deltaMin[i], next.deltaMin[i]) && same (picture.deltaMax[i], next.deltaMax[i])
                       && same (picture.outputMin[i], next.outputMin[i]) && same (picture.outputMax[i], next.outputMax[i])))
                    dirty.add (bucketColumns ((int) i, drawnCount));
    }
    else
    {
        wholeScope = wholeScope || previousLength != 0;
    }

    const auto newCursor = n >= 2 && next.hasData ? juce::jlimit (0, n - 1, roundHalfAway (displayedWritePosition)) : -1;

    if (newCursor != cursorBucket && ! wholeScope)
    {
        if (cursorBucket >= 0)
            dirty.add (cursorColumns (cursorBucket, shownBucketCount));

        if (newCursor >= 0)
            dirty.add (cursorColumns (newCursor, n));
    }

    shownBucketCount = n;
    cursorBucket = newCursor;
    std::swap (picture, next);

    return (wholeScope ? panel : dirty.getBounds()).getIntersection (panel);
}

// Bucket i's line (thickness 1.15 around x(i), anti-aliased) touches at most
// the column of x(i) and one either side; two more of margin.
juce::Rectangle<int> ScopeView::bucketColumns (int i, int count) const
{
    const auto panel = getPanelBounds();
    const auto bounds = panel.toFloat();
    const auto x = bounds.getX() + std::min (1.0f, (float) i / (float) std::max (1, count - 1)) * bounds.getWidth();
    return { (int) std::floor (x) - 2, panel.getY(), 5, panel.getHeight() };
}

// The cursor's trail (16 wide, left of it) and its line; a column of margin.
juce::Rectangle<int> ScopeView::cursorColumns (int p, int count) const
{
    const auto panel = getPanelBounds();
    const auto bounds = panel.toFloat();
    const auto xc = bounds.getX() + std::min (1.0f, (float) p / (float) std::max (1, count - 1)) * bounds.getWidth();
    const auto left = (int) std::floor (xc - 16.0f) - 1;
    return { left, panel.getY(), (int) std::ceil (xc) + 3 - left, panel.getHeight() };
}

void ScopeView::paint (juce::Graphics& g)
{
    // Everything is drawn in the parent's frame, so every coordinate and
    // gradient rounds as it does in a paint of the whole window (in floats,
    // 150 - t and (100 - t) + 50 need not agree), and a partial repaint
    // leaves exactly those pixels.
    paintWithoutClipEdges (g, partialRepaintImage, getBounds(), [this] (juce::Graphics& frame) { drawScope (frame); });
}

void ScopeView::drawScope (juce::Graphics& g) const
{
    // The window's background around the panel.
    g.setColour (juce::Colour (swoop900));
    g.fillRect (getBounds());

    const auto area = getPanelBounds();
    const auto scope = area.toFloat();
    const juce::Rectangle<float> outline (scope.getX() + 0.5f, scope.getY() + 0.5f,
                                          std::max (0.0f, scope.getWidth() - 1.0f),
                                          std::max (0.0f, scope.getHeight() - 1.0f));

    g.setColour (juce::Colour (swoop950));
    g.fillRoundedRectangle (scope, 16.0f);
    g.setColour (juce::Colour (swoop700));
    g.drawRoundedRectangle (outline, 16.0f, 1.0f);

    const auto n = picture.bucketCount;

    juce::Graphics::ScopedSaveState clipState (g);

    juce::Path clip;
    clip.addRoundedRectangle (outline.getX(), outline.getY(), outline.getWidth(), outline.getHeight(),
                              16.0f, 16.0f, true, true, true, true);
    g.reduceClipRegion (clip);

    drawScopeWaveform (g, area, picture.outputMin, picture.outputMax, n, juce::Colour (blue500));
    drawScopeWaveform (g, area, picture.deltaMin, picture.deltaMax, n, juce::Colour (red500));

    const auto x = scope.getX();
    const auto y = scope.getY();
    const auto w = scope.getWidth();
    const auto h = scope.getHeight();

    g.setColour (juce::Colour (swoop700));
    g.fillRect (juce::Rectangle<float> ((float) roundHalfAway (x + w * 0.5f), y, 1.0f, h));

    // Level lines at 0, -6, -12, -24 and -48 dBFS; the centre first, then +v before -v.
    struct LevelLine
    {
        float level;
        juce::uint8 alpha;
    };
    static constexpr LevelLine levels[] = { { 1.0f, 0xB2 }, { 0.5011872f, 0x80 }, { 0.25118864f, 0x66 }, { 0.063095726f, 0x4C }, { 0.003981071f, 0x33 } };

    const VerticalScale scale (scope);
    const auto lineBase = juce::Colour (uiLightTheme ? scopeLevelLineLight : swoop600);

    auto drawLevelLine = [&] (float v, juce::Colour colour) {
        const auto ly = scale.y (v);

        if (std::isfinite (ly))
        {
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (x, (float) roundHalfAway (ly), w, 1.0f));
        }
    };

    drawLevelLine (0.0f, juce::Colour (uiLightTheme ? scopeCentreLineLight : scopeCentreLineDark));

    for (const auto& line : levels)
    {
        drawLevelLine (line.level, lineBase.withAlpha (line.alpha));
        drawLevelLine (-line.level, lineBase.withAlpha (line.alpha));
    }

    if (cursorBucket >= 0 && n >= 2)
    {
        const auto xc = x + std::min (1.0f, (float) cursorBucket / (float) (n - 1)) * w;

        if (std::isfinite (xc))
        {
            const auto centreY = y + h * 0.5f;

            g.setGradientFill (juce::ColourGradient (juce::Colour (swoop950).withAlpha ((juce::uint8) 0), xc - 16.0f, centreY,
                                                     juce::Colour (cyan500).withAlpha ((juce::uint8) 0x4C), xc, centreY,
                                                     false));
            g.fillRect (juce::Rectangle<float> (xc - 16.0f, y, 16.0f, h));

            g.setColour (juce::Colour (cyan500));
            g.fillRect (juce::Rectangle<float> ((float) roundHalfAway (xc), y, 1.0f, h));
        }
    }
}

void ScopeView::drawScopeWaveform (juce::Graphics& g, juce::Rectangle<int> area,
                                   const std::vector<float>& lows, const std::vector<float>& highs,
                                   int count, juce::Colour colour)
{
    if (lows.size() < 2 || count < 2 || highs.size() < 2)
        return;

    const auto n = (int) std::min (lows.size(), highs.size());
    count = std::min (count, n);

    const auto bounds = area.toFloat();
    const VerticalScale scale (bounds);

    g.setColour (colour);

    // Lines wholly outside the clip would leave no pixel: a repaint of a few
    // columns draws only the buckets there.
    const auto clip = g.getClipBounds().toFloat();

    // One short line per bucket, from its lowest to its highest value.
    for (int i = 0; i < count; ++i)
    {
        auto lo = finiteOrZero (lows[(size_t) i]);
        auto hi = finiteOrZero (highs[(size_t) i]);

        const auto x = bounds.getX() + std::min (1.0f, (float) i / (float) (count - 1)) * bounds.getWidth();

        if (! std::isfinite (x) || x + 2.0f < clip.getX() || x - 2.0f > clip.getRight())
            continue;

        lo = juce::jlimit (-1.0f, 1.0f, lo);
        hi = juce::jlimit (-1.0f, 1.0f, hi);

        if (lo > hi)
            continue;

        const auto yLo = scale.y (lo);
        const auto yHi = scale.y (hi);

        if (std::isfinite (yLo) && std::isfinite (yHi))
            g.drawLine (x, yHi, x, yLo, 1.15f);
    }
}
} // namespace quenvale::editor
