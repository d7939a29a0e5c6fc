// The processor's fast signal path. It computes exactly what processReference
// computes, operation for operation in single precision, but in a schedule
// the machine likes: per chunk of a block, first the mono signal, then all
// bands (SIMD filter bank), then the envelopes (four followers per SSE
// register), then the tests for four samples at a time, and only the small
// sequential remainder (holds, the quiet-passage detector, depth smoothing,
// output) sample by sample.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // The fast path is compiled where SSE2 is available, which the _M_X64 check also covers.
 // Otherwise processFast is just processReference.
 #define QUENVALE_FAST_PATH 1
#else
 #define QUENVALE_FAST_PATH 0
#endif

#if QUENVALE_FAST_PATH
namespace
{
// y follows e: the attack coefficient where e rises above y, else release;
// y = (1 - c) * e + c * y, lane by lane as in the scalar follower.
inline __m128 follow4 (__m128 y, __m128 e, __m128 attack, __m128 release) noexcept
{
    // A lane is "rising" only where e is strictly above y, so equal values use release. For
    // example, with c = 0.9, e = 1 and y = 0, the result is 0.1 * 1 + 0.9 * 0 = 0.1.
    const __m128 rising = _mm_cmpgt_ps (e, y);
    const __m128 c = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
    return _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), c), e), _mm_mul_ps (c, y));
}

// std::max (a, b), which is (a < b) ? b : a.
inline __m128 max4 (__m128 a, __m128 b) noexcept
{
    // A NaN in a makes the comparison false, so a is returned, as std::max (a, b) does. This is
    // unlike _mm_max_ps, which returns its second operand whenever either operand is NaN.
    const __m128 less = _mm_cmplt_ps (a, b);
    return _mm_or_ps (_mm_and_ps (less, b), _mm_andnot_ps (less, a));
}

inline __m128 mul (float k, __m128 x) noexcept { return _mm_mul_ps (_mm_set1_ps (k), x); }

