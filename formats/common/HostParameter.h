#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace quenvale
{
class FormatSupport;
}

namespace quenvale::formats
{
// The normalised value (0..1) a host's value stands for, or nothing for a NaN
// or an infinity (the last good value then stays). Plain values (LV2's
// control ports) are clamped to the parameter's range, normalised ones
// (CLAP's) to 0..1; the parameter snaps either as it snaps its own.
std::optional<float> normalisedFromPlain (const juce::RangedAudioParameter&, float plainValue) noexcept;
std::optional<float> normalisedFromHost (double normalisedValue) noexcept;

// One parameter as a format layer exchanges it with its host.
struct HostParameter
{
    HostParameter (juce::RangedAudioParameter&, FormatSupport*) noexcept;

    // Applies a host's value on the audio thread with two atomic stores: the
    // parameter's value and the plain value the processor reads at the start
    // of each block, so it acts in that very block. The framework's listener
    // notification takes a lock and may wait for the editor: the caller
    // leaves it to the message thread (HostChanges marks what to notify).
    // True when the parameter's value changed.
    bool applyNormalised (float normalised) const noexcept;

    juce::RangedAudioParameter* parameter;
    std::atomic<float>* plainValue; // null when the processor reads none

    // As the free function, with the range taken once (the audio thread
    // reads control ports with it).
    std::optional<float> normalisedFromPlain (float plain) const noexcept;

    float minimum, maximum; // the plain range
};

// The parameters whose values a host set since the message thread last
// looked: one bit per parameter index (up to 64). Set on any thread, taken
// on the message thread.
class HostChanges
{
public:
    static constexpr std::size_t capacity = 64;

    void mark (std::size_t index) noexcept { bits.fetch_or (std::uint64_t { 1 } << index); }
    std::uint64_t take() noexcept { return bits.exchange (0); }
    bool any() const noexcept { return bits.load() != 0; }

    static bool contains (std::uint64_t taken, std::size_t index) noexcept { return (taken >> index & 1u) != 0; }

private:
    std::atomic<std::uint64_t> bits { 0 };
};

// Tells the parameter listeners that report edits to the host whether a
// change is the host's own coming back (an echo), so that only the user's
// edits are sent. A layer marks the threads that apply host values, for as
// long as they do: the audio thread and the message thread each have a lane.
class EchoSuppression
{
public:
    enum Lane
    {
        audioLane,
        messageLane
    };

    class Scope
    {
    public:
        Scope (EchoSuppression& owner, Lane laneIn) noexcept : lane (owner.lanes[laneIn])
        {
            lane.store (std::this_thread::get_id());
        }
        ~Scope() { lane.store (std::thread::id()); }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        std::atomic<std::thread::id>& lane;
    };

    // True on a thread that is applying host values now.
    bool isEcho() const noexcept
    {
        const auto thread = std::this_thread::get_id();

        for (auto& lane : lanes)
            if (lane.load() == thread)
                return true;

        return false;
    }

private:
    std::array<std::atomic<std::thread::id>, 2> lanes {};
};
} // namespace quenvale::formats
