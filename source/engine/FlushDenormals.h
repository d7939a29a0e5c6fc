#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quenvale::engine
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
} // namespace quenvale::engine
