/*
 * Wraps file descriptors 0 and 1 as framework streams. The input reads straight from descriptor 0
 * until a read returns nothing. The output gathers writes in a 64 KiB buffer and hands full
 * buffers to descriptor 1. On POSIX, both repeat a call that a signal interrupted. The output
 * keeps the first error it meets; after that every write fails and nothing more is sent, so
 * callers need only check failed() or brokenPipe() at the end.
 */
#include "audio/StandardStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace quenvale
{
namespace
{
long readFd (void* data, size_t bytes)
{
#if defined(_WIN32)
    return _read (0, data, (unsigned int) bytes);
#else
    for (;;)
    {
        const auto got = ::read (0, data, bytes);
        // EINTR means a signal arrived before any data moved, so the call is repeated; any other
        // failure goes back to the caller.
        if (got >= 0 || errno != EINTR)
            return (long) got;
    }
#endif
}

long writeFd (const void* data, size_t bytes)
{
#if defined(_WIN32)
    return _write (1, data, (unsigned int) bytes);
#else
    for (;;)
    {
        const auto put = ::write (1, data, bytes);
        if (put >= 0 || errno != EINTR)
            return (long) put;
    }
#endif
}

// Forward only: reads standard input as it comes.
class StandardInput final : public juce::InputStream
{
public:
    StandardInput()
    {
#if defined(_WIN32)
        _setmode (0, _O_BINARY);
#endif
    }

    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return atEnd; }
    juce::int64 getPosition() override { return position; }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int total = 0;

        while (total < maxBytes && ! atEnd)
        {
            const auto got = readFd (out + total, (size_t) (maxBytes - total));
            // Zero is end of file and a negative value is an error; either one ends the stream for
            // good, so a short count is returned and the descriptor is not read again.
            if (got <= 0)
                atEnd = true;
            else
                total += (int) got;
        }

        position += total;
        return total;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        // Skipping forward is reading; going back cannot be done.
        if (newPosition < position)
            return false;

        // skipNextBytes discards bytes through read(), which advances position; if the input ends
        // first, the two positions differ and the seek fails.
        skipNextBytes (newPosition - position);
        return position == newPosition;
    }

private:
    juce::int64 position = 0;
    bool atEnd = false;
};
} // namespace

std::unique_ptr<juce::InputStream> standardInput() { return std::make_unique<StandardInput>(); }

//==============================================================================
StandardOutput::StandardOutput() : buffer (1 << 16)
{
#if defined(_WIN32)
    _setmode (1, _O_BINARY);
#else
    // A closed pipe is an error to report, not a signal that ends the process.
    std::signal (SIGPIPE, SIG_IGN);
#endif
}

StandardOutput::~StandardOutput() { flushBuffer(); }

bool StandardOutput::brokenPipe() const noexcept
{
#if defined(_WIN32)
    return error == EINVAL || error == EPIPE;
#else
    return error == EPIPE;
#endif
}

bool StandardOutput::flushBuffer()
{
    size_t done = 0;

    while (done < used && error == 0)
    {
        const auto put = writeFd (buffer + done, used - done);
        // A write that moves no bytes would loop for ever, so it is stored as EIO; the loop ends
        // and the stream stays failed.
        if (put <= 0)
            error = put < 0 ? errno : EIO;
        else
            done += (size_t) put;
    }

    // After a failure the unsent bytes are dropped; the stored error already makes every later
    // write return false.
    used = 0;
    return error == 0;
}

void StandardOutput::flush() { flushBuffer(); }

bool StandardOutput::write (const void* data, size_t numBytes)
{
    if (error != 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    // The position counts bytes accepted, including those still waiting in the buffer.
    written += (juce::int64) numBytes;

    while (numBytes > 0)
    {
        // With 65,000 bytes buffered, a 2,000-byte write copies 536 bytes, flushes, then copies
        // the other 1,464.
        const auto room = std::min (numBytes, (size_t) (1 << 16) - used);
        std::memcpy (buffer + used, bytes, room);
        used += room;
        bytes += room;
        numBytes -= room;

        if (used == (size_t) (1 << 16) && ! flushBuffer())
            return false;
    }

    return true;
}
} // namespace quenvale
