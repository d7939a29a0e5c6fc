#include "editor/ScopeView.h"

#include "ui/ExactRepaint.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// Every bucket's line, wherever it lies.
constexpr juce::Range<float> everywhere { -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };

constexpr float cornerRadius = 16.0f;

// The columns at each side of the panel that its rounded corners cut into,
// and one to spare.
constexpr int cornerColumns = 18;

// The outline is stroked, and everything over the panel clipped, half a
// pixel inside the panel's edges.
juce::Rectangle<float> outlineOf (juce::Rectangle<float> panel) noexcept
{
    return { panel.getX() + 0.5f, panel.getY() + 0.5f, std::max (0.0f, panel.getWidth() - 1.0f), std::max (0.0f, panel.getHeight() - 1.0f) };
}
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
                {
                    dirty.add (bucketColumns ((int) i, drawnCount));
                    staleStill = staleStill.getUnion (bucketColumns ((int) i, drawnCount));
                }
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

    if (wholeScope)
        staleStill = getBounds();

    return (wholeScope ? panel : dirty.getBounds()).getIntersection (panel);
}

// Bucket i's line (thickness 1.15 around x(i), anti-aliased) touches at most
// the column of x(i) and one either side. (A repaint draws a margin beyond
// its area itself: see paint.)
juce::Rectangle<int> ScopeView::bucketColumns (int i, int count) const
{
    const auto panel = getPanelBounds();
    const auto bounds = panel.toFloat();
    const auto x = bounds.getX() + std::min (1.0f, (float) i / (float) std::max (1, count - 1)) * bounds.getWidth();
    return { (int) std::floor (x) - 1, panel.getY(), 3, panel.getHeight() };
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
    if (onPixelGrid (g))
        updateStillPicture();

    // Everything is drawn in the parent's frame, so every coordinate and
    // gradient rounds as it does in a paint of the whole window (in floats,
    // 150 - t and (100 - t) + 50 need not agree), and a partial repaint
    // leaves exactly those pixels.
    paintWithoutClipEdges (g, partialRepaintImage, getBounds(), [this] (juce::Graphics& frame) { drawScope (frame); });
}

bool ScopeView::onPixelGrid (juce::Graphics& g)
{
    return juce::exactlyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
}

void ScopeView::drawScope (juce::Graphics& g)
{
    // Off the pixel grid (another scale) everything is drawn as it comes,
    // all of it over the panel clipped to the outline.
    if (! onPixelGrid (g))
    {
        drawPanel (g);
        juce::Graphics::ScopedSaveState clipState (g);
        g.reduceClipRegion (outlineClip());
        drawTrace (g, getPanelBounds(), picture.outputMin, picture.outputMax, picture.bucketCount, juce::Colour (blue500), everywhere, false);
        drawTrace (g, getPanelBounds(), picture.deltaMin, picture.deltaMax, picture.bucketCount, juce::Colour (red500), everywhere, false);
        drawGrid (g);
        drawCursor (g);
        return;
    }

    drawPart (g, stillImage);
    drawWithinOutline (g, [this] (juce::Graphics& clipped) { drawCursor (clipped); });
}

void ScopeView::updateStillPicture()
{
    const auto bounds = getBounds();
    const std::array<juce::uint32, 7> colours { swoop900, swoop950, swoop700, swoop600, blue500, red500, uiLightTheme ? 1u : 0u };
    const auto sized = stillImage.getWidth() == bounds.getRight() && stillImage.getHeight() == bounds.getBottom();

    // Kept pictures are software images everywhere: the framework's native
    // image on Windows is a Direct2D one, which draws other pixels.
    if (! sized)
        stillImage = juce::Image (juce::Image::RGB, bounds.getRight(), bounds.getBottom(), false, juce::SoftwareImageType());

    if (! sized || colours != stillColours || bounds != stillBounds)
        staleStill = bounds;

    stillColours = colours;
    stillBounds = bounds;
    staleStill = staleStill.getIntersection (bounds);

    if (staleStill.isEmpty())
        return;

    // Drawn with a margin into the repaint image (free between paints), so
    // that no clip edge meets a pixel kept, then copied in.
    if (partialRepaintImage.getWidth() != bounds.getRight() || partialRepaintImage.getHeight() != bounds.getBottom())
        partialRepaintImage = juce::Image (juce::Image::RGB, bounds.getRight(), bounds.getBottom(), false, juce::SoftwareImageType());

    {
        juce::Graphics scratch (partialRepaintImage);
        scratch.reduceClipRegion (staleStill.expanded (clipEdgeMargin).getIntersection (bounds));
        drawStill (scratch);
    }

    juce::Graphics still (stillImage);
    still.reduceClipRegion (staleStill);
    drawPart (still, partialRepaintImage);
    staleStill = {};
}

