/*
 * Runs the read, process and write stages over chunks, either one after another on slot 0 or
 * overlapped across overlappedSlots buffers. When overlapped, a reader thread and a writer thread
 * run beside the calling thread, which does the processing. Slot numbers move from empty to filled
 * to processed and back to empty through three queues, guarded by one mutex and one condition
 * variable. The end of reading passes downstream: the processor drains what was filled, then the
 * writer drains what was processed. A write failure stops the reader and the processor at their
 * next wait.
 */
#include "ChunkPipeline.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quenvale
{
namespace
{
// Slot numbers waiting for a stage, first in first out. Each slot is in at
// most one queue at a time, so the ring never holds more than there are.
class SlotQueue
{
public:
    bool empty() const noexcept { return count == 0; }

    void push (int slot) noexcept
    {
        // The push has no full check, because the invariant above keeps count below
        // overlappedSlots; the tail index wraps round the ring from head.
        slots[(head + count) % ChunkPipeline::overlappedSlots] = slot;
        ++count;
    }

    int pop() noexcept
    {
        const int slot = slots[head];
        head = (head + 1) % ChunkPipeline::overlappedSlots;
        --count;
        return slot;
    }

private:
    int slots[ChunkPipeline::overlappedSlots] {};
    int head = 0, count = 0;
};
} // namespace

ChunkPipeline::Outcome ChunkPipeline::run (const Stages& stages, bool overlap)
{
    // Serial mode needs only one slot; any read that does not return a chunk ends the run, and
    // reaching the end of the input counts as success.
    if (! overlap)
        for (;;)
        {
            const auto read = stages.read (0);
            if (read != Read::chunk)
                return read == Read::end ? Outcome::done : Outcome::readFailed;
            stages.process (0);
            if (! stages.write (0))
                return Outcome::writeFailed;
        }

    // One lock for the queues and flags: it is taken a few times per chunk
    // of thousands of frames, so nothing is gained by finer locking. The
    // stages themselves run outside it.
    std::mutex mutex;
    std::condition_variable changed;
    SlotQueue empty, filled, processed;
    // Every slot starts empty, so the reader can run ahead of processing by up to all of them.
    for (int slot = 0; slot < overlappedSlots; ++slot)
        empty.push (slot);
    bool readingEnded = false, readFailed = false, processingEnded = false, writeFailed = false;

    std::thread reader ([&] {
        for (;;)
        {
            int slot = 0;
            {
                std::unique_lock<std::mutex> lock (mutex);
                // The reader also wakes on writeFailed; without it, a reader with no empty slot
                // would wait forever once the writer stops returning slots.
                changed.wait (lock, [&] { return writeFailed || ! empty.empty(); });
                if (writeFailed)
                    return;
                slot = empty.pop();
            }
            const auto read = stages.read (slot);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (read == Read::chunk)
                    filled.push (slot);
                else
                {
                    readingEnded = true;
                    // On end or failure the slot is not queued; readingEnded lets the processor
                    // stop once filled has drained.
                    readFailed = read == Read::failed;
                }
            }
            changed.notify_all();
            if (read != Read::chunk)
                return;
        }
    });

    std::thread writer ([&] {
        for (;;)
        {
            int slot = 0;
            {
                std::unique_lock<std::mutex> lock (mutex);
                changed.wait (lock, [&] { return processingEnded || ! processed.empty(); });
                // The writer returns only when processing has ended and nothing is left, so every
                // processed chunk is written unless a write fails.
                if (processed.empty())
                    return;
                slot = processed.pop();
            }
            const bool written = stages.write (slot);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (written)
                    empty.push (slot);
                else
                    writeFailed = true;
            }
            changed.notify_all();
            if (! written)
                return;
        }
    });

    for (;;)
    {
        int slot = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return writeFailed || readingEnded || ! filled.empty(); });
            // The processor stops at once on a write failure, or when reading has ended and filled
            // is drained; any slots the reader fills after a write failure stay in filled
            // unprocessed.
            if (writeFailed || filled.empty())
                break;
            slot = filled.pop();
        }
        stages.process (slot);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            processed.push (slot);
        }
        changed.notify_all();
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
        processingEnded = true;
    }
    changed.notify_all();

    // The writer cannot return before processingEnded is set, so that flag is set before either
    // join.
    reader.join();
    writer.join();
    // A write failure outranks a read failure, since both can be set when the reader hit bad input
    // while the writer was failing.
    return writeFailed ? Outcome::writeFailed : readFailed ? Outcome::readFailed
                                                           : Outcome::done;
}
} // namespace quenvale
