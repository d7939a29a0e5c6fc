#include "PluginEditor.h"

#include "BinaryData.h"
#include "parameters/Parameters.h"
#include "state/StateBlob.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    using namespace quenvale;

    constexpr auto relaxed = std::memory_order_relaxed;

    // Nearest integer, halves away from zero.
    int roundHalfAway (float v) noexcept { return (int) std::lround (v); }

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

    void setComboColours (juce::ComboBox& box)
    {
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (swoop700));
        box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
        box.setColour (juce::ComboBox::textColourId, juce::Colour (swoop100));
        box.setColour (juce::ComboBox::arrowColourId, juce::Colour (swoop300));
    }

    void makeClickable (juce::Component& c)
    {
        c.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        c.setWantsKeyboardFocus (false);
    }
}

//==============================================================================
QuenvaleAudioProcessorEditor::QuenvaleAudioProcessorEditor (QuenvaleAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    // Theme stored with the project; anything but "light" (any case) is dark.
    const auto storedTheme = audioProcessor.apvts.state.getProperty (state::themeProperty, state::darkTheme).toString();
    lightTheme = storedTheme.equalsIgnoreCase (state::lightTheme);

    applyThemePalette (lightTheme);
    editorLookAndFeel.refreshColours();
    setLookAndFeel (&editorLookAndFeel);

    setResizable (false, false);
    setSize (800, 404);

    sibilanceLabel.setName (styleNames::knobLabel);
    sibilanceLabel.setText ("Sibilance", juce::dontSendNotification);
    sibilanceLabel.setJustificationType (juce::Justification::centred);
    sibilanceLabel.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    addAndMakeVisible (sibilanceLabel);

    sibilanceSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    sibilanceSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 66, 18);
    sibilanceSlider.setTextValueSuffix ("dB");
    sibilanceSlider.setRotaryParameters (3.9269907f, 8.6393795f, true);
    makeClickable (sibilanceSlider);
    addAndMakeVisible (sibilanceSlider);
    sibilanceAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        audioProcessor.apvts, parameters::sibilanceGainId, sibilanceSlider);

    deltaButton.setName (styleNames::deltaButton);
    deltaButton.setButtonText ({});
    deltaButton.setClickingTogglesState (true);
    makeClickable (deltaButton);
    addAndMakeVisible (deltaButton);
    deltaAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        audioProcessor.apvts, parameters::deltaId, deltaButton);

    setupThemeButton();
    setupScopeBarsButtons();

    setupDropdown (smoothingLabel, "Smoothing", smoothingBox, parameters::smoothChoices(), smoothingAttachment, parameters::smoothId);
    setupDropdown (focusLabel, "Focus", focusBox, parameters::focusChoices(), focusAttachment, parameters::focusId);

    applyThemeToControls();

    audioProcessor.startScopeCapture();
    startTimer (16);
}

