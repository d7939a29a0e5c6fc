#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "ui/ExactRepaint.h"
#include "parameters/Parameters.h"
#include "state/StateBlob.h"

#include <algorithm>
#include <cmath>

namespace quenvale::editor
{
namespace
{
using namespace quenvale::ui;

constexpr auto relaxed = std::memory_order_relaxed;

void setComboColours (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (swoop700));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (ui::transparentColour));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (swoop100));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (swoop300));
}

// Every control is reached with Tab; a click still leaves the focus where it
// was, as the mouse never moved it before.
void makeClickable (juce::Component& c)
{
    c.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    c.setWantsKeyboardFocus (true);
    c.setMouseClickGrabsKeyboardFocus (false);
}

juce::RangedAudioParameter& parameterFor (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr); // every ID is in createLayout()
    return *parameter;
}

juce::String parameterName (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return parameterFor (tree, id).getName (1024);
}

// Walks the window's controls in one fixed order, wrapping at both ends;
// from the window itself (or anything else) Tab starts at the first control
// and Shift+Tab at the last.
class FixedOrderTraverser final : public juce::ComponentTraverser
{
public:
    explicit FixedOrderTraverser (std::vector<juce::Component*> orderToUse) : order (std::move (orderToUse)) {}

    juce::Component* getDefaultComponent (juce::Component*) override { return order.empty() ? nullptr : order.front(); }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }

    std::vector<juce::Component*> getAllComponents (juce::Component*) override { return order; }

private:
    juce::Component* step (juce::Component* current, int direction) const
    {
        if (order.empty())
            return nullptr;

        const auto n = (int) order.size();
        const auto it = std::find (order.begin(), order.end(), current);

        if (it == order.end())
            return direction > 0 ? order.front() : order.back();

        return order[(size_t) ((int) (it - order.begin()) + direction + n) % (size_t) n];
    }

    std::vector<juce::Component*> order;
};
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

    addAndMakeVisible (scopeView);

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
    sibilanceBinding = std::make_unique<KnobBinding> (parameterFor (audioProcessor.apvts, parameters::sibilanceGainId), sibilanceSlider);
    sibilanceSlider.bindParameter (parameterFor (audioProcessor.apvts, parameters::sibilanceGainId));

    deltaButton.setName (styleNames::deltaButton);
    deltaButton.setButtonText ({});
    deltaButton.setClickingTogglesState (true);
    makeClickable (deltaButton);
    addAndMakeVisible (deltaButton);
    deltaBinding = std::make_unique<ToggleBinding> (parameterFor (audioProcessor.apvts, parameters::deltaId), deltaButton);

    setupThemeButton();
    setupScopeBarsButtons();

    setupDropdown (smoothingLabel, "Smoothing", smoothingBox, parameters::smoothChoices(), smoothingBinding, parameters::smoothId);
    setupDropdown (focusLabel, "Focus", focusBox, parameters::focusChoices(), focusBinding, parameters::focusId);

    applyThemeToControls();
    setupAccessibility();

    audioProcessor.scopeStore().startScopeCapture();
    startTimer (16);
}

QuenvaleAudioProcessorEditor::~QuenvaleAudioProcessorEditor()
{
    stopTimer();
    audioProcessor.scopeStore().stopScopeCapture();
    setLookAndFeel (nullptr);
}

