#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>

namespace quenvale::ui
{
// Paints a component so that a partial repaint leaves exactly the pixels a
// paint of the whole window gives. The framework's rasteriser clamps a shape
// crossing the edge of the area being painted (a crossed right edge ends
// 1/256 of a pixel early), so a column at the edge of a partial repaint could
// differ by a few levels. A partial repaint is therefore drawn into `cache`
// with a clip a few columns wider, and only its inner part reaches `g`.
//
// `draw` paints in the window's frame (the editor's coordinates), where the
// component occupies `boundsInFrame`, and covers every pixel of it with
// opaque colour (the cache has no alpha, so it is copied, not blended); at
// the origin's own scale only (other scales draw straight through). Message
// thread.
// Columns drawn beyond the area kept, so that no clip edge touches a kept pixel.
constexpr int clipEdgeMargin = 2;

void paintWithoutClipEdges (juce::Graphics& g, juce::Image& cache, juce::Rectangle<int> boundsInFrame,
                            const std::function<void (juce::Graphics&)>& draw);

// The pixel a coordinate falls on: nearest integer, halves away from zero.
inline int roundHalfAway (float v) noexcept { return (int) std::lround (v); }
} // namespace quenvale::ui
