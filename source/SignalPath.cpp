// The signal path: processBlock and its two schedules. processReference is
// the readable form, every step of every sample in order with the bands
// through JUCE's filter objects. processFast computes exactly the same,
// operation for operation in single precision, in a schedule the machine
// likes: per chunk of a block, first the mono signal, then all bands (SIMD
// filter bank), then the envelopes (four followers per SSE register), then
// the tests for four samples at a time, and only the small sequential
// remainder (holds, the quiet-passage detector, depth smoothing, output)
// sample by sample. The tests hold the two side by side, to the bit.

#include "PluginProcessor.h"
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

// Step 5 on the updated envelopes, as a set of flags. Ratios compare
// energies offset by 1e-9 on both sides.
unsigned QuenvaleAudioProcessor::evaluateTests (const DetectorState& d) noexcept
{
    constexpr float eps = 1.0e-9f;
    const float slowBodyE = d.slowBodyEnergy + eps;
    const float slowSibilanceE = d.slowSibilanceEnergy + eps;
    const float slowInputE = d.slowInputEnergy + eps;
    const float fastBodyE = d.fastBodyEnergy + eps;
    const float fastSibilanceE = d.fastSibilanceEnergy + eps;
    const float fastInputE = d.fastInputEnergy + eps;
    const float fastPresenceE = d.fastPresenceEnergy + eps;
    const float fastLowBandE = d.fastLowBandEnergy + eps;
    const float presenceHoldE = d.presenceHoldEnergy + eps;

    const float sibilanceFloor = std::max (0.0064f * d.slowInputEnergy, 7.84e-8f);
    const bool aboveFloor = d.slowSibilanceEnergy >= sibilanceFloor;

    const bool strongSibilance = aboveFloor && slowBodyE <= slowSibilanceE
                                 && 0.015848932f * slowInputE <= slowSibilanceE;
    const bool weakSibilance = aboveFloor && 0.39810717f * slowBodyE < slowSibilanceE
                               && 0.003981071f * slowInputE < slowSibilanceE;
    const bool trigger = d.fastSibilanceEnergy >= std::max (0.002025f * d.fastInputEnergy, 1.96e-8f)
                         && fastSibilanceE >= 0.7943282f * fastBodyE
                         && fastSibilanceE >= 0.01f * fastInputE;
    const bool presenceHeld = d.presenceHoldEnergy >= std::max (0.001225f * d.slowInputEnergy, 1.69e-8f)
                              && presenceHoldE >= 0.01f * slowInputE
                              && presenceHoldE >= 0.012589254f * slowBodyE;
    const bool quietHiss = d.fastPresenceEnergy >= std::max (0.001225f * d.fastInputEnergy, 1.69e-8f)
                           && ! (d.fastInputEnergy > 0.0004f) && ! (d.slowInputEnergy > 0.0004f)
                           && fastPresenceE >= 0.015848932f * fastInputE
                           && fastPresenceE >= 0.12589255f * fastBodyE
                           && fastLowBandE >= 0.039810721f * fastInputE;
    const bool bodyDominates = 0.07943282f * slowBodyE >= presenceHoldE;
    const bool audible = d.slowInputEnergy >= 0.000576f;

    return (aboveFloor ? testAboveFloor : 0u) | (strongSibilance ? testStrong : 0u) | (weakSibilance ? testWeak : 0u)
           | (trigger ? testTrigger : 0u) | (presenceHeld ? testPresenceHeld : 0u) | (quietHiss ? testQuietHiss : 0u)
           | (bodyDominates ? testBodyDominates : 0u) | (audible ? testAudible : 0u);
}

