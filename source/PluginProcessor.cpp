#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "ProcessorHelpers.h"
#include "StateNumber.h"
#include "Utf8.h"

#include <algorithm>
#include <cmath>

using namespace quenvale::detail;

namespace
{
namespace ParamID
{
    constexpr const char* sibilanceGain = "sibilance_reduction_db";
    constexpr const char* delta = "delta_mode";
    constexpr const char* scopeBars = "scope_bars";
    constexpr const char* smooth = "smooth_mode";
    constexpr const char* focus = "focus_mode";
}

const juce::Identifier gainSemanticsProperty { "sibilance_gain_semantics" };
const juce::Identifier legacyGainProperty { "sibilance_reduction_db" };
const juce::Identifier idProperty { "id" }, valueProperty { "value" };

float snapGainDb (float gainDb) noexcept
{
    if (gainDb <= fullRemovalThresholdDb)
        return minusInfinityDb;

    return juce::jlimit (minusInfinityDb, maxGainDb, roundHalfAway (gainDb / 0.1f) * 0.1f);
}

juce::String gainToText (float gainDb, int maximumLength)
{
    juce::String text;

    if (gainDb <= fullRemovalThresholdDb)
        text = "-inf";
    else
    {
        text = juce::String (gainDb, 1);
        if (text == "-0.0")   // a negative zero would otherwise read "-0.0"
            text = "0.0";
        if (gainDb > 0.0f)
            text = "+" + text;
    }

    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

float textToGain (const juce::String& text)
{
    const auto cleaned = text.trim().toLowerCase();

    if (cleaned.contains ("inf"))
        return minusInfinityDb;

    return snapGainDb ((float) cleaned.getDoubleValue());
}

struct FocusEdges { float lower, split, upper; };

constexpr FocusEdges focusEdgeTable[] = {
    { 3600.0f, 7600.0f, 14000.0f },   // Auto
    { 3600.0f, 7200.0f, 10500.0f },   // Low
    { 4800.0f, 9000.0f, 12500.0f },   // Natural
    { 6500.0f, 12000.0f, 15500.0f },  // Bright
};

} // namespace

//==============================================================================
QuenvaleAudioProcessor::QuenvaleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", createParameters())
{
    // The raw values live as long as the tree; looking them up once keeps the
    // audio thread's per-block reads to plain atomic loads.
    sibilanceGainValue = apvts.getRawParameterValue (ParamID::sibilanceGain);
    deltaModeValue = apvts.getRawParameterValue (ParamID::delta);
    scopeBarsValue = apvts.getRawParameterValue (ParamID::scopeBars);
    smoothModeValue = apvts.getRawParameterValue (ParamID::smooth);
    focusModeValue = apvts.getRawParameterValue (ParamID::focus);

    setAnalysisKernel (AnalysisFilterBank::Kernel::avx512);   // the widest this processor supports
}

QuenvaleAudioProcessor::~QuenvaleAudioProcessor()
{
    // The parameter tree runs a timer on JUCE's message thread. JUCE's LV2
    // client destroys the processor on the host's thread while its own
    // message thread keeps running (until after the processor is gone), so
    // the tree's last timer callback could race its destruction and leave a
    // dangling timer behind. Holding the message-manager lock until every
    // member is destroyed (TeardownLock is a base) keeps the message thread
    // out meanwhile. Other clients destroy the processor on the message
    // thread or under that lock already.
    if (wrapperType == wrapperType_LV2)
        if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
            messageManager != nullptr && ! messageManager->currentThreadHasLockedMessageManager())
            teardownLock.emplace();
}