void ScopeView::drawStill (juce::Graphics& g)
{
    drawPart (g, panelPicture());

    // The outline cuts into the pixels of the corner columns and of the top
    // and bottom rows only; elsewhere it leaves them whole, and a clip to it
    // changes nothing. So only what reaches those pixels is clipped to it,
    // and nothing drawn unclipped meets an edge of the clip that a clip to
    // the outline would not have had. The traces keep clear of the top and
    // bottom rows: a bucket's line is clipped only in the corner columns
    // (with a column to spare for its width), bucket by bucket from the
    // left, as ever, since neighbouring buckets' lines overlap.
    const auto panel = getPanelBounds();
    const auto clip = g.getClipBounds();
    const juce::Range<float> wholeColumns ((float) (panel.getX() + cornerColumns + 1), (float) (panel.getRight() - cornerColumns - 1));
    const juce::Range<float> painted ((float) clip.getX() - 1.0f, (float) clip.getRight() + 1.0f);

    const auto drawClipped = [&] (const std::vector<float>& lows, const std::vector<float>& highs, juce::Colour colour,
                                  juce::Range<float> band) {
        if (! band.intersects (painted))
            return;

        juce::Graphics::ScopedSaveState clipState (g);
        g.reduceClipRegion (outlineClip());
        drawTrace (g, panel, lows, highs, picture.bucketCount, colour, band, false);
    };

    const auto drawTraceInBands = [&] (const std::vector<float>& lows, const std::vector<float>& highs, juce::Colour colour) {
        drawClipped (lows, highs, colour, everywhere.withEnd (wholeColumns.getStart()));
        drawTrace (g, panel, lows, highs, picture.bucketCount, colour, wholeColumns, true);
        drawClipped (lows, highs, colour, everywhere.withStart (wholeColumns.getEnd()));
    };

    drawTraceInBands (picture.outputMin, picture.outputMax, juce::Colour (blue500));
    drawTraceInBands (picture.deltaMin, picture.deltaMax, juce::Colour (red500));

    drawWithinOutline (g, [this] (juce::Graphics& clipped) { drawGrid (clipped); });
}

void ScopeView::drawWithinOutline (juce::Graphics& g, const std::function<void (juce::Graphics&)>& draw)
{
    const auto panel = getPanelBounds();
    const auto clip = g.getClipBounds();

    if (! panel.reduced (cornerColumns, 0).getHorizontalRange().contains (clip.getHorizontalRange()))
    {
        juce::Graphics::ScopedSaveState clipState (g);
        g.reduceClipRegion (outlineClip());
        draw (g);
        return;
    }

    // Between the corners: straight cuts above and below the two rows.
    {
        juce::Graphics::ScopedSaveState clipState (g);

        if (g.reduceClipRegion (panel.reduced (0, 1)))
            draw (g);
    }

    for (const auto row : { panel.getY(), panel.getBottom() - 1 })
    {
        juce::Graphics::ScopedSaveState clipState (g);

        if (g.reduceClipRegion (panel.withY (row).withHeight (1)))
        {
            g.reduceClipRegion (outlineClip());
            draw (g);
        }
    }
}

// Only the part being painted: the framework works through the whole of an
// image it is given, clip or no clip.
void ScopeView::drawPart (juce::Graphics& g, const juce::Image& image) const
{
    const auto part = g.getClipBounds().getIntersection (getBounds());
    g.drawImageAt (image.getClippedImage (part), part.getX(), part.getY());
}

const juce::Image& ScopeView::panelPicture()
{
    const std::array<juce::uint32, 3> colours { swoop900, swoop950, swoop700 };
    const auto bounds = getBounds();

    if (panelImage.isNull() || bounds != panelImageBounds || colours != panelImageColours)
    {
        // In the parent's frame, as a paint of the whole view draws it.
        // Opaque, so that it is copied rather than blended into a repaint.
        panelImage = juce::Image (juce::Image::RGB, bounds.getRight(), bounds.getBottom(), true, juce::SoftwareImageType());
        juce::Graphics onImage (panelImage);
        onImage.reduceClipRegion (bounds);
        drawPanel (onImage);
        panelImageBounds = bounds;
        panelImageColours = colours;
    }

    return panelImage;
}

const juce::Path& ScopeView::outlineClip()
{
    const auto panel = getPanelBounds();

    if (panel != outlinePathPanel || outlinePath.isEmpty())
    {
        const auto outline = outlineOf (panel.toFloat());
        outlinePath.clear();
        outlinePath.addRoundedRectangle (outline.getX(), outline.getY(), outline.getWidth(), outline.getHeight(),
                                         cornerRadius, cornerRadius, true, true, true, true);
        outlinePathPanel = panel;
    }

    return outlinePath;
}

void ScopeView::drawPanel (juce::Graphics& g) const
{
    // The window's background around the panel.
    g.setColour (juce::Colour (swoop900));
    g.fillRect (getBounds());

    const auto scope = getPanelBounds().toFloat();

    g.setColour (juce::Colour (swoop950));
    g.fillRoundedRectangle (scope, cornerRadius);
    g.setColour (juce::Colour (swoop700));
    g.drawRoundedRectangle (outlineOf (scope), cornerRadius, 1.0f);
}