//==============================================================================
void QuenvaleAudioProcessorEditor::resized()
{
    // The window never changes size. When a host scales it, the framework
    // may hand it a pixel more: it maps the scaled size back (the VST3
    // client's view size from the host, the desktop window of the CLAP
    // editor) through the inverse scale in single precision and rounds up
    // (at 0.75, 1.5, 1.75 or 3: 801 x 405). The size reported to the host
    // would then grow by a pixel, and the host's window with it, at each
    // round trip. The window keeps its own size.
    if (getWidth() != 800 || getHeight() != 404)
    {
        setSize (800, 404);
        return;
    }

    // Constant rectangles.
    headerArea = { 0, 0, 800, 36 };
    themeButtonArea = { 772, 8, 20, 20 };
    themeButton.setBounds (themeButtonArea);

    scopeArea = { 16, 50, 768, 200 };
    scopeView.setPanelBounds (scopeArea);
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
void QuenvaleAudioProcessorEditor::setupDropdown (juce::Label& title, const juce::String& text, ParameterSelector& box,
                                                  const juce::StringArray& items, std::unique_ptr<SelectorBinding>& binding,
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
    binding = std::make_unique<SelectorBinding> (parameterFor (audioProcessor.apvts, parameterID.toRawUTF8()), box);
    box.bindParameter (parameterFor (audioProcessor.apvts, parameterID.toRawUTF8()));
}

void QuenvaleAudioProcessorEditor::setupAccessibility()
{
    auto& tree = audioProcessor.apvts;

    // The window itself is the first stop: it takes the focus when it opens,
    // and Tab never leaves it for the host's own controls.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    themeButton.setTitle ("Theme");
    themeButton.setDescription ("Switches the window between the dark and the light theme");
    themeButton.setAccessibility (juce::AccessibilityRole::button, false,
                                  [this] { return juce::String (lightTheme ? "Light" : "Dark"); });

    // The span buttons are the scope bars parameter's two choices; each reads
    // the parameter's current choice and is checked while it is selected.
    const auto scopeBarsName = parameterName (tree, parameters::scopeBarsId);
    auto& scopeBars = parameterFor (tree, parameters::scopeBarsId);

    for (auto* button : { &halfBarButton, &oneBarButton })
    {
        button->setTitle (scopeBarsName + " " + button->getButtonText());
        button->setDescription ("How much time the scope shows");
        button->setAccessibility (juce::AccessibilityRole::toggleButton, true,
                                  [&scopeBars] { return scopeBars.getCurrentValueAsText(); });
    }

    auto& delta = parameterFor (tree, parameters::deltaId);
    deltaButton.setTitle (parameterName (tree, parameters::deltaId));
    deltaButton.setDescription ("Plays only the sibilance being removed");
    deltaButton.setAccessibility (juce::AccessibilityRole::toggleButton, true, [&delta] { return delta.getCurrentValueAsText(); });

    sibilanceSlider.setTitle (parameterName (tree, parameters::sibilanceGainId));
    sibilanceSlider.setDescription ("The gain given to the detected sibilance; the lowest setting removes it");

    // The selectors' own handler reads the selected item: the parameter's choice text.
    focusBox.setTitle (parameterName (tree, parameters::focusId));
    focusBox.setDescription ("Where the sibilance bands sit");
    smoothingBox.setTitle (parameterName (tree, parameters::smoothId));
    smoothingBox.setDescription ("Smoothing: how quickly the reduction follows the sibilance");

    // The captions on screen are the controls' titles: read once, with the control.
    for (auto* caption : { &sibilanceLabel, &focusLabel, &smoothingLabel })
        caption->setAccessible (false);

    // The same order for the framework's own traversal (a screen reader's
    // next and previous element) as for Tab.
    int order = 0;
    for (auto* c : focusOrder())
        c->setExplicitFocusOrder (++order);
}

std::vector<juce::Component*> QuenvaleAudioProcessorEditor::focusOrder()
{
    return { &themeButton, &halfBarButton, &oneBarButton, &deltaButton, &sibilanceSlider, &focusBox, &smoothingBox };
}

std::unique_ptr<juce::ComponentTraverser> QuenvaleAudioProcessorEditor::createKeyboardFocusTraverser()
{
    std::vector<juce::Component*> reachable;

    for (auto* c : focusOrder())
        if (c->isVisible() && c->isEnabled() && c->getWantsKeyboardFocus())
            reachable.push_back (c);

    return std::make_unique<FixedOrderTraverser> (std::move (reachable));
}

void QuenvaleAudioProcessorEditor::visibilityChanged() { takeFocusWhenShown(); }
void QuenvaleAudioProcessorEditor::parentHierarchyChanged() { takeFocusWhenShown(); }

// Tab from the window itself: the framework would look for the window's own
// siblings (none when it is a top-level window), so it starts the walk here.
bool QuenvaleAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() != juce::KeyPress::tabKey || ! hasKeyboardFocus (false)
        || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;

    const auto traverser = createKeyboardFocusTraverser();
    auto* next = mods.isShiftDown() ? traverser->getPreviousComponent (this) : traverser->getNextComponent (this);

    if (next == nullptr)
        return false;

    next->grabKeyboardFocus();
    return true;
}