juce::NormalisableRange<float> QuenvaleAudioProcessor::makeSibilanceGainRange()
{
    auto convertFrom0To1 = [] (float, float, float p)
    {
        p = juce::jlimit (0.0f, 1.0f, p);
        if (p <= 0.0f)
            return minusInfinityDb;
        if (p < 0.5f)
            return std::max (minusInfinityDb, 20.0f * std::log10 (2.0f * p));
        return (p - 0.5f) * 2.0f * maxGainDb;
    };

    auto convertTo0To1 = [] (float, float, float gainDb)
    {
        if (gainDb <= minusInfinityDb)
            return 0.0f;
        if (gainDb <= 0.0f)
            return 0.5f * std::pow (10.0f, gainDb * 0.05f);
        return 0.5f + 0.5f * std::min (1.0f, gainDb / maxGainDb);
    };

    auto snapToLegalValue = [] (float, float, float gainDb) { return snapGainDb (gainDb); };

    juce::NormalisableRange<float> range (minusInfinityDb, maxGainDb, convertFrom0To1, convertTo0To1, snapToLegalValue);
    range.interval = 0.1f;
    return range;
}

juce::AudioProcessorValueTreeState::ParameterLayout QuenvaleAudioProcessor::createParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Host order. IDs are part of saved projects and automation: never rename.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParamID::sibilanceGain, 1 }, "Sibilance Gain", makeSibilanceGainRange(), -6.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction (gainToText)
            .withValueFromStringFunction (textToGain)));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamID::delta, 1 }, "Delta", false));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParamID::scopeBars, 1 }, "Scope Bars", juce::StringArray { "1/2", "1" }, 0));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParamID::smooth, 1 }, "Smooth", juce::StringArray { "Tight", "Normal", "Soft" }, 1));

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { ParamID::focus, 1 }, "Focus", juce::StringArray { "Auto", "Low", "Natural", "Bright" }, 0));

    return layout;
}

//==============================================================================
const juce::String QuenvaleAudioProcessor::getName() const { return JucePlugin_Name; }

double QuenvaleAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuenvaleAudioProcessor::acceptsMidi() const { return false; }
bool QuenvaleAudioProcessor::producesMidi() const { return false; }
bool QuenvaleAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuenvaleAudioProcessor::createEditor() { return new QuenvaleAudioProcessorEditor (*this); }
bool QuenvaleAudioProcessor::hasEditor() const { return true; }

int QuenvaleAudioProcessor::getNumPrograms() { return 1; }
int QuenvaleAudioProcessor::getCurrentProgram() { return 0; }
void QuenvaleAudioProcessor::setCurrentProgram (int) {}
// The one program needs a name: hosts and validators list it as a preset.
const juce::String QuenvaleAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void QuenvaleAudioProcessor::changeProgramName (int, const juce::String&) {}

bool QuenvaleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return ! in.isDisabled() && ! out.isDisabled() && in == out;
}

//==============================================================================
void QuenvaleAudioProcessor::updateFilters()
{
    int focusIndex = 0;
    const auto rounded = roundToIndex (readParameter (focusModeValue, 0.0f));
    if (rounded >= 1 && rounded <= 3)
        focusIndex = (int) rounded;

    if (filtersValid && focusIndex == lastFocusMode)
        return;

    if (! (currentSampleRate > 0.0) || bodyHighPass.empty())
        return;

    // Corners above the ceiling would fold back towards Nyquist at low rates.
    const auto ceiling = (float) (0.45 * currentSampleRate);
    const auto limited = [ceiling] (float hz) { return (double) std::min (ceiling, hz); };
    const auto highPass = [this, &limited] (float hz) { return juce::IIRCoefficients::makeHighPass (currentSampleRate, limited (hz)); };
    const auto lowPass = [this, &limited] (float hz) { return juce::IIRCoefficients::makeLowPass (currentSampleRate, limited (hz)); };

    // New coefficients only: the sections keep their memory, so a focus
    // change does not click. Both the reference banks and the SIMD bank get
    // them; whichever runs uses its own memory.
    const auto assign = [this] (AnalysisFilterBank::Band band,
                                std::vector<FilterBank>& highPassBank, const juce::IIRCoefficients& hp,
                                std::vector<FilterBank>& lowPassBank, const juce::IIRCoefficients& lp)
    {
        for (auto& stage : highPassBank.front())
            stage.setCoefficients (hp);
        for (auto& stage : lowPassBank.front())
            stage.setCoefficients (lp);
        analysisBank.setCoefficients (band, hp, lp);
    };

    const auto& edges = focusEdgeTable[focusIndex];
    assign (AnalysisFilterBank::body, bodyHighPass, highPass (250.0f), bodyLowPass, lowPass (3500.0f));
    assign (AnalysisFilterBank::lowerSibilance, sibilanceLowerHighPass, highPass (edges.lower), sibilanceLowerLowPass, lowPass (edges.split));
    assign (AnalysisFilterBank::upperSibilance, sibilanceUpperHighPass, highPass (edges.split), sibilanceUpperLowPass, lowPass (edges.upper));
    assign (AnalysisFilterBank::presence, presenceHighPass, highPass (1200.0f), presenceLowPass, lowPass (7000.0f));
    assign (AnalysisFilterBank::lowBand, lowBandHighPass, highPass (80.0f), lowBandLowPass, lowPass (1400.0f));

    lastFocusMode = focusIndex;
    filtersValid = true;
}

