// The signal path: processBlock and its two schedules. processReference is
// the readable form, every step of every sample in order with the bands
// through JUCE's filter objects. processFast computes exactly the same,
// operation for operation in single precision, in a schedule the machine
// likes: per chunk of a block, first the mono signal, then all bands (the
// SIMD filter bank), then the envelopes, tests and detector (the detector
// kernels), and last the output, one channel at a time. The tests hold the
// two side by side, to the bit.

#include "PluginProcessor.h"
#include "DetectorKernels.h"
#include "ProcessorHelpers.h"

#include <algorithm>
#include <cmath>

using namespace quenvale::detail;

//==============================================================================
namespace
{
inline float runBank (std::array<juce::SingleThreadedIIRFilter, 6>& bank, float x) noexcept
{
    for (auto& stage : bank)
        x = stage.processSingleSampleRaw (x);
    return x;
}
} // namespace

void QuenvaleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), preparedChannels);

    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= 0 || numChannels <= 0)
        return;

    // Hosts must prepare before processing; one that does not gets its audio
    // back untouched instead of a crash.
    if (bodyHighPass.empty() || lookaheadSamples <= 0 || lookaheadBuffer.getNumChannels() < numChannels)
        return;

    const bool captureScope = loadRelaxed (scopeCaptureEnabled);
    if (captureScope)
        configureScope();

    updateFilters();

    // Per-block values: parameters act from the block in which they are
    // read. The times of each smoothing mode were turned into coefficients
    // and counts by prepareToPlay.
    const auto smoothIndex = roundToIndex (readParameter (smoothModeValue, 1.0f));
    BlockSettings settings = settingsBySmoothMode[smoothIndex == 0 ? 0 : (smoothIndex == 2 ? 2 : 1)];
    settings.numChannels = numChannels;
    settings.captureScope = captureScope;

    const float gainDb = readParameter (sibilanceGainValue, -6.0f);
    settings.g = gainDb <= fullRemovalThresholdDb
                     ? 0.0f
                     : std::pow (10.0f, 0.05f * std::min (std::max (gainDb, minusInfinityDb), maxGainDb));
    settings.deltaOn = readParameter (deltaModeValue, 0.0f) >= 0.5f;

    if (referenceAnalysis)
        processReference (buffer, settings);
    else
        processFast (buffer, settings);
}

// The readable form of the signal path: every step of every sample in
// order, the bands through JUCE's filter objects. The fast path must match
// it to the bit; the tests hold them side by side.
void QuenvaleAudioProcessor::processReference (juce::AudioBuffer<float>& buffer, const BlockSettings& s) noexcept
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
        // 1. Mono analysis signal. A non-finite sample would poison every
        //    follower for good, so the analysis sees silence instead.
        float sum = 0.0f;
        for (int ch = 0; ch < s.numChannels; ++ch)
            sum += channels[ch][i];
        float mono = sum / (float) s.numChannels;
        if (isNonFinite (mono))
            mono = 0.0f;

        // 2. Bands.
        const float body = runBank (bodyLP, runBank (bodyHP, mono));
        const float lower = runBank (lowerLP, runBank (lowerHP, mono));
        const float upper = runBank (upperLP, runBank (upperHP, mono));
        const float presence = runBank (presenceLP, runBank (presenceHP, mono));
        const float low = runBank (lowLP, runBank (lowHP, mono));

        // 3. Energies.
        const float bodyEnergy = body * body;
        const float sibilanceEnergy = lower * lower + 0.82f * (upper * upper);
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

        // 5. to 10.
        advanceDetector (d, evaluateTests (d), s);

        // 11. to 13.
        renderSample (channels, i, d.reductionDepth, s, writePosition);
    }

    detector = d;
    lookaheadWritePosition = writePosition;
}

// Steps 11 to 13 for sample i: the delayed sample with its sibilant portion
// given the gain, the scope pair, and the delay line's next position.
forcedinline void QuenvaleAudioProcessor::renderSample (float* const* channels, int i, float depth, const BlockSettings& s, int& writePosition) noexcept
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

        const float deltaSample = (sample * depth) * s.g;
        const float output = s.deltaOn ? deltaSample : sample * (1.0f + depth * (s.g - 1.0f));
        channels[ch][i] = output;

        // Strictly greater: on equal magnitudes the lower channel wins.
        if (std::abs (deltaSample) > std::abs (scopeDelta)) scopeDelta = deltaSample;
        if (std::abs (output) > std::abs (scopeOutput)) scopeOutput = output;
    }

    // 12. Scope: every fourth sample of the block.
    if (s.captureScope && (i & 3) == 0)
        captureScopeSample (scopeDelta, scopeOutput);

    // 13.
    if (++writePosition >= lookaheadSamples)
        writePosition = 0;
}


