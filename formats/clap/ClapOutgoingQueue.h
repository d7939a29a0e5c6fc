#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace quenvale::clap
{

// One parameter notification on its way from the editor to the host.
struct OutgoingChange
{
    enum class Kind : std::uint8_t
    {
        gestureBegin,
        value,
        gestureEnd
    };

    Kind kind = Kind::value;
    std::uint32_t paramId = 0;
    double value = 0.0; // normalised, as the host sees the parameter
};

// Fixed-capacity ring that carries editor-side parameter changes to whichever
// thread next runs process() or params.flush(). Producers (the message thread,
// or any other non-audio thread) serialise among themselves with a mutex; the
// single consumer (audio thread, or the main thread when inactive) never locks,
// allocates or waits. A full ring drops the newest change: the parameter itself
// has already changed, only the host's recording of it is lost.
class OutgoingQueue
{
public:
    static constexpr std::uint32_t capacity = 1024; // power of two

    bool push (const OutgoingChange& change)
    {
        const std::lock_guard<std::mutex> producers (producerMutex);

        const auto tail = writeIndex.load (std::memory_order_relaxed);
        const auto head = readIndex.load (std::memory_order_acquire);

        if (tail - head >= capacity)
            return false;

        slots[tail & (capacity - 1)] = change;
        writeIndex.store (tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: calls fn (const OutgoingChange&) for every queued change,
    // oldest first, until fn returns false (that change stays queued).
    template <typename Fn>
    void drain (Fn&& fn) noexcept
    {
        auto head = readIndex.load (std::memory_order_relaxed);
        const auto tail = writeIndex.load (std::memory_order_acquire);

        while (head != tail)
        {
            if (! fn (slots[head & (capacity - 1)]))
                break;

            ++head;
        }

        readIndex.store (head, std::memory_order_release);
    }

    bool isEmpty() const noexcept
    {
        return readIndex.load (std::memory_order_acquire) == writeIndex.load (std::memory_order_acquire);
    }

private:
    std::array<OutgoingChange, capacity> slots {};
    std::atomic<std::uint32_t> writeIndex { 0 };
    std::atomic<std::uint32_t> readIndex { 0 };
    std::mutex producerMutex;
};

} // namespace quenvale::clap
