#pragma once

#include <functional>

// A render's chunks through three stages, in order: read (decode into a
// slot), process, write (convert, encode, store). With overlap the reader
// and the writer each run on a thread of their own and processing on the
// caller's, handing slots round a fixed ring; without it one slot goes
// through the three stages in turn on the caller's thread. Either way every
// stage sees the chunks in the order they were read, one at a time, and a
// slot belongs to one stage at a time, so the stages' own state needs no
// locking.
namespace quenvale
{
class ChunkPipeline
{
public:
    enum class Read
    {
        chunk,  // the slot holds the next chunk
        end,    // no more chunks
        failed, // the input could not be read; nothing more is read
    };

    struct Stages
    {
        std::function<Read (int slot)> read;
        std::function<void (int slot)> process;
        std::function<bool (int slot)> write; // false: the write failed; nothing more is written
    };

    enum class Outcome
    {
        done,
        readFailed,  // every chunk before the failed read was written
        writeFailed, // the chunks after the failed one were not written
    };

    // Slots the caller provides: a few, so that each stage can hold one
    // while another waits for the next.
    static constexpr int overlappedSlots = 4;
    static int slotsFor (bool overlap) noexcept { return overlap ? overlappedSlots : 1; }

    // Returns once every stage has stopped (the threads are joined). A write
    // failure stops the reader and the processing at their next chunk; a
    // read failure lets the chunks before it through. A write failure always
    // comes first: the chunk it failed on was read before the failed read.
    static Outcome run (const Stages& stages, bool overlap);
};
} // namespace quenvale
