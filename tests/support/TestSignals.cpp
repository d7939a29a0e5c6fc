/*
 * Builds processors prepared as a host would, reads and writes parameters by plain value, and
 * pushes a buffer through a processor or a bare signal path block by block. It also generates
 * sine, noise and speech-like signals and compares scope copies and sample buffers. The generators
 * add into a buffer rather than overwrite it, so signals can be layered. The processing helpers
 * copy the input and work in place on that copy.
 */
#include "TestSignals.h"
#include "engine/FlushDenormals.h"

#include <cmath>
#include <sstream>
#include <utility>

namespace quenvale::test
{
std::unique_ptr<QuenvaleAudioProcessor> makeProcessor (double sampleRate, int numChannels, int blockSize)
{
    auto p = std::make_unique<QuenvaleAudioProcessor>();
    const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    const bool accepted = p->setBusesLayout (layout);
    // The layout call sits outside the assertion, so it runs in every build; only the check of its
    // result depends on assertions being on.
    jassertquiet (accepted);
    // Gives the processor the rate and block size a host would report, before prepareToPlay
    // receives the same values.
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

void setPlain (QuenvaleAudioProcessor& p, const juce::String& id, float plainValue)
{
    // [[maybe_unused]] keeps builds without jassert free of an unused-variable warning; a false
    // result is taken to mean the id is unknown.
    [[maybe_unused]] const bool known = quenvale::parameters::setPlainValue (p.apvts, id, plainValue);
    jassert (known);
}

float getPlain (QuenvaleAudioProcessor& p, const juce::String& id)
{
    // The id must name an existing parameter, because getRawParameterValue returns null otherwise;
    // the value it holds is the plain value, not the normalised one.
    return p.apvts.getRawParameterValue (id)->load();
}

double normalisedFor (const juce::String& id, float plainValue)
{
    // A throwaway processor exists only to reach the parameter's range, so the caller needs no
    // processor of its own.
    QuenvaleAudioProcessor p;
    auto* parameter = p.apvts.getParameter (id);
    jassert (parameter != nullptr);
    return parameter->convertTo0to1 (plainValue);
}

juce::AudioBuffer<float> processInBlocks (QuenvaleAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    // output starts as a copy of the input, and each block is processed in place within it.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block is shortened: 1000 samples in blocks of 512 run as 512 and then 488.
        const int n = std::min (blockSize, output.getNumSamples() - start);
        // This constructor refers to output's channel data from start without copying, so
        // processBlock writes straight into output.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        p.processBlock (view, midi);
    }
    return output;
}

juce::AudioBuffer<float> processInBlocks (engine::SignalPath& path, const juce::AudioBuffer<float>& input, int blockSize,
                                          const parameters::Values& values)
{
    juce::AudioBuffer<float> output (input);
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        // A fresh guard for each block lives only for that block's process call.
        const engine::FlushDenormalsForBlock noDenormals; // as the processor runs it
        path.process (view, values, nullptr);
    }
    return output;
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double sampleRate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    b.clear();
    addSine (b, sampleRate, hz, amplitude);
    return b;
}

void addSine (juce::AudioBuffer<float>& b, double sampleRate, double hz, float amplitude, int start, int length)
{
    // A negative length means up to the end of the buffer; otherwise the range is cut at the
    // buffer's end. start itself is not clamped.
    const int end = length < 0 ? b.getNumSamples() : std::min (b.getNumSamples(), start + length);
    for (int i = start; i < end; ++i)
    {
        // The phase comes from the absolute sample index, so pieces added at different starts line
        // up with one sine running over the whole buffer. The same value goes to every channel.
        const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / sampleRate);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.getWritePointer (ch)[i] += v;
    }
}

void addNoise (juce::AudioBuffer<float>& b, Lcg& rng, float amplitude, int start, int length)
{
    const int end = length < 0 ? b.getNumSamples() : std::min (b.getNumSamples(), start + length);
    for (int i = start; i < end; ++i)
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.getWritePointer (ch)[i] += amplitude * rng.uniform();
}