void QuenvaleAudioProcessor::prepareToPlay (double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    releaseResources();

    preparedChannels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    currentSampleRate = sampleRate;
    lookaheadSamples = samplesForMs (sampleRate, 20.0);

    lookaheadBuffer.setSize (preparedChannels, lookaheadSamples, false, false, true);
    lookaheadBuffer.clear();
    lookaheadWritePosition = 0;

    setLatencySamples (lookaheadSamples);

    // Fresh filters: zero coefficients until updateFilters gives them their
    // own (which it does not at a rate that is not greater than 0), in the
    // SIMD bank as in the reference banks.
    for (auto* bank : allBanks())
        bank->resize (1);
    for (int band = 0; band < AnalysisFilterBank::numBands; ++band)
        analysisBank.setCoefficients (band, {}, {});
    analysisBank.reset();

    filtersValid = false;
    resetDetector();
    prepareBlockSettings();

    updateFilters();
    prepareScope();
}

void QuenvaleAudioProcessor::releaseResources()
{
    for (auto* bank : allBanks())
        bank->clear();

    if (lookaheadBuffer.getNumChannels() > 0 || lookaheadBuffer.getNumSamples() > 0)
        lookaheadBuffer.setSize (0, 0);

    filtersValid = false;
}

// The signal path's coefficients and counts for each smoothing mode at the
// prepared rate, so that no block has to work them out again.
void QuenvaleAudioProcessor::prepareBlockSettings()
{
    const double fs = currentSampleRate;
    for (size_t mode = 0; mode < settingsBySmoothMode.size(); ++mode)
    {
        const auto& smoothing = smoothingTable[mode];
        auto& settings = settingsBySmoothMode[mode];
        settings.fastAttack = onePoleCoefficient (fs, (double) 0.2f);
        settings.fastRelease = onePoleCoefficient (fs, 5.0);
        settings.slowAttack = onePoleCoefficient (fs, 1.0);
        settings.slowRelease = onePoleCoefficient (fs, 32.0);
        settings.holdRelease = onePoleCoefficient (fs, 48.0);
        settings.depthAttack = onePoleCoefficient (fs, smoothing.attackMs);
        settings.depthRelease = onePoleCoefficient (fs, smoothing.releaseMs);
        settings.depthAttackComplement = 1.0f - settings.depthAttack;
        settings.depthReleaseComplement = 1.0f - settings.depthRelease;

        settings.holdCount = samplesForMs (fs, smoothing.holdMs);
        settings.triggerCount = samplesForMs (fs, 20.0);
        settings.quietArmCount = samplesForMs (fs, 28.0);
        settings.quietSustainCount = samplesForMs (fs, 24.0);
        settings.quietWindowCount = samplesForMs (fs, 220.0) - 1;
        settings.quietReleaseCount = samplesForMs (fs, 6.0);
    }
}

std::array<std::vector<QuenvaleAudioProcessor::FilterBank>*, 10> QuenvaleAudioProcessor::allBanks() noexcept
{
    return { &bodyHighPass, &bodyLowPass, &sibilanceLowerHighPass, &sibilanceLowerLowPass,
             &sibilanceUpperHighPass, &sibilanceUpperLowPass, &presenceHighPass, &presenceLowPass,
             &lowBandHighPass, &lowBandLowPass };
}

void QuenvaleAudioProcessor::resetDetector() noexcept
{
    detector = {};
}