// A true lane, which is all ones, yields bit and a false lane yields 0. ORing these results packs
// the eight tests of one sample into one 32-bit word.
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
    // The detector and write position are worked on as local copies and stored back only at the
    // end of the block.
    auto d = detector;
    int writePosition = lookaheadWritePosition;
    float* const* channels = buffer.getArrayOfWritePointers();
    const int numSamples = buffer.getNumSamples();
    // The number of bands per sample is also the stride of analysisBands from one sample to the
    // next.
    constexpr auto lanes = (size_t) AnalysisFilterBank::lanes;

    // Followers in two registers: the fast ones, and the slow ones with the
    // presence hold (slow attack, its own release) in the last lane. The
    // fast low-band follower runs alone.
    const __m128 fastAttack = _mm_set1_ps (s.fastAttack), fastRelease = _mm_set1_ps (s.fastRelease);
    const __m128 slowAttack = _mm_set1_ps (s.slowAttack);
    // The last lane is the presence hold. It shares slowAttack but releases with holdRelease.
    const __m128 slowRelease = _mm_setr_ps (s.slowRelease, s.slowRelease, s.slowRelease, s.holdRelease);
    // The lane order is body, sibilance, input, presence, and the energy register and the
    // transposes below keep that same order.
    __m128 fastEnvelope = _mm_setr_ps (d.fastBodyEnergy, d.fastSibilanceEnergy, d.fastInputEnergy, d.fastPresenceEnergy);
    __m128 slowEnvelope = _mm_setr_ps (d.slowBodyEnergy, d.slowSibilanceEnergy, d.slowInputEnergy, d.presenceHoldEnergy);
    float lowEnvelope = d.fastLowBandEnergy;

    // Adding eps to both sides of a ratio test keeps silence defined. With all envelopes at 0,
    // fastSibilanceE = 1e-9 >= 0.7943282 * 1e-9 holds, but the absolute floors still fail (0 <
    // 1.96e-8).
    const __m128 eps = _mm_set1_ps (1.0e-9f);

    // The last chunk may be short. For example, 300 samples with a chunk size of 128 give chunks
    // of 128, 128 and 44.
    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += analysisChunkSize)
    {
        const int chunkLength = std::min (analysisChunkSize, numSamples - chunkStart);

        // 1. Mono analysis signal (non-finite values analysed as silence).
        for (int j = 0; j < chunkLength; ++j)
        {
            // All input of the chunk is read here before step 6 overwrites it in place, so
            // rendering never changes what this chunk analyses.
            float sum = 0.0f;
            for (int ch = 0; ch < s.numChannels; ++ch)
                sum += channels[ch][chunkStart + j];
            // With no channels, 0 / 0 is NaN, and that is analysed as silence as well.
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
            // The upper band's square is weighted by 0.82 before it is added to the lower band's
            // square.
            const float sibilanceEnergy = lower * lower + 0.82f * (upper * upper);
            const float presenceEnergy = presence * presence;
            const float inputEnergy = mono * mono;
            const __m128 energy = _mm_setr_ps (bodyEnergy, sibilanceEnergy, inputEnergy, presenceEnergy);

            fastEnvelope = follow4 (fastEnvelope, energy, fastAttack, fastRelease);
            slowEnvelope = follow4 (slowEnvelope, energy, slowAttack, slowRelease);
            // The low band's follower is scalar because it does not fit in the two registers, and
            // it uses the fast coefficients.
            follow (lowEnvelope, low * low, s.fastAttack, s.fastRelease);

            // Each sample's four envelopes sit together at index 4 * j, one structure per sample.
            _mm_store_ps (fastEnvelopes.data() + 4 * (size_t) j, fastEnvelope);
            _mm_store_ps (slowEnvelopes.data() + 4 * (size_t) j, slowEnvelope);
            lowEnvelopes[(size_t) j] = lowEnvelope;
        }

        // 5. Tests, four samples at a time (lanes past the chunk's end are
        //    computed on stale values and never used).
        for (int j = 0; j < chunkLength; j += 4)
        {
            // Before the transpose, each register holds one sample's four envelopes, despite the
            // variable names. After it, each holds one envelope across samples j to j + 3.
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

            // Low envelopes are stored one float per sample, so a plain load already spans four
            // samples.
            const __m128 fastLowBand = _mm_load_ps (lowEnvelopes.data() + (size_t) j);

            const __m128 slowBodyE = _mm_add_ps (slowBody, eps), slowSibilanceE = _mm_add_ps (slowSibilance, eps);
            const __m128 slowInputE = _mm_add_ps (slowInput, eps), fastBodyE = _mm_add_ps (fastBody, eps);
            const __m128 fastSibilanceE = _mm_add_ps (fastSibilance, eps), fastInputE = _mm_add_ps (fastInput, eps);
            const __m128 fastPresenceE = _mm_add_ps (fastPresence, eps), fastLowBandE = _mm_add_ps (fastLowBand, eps);
            const __m128 presenceHoldE = _mm_add_ps (presenceHold, eps);

            // The floor compares the raw envelopes without eps, so all-zero input never passes it.
            const __m128 aboveFloor = _mm_cmpge_ps (slowSibilance, max4 (mul (0.0064f, slowInput), _mm_set1_ps (7.84e-8f)));
            // strong accepts equality, while weak needs strict inequality with its own factors.
            // Both require aboveFloor.
            const __m128 strong = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmple_ps (slowBodyE, slowSibilanceE),
                                                                      _mm_cmple_ps (mul (0.015848932f, slowInputE), slowSibilanceE)));
            const __m128 weak = _mm_and_ps (aboveFloor, _mm_and_ps (_mm_cmplt_ps (mul (0.39810717f, slowBodyE), slowSibilanceE),
                                                                    _mm_cmplt_ps (mul (0.003981071f, slowInputE), slowSibilanceE)));
            const __m128 trigger = _mm_and_ps (_mm_cmpge_ps (fastSibilance, max4 (mul (0.002025f, fastInput), _mm_set1_ps (1.96e-8f))),
                                               _mm_and_ps (_mm_cmpge_ps (fastSibilanceE, mul (0.7943282f, fastBodyE)),
                                                           _mm_cmpge_ps (fastSibilanceE, mul (0.01f, fastInputE))));
            // This test reads the presence-hold lane, the one with its own release, against the
            // slow input and body.
            const __m128 presenceHeld = _mm_and_ps (_mm_cmpge_ps (presenceHold, max4 (mul (0.001225f, slowInput), _mm_set1_ps (1.69e-8f))),
                                                    _mm_and_ps (_mm_cmpge_ps (presenceHoldE, mul (0.01f, slowInputE)),
                                                                _mm_cmpge_ps (presenceHoldE, mul (0.012589254f, slowBodyE))));
            // _mm_andnot_ps (a, b) is ~a & b. So quiet means neither input envelope exceeds 0.0004
            // and the fast presence reaches its floor.
            const __m128 quiet = _mm_andnot_ps (_mm_or_ps (_mm_cmpgt_ps (fastInput, _mm_set1_ps (0.0004f)),
                                                           _mm_cmpgt_ps (slowInput, _mm_set1_ps (0.0004f))),
                                                _mm_cmpge_ps (fastPresence, max4 (mul (0.001225f, fastInput), _mm_set1_ps (1.69e-8f))));
            const __m128 quietHiss = _mm_and_ps (quiet, _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.015848932f, fastInputE)),
                                                                    _mm_and_ps (_mm_cmpge_ps (fastPresenceE, mul (0.12589255f, fastBodyE)),
                                                                                _mm_cmpge_ps (fastLowBandE, mul (0.039810721f, fastInputE)))));
            const __m128 bodyDominates = _mm_cmpge_ps (mul (0.07943282f, slowBodyE), presenceHoldE);
            const __m128 audible = _mm_cmpge_ps (slowInput, _mm_set1_ps (0.000576f));

            // A lane's word is the sum of the bits of its true tests. For example, a sample
            // passing only aboveFloor and audible gets testAboveFloor | testAudible.
            const __m128i flags = _mm_or_si128 (_mm_or_si128 (_mm_or_si128 (flag (aboveFloor, testAboveFloor), flag (strong, testStrong)),
                                                              _mm_or_si128 (flag (weak, testWeak), flag (trigger, testTrigger))),
                                                _mm_or_si128 (_mm_or_si128 (flag (presenceHeld, testPresenceHeld), flag (quietHiss, testQuietHiss)),
                                                              _mm_or_si128 (flag (bodyDominates, testBodyDominates), flag (audible, testAudible))));
            // This writes four words from j even in a short last group, so testFlags needs room up
            // to a multiple of four.
            _mm_store_si128 (reinterpret_cast<__m128i*> (testFlags.data() + (size_t) j), flags);
        }

        // 6. to 13., sample by sample.
        for (int j = 0; j < chunkLength; ++j)
        {
            // Holds, quiet detection and depth smoothing depend on the previous sample, so this
            // stage stays sequential.
            advanceDetector (d, testFlags[(size_t) j], s);
            // The output is written at the chunk's own positions after that chunk's analysis. The
            // next chunk reads later samples that are not yet touched.
            renderSample (channels, chunkStart + j, d.reductionDepth, s, writePosition);
        }
    }

    // The envelope registers are unpacked back into the detector fields in the same lane order as
    // at the start.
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

    // Writing back once lets the next block resume exactly where this one stopped.
    detector = d;
    lookaheadWritePosition = writePosition;
#endif
}