juce::AudioBuffer<float> vowelsAndSibilants (int numChannels, double sampleRate, double seconds, std::uint32_t seed)
{
    // The length is rounded: 1.5 s at 44100 Hz gives 66150 samples.
    const int n = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> b (numChannels, n);
    b.clear();
    Lcg rng (seed);

    // 250 ms segments: vowel (harmonics of a varying pitch), then a noise
    // "s" or "sh", then a short quiet hiss, then silence.
    const int segment = (int) (0.25 * sampleRate);
    // The loop also covers a final partial segment; addSine and addNoise cut it at the buffer's
    // end.
    for (int s = 0; s * segment < n; ++s)
    {
        const int start = s * segment;
        // f0 runs through 110, 150, 190, 230 and 270 Hz with period 5, while the segment kind has
        // period 4, so the pitch paired with each kind keeps changing over 20 segments.
        const double f0 = 110.0 + 40.0 * (double) (s % 5);
        switch (s % 4)
        {
            case 0:
                // Twelve harmonics with amplitudes of 0.25/h: at 110 Hz the top one is 1320 Hz at
                // about 0.021.
                for (int h = 1; h <= 12; ++h)
                    addSine (b, sampleRate, f0 * h, 0.25f / (float) h, start, segment);
                break;
            case 1:
                // Loud noise fills the first half of the segment, and a quieter six-harmonic tone
                // fills the second.
                addNoise (b, rng, 0.3f, start, segment / 2);
                for (int h = 1; h <= 6; ++h)
                    addSine (b, sampleRate, f0 * h, 0.1f / (float) h, start + segment / 2, segment / 2);
                break;
            case 2:
                // A faint bed of noise and a 600 Hz tone, both at amplitude 0.01.
                addNoise (b, rng, 0.01f, start, segment);
                addSine (b, sampleRate, 600.0, 0.01f, start, segment);
                break;
            // Every fourth segment stays silent.
            default:
                break;
        }
    }
    return b;
}

engine::ScopeSnapshot scopeCopyOf (const QuenvaleAudioProcessor& p)
{
    engine::ScopeSnapshot copy;
    p.scopeStore().copyTo (copy);
    return copy;
}

bool showsData (const engine::ScopeSnapshot& s, int bucket)
{
    const auto i = (size_t) bucket;
    // fpclassify counts -0.0 as zero too, so a bucket holding only signed zeros counts as empty.
    const auto nonZero = [] (float v) { return std::fpclassify (v) != FP_ZERO; };
    return nonZero (s.deltaMin[i]) || nonZero (s.deltaMax[i]) || nonZero (s.outputMin[i]) || nonZero (s.outputMax[i]);
}

int bucketsShowingData (const engine::ScopeSnapshot& s)
{
    int n = 0;
    // The count runs over the copied length taken from outputMax; the other three arrays are
    // indexed with the same bound.
    for (int i = 0; i < (int) s.outputMax.size(); ++i)
        n += showsData (s, i) ? 1 : 0;
    return n;
}

std::string scopeDifference (const engine::ScopeSnapshot& a, const engine::ScopeSnapshot& b)
{
    const auto differ = [] (const char* what, auto x, auto y) {
        std::ostringstream text;
        text.precision (9); // enough to tell any two floats apart
        text << what << " " << x << " vs " << y;
        return text.str();
    };

    // The header fields are compared first, and the buckets only once the copied lengths agree, so
    // the indexing below stays within both copies.
    if (a.bucketCount != b.bucketCount) return differ ("ring length", a.bucketCount, b.bucketCount);
    if (a.writeIndex != b.writeIndex) return differ ("write index", a.writeIndex, b.writeIndex);
    if (a.hasData != b.hasData) return differ ("has data", a.hasData, b.hasData);
    if (a.outputMax.size() != b.outputMax.size()) return differ ("buckets copied", a.outputMax.size(), b.outputMax.size());

    // Member pointers let one loop walk the four arrays in a fixed order, so within a bucket a
    // delta min difference is reported before a delta max one.
    const std::pair<const char*, const std::vector<float> engine::ScopeSnapshot::*> values[] = {
        { "delta min", &engine::ScopeSnapshot::deltaMin },
        { "delta max", &engine::ScopeSnapshot::deltaMax },
        { "output min", &engine::ScopeSnapshot::outputMin },
        { "output max", &engine::ScopeSnapshot::outputMax },
    };
    for (size_t i = 0; i < a.outputMax.size(); ++i)
        for (const auto& [name, member] : values)
            if (! sameBits ((a.*member)[i], (b.*member)[i]))
                return "bucket " + std::to_string (i) + ", " + differ (name, (a.*member)[i], (b.*member)[i]);
    // An empty string means the two copies match.
    return {};
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

bool anyDenormal (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (std::fpclassify (b.getSample (ch, i)) == FP_SUBNORMAL)
                return true;
    return false;
}
} // namespace quenvale::test
