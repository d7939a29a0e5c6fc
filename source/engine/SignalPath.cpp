#include "SignalPath.h"

#include "dsp/Bands.h"
#include "dsp/DetectorKernels.h"
#include "dsp/DetectorTuning.h"
#include "dsp/MonoMix.h"
#include "dsp/TimeConversions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvale::engine
{
using namespace dsp;

namespace
{
inline float runBank (std::array<juce::SingleThreadedIIRFilter, 6>& bank, float x) noexcept
{
    for (auto& stage : bank)
        x = stage.processSingleSampleRaw (x);
    return x;
}

// Steps 3 to 10 for one sample: the band energies, the nine followers, the
// tests and the detector. The reference runs every step of the quiet-passage
// detector; the fast path may skip it at rest (see advanceDetector).
template <bool SkipQuietAtRest>
QUENVALE_ALWAYS_INLINE void analyseSample (DetectorState& d, float mono, const std::array<float, numBands>& bands,
                                           const DetectorSettings& s) noexcept
{
    const float body = bands[Band::body], lower = bands[Band::lowerSibilance], upper = bands[Band::upperSibilance];
    const float presence = bands[Band::presence], low = bands[Band::lowBand];

    // 3. Energies.
    const float bodyEnergy = body * body;
    const float sibilanceEnergy = lower * lower + tuning::upperSibilanceWeight * (upper * upper);
    const float presenceEnergy = presence * presence;
    const float lowEnergy = low * low;
    const float inputEnergy = mono * mono;

    // 4. Envelopes.
    follow (d.fastBodyEnergy, bodyEnergy, s.fastAttack, s.fastRelease);
    follow (d.fastSibilanceEnergy, sibilanceEnergy, s.fastAttack, s.fastRelease);
    follow (d.fastInputEnergy, inputEnergy, s.fastAttack, s.fastRelease);
    follow (d.slowBodyEnergy, bodyEnergy, s.slowAttack, s.slowRelease);
    follow (d.slowSibilanceEnergy, sibilanceEnergy, s.slowAttack, s.slowRelease);
    follow (d.slowInputEnergy, inputEnergy, s.slowAttack, s.slowRelease);
    follow (d.fastPresenceEnergy, presenceEnergy, s.fastAttack, s.fastRelease);
    follow (d.fastLowBandEnergy, lowEnergy, s.fastAttack, s.fastRelease);
    follow (d.presenceHoldEnergy, presenceEnergy, s.slowAttack, s.holdRelease);

    // 5. to 10. The tests, then the detector's trigger, hold,
    //    quiet-passage detector, targets and depth smoothing.
    advanceDetector<SkipQuietAtRest> (d, evaluateTests (d), s);
}
} // namespace

BiquadCoefficients toBiquad (const juce::IIRCoefficients& c) noexcept
{
    BiquadCoefficients b;
    std::copy (std::begin (c.coefficients), std::end (c.coefficients), std::begin (b.c));
    return b;
}

SignalPath::SignalPath()
{
    setAnalysisKernel (Kernel::avx512); // the widest this processor supports
}

void SignalPath::setAnalysisKernel (Kernel kernel) noexcept
{
    // Capped to what this processor supports.
    analysisBank.setKernel (kernel);
}

void SignalPath::setDepthTrace (float* destination, int capacity) noexcept
{
    depthTrace = destination;
    depthTraceCapacity = destination != nullptr ? std::max (0, capacity) : 0;
}

//==============================================================================
int SignalPath::prepare (double sampleRate, int numChannels)
{
    release();

    preparedChannels = numChannels;
    currentSampleRate = sampleRate;
    lookaheadSamples = samplesForMs (sampleRate, tuning::lookaheadMs);

    lookaheadBuffer.setSize (preparedChannels, lookaheadSamples, false, false, true);
    lookaheadBuffer.clear();
    lookaheadWritePosition = 0;

    // Fresh filters: zero coefficients until setFocus gives them their own
    // (which it does not at a rate that is not greater than 0), in the SIMD
    // bank as in the reference banks.
    for (auto* bank : allBanks())
        bank->resize (1);
    for (int band = 0; band < numBands; ++band)
        analysisBank.setCoefficients (band, {}, {});
    analysisBank.reset();

    filtersValid = false;
    detector = {};
    prepareBlockSettings();
    return lookaheadSamples;
}

void SignalPath::release()
{
    for (auto* bank : allBanks())
        bank->clear();

    if (lookaheadBuffer.getNumChannels() > 0 || lookaheadBuffer.getNumSamples() > 0)
        lookaheadBuffer.setSize (0, 0);

    filtersValid = false;
}

void SignalPath::reset() noexcept
{
    lookaheadBuffer.clear();
    lookaheadWritePosition = 0;

    for (auto* bank : allBanks())
        for (auto& sections : *bank)
            for (auto& stage : sections)
                stage.reset();
    analysisBank.reset();

    detector = {};
}

void SignalPath::setFocus (int focusIndex) noexcept
{
    if (focusIndex < 0 || focusIndex >= (int) std::size (focusEdgesHz))
        focusIndex = 0;

    if (filtersValid && focusIndex == lastFocusMode)
        return;

    if (! (currentSampleRate > 0.0) || bodyHighPass.empty())
        return;

    const auto ceiling = (float) (cornerCeilingOfSampleRate * currentSampleRate);
    const auto limited = [ceiling] (float hz) { return (double) std::min (ceiling, hz); };
    const auto highPass = [this, &limited] (float hz) { return juce::IIRCoefficients::makeHighPass (currentSampleRate, limited (hz)); };
    const auto lowPass = [this, &limited] (float hz) { return juce::IIRCoefficients::makeLowPass (currentSampleRate, limited (hz)); };

    // Both the reference banks and the SIMD bank get the coefficients;
    // whichever runs uses its own memory.
    const auto assign = [this, &highPass, &lowPass] (Band band, std::vector<FilterBank>& highPassBank, float highPassHz,
                                                     std::vector<FilterBank>& lowPassBank, float lowPassHz) {
        const auto hp = highPass (highPassHz);
        const auto lp = lowPass (lowPassHz);
        for (auto& stage : highPassBank.front())
            stage.setCoefficients (hp);
        for (auto& stage : lowPassBank.front())
            stage.setCoefficients (lp);
        analysisBank.setCoefficients (band, toBiquad (hp), toBiquad (lp));
    };

    const auto& edges = focusEdgesHz[focusIndex];
    assign (body, bodyHighPass, bodyBandHz.highPassHz, bodyLowPass, bodyBandHz.lowPassHz);
    assign (lowerSibilance, sibilanceLowerHighPass, edges.lower, sibilanceLowerLowPass, edges.split);
    assign (upperSibilance, sibilanceUpperHighPass, edges.split, sibilanceUpperLowPass, edges.upper);
    assign (presence, presenceHighPass, presenceBandHz.highPassHz, presenceLowPass, presenceBandHz.lowPassHz);
    assign (lowBand, lowBandHighPass, lowBandHz.highPassHz, lowBandLowPass, lowBandHz.lowPassHz);

    lastFocusMode = focusIndex;
    filtersValid = true;
}

// The signal path's coefficients and counts for each smoothing mode at the
// prepared rate, so that no block has to work them out again.
void SignalPath::prepareBlockSettings()
{
    using namespace tuning;
    const double fs = currentSampleRate;
    for (size_t mode = 0; mode < settingsBySmoothMode.size(); ++mode)
    {
        const auto& smoothing = smoothingTimes[mode];
        auto& settings = settingsBySmoothMode[mode];
        settings.fastAttack = onePoleCoefficient (fs, (double) fastAttackMs);
        settings.fastRelease = onePoleCoefficient (fs, fastReleaseMs);
        settings.slowAttack = onePoleCoefficient (fs, slowAttackMs);
        settings.slowRelease = onePoleCoefficient (fs, slowReleaseMs);
        settings.holdRelease = onePoleCoefficient (fs, presenceHoldReleaseMs);
        settings.depthAttack = onePoleCoefficient (fs, smoothing.attackMs);
        settings.depthRelease = onePoleCoefficient (fs, smoothing.releaseMs);
        settings.depthAttackComplement = 1.0f - settings.depthAttack;
        settings.depthReleaseComplement = 1.0f - settings.depthRelease;

        settings.holdCount = samplesForMs (fs, smoothing.holdMs);
        settings.triggerCount = samplesForMs (fs, triggerHoldMs);
        settings.quietArmCount = samplesForMs (fs, quietArmMs);
        settings.quietSustainCount = samplesForMs (fs, quietSustainMs);
        settings.quietWindowCount = samplesForMs (fs, quietWindowMs) - 1;
        settings.quietReleaseCount = samplesForMs (fs, quietReleaseMs);
    }

    // The followers' coefficients lane by lane, as the detector kernels take
    // them (the same in every smoothing mode): fast or slow attack, and the
    // presence hold's own release.
    const auto& s = settingsBySmoothMode.front();
    followerAttack.fill (0.0f);
    followerRelease.fill (0.0f);
    for (int lane = 0; lane <= fastLowBandLane; ++lane)
    {
        const bool slow = lane >= slowBodyLane && lane <= presenceHoldLane;
        followerAttack[(size_t) lane] = slow ? s.slowAttack : s.fastAttack;
        followerRelease[(size_t) lane] = lane == presenceHoldLane ? s.holdRelease : (slow ? s.slowRelease : s.fastRelease);
    }
}

namespace
{
// The follower of each envelope lane of the detector kernels.
constexpr float DetectorState::*envelopeOfLane[] = {
    &DetectorState::fastBodyEnergy,
    &DetectorState::fastSibilanceEnergy,
    &DetectorState::fastInputEnergy,
    &DetectorState::fastPresenceEnergy,
    &DetectorState::slowBodyEnergy,
    &DetectorState::slowSibilanceEnergy,
    &DetectorState::slowInputEnergy,
    &DetectorState::presenceHoldEnergy,
    &DetectorState::fastLowBandEnergy,
};
static_assert (std::size (envelopeOfLane) == fastLowBandLane + 1);
} // namespace

std::array<std::vector<SignalPath::FilterBank>*, SignalPath::analysisBankCount> SignalPath::allBanks() noexcept
{
    return { &bodyHighPass, &bodyLowPass, &sibilanceLowerHighPass, &sibilanceLowerLowPass,
             &sibilanceUpperHighPass, &sibilanceUpperLowPass, &presenceHighPass, &presenceLowPass,
             &lowBandHighPass, &lowBandLowPass };
}

std::array<const std::vector<SignalPath::FilterBank>*, SignalPath::analysisBankCount> SignalPath::allBanks() const noexcept
{
    return { &bodyHighPass, &bodyLowPass, &sibilanceLowerHighPass, &sibilanceLowerLowPass,
             &sibilanceUpperHighPass, &sibilanceUpperLowPass, &presenceHighPass, &presenceLowPass,
             &lowBandHighPass, &lowBandLowPass };
}

const juce::SingleThreadedIIRFilter& SignalPath::analysisSection (int bank, int stage) const noexcept
{
    return allBanks()[(size_t) bank]->front()[(size_t) stage];
}

juce::SingleThreadedIIRFilter& SignalPath::analysisSection (int bank, int stage) noexcept
{
    return allBanks()[(size_t) bank]->front()[(size_t) stage];
}

//==============================================================================
void SignalPath::process (juce::AudioBuffer<float>& buffer, const parameters::Values& values, ScopeStore* scope) noexcept
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), preparedChannels);

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Hosts must prepare before processing; one that does not gets its audio
    // back untouched instead of a crash.
    if (bodyHighPass.empty() || lookaheadSamples <= 0 || lookaheadBuffer.getNumChannels() < numChannels)
        return;

    if (scope != nullptr)
        scope->configureScope (values.scopeBarsIndex, currentSampleRate);

    setFocus (values.focusIndex);

    // Per-block values: parameters act from the block in which they are
    // read. The times of each smoothing mode were turned into coefficients
    // and counts by prepare.
    BlockSettings settings;
    settings.detector = settingsBySmoothMode[(size_t) values.smoothIndex];
    settings.numChannels = numChannels;
    settings.captureScope = scope != nullptr;
    // The gain's power of ten only when the setting moves (a short block
    // would otherwise spend a noticeable share of its time here).
    if (std::memcmp (&values.sibilanceGainDb, &gainDbInForce, sizeof (float)) != 0)
    {
        gainDbInForce = values.sibilanceGainDb;
        linearGainInForce = parameters::linearGain (gainDbInForce);
    }
    settings.sibilanceGain = linearGainInForce;
    settings.deltaOn = values.delta;

    if (referenceAnalysis)
        processReference (buffer, settings, scope);
    else
        processFast (buffer, settings, scope);
}