// Steps 6 to 10: trigger, hold, the quiet-passage detector, the targets and
// the depth smoothing.
forcedinline void QuenvaleAudioProcessor::advanceDetector (DetectorState& d, unsigned tests, const BlockSettings& s) noexcept
{
    const bool aboveFloor = (tests & testAboveFloor) != 0;
    const bool weakSibilance = (tests & testWeak) != 0;

    // 6. Fast trigger.
    bool triggerActive = false;
    if ((tests & testTrigger) != 0)
    {
        d.triggerHold = s.triggerCount;
        d.triggerLevel = 1.0f;
        triggerActive = true;
    }
    else if (d.triggerHold > 0)
    {
        --d.triggerHold;
        triggerActive = d.triggerHold > 0;
    }
    else
    {
        d.triggerLevel = 0.0f;
    }

    // 7. Sibilance hold; weak sibilance freezes the count.
    if ((tests & testStrong) != 0)
        d.sibilanceHold = s.holdCount;
    else if (! weakSibilance && d.sibilanceHold > 0)
        --d.sibilanceHold;

    // 8. Quiet-passage detector: quietRun counts the arming run,
    //    quietSustain and quietWindow time the event.
    if (d.quietSustain <= 0 && d.quietWindow <= 0)
    {
        if (d.quietDepth >= 0.05f || (tests & testQuietHiss) == 0)
        {
            d.quietRun = 0;
        }
        else
        {
            const int run = d.quietRun + 1;
            d.quietRun = std::min (run, s.quietArmCount);
            if (run >= s.quietArmCount)
            {
                d.quietSustain = s.quietSustainCount;
                d.quietWindow = s.quietWindowCount;
            }
        }
    }
    else
    {
        d.quietRun = 0;
        const bool mayEnd = d.quietSustain > 0 && (tests & testAudible) != 0;

        if (d.quietWindow > 0 && (tests & testPresenceHeld) != 0)
        {
            d.quietSustain = s.quietSustainCount;
            --d.quietWindow;
        }
        else
        {
            if (d.quietSustain > 0)
                --d.quietSustain;
            if (d.quietWindow > 0)
                --d.quietWindow;
        }

        if (mayEnd && (tests & testBodyDominates) != 0)
        {
            d.quietRun = 0;
            d.quietWindow = 0;
            d.quietSustain = std::min (d.quietSustain, s.quietReleaseCount);
        }
    }

    // 9. Targets.
    float sibilanceTarget = 0.0f;
    if (aboveFloor)
        sibilanceTarget = (d.sibilanceHold > 0 || weakSibilance) ? 1.0f : 0.0f;
    if (triggerActive)
        sibilanceTarget = std::max (d.triggerLevel, sibilanceTarget);

    const float quietTarget = (d.quietSustain > 0 && d.quietWindow > 0) ? 1.0f : 0.0f;

    // 10. Depth smoothing.
    follow (d.sibilanceDepth, sibilanceTarget, s.depthAttack, s.depthRelease, s.depthAttackComplement, s.depthReleaseComplement);
    follow (d.quietDepth, quietTarget, s.depthAttack, s.depthRelease, s.depthAttackComplement, s.depthReleaseComplement);
    d.sibilanceDepth = juce::jlimit (0.0f, 1.0f, d.sibilanceDepth);
    d.quietDepth = juce::jlimit (0.0f, 1.0f, d.quietDepth);
    d.reductionDepth = std::max (d.sibilanceDepth, d.quietDepth);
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


#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define QUENVALE_FAST_PATH 1
#else
 #define QUENVALE_FAST_PATH 0
#endif

#if QUENVALE_FAST_PATH
namespace
{
// y follows e: the attack coefficient where e rises above y, else release;
// y = (1 - c) * e + c * y, lane by lane as in the scalar follower, with
// 1 - c worked out in advance.
struct Coefficients4 { __m128 attack, release, attackComplement, releaseComplement; };

inline Coefficients4 coefficients4 (__m128 attack, __m128 release) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    return { attack, release, _mm_sub_ps (one, attack), _mm_sub_ps (one, release) };
}

inline __m128 select4 (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

inline __m128 follow4 (__m128 y, __m128 e, const Coefficients4& k) noexcept
{
    const __m128 rising = _mm_cmpgt_ps (e, y);
    return _mm_add_ps (_mm_mul_ps (select4 (rising, k.attackComplement, k.releaseComplement), e),
                       _mm_mul_ps (select4 (rising, k.attack, k.release), y));
}

// std::max (a, b), which is (a < b) ? b : a.
inline __m128 max4 (__m128 a, __m128 b) noexcept
{
    return select4 (_mm_cmplt_ps (a, b), b, a);
}

inline __m128 mul (float k, __m128 x) noexcept { return _mm_mul_ps (_mm_set1_ps (k), x); }

inline __m128i flag (__m128 condition, unsigned bit) noexcept
{
    return _mm_and_si128 (_mm_castps_si128 (condition), _mm_set1_epi32 ((int) bit));
}
} // namespace
#endif

void QuenvaleAudioProcessor::processFast (juce::AudioBuffer<float>& buffer, const BlockSettings& s) noexcept
{
#if ! QUENVALE_FAST_PATH
    processReference (buffer, s);
#else
    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();
    const int numSamples = buffer.getNumSamples();
    constexpr auto lanes = (size_t) AnalysisFilterBank::lanes;

    // Followers in two registers: the fast ones, and the slow ones with the
    // presence hold (slow attack, its own release) in the last lane. The
    // fast low-band follower runs alone.
    const auto fastCoefficients = coefficients4 (_mm_set1_ps (s.fastAttack), _mm_set1_ps (s.fastRelease));
    const auto slowCoefficients = coefficients4 (_mm_set1_ps (s.slowAttack),
                                                 _mm_setr_ps (s.slowRelease, s.slowRelease, s.slowRelease, s.holdRelease));
    const float lowAttackComplement = 1.0f - s.fastAttack, lowReleaseComplement = 1.0f - s.fastRelease;
    __m128 fastEnvelope = _mm_setr_ps (d.fastBodyEnergy, d.fastSibilanceEnergy, d.fastInputEnergy, d.fastPresenceEnergy);
    __m128 slowEnvelope = _mm_setr_ps (d.slowBodyEnergy, d.slowSibilanceEnergy, d.slowInputEnergy, d.presenceHoldEnergy);
    float lowEnvelope = d.fastLowBandEnergy;

    const __m128 eps = _mm_set1_ps (1.0e-9f);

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

        // 3. and 4. Energies and envelopes.
        for (int j = 0; j < chunkLength; ++j)
        {
            const float* bands = analysisBands.data() + (size_t) j * lanes;
            const float mono = analysisMono[(size_t) j];
            const float body = bands[AnalysisFilterBank::body];
            const float lower = bands[AnalysisFilterBank::lowerSibilance];
            const float upper = bands[AnalysisFilterBank::upperSibilance];
            const float presence = bands[AnalysisFilterBank::presence];
            const float low = bands[AnalysisFilterBank::lowBand];

            const float bodyEnergy = body * body;
            const float sibilanceEnergy = lower * lower + 0.82f * (upper * upper);
            const float presenceEnergy = presence * presence;
            const float inputEnergy = mono * mono;
            const __m128 energy = _mm_setr_ps (bodyEnergy, sibilanceEnergy, inputEnergy, presenceEnergy);

            fastEnvelope = follow4 (fastEnvelope, energy, fastCoefficients);
            slowEnvelope = follow4 (slowEnvelope, energy, slowCoefficients);
            follow (lowEnvelope, low * low, s.fastAttack, s.fastRelease, lowAttackComplement, lowReleaseComplement);

            _mm_store_ps (fastEnvelopes.data() + 4 * (size_t) j, fastEnvelope);
            _mm_store_ps (slowEnvelopes.data() + 4 * (size_t) j, slowEnvelope);
            lowEnvelopes[(size_t) j] = lowEnvelope;
        }

        // 5. Tests, four samples at a time (lanes past the chunk's end are
        //    computed on stale values and never used).
        for (int j = 0; j < chunkLength; j += 4)
        {
            __m128 fastBody = _mm_load_ps (fastEnvelopes.data() + 4 * (size_t) j);
            __m128 fastSibilance = _mm_load_ps (fastEnvelopes.data() + 4 * (size_t) (j + 1));
            __m128 fastInput = _mm_load_ps (fastEnvelopes.data() + 4 * (size_t) (j + 2));
            __m128 fastPresence = _mm_load_ps (fastEnvelopes.data() + 4 * (size_t) (j + 3));
            _MM_TRANSPOSE4_PS (fastBody, fastSibilance, fastInput, fastPresence);

            __m128 slowBody = _mm_load_ps (slowEnvelopes.data() + 4 * (size_t) j);
            __m128 slowSibilance = _mm_load_ps (slowEnvelopes.data() + 4 * (size_t) (j + 1));
            __m128 slowInput = _mm_load_ps (slowEnvelopes.data() + 4 * (size_t) (j + 2));
            __m128 presenceHold = _mm_load_ps (slowEnvelopes.data() + 4 * (size_t) (j + 3));
            _MM_TRANSPOSE4_PS (slowBody, slowSibilance, slowInput, presenceHold);

            const __m128 fastLowBand = _mm_load_ps (lowEnvelopes.data() + (size_t) j);

            const __m128 slowBodyE = _mm_add_ps (slowBody, eps), slowSibilanceE = _mm_add_ps (slowSibilance, eps);
            const __m128 slowInputE = _mm_add_ps (slowInput, eps), fastBodyE = _mm_add_ps (fastBody, eps);
            const __m128 fastSibilanceE = _mm_add_ps (fastSibilance, eps), fastInputE = _mm_add_ps (fastInput, eps);
            const __m128 fastPresenceE = _mm_add_ps (fastPresence, eps), fastLowBandE = _mm_add_ps (fastLowBand, eps);
            const __m128 presenceHoldE = _mm_add_ps (presenceHold, eps);

            const __m128 aboveFloor = _mm_cmpge_ps (slowSibilance, max4 (mul (0.0064f, slowInput), _mm_set1_ps (7.84e-8f)));
            const __m128 strong = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmple_ps (slowBodyE, slowSibilanceE),
                                                                      _mm_cmple_ps (mul (0.015848932f, slowInputE), slowSibilanceE)));
            const __m128 weak = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmplt_ps (mul (0.39810717f, slowBodyE), slowSibilanceE),
                                                                    _mm_cmplt_ps (mul (0.003981071f, slowInputE), slowSibilanceE)));
            const __m128 trigger = _mm_and_ps (_mm_cmpge_ps (fastSibilance, max4 (mul (0.002025f, fastInput), _mm_set1_ps (1.96e-8f))),
                                               _mm_and_ps (_mm_cmpge_ps (fastSibilanceE, mul (0.7943282f, fastBodyE)),
                                                           _mm_cmpge_ps (fastSibilanceE, mul (0.01f, fastInputE))));
            const __m128 presenceHeld = _mm_and_ps (_mm_cmpge_ps (presenceHold, max4 (mul (0.001225f, slowInput), _mm_set1_ps (1.69e-8f))),
                                                    _mm_and_ps (_mm_cmpge_ps (presenceHoldE, mul (0.01f, slowInputE)),
                                                                _mm_cmpge_ps (presenceHoldE, mul (0.012589254f, slowBodyE))));
            const __m128 quiet = _mm_andnot_ps (_mm_or_ps (_mm_cmpgt_ps (fastInput, _mm_set1_ps (0.0004f)),
                                                           _mm_cmpgt_ps (slowInput, _mm_set1_ps (0.0004f))),
                                                _mm_cmpge_ps (fastPresence, max4 (mul (0.001225f, fastInput), _mm_set1_ps (1.69e-8f))));
            const __m128 quietHiss = _mm_and_ps (quiet, _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.015848932f, fastInputE)),
                                                                    _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.12589255f, fastBodyE)),
                                                                                _mm_cmpge_ps (fastLowBandE, mul (0.039810721f, fastInputE)))));
            const __m128 bodyDominates = _mm_cmpge_ps (mul (0.07943282f, slowBodyE), presenceHoldE);
            const __m128 audible = _mm_cmpge_ps (slowInput, _mm_set1_ps (0.000576f));

            const __m128i flags = _mm_or_si128 (_mm_or_si128 (_mm_or_si128 (flag (aboveFloor, testAboveFloor), flag (strong, testStrong)),
                                                              _mm_or_si128 (flag (weak, testWeak), flag (trigger, testTrigger))),
                                                _mm_or_si128 (_mm_or_si128 (flag (presenceHeld, testPresenceHeld), flag (quietHiss, testQuietHiss)),
                                                              _mm_or_si128 (flag (bodyDominates, testBodyDominates), flag (audible, testAudible))));
            _mm_store_si128 (reinterpret_cast<__m128i*> (testFlags.data() + (size_t) j), flags);
        }

        // 6. to 13. While the scope listens, sample by sample; otherwise the
        //    depths first and then the output one channel at a time, in runs
        //    between the delay line's wrap points.
        if (s.captureScope)
        {
            for (int j = 0; j < chunkLength; ++j)
            {
                advanceDetector (d, testFlags[(size_t) j], s);
                renderSample (channels, chunkStart + j, d.reductionDepth, s, writePosition);
            }
            continue;
        }

        for (int j = 0; j < chunkLength; ++j)
        {
            advanceDetector (d, testFlags[(size_t) j], s);
            analysisDepth[(size_t) j] = d.reductionDepth;
        }

        if (depthTrace != nullptr)
            for (int j = 0; j < chunkLength && chunkStart + j < depthTraceCapacity; ++j)
                depthTrace[chunkStart + j] = analysisDepth[(size_t) j];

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

    alignas (16) float fastValues[4], slowValues[4];
    _mm_store_ps (fastValues, fastEnvelope);
    _mm_store_ps (slowValues, slowEnvelope);
    d.fastBodyEnergy = fastValues[0];
    d.fastSibilanceEnergy = fastValues[1];
    d.fastInputEnergy = fastValues[2];
    d.fastPresenceEnergy = fastValues[3];
    d.slowBodyEnergy = slowValues[0];
    d.slowSibilanceEnergy = slowValues[1];
    d.slowInputEnergy = slowValues[2];
    d.presenceHoldEnergy = slowValues[3];
    d.fastLowBandEnergy = lowEnvelope;

    detector = d;
    lookaheadWritePosition = writePosition;
#endif
}