//==============================================================================
// Scope store. Every shared element is a relaxed atomic: the audio thread and
// the editor's timer never race, and a reader may see a bucket one update
// early or late, which only changes one frame of the display.
void QuenvaleAudioProcessor::prepareScope()
{
    if (! scopeArraysExist())
    {
        // Allocated once and never replaced, so an open editor can keep
        // reading while the host prepares again on another thread.
        scopeDeltaMin = std::make_unique<std::atomic<float>[]> (scopeFixedCapacity);
        scopeDeltaMax = std::make_unique<std::atomic<float>[]> (scopeFixedCapacity);
        scopeOutputMin = std::make_unique<std::atomic<float>[]> (scopeFixedCapacity);
        scopeOutputMax = std::make_unique<std::atomic<float>[]> (scopeFixedCapacity);
        scopeDeltaValid = std::make_unique<std::atomic<std::uint8_t>[]> (scopeFixedCapacity);
        scopeOutputValid = std::make_unique<std::atomic<std::uint8_t>[]> (scopeFixedCapacity);
    }

    for (int i = 0; i < scopeFixedCapacity; ++i)
        storeScopeBucket (i, 0.0f, 0.0f, 0.0f, 0.0f, 0);

    scopeArraysReady.store (true, std::memory_order_release);

    storeRelaxed (scopeCapacity, scopeFixedCapacity);
    storeRelaxed (scopeBucketCount, scopeFixedCapacity);
    storeRelaxed (scopeCurrentBucket, 0);
    storeRelaxed (scopeLastWrittenBucket, -1);
    storeRelaxed (scopePendingBucket, -1);
    for (auto& v : scopePendingValues)
        storeRelaxed (v, 0.0f);
    storeRelaxed (scopeSamplesPerBucket, 4.0);
    storeRelaxed (scopeSampleCounter, 0.0);
    storeRelaxed (scopeValidCount, 0);
    storeRelaxed (scopeWriteIndex, 0);
    storeRelaxed (scopeHasData, false);
}

void QuenvaleAudioProcessor::storeScopeBucket (int index, float deltaMin, float deltaMax,
                                               float outputMin, float outputMax, std::uint8_t valid) noexcept
{
    const auto i = (std::size_t) index;   // callers keep index inside the ring
    storeRelaxed (scopeDeltaMin[i], deltaMin);
    storeRelaxed (scopeDeltaMax[i], deltaMax);
    storeRelaxed (scopeOutputMin[i], outputMin);
    storeRelaxed (scopeOutputMax[i], outputMax);
    // Both flags change together, so they are always equal.
    storeRelaxed (scopeDeltaValid[i], valid);
    storeRelaxed (scopeOutputValid[i], valid);
}

void QuenvaleAudioProcessor::resetScope()
{
    const int bucketCount = loadRelaxed (scopeBucketCount);
    if (! scopeArraysExist() || bucketCount <= 0)
        return;

    storeRelaxed (scopePendingBucket, -1);
    for (auto& v : scopePendingValues)
        storeRelaxed (v, 0.0f);

    const int limit = std::min ({ loadRelaxed (scopeCapacity), bucketCount, scopeFixedCapacity });
    for (int i = 0; i < limit; ++i)
        storeScopeBucket (i, 0.0f, 0.0f, 0.0f, 0.0f, 0);

    storeRelaxed (scopeLastWrittenBucket, -1);
    storeRelaxed (scopeCurrentBucket, 0);
    storeRelaxed (scopeSampleCounter, 0.0);
    storeRelaxed (scopeValidCount, 0);
    storeRelaxed (scopeWriteIndex, 0);
}

void QuenvaleAudioProcessor::configureScope()
{
    const int capacity = loadRelaxed (scopeCapacity);
    if (capacity <= 0 || ! (currentSampleRate > 0.0))
        return;

    const double bars = roundToIndex (readParameter (scopeBarsValue, 0.0f)) == 1 ? 1.0 : 0.5;
    const double span = 2.0 * bars * currentSampleRate;
    const auto wanted = std::llround (span * 0.25);
    const int newCount = wanted > 0 ? (int) std::min<long long> (wanted, capacity) : 1;

    const int bucketCount = loadRelaxed (scopeBucketCount);
    if (std::abs (newCount - bucketCount) > std::max (32, bucketCount / 200))
    {
        storeRelaxed (scopeBucketCount, newCount);
        resetScope();
    }

    storeRelaxed (scopeSamplesPerBucket, std::max (span / loadRelaxed (scopeBucketCount), 4.0));
    storeRelaxed (scopeHasData, loadRelaxed (scopeValidCount) > 0);
}