// The readable form of the signal path: every step of every sample in
// order, the bands through JUCE's filter objects. The fast path must match
// it to the bit; the tests hold them side by side.
void SignalPath::processReference (juce::AudioBuffer<float>& buffer, const BlockSettings& s, ScopeStore* scope) noexcept
{
    auto& bodyHP = bodyHighPass.front();
    auto& bodyLP = bodyLowPass.front();
    auto& lowerHP = sibilanceLowerHighPass.front();
    auto& lowerLP = sibilanceLowerLowPass.front();
    auto& upperHP = sibilanceUpperHighPass.front();
    auto& upperLP = sibilanceUpperLowPass.front();
    auto& presenceHP = presenceHighPass.front();
    auto& presenceLP = presenceLowPass.front();
    auto& lowHP = lowBandHighPass.front();
    auto& lowLP = lowBandLowPass.front();

    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // 1. Mono analysis signal (non-finite samples analysed as silence).
        const float mono = monoSample (channels, s.numChannels, i);

        // 2. Bands.
        const float body = runBank (bodyLP, runBank (bodyHP, mono));
        const float lower = runBank (lowerLP, runBank (lowerHP, mono));
        const float upper = runBank (upperLP, runBank (upperHP, mono));
        const float presence = runBank (presenceLP, runBank (presenceHP, mono));
        const float low = runBank (lowLP, runBank (lowHP, mono));

        // 3. to 10. Energies, envelopes, tests and the detector.
        analyseSample<false> (d, mono, { body, lower, upper, presence, low }, s.detector);

        // 11. to 13. Output, scope and delay line.
        renderSample (channels, i, d.reductionDepth, s, scope, writePosition);
    }

    detector = d;
    lookaheadWritePosition = writePosition;
}

