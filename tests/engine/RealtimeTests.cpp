// processBlock must never touch the heap: every allocation made on this
// thread while a block runs is counted and must stay at zero.
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long allocations = 0;

void* countedAlloc (std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct CountAllocations
{
    CountAllocations() { allocations = 0; counting = true; }
    ~CountAllocations() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace quenvale::test;

TEST (Realtime, ProcessBlockNeverAllocates)
{
    Lcg rng (1234);
    const int blockSizes[] = { 1, 2, 3, 17, 64, 333, 512, 1024, 4096 };

    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
        {
            auto p = makeProcessor (sampleRate, channels, 4096);
            p->startScopeCapture();   // the scope path runs too
            const auto signal = vowelsAndSibilants (channels, sampleRate, 0.5, 77);
            juce::AudioBuffer<float> block (channels, 4096);
            juce::MidiBuffer midi;

            int position = 0;
            for (int round = 0; round < 60; ++round)
            {
                const int n = blockSizes[rng.next() % std::size (blockSizes)];
                block.setSize (channels, n, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        block.setSample (ch, i, signal.getSample (ch, (position + i) % signal.getNumSamples()));
                position += n;

                // Parameter changes between blocks, as automation would make them.
                setPlain (*p, "focus_mode", (float) (rng.next() % 4));
                setPlain (*p, "smooth_mode", (float) (rng.next() % 3));
                setPlain (*p, "scope_bars", (float) (rng.next() % 2));
                setPlain (*p, "delta_mode", (float) (rng.next() % 2));
                setPlain (*p, "sibilance_reduction_db", -96.0f + (float) (rng.next() % 1080) * 0.1f);

                long made = 0;
                {
                    CountAllocations guard;
                    p->processBlock (block, midi);
                    made = allocations;
                }
                ASSERT_EQ (made, 0) << sampleRate << " Hz, " << channels << " ch, block " << n;
                ASSERT_TRUE (allFinite (block));
            }
            p->stopScopeCapture();
        }
}

TEST (Realtime, AllocationCounterWorks)
{
    long made = 0;
    {
        CountAllocations guard;
        auto* volatile p = new int (3);
        delete p;
        made = allocations;
    }
    EXPECT_EQ (made, 1);
}
