#pragma once

#include "engine/ScopeStore.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

// The window's scope: draws one plain ScopeSnapshot (the panel, the output
// trace with the delta over it, the centre marker, the level lines and the
// cursor, clipped to the panel's rounded outline) and tells its owner which
// pixels a new snapshot changes. Knows nothing of the processor; message
// thread only.
//
// A tick repaints a few columns, many times a second, so what does not
// change between ticks is not worked out again: the panel (the window's
// background around it, its rounded fill and outline) is kept as a picture,
// and so is everything but the cursor, redrawn only in the columns of the
// buckets that changed; the rounded clip is taken only where it cuts into
// pixels (the corner columns, and the top and bottom rows). Each pixel still
// goes through the same drawing steps, in the same order and with the same
// coverage, as in a paint that clips everything to the outline: the
// pictures are the same. At scales other than 1 everything is drawn as it
// comes.
namespace quenvale::editor
{
class ScopeView : public juce::Component
{
public:
    // Columns and rows of window background the view keeps around its panel,
    // so that in a paint of the whole view no clip edge meets the panel's
    // own edges (the framework's rasteriser ends a shape that reaches the
    // right edge of the area being painted 1/256 of a pixel early).
    static constexpr int margin = 2;

    ScopeView();

    // Places the panel (the view takes a margin around it).
    void setPanelBounds (juce::Rectangle<int> panel) { setBounds (panel.expanded (margin)); }
    juce::Rectangle<int> getPanelBounds() const { return getBounds().reduced (margin); }

    // Shows `next`, with the cursor at the bucket nearest displayedWritePosition
    // when the snapshot has data and at least two buckets. Swaps: `next` comes
    // back holding the snapshot shown before, so both keep their storage.
    // Returns the area, in the parent's frame, whose pixels change: the
    // columns of the buckets whose values moved and of the cursor where it was
    // and where it is, or the whole panel when the bucket count changed.
    // Repainting is the caller's business.
    juce::Rectangle<int> show (engine::ScopeSnapshot& next, float displayedWritePosition);

    const engine::ScopeSnapshot& shown() const noexcept { return picture; }

    void paint (juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // One trace: a vertical line of thickness 1.15 per bucket from its lowest
    // to its highest value (non-finite as 0, limited to +-1, skipped when low
    // is above high), count buckets spread over area's width.
    static void drawScopeWaveform (juce::Graphics&, juce::Rectangle<int> area,
                                   const std::vector<float>& lows, const std::vector<float>& highs,
                                   int count, juce::Colour colour);

private:
    // drawScopeWaveform for the buckets whose line's centre lies within
    // `columns`; with cutClipToLines the clip, best a set of rectangles then,
    // is cut to each line's rows first (see there).
    static void drawTrace (juce::Graphics&, juce::Rectangle<int> area,
                           const std::vector<float>& lows, const std::vector<float>& highs,
                           int count, juce::Colour colour, juce::Range<float> columns, bool cutClipToLines);

    // Everything the view draws, in its parent's frame.
    void drawScope (juce::Graphics&);
    static bool onPixelGrid (juce::Graphics&);

    // What does not move with the cursor (the panel, the traces, the centre
    // marker and the level lines): drawn into stillImage where buckets
    // changed, before each paint at scale 1.
    void updateStillPicture();
    void drawStill (juce::Graphics&);

    // Calls `draw` clipped to the panel's outline, or where the outline cuts
    // no pixel of the clip, with straight cuts instead (see drawStill).
    void drawWithinOutline (juce::Graphics&, const std::function<void (juce::Graphics&)>& draw);
    // The part of a picture in the parent's frame that the clip shows.
    void drawPart (juce::Graphics&, const juce::Image&) const;

    // The window's background around the panel, the panel's fill and outline.
    void drawPanel (juce::Graphics&) const;
    // Over the traces: the centre marker and the level lines; the cursor over those.
    void drawGrid (juce::Graphics&) const;
    void drawCursor (juce::Graphics&) const;
    // drawPanel's picture, in the parent's frame, for the palette in force.
    const juce::Image& panelPicture();
    // The panel's rounded outline as a clip (parent's frame).
    const juce::Path& outlineClip();

    // The columns of the panel that bucket i of count touches, and those of
    // the cursor at bucket p of count (parent's frame).
    juce::Rectangle<int> bucketColumns (int i, int count) const;
    juce::Rectangle<int> cursorColumns (int p, int count) const;

    engine::ScopeSnapshot picture;
    int cursorBucket = -1;     // -1: no cursor
    int shownBucketCount = -1; // -1: nothing shown yet, the first snapshot repaints everything

    // Partial repaints are drawn here first (see paint), in the parent's frame.
    juce::Image partialRepaintImage;

    // drawPanel's picture at scale 1, with the bounds and colours it was drawn for.
    juce::Image panelImage;
    juce::Rectangle<int> panelImageBounds;
    std::array<juce::uint32, 3> panelImageColours {};

    juce::Path outlinePath;
    juce::Rectangle<int> outlinePathPanel;

    // Everything but the cursor at scale 1, in the parent's frame; where it
    // is out of date (the columns of buckets that changed); the bounds and
    // colours it was drawn for.
    juce::Image stillImage;
    juce::Rectangle<int> staleStill;
    juce::Rectangle<int> stillBounds;
    std::array<juce::uint32, 7> stillColours {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeView)
};
} // namespace quenvale::editor