void QuenvaleAudioProcessorEditor::takeFocusWhenShown()
{
    // Only when the focus is outside the window: re-parenting by the host
    // must not pull it back from a control.
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

void QuenvaleAudioProcessorEditor::setupScopeBarsButtons()
{
    auto setup = [this] (juce::TextButton& button, int index) {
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

void QuenvaleAudioProcessorEditor::followProcessTheme()
{
    lightTheme = uiLightTheme;
    editorLookAndFeel.refreshColours();
    applyThemeToControls();
    notifyValueChanged (themeButton);
    repaint();
}

void QuenvaleAudioProcessorEditor::switchTheme()
{
    lightTheme = ! lightTheme;

    applyThemePalette (lightTheme);
    editorLookAndFeel.refreshColours();
    applyThemeToControls();

    audioProcessor.apvts.state.setProperty (state::themeProperty, lightTheme ? state::lightTheme : state::darkTheme, nullptr);
    notifyValueChanged (themeButton);
    repaint();
}

void QuenvaleAudioProcessorEditor::applyThemeToControls()
{
    const auto transparent = juce::Colour (ui::transparentColour);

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

    // The scope's label tells the span it shows ("1/2": one second, "1": two).
    scopeView.setTitle (juce::String ("Scope: output and removed sibilance, last ") + (v == 1 ? "2" : "1") + " s");
}

//==============================================================================
void QuenvaleAudioProcessorEditor::timerCallback()
{
    // The palette is the process's: another window switched the theme, or
    // opened with another stored one. Follow it wholly at this tick rather
    // than keep controls and scope in the old colours; the choice is stored
    // only by the instance whose window switched it.
    if (uiLightTheme != lightTheme)
        followProcessTheme();

    // Values the host changed on another thread (see ParameterBinding.h).
    sibilanceBinding->show();
    deltaBinding->show();
    smoothingBinding->show();
    focusBinding->show();

    if (++timerTicks >= 15)
    {
        timerTicks = 0;
        syncScopeBarsButtons();
    }

    audioProcessor.scopeStore().copyTo (scopeCopy);
    const auto n = scopeCopy.bucketCount;

    // The cursor only moves forward, never past the write position, at most
    // max(N / 24, 4) buckets per tick; a restart is followed across the edge.
    if (n < 2)
    {
        displayedWritePosition = 0.0f;
        hasDisplayedWritePosition = false;
    }
    else
    {
        const auto target = (float) juce::jlimit (0, n - 1, scopeCopy.writeIndex);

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

    // One area per tick (one paint and one transfer to the screen): around
    // everything that changed, the whole scope when everything may have.
    // The view takes the copy and hands back the one it showed.
    auto area = scopeView.show (scopeCopy, displayedWritePosition).getIntersection (getLocalBounds());

    // A child the area crosses (the span buttons sit on the scope) is taken
    // whole, so that no edge of the repaint cuts through its drawing. The
    // scope view repaints a part of itself exactly (see ScopeView::paint).
    if (! area.isEmpty())
        for (auto* child : getChildren())
            if (child != &scopeView && child->isVisible() && child->getBounds().intersects (area))
                area = area.getUnion (child->getBounds());
    lastScopeRepaint = area;

    if (! area.isEmpty())
        repaint (area);
}

//==============================================================================
void QuenvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A partial repaint leaves the pixels of a whole-window paint (the snapshots').
    paintWithoutClipEdges (g, partialRepaintImage, getLocalBounds(), [this] (juce::Graphics& frame) { paintWindow (frame); });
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

    // The scope is a view of its own, opaque: nothing is painted under it.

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
            themeIcon->replaceColour (juce::Colour (themeIconDrawnColour), colour);
    }

    if (themeIcon != nullptr)
        themeIcon->drawWithin (g, themeButtonArea.toFloat(),
                               juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

namespace
{
// The logo, parsed once and shared by every editor; released when the
// framework shuts down, never by an exit handler (see ui/Fonts.cpp).
struct Logo final : public juce::DeletedAtShutdown
{
    ~Logo() override { clearSingletonInstance(); }

    const std::unique_ptr<juce::Drawable> drawable =
        juce::Drawable::createFromImageData (BinaryData::logoquenvale1_svg, (size_t) BinaryData::logoquenvale1_svgSize);

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE (Logo)
};
} // namespace

void QuenvaleAudioProcessorEditor::drawQuenvaleLogo (juce::Graphics& g, juce::Rectangle<float> area)
{
    if (const auto& logo = Logo::getInstance()->drawable; logo != nullptr)
        logo->drawWithin (g, area, juce::RectanglePlacement::stretchToFit, 1.0f);
}
} // namespace quenvale::editor