QuenvaleAudioProcessorEditor::~QuenvaleAudioProcessorEditor()
{
    stopTimer();
    audioProcessor.stopScopeCapture();
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuenvaleAudioProcessorEditor::resized()
{
    // The window never changes size: constant rectangles.
    headerArea = { 0, 0, 800, 36 };
    themeButtonArea = { 772, 8, 20, 20 };
    themeButton.setBounds (themeButtonArea);

    scopeArea = { 16, 50, 768, 200 };
    halfBarButton.setBounds (scopeArea.getRight() - 80, scopeArea.getY() + 4, 42, 24);
    oneBarButton.setBounds (scopeArea.getRight() - 34, scopeArea.getY() + 4, 30, 24);

    controlsArea = { 16, 264, 768, 124 };
    const auto cx = controlsArea.getX();
    const auto cy = controlsArea.getY();

    deltaButtonArea = { cx + 193, cy + 58, 20, 20 };
    deltaButton.setBounds (deltaButtonArea);

    sibilanceLabel.setBounds (cx + 229, cy + 12, 66, 16);
    sibilanceSlider.setBounds (cx + 229, cy + 35, 66, 77);

    focusArea = { cx + 351, cy + 12, 104, 68 };
    focusLabel.setBounds (focusArea.getX() + 4, focusArea.getY() + 26, 72, 16);
    focusBox.setBounds (focusArea.getX(), focusArea.getY() + 44, 104, 24);

    smoothingArea = { cx + 471, cy + 12, 104, 68 };
    smoothingLabel.setBounds (smoothingArea.getX() + 4, smoothingArea.getY() + 26, 88, 16);
    smoothingBox.setBounds (smoothingArea.getX(), smoothingArea.getY() + 44, 104, 24);
}

//==============================================================================
void QuenvaleAudioProcessorEditor::setupThemeButton()
{
    themeButton.setName (styleNames::themeButton);
    themeButton.setButtonText ({});
    makeClickable (themeButton);
    themeButton.onClick = [this] { switchTheme(); };
    addAndMakeVisible (themeButton);
}

// A choice parameter's title above its selector, items numbered from 1.
void QuenvaleAudioProcessorEditor::setupDropdown (juce::Label& title, const juce::String& text, juce::ComboBox& box,
                                                  const juce::StringArray& items,
                                                  std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment,
                                                  const juce::String& parameterID)
{
    title.setName (styleNames::dropdownTitle);
    title.setText (text, juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centredLeft);
    title.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    addAndMakeVisible (title);

    box.setName (styleNames::compactSelector);
    box.addItemList (items, 1);
    box.setJustificationType (juce::Justification::centredLeft);
    makeClickable (box);
    setComboColours (box);
    addAndMakeVisible (box);
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (audioProcessor.apvts, parameterID, box);
}

void QuenvaleAudioProcessorEditor::setupScopeBarsButtons()
{
    auto setup = [this] (juce::TextButton& button, int index)
    {
        button.setName (styleNames::scopeBarsButton);
        button.setClickingTogglesState (false);
        makeClickable (button);
        button.onClick = [this, index] { selectScopeBars (index); };
        addAndMakeVisible (button);
    };

    setup (halfBarButton, 0);
    setup (oneBarButton, 1);
    syncScopeBarsButtons();
}

void QuenvaleAudioProcessorEditor::switchTheme()
{
    lightTheme = ! lightTheme;

    applyThemePalette (lightTheme);
    editorLookAndFeel.refreshColours();
    applyThemeToControls();

    audioProcessor.apvts.state.setProperty (state::themeProperty, lightTheme ? state::lightTheme : state::darkTheme, nullptr);
    repaint();
}

void QuenvaleAudioProcessorEditor::applyThemeToControls()
{
    const auto transparent = juce::Colour (0x00000000);

    sibilanceLabel.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    sibilanceSlider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (swoop300));
    sibilanceSlider.setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    sibilanceSlider.setColour (juce::Slider::textBoxOutlineColourId, transparent);
    smoothingLabel.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    setComboColours (smoothingBox);
    focusLabel.setColour (juce::Label::textColourId, juce::Colour (swoop100));
    setComboColours (focusBox);
}

void QuenvaleAudioProcessorEditor::selectScopeBars (int index)
{
    if (auto* parameter = audioProcessor.apvts.getParameter (parameters::scopeBarsId))
    {
        // One complete gesture per click, even when the value does not change.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) index));
        parameter->endChangeGesture();
    }

    syncScopeBarsButtons();
    repaint (scopeArea);
}

void QuenvaleAudioProcessorEditor::syncScopeBarsButtons()
{
    // Polled rather than attached: host automation shows within 15 ticks.
    const auto* raw = audioProcessor.apvts.getRawParameterValue (parameters::scopeBarsId);
    const auto v = roundHalfAway (raw != nullptr ? raw->load (relaxed) : 0.0f);

    halfBarButton.setToggleState (v == 0, juce::dontSendNotification);
    oneBarButton.setToggleState (v == 1, juce::dontSendNotification);
}

