#include "ExactRepaint.h"

namespace quenvale::ui
{
void paintWithoutClipEdges (juce::Graphics& g, juce::Image& cache, juce::Rectangle<int> boundsInFrame,
                            const std::function<void (juce::Graphics&)>& draw)
{
    const auto origin = boundsInFrame.getPosition();
    const auto clipInFrame = g.getClipBounds() + origin;

    // Moving the origin back to the frame's leaves the renderer's transform
    // what it is for the whole window, so every coordinate rounds the same.
    if (clipInFrame.contains (boundsInFrame) || ! juce::exactlyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        g.setOrigin (-origin);
        draw (g);
        return;
    }

    // A software image on every platform (the native one on Windows is a
    // Direct2D image, which draws other pixels).
    if (cache.getWidth() != boundsInFrame.getRight() || cache.getHeight() != boundsInFrame.getBottom())
        cache = juce::Image (juce::Image::RGB, boundsInFrame.getRight(), boundsInFrame.getBottom(), false, juce::SoftwareImageType());

    {
        juce::Graphics image (cache);
        image.reduceClipRegion (clipInFrame.expanded (clipEdgeMargin).getIntersection (boundsInFrame));
        draw (image);
    }

    // Only the part shown: the framework works through the whole of an image
    // it is given, clip or no clip.
    const auto shown = clipInFrame.getIntersection (cache.getBounds());
    g.drawImageAt (cache.getClippedImage (shown), shown.getX() - origin.x, shown.getY() - origin.y);
}
} // namespace quenvale::ui