void ScopeView::drawGrid (juce::Graphics& g) const
{
    const auto scope = getPanelBounds().toFloat();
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
}

void ScopeView::drawCursor (juce::Graphics& g) const
{
    const auto n = picture.bucketCount;

    if (cursorBucket < 0 || n < 2)
        return;

    const auto scope = getPanelBounds().toFloat();
    const auto x = scope.getX();
    const auto y = scope.getY();
    const auto w = scope.getWidth();
    const auto h = scope.getHeight();
    const auto xc = x + std::min (1.0f, (float) cursorBucket / (float) (n - 1)) * w;

    if (! std::isfinite (xc))
        return;

    const auto centreY = y + h * 0.5f;

    g.setGradientFill (juce::ColourGradient (juce::Colour (swoop950).withAlpha ((juce::uint8) 0), xc - 16.0f, centreY,
                                             juce::Colour (cyan500).withAlpha ((juce::uint8) 0x4C), xc, centreY,
                                             false));
    g.fillRect (juce::Rectangle<float> (xc - 16.0f, y, 16.0f, h));

    g.setColour (juce::Colour (cyan500));
    g.fillRect (juce::Rectangle<float> ((float) roundHalfAway (xc), y, 1.0f, h));
}

void ScopeView::drawScopeWaveform (juce::Graphics& g, juce::Rectangle<int> area,
                                   const std::vector<float>& lows, const std::vector<float>& highs,
                                   int count, juce::Colour colour)
{
    drawTrace (g, area, lows, highs, count, colour, everywhere, false);
}

void ScopeView::drawTrace (juce::Graphics& g, juce::Rectangle<int> area,
                           const std::vector<float>& lows, const std::vector<float>& highs,
                           int count, juce::Colour colour, juce::Range<float> columns, bool cutClipToLines)
{
    if (lows.size() < 2 || count < 2 || highs.size() < 2)
        return;

    const auto n = (int) std::min (lows.size(), highs.size());
    count = std::min (count, n);

    const auto bounds = area.toFloat();
    const VerticalScale scale (bounds);

    g.setColour (colour);

    // Lines wholly outside the clip (each reaches 0.575 either side of its
    // centre) would leave no pixel: a repaint of a few columns draws only the
    // buckets there.
    const auto clipRect = g.getClipBounds();
    const auto clip = clipRect.toFloat();
    auto first = 0, last = count - 1;

    if (bounds.getWidth() > 0.0f)
    {
        const auto bucketsPerPixel = (float) (count - 1) / bounds.getWidth();
        first = juce::jlimit (0, count - 1, (int) std::floor ((clip.getX() - 1.0f - bounds.getX()) * bucketsPerPixel) - 1);
        last = juce::jlimit (0, count - 1, (int) std::ceil ((clip.getRight() + 1.0f - bounds.getX()) * bucketsPerPixel) + 1);
    }

    // One short line per bucket, from its lowest to its highest value, each
    // filled as the framework fills a line of that thickness (one path, kept).
    juce::Path line;

    for (int i = first; i <= last; ++i)
    {
        auto lo = finiteOrZero (lows[(size_t) i]);
        auto hi = finiteOrZero (highs[(size_t) i]);

        const auto x = bounds.getX() + std::min (1.0f, (float) i / (float) (count - 1)) * bounds.getWidth();

        if (! std::isfinite (x) || x + 1.0f < clip.getX() || x - 1.0f > clip.getRight() || ! columns.contains (x))
            continue;

        lo = juce::jlimit (-1.0f, 1.0f, lo);
        hi = juce::jlimit (-1.0f, 1.0f, hi);

        // A line of no length covers no pixel (silence, an empty bucket).
        if (lo >= hi)
            continue;

        const auto yLo = scale.y (lo);
        const auto yHi = scale.y (hi);

        if (std::isfinite (yLo) && std::isfinite (yHi) && ! juce::exactlyEqual (yLo, yHi))
        {
            line.clear();
            line.addLineSegment ({ x, yHi, x, yLo }, 1.15f);

            if (! cutClipToLines)
            {
                g.fillPath (line);
                continue;
            }

            // The framework works a path out over every row of the clip,
            // however short the path. Cut to the line's rows, the clip leaves
            // it whole: no new edge crosses it. (Cheap only while the clip is
            // rectangles: a shaped one would be copied for every line.)
            juce::Graphics::ScopedSaveState lineRows (g);

            if (g.reduceClipRegion (clipRect.withTop ((int) std::floor (yHi) - 1).withBottom ((int) std::ceil (yLo) + 1)))
                g.fillPath (line);
        }
    }
}
} // namespace quenvale::editor