//==============================================================================
void QuenvaleAudioProcessorEditor::timerCallback()
{
    if (++timerTicks >= 15)
    {
        timerTicks = 0;
        syncScopeBarsButtons();
    }

    // The store is relaxed atomics written by the audio thread; the arrays
    // never move once they exist, and every index stays below the ring length
    // and the allocation, so reading here races with nothing. A tick may mix
    // old and new buckets, which only shows until the next tick.
    auto& store = audioProcessor;
    const auto capacity = store.scopeCapacity.load (relaxed);
    const auto n = store.scopeBucketCount.load (relaxed);

    juce::RectangleList<int> dirty;   // what changed
    const auto previousLength = outputMin.size();
    // The traces are drawn with min(N, entries) buckets: when that count
    // changes every bucket moves, so the whole scope is repainted.
    auto wholeScope = n != shownBucketCount;

    if (store.scopeArraysExist() && capacity > 0 && n > 0)
    {
        const auto len = (size_t) std::min ({ capacity, n, QuenvaleAudioProcessor::scopeFixedCapacity });
        const auto validCount = store.scopeValidCount.load (relaxed);

        wholeScope = wholeScope || len != previousLength;
        deltaMin.resize (len);
        deltaMax.resize (len);
        outputMin.resize (len);
        outputMax.resize (len);
        const auto drawnCount = std::min ((int) len, n);

        for (size_t i = 0; i < len; ++i)
        {
            float dLo = 0.0f, dHi = 0.0f, oLo = 0.0f, oHi = 0.0f;

            if ((int) i < validCount)
            {
                if (store.scopeDeltaValid[i].load (relaxed) != 0)
                {
                    dLo = finiteOrZero (store.scopeDeltaMin[i].load (relaxed));
                    dHi = finiteOrZero (store.scopeDeltaMax[i].load (relaxed));
                }

                if (store.scopeOutputValid[i].load (relaxed) != 0)
                {
                    oLo = finiteOrZero (store.scopeOutputMin[i].load (relaxed));
                    oHi = finiteOrZero (store.scopeOutputMax[i].load (relaxed));
                }
            }

            // Bit patterns, so that a NaN-free copy compares exactly.
            const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };

            if (! wholeScope && drawnCount >= 2 && (int) i < drawnCount
                && ! (same (deltaMin[i], dLo) && same (deltaMax[i], dHi) && same (outputMin[i], oLo) && same (outputMax[i], oHi)))
                dirty.add (bucketColumns ((int) i, drawnCount));

            deltaMin[i] = dLo;
            deltaMax[i] = dHi;
            outputMin[i] = oLo;
            outputMax[i] = oHi;
        }
    }
    else
    {
        wholeScope = wholeScope || previousLength != 0;
        deltaMin.clear();
        deltaMax.clear();
        outputMin.clear();
        outputMax.clear();
    }

    // The cursor only moves forward, never past the write position, at most
    // max(N / 24, 4) buckets per tick; a restart is followed across the edge.
    if (n < 2)
    {
        displayedWritePosition = 0.0f;
        hasDisplayedWritePosition = false;
    }
    else
    {
        const auto target = (float) juce::jlimit (0, n - 1, store.scopeWriteIndex.load (relaxed));

        if (! hasDisplayedWritePosition)
        {
            displayedWritePosition = target;
            hasDisplayedWritePosition = true;
        }
        else
        {
            auto distance = target - displayedWritePosition;

            if (distance < 0.0f)
                distance += (float) n;

            displayedWritePosition += std::min ((float) std::max (n / 24, 4), distance);

            while (displayedWritePosition >= (float) n)
                displayedWritePosition -= (float) n;
        }
    }

    // The cursor as paint will draw it (paint reads the data flag itself; a
    // change of it between ticks shows here at the next tick).
    const auto cursorBucket = n >= 2 && store.scopeHasData.load (relaxed)
                                ? juce::jlimit (0, n - 1, roundHalfAway (displayedWritePosition)) : -1;

    if (cursorBucket != shownCursorBucket && ! wholeScope)
    {
        if (shownCursorBucket >= 0)
            dirty.add (cursorColumns (shownCursorBucket, shownBucketCount));

        if (cursorBucket >= 0)
            dirty.add (cursorColumns (cursorBucket, n));
    }

    shownBucketCount = n;
    shownCursorBucket = cursorBucket;

    // One area per tick (one paint and one transfer to the screen): around
    // everything that changed, the whole scope when everything may have.
    auto area = wholeScope ? scopeArea : dirty.getBounds();
    area = area.getIntersection (scopeArea).getIntersection (getLocalBounds());

    // A child the area crosses (the span buttons sit on the scope) is taken
    // whole, so that no edge of the repaint cuts through its drawing.
    if (! area.isEmpty())
        for (auto* child : getChildren())
            if (child->isVisible() && child->getBounds().intersects (area))
                area = area.getUnion (child->getBounds());
    lastScopeRepaint = area;

    if (! area.isEmpty())
        repaint (area);
}

