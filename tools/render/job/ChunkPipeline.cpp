#include "job/ChunkPipeline.h"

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
    // stages themselves run outside it. Each stage waits on its own
    // condition, so a hand-over wakes only the stage it concerns.
    std::mutex mutex;
    std::condition_variable slotFree, chunkRead, chunkProcessed;
    SlotQueue empty, filled, processed;
    for (int slot = 0; slot < overlappedSlots; ++slot)
        empty.push (slot);
    bool readingEnded = false, readFailed = false, processingEnded = false, writeFailed = false;

    std::thread reader ([&] {
        for (;;)
        {
            int slot = 0;
            {
                std::unique_lock<std::mutex> lock (mutex);
                slotFree.wait (lock, [&] { return writeFailed || ! empty.empty(); });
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
                    readFailed = read == Read::failed;
                }
            }
            chunkRead.notify_one();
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
                chunkProcessed.wait (lock, [&] { return processingEnded || ! processed.empty(); });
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
            // A slot for the reader; after a failed write, the reader and
            // the processing are told to stop.
            slotFree.notify_one();
            if (! written)
            {
                chunkRead.notify_one();
                return;
            }
        }
    });

    for (;;)
    {
        int slot = 0;
        {
            std::unique_lock<std::mutex> lock (mutex);
            chunkRead.wait (lock, [&] { return writeFailed || readingEnded || ! filled.empty(); });
            if (writeFailed || filled.empty())
                break;
            slot = filled.pop();
        }
        stages.process (slot);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            processed.push (slot);
        }
        chunkProcessed.notify_one();
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
        processingEnded = true;
    }
    chunkProcessed.notify_one();

    reader.join();
    writer.join();
    return writeFailed ? Outcome::writeFailed : readFailed ? Outcome::readFailed
                                                           : Outcome::done;
}
} // namespace quenvale