#if QUENVALE_DETECTOR_KERNELS
 #include <emmintrin.h>
#endif

void QuenvaleAudioProcessor::setAnalysisKernel (AnalysisFilterBank::Kernel kernel) noexcept
{
    // Capped to what this processor supports.
    analysisBank.setKernel (kernel);
}

void QuenvaleAudioProcessor::processFast (juce::AudioBuffer<float>& buffer, const BlockSettings& s) noexcept
{
#if ! QUENVALE_DETECTOR_KERNELS
    processReference (buffer, s);
#else
    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();
    const int numSamples = buffer.getNumSamples();

    // The nine followers as the detector kernels keep them, with their
    // coefficients lane by lane (the presence hold: slow attack, its own
    // release).
    alignas (64) float envelopes[envelopeLanes] = {};
    alignas (64) float attack[envelopeLanes] = {}, release[envelopeLanes] = {};
    const std::pair<float DetectorState::*, float> followers[] = {
        { &DetectorState::fastBodyEnergy, s.fastRelease }, { &DetectorState::fastSibilanceEnergy, s.fastRelease },
        { &DetectorState::fastInputEnergy, s.fastRelease }, { &DetectorState::fastPresenceEnergy, s.fastRelease },
        { &DetectorState::slowBodyEnergy, s.slowRelease }, { &DetectorState::slowSibilanceEnergy, s.slowRelease },
        { &DetectorState::slowInputEnergy, s.slowRelease }, { &DetectorState::presenceHoldEnergy, s.holdRelease },
        { &DetectorState::fastLowBandEnergy, s.fastRelease },
    };
    for (int lane = 0; lane <= fastLowBandLane; ++lane)
    {
        envelopes[lane] = d.*followers[lane].first;
        attack[lane] = lane >= slowBodyLane && lane <= presenceHoldLane ? s.slowAttack : s.fastAttack;
        release[lane] = followers[lane].second;
    }

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += analysisChunkSize)
    {
        const int chunkLength = std::min (analysisChunkSize, numSamples - chunkStart);

        // 1. Mono analysis signal (non-finite values analysed as silence).
        //    Mono and stereo, the usual cases, four samples at a time: the
        //    sum starts from 0 as in the reference, and halving is exactly
        //    dividing by two.
        int monoDone = 0;
        if (s.numChannels <= 2)
        {
            const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps (0.5f);
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
            const float* left = channels[0] + chunkStart;
            const float* right = s.numChannels == 2 ? channels[1] + chunkStart : nullptr;
            for (; monoDone + 4 <= chunkLength; monoDone += 4)
            {
                __m128 mono = _mm_add_ps (zero, _mm_loadu_ps (left + monoDone));
                if (right != nullptr)
                    mono = _mm_mul_ps (_mm_add_ps (mono, _mm_loadu_ps (right + monoDone)), half);
                const __m128 finite = _mm_cmplt_ps (_mm_and_ps (mono, magnitude), infinity);
                _mm_store_ps (analysisMono.data() + monoDone, _mm_and_ps (mono, finite));
            }
        }
        for (int j = monoDone; j < chunkLength; ++j)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < s.numChannels; ++ch)
                sum += channels[ch][chunkStart + j];
            const float mono = sum / (float) s.numChannels;
            analysisMono[(size_t) j] = std::isfinite (mono) ? mono : 0.0f;
        }

        // 2. Bands.
        analysisBank.process (analysisMono.data(), analysisBands.data(), chunkLength);

        // 3. to 10. Energies, envelopes, tests and the detector.
        DetectorRun detectorRun;
        detectorRun.mono = analysisMono.data();
        detectorRun.bands = analysisBands.data();
        detectorRun.n = chunkLength;
        detectorRun.envelopes = envelopes;
        detectorRun.attack = attack;
        detectorRun.release = release;
        detectorRun.detector = &d;
        detectorRun.settings = &s;
        detectorRun.depth = analysisDepth.data();
        detect (detectorRun, analysisBank.wavefrontKernel());

        if (depthTrace != nullptr)
            for (int j = 0; j < chunkLength && chunkStart + j < depthTraceCapacity; ++j)
                depthTrace[chunkStart + j] = analysisDepth[(size_t) j];

        // 11. to 13. While the scope listens, sample by sample; otherwise one
        //     channel at a time, in runs between the delay line's wrap points.
        if (s.captureScope)
        {
            for (int j = 0; j < chunkLength; ++j)
                renderSample (channels, chunkStart + j, analysisDepth[(size_t) j], s, writePosition);
            continue;
        }

        const float gainMinusOne = s.g - 1.0f;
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
                        x[k] = (sample * depth[k]) * s.g;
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
        d.*followers[lane].first = envelopes[lane];

    detector = d;
    lookaheadWritePosition = writePosition;
#endif
}