// Bucket i's line (thickness 1.15 around x(i), anti-aliased) touches at most
// the column of x(i) and one either side; two more of margin.
juce::Rectangle<int> QuenvaleAudioProcessorEditor::bucketColumns (int i, int count) const
{
    const auto bounds = scopeArea.toFloat();
    const auto x = bounds.getX() + std::min (1.0f, (float) i / (float) std::max (1, count - 1)) * bounds.getWidth();
    return { (int) std::floor (x) - 2, scopeArea.getY(), 5, scopeArea.getHeight() };
}

// The cursor's trail (16 wide, left of it) and its line; a column of margin.
juce::Rectangle<int> QuenvaleAudioProcessorEditor::cursorColumns (int p, int count) const
{
    const auto bounds = scopeArea.toFloat();
    const auto xc = bounds.getX() + std::min (1.0f, (float) p / (float) std::max (1, count - 1)) * bounds.getWidth();
    const auto left = (int) std::floor (xc - 16.0f) - 1;
    return { left, scopeArea.getY(), (int) std::ceil (xc) + 3 - left, scopeArea.getHeight() };
}

//==============================================================================
void QuenvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The framework's rasteriser clamps a shape crossing the edge of the area
    // being painted (a crossed right edge ends 1/256 of a pixel early), so a
    // column at the edge of a partial repaint can differ by a few levels from
    // a paint of the whole window. A partial repaint is therefore drawn into
    // an image of the window with a clip a few columns wider, and only its
    // inner part reaches the screen: every pixel then equals the whole
    // window's (the snapshots'). At other scales it draws straight through.
    const auto clip = g.getClipBounds();

    if (clip.contains (getLocalBounds()) || ! juce::exactlyEqual (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f))
    {
        paintWindow (g);
        return;
    }

    if (partialRepaintImage.getBounds() != getLocalBounds())
        partialRepaintImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), false);

    {
        juce::Graphics image (partialRepaintImage);
        image.reduceClipRegion (clip.expanded (partialRepaintMargin).getIntersection (getLocalBounds()));
        paintWindow (image);
    }

    g.drawImageAt (partialRepaintImage, 0, 0);
}

