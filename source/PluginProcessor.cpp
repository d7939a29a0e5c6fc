/*
 * Wraps the signal path in the framework's processor interface. The constructor fixes stereo input
 * and output buses and builds the parameter tree, which the parameter reader then reads from.
 * prepareToPlay records the block size, prepares the signal path and reports its latency, and sets
 * up the scope. processBlock reads the parameters once per block and hands the audio to the signal
 * path, either whole or in pieces of the prepared size. State is saved and restored through the
 * state blob functions, and restoreState is reached both from the host and through FormatSupport.
 */
#include "PluginProcessor.h"

#include "common/PreparedPieces.h"
#include "engine/FlushDenormals.h"
#include "state/StateBlob.h"

#include <algorithm>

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

// The processor reports no tail, and it neither takes nor makes MIDI.
double QuenvaleAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuenvaleAudioProcessor::acceptsMidi() const { return false; }
bool QuenvaleAudioProcessor::producesMidi() const { return false; }
bool QuenvaleAudioProcessor::isMidiEffect() const { return false; }

bool QuenvaleAudioProcessor::hasEditor() const { return true; }

// There is a single program, so setCurrentProgram and changeProgramName ignore their arguments.
int QuenvaleAudioProcessor::getNumPrograms() { return 1; }
int QuenvaleAudioProcessor::getCurrentProgram() { return 0; }
void QuenvaleAudioProcessor::setCurrentProgram (int) {}
// The one program needs a name: hosts and validators list it as a preset.
const juce::String QuenvaleAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void QuenvaleAudioProcessor::changeProgramName (int, const juce::String&) {}

// Both main buses must be enabled and must carry the same channel set. For example, mono to mono
// is accepted, while mono to stereo or a disabled input is rejected.
bool QuenvaleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return ! in.isDisabled() && ! out.isDisabled() && in == out;
}

//==============================================================================
void QuenvaleAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that reports 0 or a negative size still gets a positive piece size for processBlock's
    // splitting.
    preparedBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    // The path is prepared for the wider of the two buses.
    const auto channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    // prepare returns the latency in samples, and that value is what the host is told.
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
    // This object lives until processBlock returns, so it covers both the single call and every
    // piece.
    const quenvale::engine::FlushDenormalsForBlock flushDenormals;

    // This clears output channels that have no input. The loop is bounded by the buffer's own
    // channel count. With the equal layouts that isBusesLayoutSupported demands, it runs zero
    // times.
    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // Parameters act from the block in which they are read.
    const auto values = parameterReader.read();
    // A null pointer tells the signal path to write nothing to the scope.
    auto* capture = scope.scopeCaptureEnabled() ? &scope : nullptr;
    const int numSamples = buffer.getNumSamples();

    // preparedBlockSize stays 0 until prepareToPlay runs, and then the whole buffer goes in one
    // call.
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
    quenvale::formats::forEachPreparedPiece (numSamples, preparedBlockSize, [&] (int start, int length) {
        // Each piece points into the host's channels at offset start, so processing it writes the
        // host buffer in place.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        // The trace is shifted along with each piece. For example, with capacity 1000 and pieces
        // of 512, the pieces get offsets 0 and 512 with room 1000 and 488, and the piece at 1024
        // gets null.
        if (depthTrace != nullptr)
            signalPath.setDepthTrace (start < depthTraceCapacity ? depthTrace + start : nullptr,
                                      depthTraceCapacity - start);

        signalPath.process (piece, values, capture);
    });

    // This resets the trace to its start so that the next block writes from the beginning.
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
    // The success flag from restoreState is dropped here because the host call returns nothing.
    restoreState (data, sizeInBytes);
}

bool QuenvaleAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    return quenvale::state::read (apvts, data, sizeInBytes);
}

std::atomic<float>* QuenvaleAudioProcessor::plainValue (const juce::String& parameterId) noexcept
{
    // The framework returns null for an ID that is not in the layout.
    return apvts.getRawParameterValue (parameterId);
}
