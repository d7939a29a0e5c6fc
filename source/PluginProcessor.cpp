#include "PluginProcessor.h"

#include "state/StateBlob.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{
#if defined(__SSE2__) || defined(_M_X64) || defined(__aarch64__)
// Flushes denormals to zero for one block, as juce::ScopedNoDenormals does,
// but writes the status register only when the host's audio thread does not
// already flush (most hosts set it once for the thread): a write stalls the
// pipeline, and at one-sample blocks two writes cost about as much as the
// de-essing. The flags during the block, and after it, are the same.
class FlushDenormalsForBlock
{
public:
    FlushDenormalsForBlock() noexcept : saved (read()), changed ((saved | flushMask) != saved)
    {
        if (changed)
            write (saved | flushMask);
    }

    ~FlushDenormalsForBlock()
    {
        if (changed)
            write (saved);
    }

    FlushDenormalsForBlock (const FlushDenormalsForBlock&) = delete;
    FlushDenormalsForBlock& operator= (const FlushDenormalsForBlock&) = delete;

private:
#if defined(__aarch64__)
    using Register = std::uint64_t;
    static constexpr Register flushMask = Register (1) << 24; // FPCR: flush to zero
    static Register read() noexcept
    {
        Register r;
        asm volatile("mrs %0, fpcr"
                     : "=r"(r));
        return r;
    }
    static void write (Register r) noexcept { asm volatile("msr fpcr, %0"
                                                           :
                                                           : "r"(r)); }
#else
    using Register = unsigned int;
    static constexpr Register flushMask = 0x8040; // MXCSR: flush to zero, denormals are zero
    static Register read() noexcept { return _mm_getcsr(); }
    static void write (Register r) noexcept { _mm_setcsr (r); }
#endif
    const Register saved;
    const bool changed;
};
#else
// Elsewhere the framework's guard, which always writes.
using FlushDenormalsForBlock = juce::ScopedNoDenormals;
#endif
} // namespace

//==============================================================================
QuenvaleAudioProcessor::QuenvaleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Parameters", quenvale::parameters::createLayout()),
      parameterReader (apvts)
{
}

QuenvaleAudioProcessor::~QuenvaleAudioProcessor() = default;

//==============================================================================
const juce::String QuenvaleAudioProcessor::getName() const { return JucePlugin_Name; }

double QuenvaleAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuenvaleAudioProcessor::acceptsMidi() const { return false; }
bool QuenvaleAudioProcessor::producesMidi() const { return false; }
bool QuenvaleAudioProcessor::isMidiEffect() const { return false; }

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
void QuenvaleAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    const auto channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    setLatencySamples (signalPath.prepare (sampleRate, channels));
    signalPath.setFocus (parameterReader.read().focusIndex);
    scope.prepareScope();
}

void QuenvaleAudioProcessor::releaseResources()
{
    signalPath.release();
}

void QuenvaleAudioProcessor::reset()
{
    signalPath.reset();
}

void QuenvaleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const FlushDenormalsForBlock flushDenormals;

    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // Parameters act from the block in which they are read.
    const auto values = parameterReader.read();
    auto* capture = scope.scopeCaptureEnabled() ? &scope : nullptr;
    const int numSamples = buffer.getNumSamples();

    if (numSamples <= preparedBlockSize || preparedBlockSize <= 0)
    {
        signalPath.process (buffer, values, capture);
        return;
    }

    // A block longer than prepared (offline bounces, some hosts after a
    // buffer change) runs in prepared-size pieces, so everything that counts
    // within a block (the scope's every fourth sample, the depth trace) sees
    // what the same audio in prepared-size blocks would give. The pieces
    // refer to the host's memory; up to 32 channels that allocates nothing.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        if (depthTrace != nullptr)
            signalPath.setDepthTrace (start < depthTraceCapacity ? depthTrace + start : nullptr,
                                      depthTraceCapacity - start);

        signalPath.process (piece, values, capture);
    }

    if (depthTrace != nullptr)
        signalPath.setDepthTrace (depthTrace, depthTraceCapacity);
}

//==============================================================================
void QuenvaleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    quenvale::state::write (apvts, destData);
}

void QuenvaleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool QuenvaleAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    return quenvale::state::read (apvts, data, sizeInBytes);
}

std::atomic<float>* QuenvaleAudioProcessor::processorValue (const juce::String& parameterId) noexcept
{
    return apvts.getRawParameterValue (parameterId);
}
