// The audio side of an LV2 instance: ports, activation and run(), which
// works in pieces of at most the prepared length.

#include "Lv2Instance.h"

#include "common/PreparedPieces.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenvale::lv2
{
void Instance::connectPort (std::uint32_t port, void* data) noexcept
{
    for (int ch = 0; ch < variant.channels; ++ch)
    {
        if (port == portLayout.audioInput (ch))
            inputs[static_cast<std::size_t> (ch)] = static_cast<const float*> (data);
        else if (port == portLayout.audioOutput (ch))
            outputs[static_cast<std::size_t> (ch)] = static_cast<float*> (data);
    }

    if (const auto index = portLayout.parameterIndexOf (port); index >= 0)
        controls[static_cast<std::size_t> (index)].port = static_cast<const float*> (data);
    else if (port == portLayout.latency())
        latencyPort = static_cast<float*> (data);
}

void Instance::activate()
{
    if (active || ! (sampleRate > 0.0))
        return;

    auto& p = *processorOwner;
    p.setRateAndBufferSizeDetails (sampleRate, blockCapacity);
    p.prepareToPlay (sampleRate, blockCapacity);

    scratch.setSize (variant.channels, blockCapacity, false, true, false);
    for (int ch = 0; ch < variant.channels; ++ch)
        scratchPointers[static_cast<std::size_t> (ch)] = scratch.getWritePointer (ch);

    midi.ensureSize (256);
    latencySamples = static_cast<float> (std::max (0, p.getLatencySamples()));
    active = true;
}

void Instance::deactivate()
{
    if (! active)
        return;

    active = false;
    processorOwner->releaseResources();
}

void Instance::run (std::uint32_t sampleCount) noexcept
{
    ranSinceAsked.store (true);

    if (latencyPort != nullptr)
        *latencyPort = latencySamples;

    takeControlValues();

    const auto frames = static_cast<int> (std::min<std::uint32_t> (sampleCount, static_cast<std::uint32_t> (std::numeric_limits<int>::max())));

    if (! active)
    {
        for (auto* out : outputs)
            if (out != nullptr)
                std::fill (out, out + frames, 0.0f);

        return;
    }

    // In pieces of at most the prepared length. Each piece is read whole
    // before any of it is written, so inputs and outputs may share
    // memory in any arrangement the host likes.
    formats::forEachPreparedPiece (frames, blockCapacity, [this] (int offset, int length) {
        const auto bytes = sizeof (float) * static_cast<std::size_t> (length);

        for (std::size_t ch = 0; ch < inputs.size(); ++ch)
        {
            if (inputs[ch] != nullptr)
                std::memcpy (scratchPointers[ch], inputs[ch] + offset, bytes);
            else
                std::memset (scratchPointers[ch], 0, bytes);
        }

        // Refers to the scratch memory; up to 32 channels it allocates nothing.
        juce::AudioBuffer<float> buffer (scratchPointers.data(), variant.channels, length);
        processorOwner->processBlock (buffer, midi);
        midi.clear();

        for (std::size_t ch = 0; ch < outputs.size(); ++ch)
            if (outputs[ch] != nullptr)
                std::memcpy (outputs[ch] + offset, scratchPointers[ch], bytes);
    });
}

} // namespace quenvale::lv2