void QuenvaleAudioProcessor::captureScopeSample (float delta, float output)
{
    const int bucketCount = loadRelaxed (scopeBucketCount);
    if (! scopeArraysExist() || bucketCount <= 0)
        return;

    const int index = juce::jlimit (0, bucketCount - 1, loadRelaxed (scopeCurrentBucket));

    if (isNonFinite (delta)) delta = 0.0f;
    if (isNonFinite (output)) output = 0.0f;

    // Quiet: the ring stands still.
    if (std::abs (delta) < 1.0e-5f && std::abs (output) < 1.0e-5f)
    {
        flushPendingScopeBucket();
        return;
    }

    const int pending = loadRelaxed (scopePendingBucket);
    if (pending == index)
    {
        storeRelaxed (scopePendingValues[0], std::min (loadRelaxed (scopePendingValues[0]), delta));
        storeRelaxed (scopePendingValues[1], std::max (loadRelaxed (scopePendingValues[1]), delta));
        storeRelaxed (scopePendingValues[2], std::min (loadRelaxed (scopePendingValues[2]), output));
        storeRelaxed (scopePendingValues[3], std::max (loadRelaxed (scopePendingValues[3]), output));
    }
    else
    {
        if (pending >= 0 && pending < bucketCount)
            writePendingBucket (pending);

        storeRelaxed (scopePendingBucket, index);
        storeRelaxed (scopePendingValues[0], delta);
        storeRelaxed (scopePendingValues[1], delta);
        storeRelaxed (scopePendingValues[2], output);
        storeRelaxed (scopePendingValues[3], output);
    }

    // Each kept sample stands for four input samples.
    const double samplesPerBucket = std::max (loadRelaxed (scopeSamplesPerBucket), 4.0);
    double counter = loadRelaxed (scopeSampleCounter) + 4.0;
    const auto k = (int) (counter / samplesPerBucket);

    if (k == 0)
    {
        storeRelaxed (scopeSampleCounter, counter);
        return;
    }

    writePendingBucket (index);
    storeRelaxed (scopePendingBucket, -1);

    counter -= k * samplesPerBucket;
    while (counter < 0.0)
        counter += samplesPerBucket;
    storeRelaxed (scopeSampleCounter, counter);

    const int next = (index + k) % bucketCount;
    storeRelaxed (scopeCurrentBucket, next);
    storeRelaxed (scopeWriteIndex, next);
    storeRelaxed (scopeValidCount, std::min (loadRelaxed (scopeValidCount) + k, bucketCount));
}

void QuenvaleAudioProcessor::writePendingBucket (int index)
{
    writeOscilloscopeBucket (index,
                             loadRelaxed (scopePendingValues[0]), loadRelaxed (scopePendingValues[1]),
                             loadRelaxed (scopePendingValues[2]), loadRelaxed (scopePendingValues[3]));
}

void QuenvaleAudioProcessor::flushPendingScopeBucket()
{
    const int pending = loadRelaxed (scopePendingBucket);
    if (pending < 0)
        return;

    if (pending < loadRelaxed (scopeBucketCount) && scopeArraysExist())
        writePendingBucket (pending);

    storeRelaxed (scopePendingBucket, -1);
}

