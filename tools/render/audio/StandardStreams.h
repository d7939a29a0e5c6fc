#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Standard input and output as byte streams, read and written through the
// file descriptors (no stdio buffering between the renderer and the pipe),
// in binary mode on every platform. Neither can seek.
namespace quenvale
{
// Forward only: reads standard input as it comes.
std::unique_ptr<juce::InputStream> standardInput();

// A write to a closed pipe fails (instead of killing the process) and is
// reported by brokenPipe().
class StandardOutput final : public juce::OutputStream
{
public:
    StandardOutput();
    ~StandardOutput() override;

    void flush() override;
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    bool write (const void* data, size_t numBytes) override;

    bool failed() const noexcept { return error != 0; }
    bool brokenPipe() const noexcept;

private:
    bool flushBuffer();

    juce::HeapBlock<char> buffer;
    size_t used = 0;
    juce::int64 written = 0;
    int error = 0;
};
} // namespace quenvale