// Steps 11 to 13 for sample i: the delayed sample with its sibilant portion
// given the gain, the scope pair, and the delay line's next position.
QUENVALE_ALWAYS_INLINE void SignalPath::renderSample (float* const* channels, int i, float depth, const BlockSettings& s,
                                                      ScopeStore* scope, int& writePosition) noexcept
{
    if (depthTrace != nullptr && i < depthTraceCapacity)
        depthTrace[i] = depth;

    float* const* delayLines = lookaheadBuffer.getArrayOfWritePointers();
    float scopeDelta = 0.0f, scopeOutput = 0.0f;
    for (int ch = 0; ch < s.numChannels; ++ch)
    {
        float& delayed = delayLines[ch][writePosition];
        const float sample = delayed;
        delayed = channels[ch][i];

        const float deltaSample = (sample * depth) * s.sibilanceGain;
        const float output = s.deltaOn ? deltaSample : sample * (1.0f + depth * (s.sibilanceGain - 1.0f));
        channels[ch][i] = output;

        // Strictly greater: on equal magnitudes the lower channel wins.
        if (std::abs (deltaSample) > std::abs (scopeDelta)) scopeDelta = deltaSample;
        if (std::abs (output) > std::abs (scopeOutput)) scopeOutput = output;
    }

    // 12. Scope: every fourth sample of the block.
    if (s.captureScope && (i & 3) == 0)
        scope->captureScopeSample (scopeDelta, scopeOutput);

    // 13. The delay line moves on.
    if (++writePosition >= lookaheadSamples)
        writePosition = 0;
}