void QuenvaleAudioProcessor::writeOscilloscopeBucket (int index, float deltaMin, float deltaMax, float outputMin, float outputMax)
{
    const int bucketCount = std::min (loadRelaxed (scopeBucketCount), scopeFixedCapacity);
    if (! scopeArraysExist() || index < 0 || index >= bucketCount)
        return;

    const auto store = [&] (int i) { storeScopeBucket (i, deltaMin, deltaMax, outputMin, outputMax, 1); };

    // A short gap (a bucket skipped when two completed at once) takes this
    // bucket's values, so the display shows no hole.
    const int from = loadRelaxed (scopeLastWrittenBucket);
    if (from >= 0)
    {
        const int to = index < from ? index + bucketCount : index;
        if (to - from >= 2 && to - from <= 64)
            for (int j = from + 1; j < to; ++j)
                store (j % bucketCount);
    }

    store (index);
    storeRelaxed (scopeLastWrittenBucket, index);
}

void QuenvaleAudioProcessor::startScopeCapture()
{
    storeRelaxed (scopeCaptureEnabled, false);
    resetScope();
    storeRelaxed (scopeCaptureEnabled, true);
}

void QuenvaleAudioProcessor::stopScopeCapture()
{
    flushPendingScopeBucket();
    storeRelaxed (scopeCaptureEnabled, false);
}

void QuenvaleAudioProcessor::setDepthTrace (float* destination, int capacity) noexcept
{
    depthTrace = destination;
    depthTraceCapacity = destination != nullptr ? std::max (0, capacity) : 0;
}

//==============================================================================
void QuenvaleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The copy carries the marker; the live tree stays as the user left it.
    auto state = apvts.copyState();
    state.setProperty (gainSemanticsProperty, 1, nullptr);

    destData.reset();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuenvaleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool QuenvaleAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // The acceptance of getXmlFromBinary (magic, a positive length, the
    // bytes that are there), plus what keeps JUCE's XML parser safe and
    // complete; anything else is ignored like any other unreadable state.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356u)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return false;

    // Valid UTF-8 only: the parser can read past the end of malformed text,
    // so a corrupt project would crash the host.
    const auto available = std::min (length, sizeInBytes - 8);
    if (! quenvale::isValidUtf8 (reinterpret_cast<const std::uint8_t*> (bytes + 8), (std::size_t) available))
        return false;

    const auto text = juce::String::fromUTF8 (bytes + 8, available);

    // No processing instruction ("<?...?>") after the XML header: the parser
    // loops forever when text follows one. Our states never contain one.
    const auto bodyStart = text.trimStart().startsWith ("<?xml") ? text.indexOf ("?>") + 2 : 0;
    if (text.indexOf (std::max (bodyStart, 0), "<?") >= 0)
        return false;

    // A whole document only: the parser hands back the part it read of a
    // cut-off one ("<Parameters" alone gives an empty element, which would
    // reset every parameter), and does not report every cut. A complete
    // document ends with the root's closing ">".
    if (! text.trimEnd().endsWithChar ('>'))
        return false;

    juce::XmlDocument document (text);
    const auto xml = document.getDocumentElement();
    if (xml == nullptr || document.getLastParseError().isNotEmpty()
        || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return false;

    // Every number the framework will read from the tree is vetted first (see
    // isSafeStateNumber): the value of any child whose id names one of our
    // parameters (the framework finds a parameter's child by id alone,
    // whatever its tag). One it must not read becomes 0, as any unreadable
    // value reads; the others stay as they came, text and all. Children of
    // other ids are never read.
    for (auto child : tree)
    {
        if (child.hasProperty (valueProperty)
            && apvts.getParameter (child.getProperty (idProperty).toString()) != nullptr
            && ! quenvale::isSafeStateNumber (child.getProperty (valueProperty).toString()))
        {
            child.setProperty (valueProperty, 0.0, nullptr);
        }
    }

    if (! tree.hasProperty (gainSemanticsProperty))
    {
        // Older states may keep a reduction amount (a positive number of dB)
        // on the root; today's meaning is a gain, so it becomes negative.
        if (tree.hasProperty (legacyGainProperty))
        {
            const auto v = quenvale::readStateNumber (tree.getProperty (legacyGainProperty).toString());
            const auto magnitude = std::abs (v);
            tree.setProperty (legacyGainProperty, magnitude > 96.0 ? -96.0 : -magnitude, nullptr);
        }

        tree.setProperty (gainSemanticsProperty, 1, nullptr);
    }

    apvts.replaceState (tree);
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenvaleAudioProcessor();
}