void QuenvaleAudioProcessorEditor::paintWindow (juce::Graphics& g)
{
    g.fillAll (juce::Colour (swoop900));

    // Most repaints are a few columns of the scope: the header's drawables
    // are only worked through where they can show.
    if (g.clipRegionIntersects (headerArea))
    {
        g.setColour (juce::Colour (swoop950));
        g.fillRect (headerArea);

        drawQuenvaleLogo (g, { 14.0f, 12.0f, 135.24591f, 12.0f });
        drawThemeIcon (g);
    }

    const auto scope = scopeArea.toFloat();
    const juce::Rectangle<float> outline (scope.getX() + 0.5f, scope.getY() + 0.5f,
                                          std::max (0.0f, scope.getWidth() - 1.0f),
                                          std::max (0.0f, scope.getHeight() - 1.0f));

    g.setColour (juce::Colour (swoop950));
    g.fillRoundedRectangle (scope, 16.0f);
    g.setColour (juce::Colour (swoop700));
    g.drawRoundedRectangle (outline, 16.0f, 1.0f);

    const auto n = audioProcessor.scopeBucketCount.load (relaxed);

    {
        juce::Graphics::ScopedSaveState clipState (g);

        juce::Path clip;
        clip.addRoundedRectangle (outline.getX(), outline.getY(), outline.getWidth(), outline.getHeight(),
                                  16.0f, 16.0f, true, true, true, true);
        g.reduceClipRegion (clip);

        drawScopeWaveform (g, scopeArea, outputMin, outputMax, n, juce::Colour (blue500));
        drawScopeWaveform (g, scopeArea, deltaMin, deltaMax, n, juce::Colour (red500));

        const auto x = scope.getX();
        const auto y = scope.getY();
        const auto w = scope.getWidth();
        const auto h = scope.getHeight();

        g.setColour (juce::Colour (swoop700));
        g.fillRect (juce::Rectangle<float> ((float) roundHalfAway (x + w * 0.5f), y, 1.0f, h));

        // Level lines at 0, -6, -12, -24 and -48 dBFS; the centre first, then +v before -v.
        struct LevelLine { float level; juce::uint8 alpha; };
        static constexpr LevelLine levels[] = { { 1.0f, 0xB2 }, { 0.5011872f, 0x80 }, { 0.25118864f, 0x66 },
                                                { 0.063095726f, 0x4C }, { 0.003981071f, 0x33 } };

        const VerticalScale scale (scope);
        const auto lineBase = uiLightTheme ? juce::Colour (0xFFC4CDD5) : juce::Colour (swoop600);

        auto drawLevelLine = [&] (float v, juce::Colour colour)
        {
            const auto ly = scale.y (v);

            if (std::isfinite (ly))
            {
                g.setColour (colour);
                g.fillRect (juce::Rectangle<float> (x, (float) roundHalfAway (ly), w, 1.0f));
            }
        };

        drawLevelLine (0.0f, juce::Colour (uiLightTheme ? 0xFF8796A3 : 0xFF7B8791));

        for (const auto& line : levels)
        {
            drawLevelLine (line.level, lineBase.withAlpha (line.alpha));
            drawLevelLine (-line.level, lineBase.withAlpha (line.alpha));
        }

        if (n >= 2 && audioProcessor.scopeHasData.load (relaxed))
        {
            const auto p = juce::jlimit (0, n - 1, roundHalfAway (displayedWritePosition));
            const auto xc = x + std::min (1.0f, (float) p / (float) (n - 1)) * w;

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

    g.setColour (juce::Colour (swoop800));
    g.fillRoundedRectangle (controlsArea.toFloat(), 8.0f);
}

// The icon shows the theme a click switches to, its light grey replaced by
// the palette's swoop100. Built when the theme or that colour changes.
void QuenvaleAudioProcessorEditor::drawThemeIcon (juce::Graphics& g)
{
    const juce::Colour colour (swoop100);

    if (themeIcon == nullptr || themeIconLight != lightTheme || themeIconColour != colour)
    {
        themeIcon = lightTheme
                      ? juce::Drawable::createFromImageData (BinaryData::iconthemedark_svg, (size_t) BinaryData::iconthemedark_svgSize)
                      : juce::Drawable::createFromImageData (BinaryData::iconthemelight_svg, (size_t) BinaryData::iconthemelight_svgSize);
        themeIconLight = lightTheme;
        themeIconColour = colour;

        if (themeIcon != nullptr)
            themeIcon->replaceColour (juce::Colour (0xFFCAD5DF), colour);
    }

    if (themeIcon != nullptr)
        themeIcon->drawWithin (g, themeButtonArea.toFloat(),
                               juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

void QuenvaleAudioProcessorEditor::drawScopeWaveform (juce::Graphics& g, juce::Rectangle<int> area,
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

void QuenvaleAudioProcessorEditor::drawQuenvaleLogo (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Parsed once per process and shared by every editor; kept to process exit.
    static const std::unique_ptr<juce::Drawable> logo =
        juce::Drawable::createFromImageData (BinaryData::logoquenvale1_svg, (size_t) BinaryData::logoquenvale1_svgSize);

    if (logo != nullptr)
        logo->drawWithin (g, area, juce::RectanglePlacement::stretchToFit, 1.0f);
}