// Short blocks (hosts at their lowest latency): the reference's order, one
// sample through every step at a time, with the bands from the SIMD bank's
// serial schedule. Setting up the wavefront and the detector kernels would
// cost more here than they save.
void SignalPath::processShort (juce::AudioBuffer<float>& buffer, const BlockSettings& s, ScopeStore* scope) noexcept
{
    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();
    const int numSamples = buffer.getNumSamples();

    mixToMono (channels, s.numChannels, 0, numSamples, analysisMono.data());
    analysisBank.processSerial (analysisMono.data(), analysisBands.data(), numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float* bands = analysisBands.data() + (size_t) i * bandLanes;
        analyseSample<true> (d, analysisMono[(size_t) i], { bands[0], bands[1], bands[2], bands[3], bands[4] }, s.detector);
        renderSample (channels, i, d.reductionDepth, s, scope, writePosition);
    }

    detector = d;
    lookaheadWritePosition = writePosition;
}

void SignalPath::processFast (juce::AudioBuffer<float>& buffer, const BlockSettings& s, ScopeStore* scope) noexcept
{
#if ! QUENVALE_SIMD_KERNELS
    processReference (buffer, s, scope);
#else
    const int numSamples = buffer.getNumSamples();
    if (numSamples < shortBlockLength)
    {
        processShort (buffer, s, scope);
        return;
    }

    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();

    // The nine followers as the detector kernels keep them (their
    // coefficients lane by lane were laid out by prepare).
    alignas (64) float envelopes[envelopeLanes] = {};
    for (int lane = 0; lane <= fastLowBandLane; ++lane)
        envelopes[lane] = d.*envelopeOfLane[lane];

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += analysisChunkSize)
    {
        const int chunkLength = std::min (analysisChunkSize, numSamples - chunkStart);

        // 1. Mono analysis signal (non-finite values analysed as silence).
        mixToMono (channels, s.numChannels, chunkStart, chunkLength, analysisMono.data());

        // 2. Bands; the bank's AVX-512 kernel runs the followers of the
        //    chunk's first samples alongside its last steps.
        FollowersAhead ahead;
        ahead.attack = followerAttack.data();
        ahead.release = followerRelease.data();
        ahead.envelopes = envelopes;
        ahead.tests = analysisAheadTests.data();
        analysisBank.process (analysisMono.data(), analysisBands.data(), chunkLength, &ahead);

        // 3. to 10. Energies, envelopes, tests and the detector.
        DetectorRun detectorRun;
        detectorRun.mono = analysisMono.data();
        detectorRun.bands = analysisBands.data();
        detectorRun.n = chunkLength;
        detectorRun.envelopes = envelopes;
        detectorRun.attack = followerAttack.data();
        detectorRun.release = followerRelease.data();
        detectorRun.detector = &d;
        detectorRun.settings = &s.detector;
        detectorRun.depth = analysisDepth.data();
        detectorRun.aheadTests = analysisAheadTests.data();
        detectorRun.aheadCount = ahead.count;
        detect (detectorRun, analysisBank.wavefrontKernel());

        if (depthTrace != nullptr)
            for (int j = 0; j < chunkLength && chunkStart + j < depthTraceCapacity; ++j)
                depthTrace[chunkStart + j] = analysisDepth[(size_t) j];

        // 11. to 13. While the scope listens, sample by sample; otherwise one
        //     channel at a time, in runs between the delay line's wrap points.
        if (s.captureScope)
        {
            for (int j = 0; j < chunkLength; ++j)
                renderSample (channels, chunkStart + j, analysisDepth[(size_t) j], s, scope, writePosition);
            continue;
        }

        const float gainMinusOne = s.sibilanceGain - 1.0f;
        for (int ch = 0; ch < s.numChannels; ++ch)
        {
            float* io = channels[ch] + chunkStart;
            float* delayLine = lookaheadBuffer.getWritePointer (ch);
            int position = writePosition;
            for (int done = 0; done < chunkLength;)
            {
                const int run = std::min (chunkLength - done, lookaheadSamples - position);
                float* delayed = delayLine + position;
                const float* depth = analysisDepth.data() + done;
                float* x = io + done;
                if (s.deltaOn)
                    for (int k = 0; k < run; ++k)
                    {
                        const float sample = delayed[k];
                        delayed[k] = x[k];
                        x[k] = (sample * depth[k]) * s.sibilanceGain;
                    }
                else
                    for (int k = 0; k < run; ++k)
                    {
                        const float sample = delayed[k];
                        delayed[k] = x[k];
                        x[k] = sample * (1.0f + depth[k] * gainMinusOne);
                    }
                done += run;
                position = position + run >= lookaheadSamples ? 0 : position + run;
            }
        }
        writePosition = (writePosition + chunkLength) % lookaheadSamples;
    }

    for (int lane = 0; lane <= fastLowBandLane; ++lane)
        d.*envelopeOfLane[lane] = envelopes[lane];

    detector = d;
    lookaheadWritePosition = writePosition;
#endif
}
} // namespace quenvale::engine
