// processBlock must never touch the heap: every allocation made on this
// thread while a block runs is counted and must stay at zero.
#include "TestSignals.h"

#include "HeapCounter.h"
#include <gtest/gtest.h>

using namespace quenvale::test;

TEST (Realtime, ProcessBlockNeverAllocates)
{
    Lcg rng (1234);
    const int blockSizes[] = { 1, 2, 3, 17, 64, 333, 512, 1024, 4096 };

    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
        {
            auto p = makeProcessor (sampleRate, channels, 4096);
            p->scopeStore().startScopeCapture(); // the scope path runs too
            const auto signal = vowelsAndSibilants (channels, sampleRate, 0.5, 77);
            juce::AudioBuffer<float> block (channels, 4096);
            juce::MidiBuffer midi;

            int position = 0;
            for (int round = 0; round < 60; ++round)
            {
                const int n = blockSizes[rng.below ((std::uint32_t) std::size (blockSizes))];
                block.setSize (channels, n, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        block.setSample (ch, i, signal.getSample (ch, (position + i) % signal.getNumSamples()));
                position += n;

                // Parameter changes between blocks, as automation would make them.
                setPlain (*p, "focus_mode", (float) rng.below (4));
                setPlain (*p, "smooth_mode", (float) rng.below (3));
                setPlain (*p, "scope_bars", (float) rng.below (2));
                setPlain (*p, "delta_mode", (float) rng.below (2));
                setPlain (*p, "sibilance_reduction_db", -96.0f + (float) rng.below (1080) * 0.1f);

                long made = 0;
                {
                    HeapCounter guard;
                    p->processBlock (block, midi);
                    made = heapAllocations;
                }
                ASSERT_EQ (made, 0) << sampleRate << " Hz, " << channels << " ch, block " << n;
                ASSERT_TRUE (allFinite (block));
            }
            p->scopeStore().stopScopeCapture();
        }
}

// Hosts that send more than they prepared for (offline bounces, a buffer
// change) get the block processed in pieces, still without the heap; a
// reset between blocks (a host's stop) allocates nothing either.
TEST (Realtime, LongerBlocksAndResetNeverAllocate)
{
    for (const int prepared : { 1, 64, 500 })
    {
        auto p = makeProcessor (48000.0, 2, prepared);
        p->scopeStore().startScopeCapture();
        auto block = vowelsAndSibilants (2, 48000.0, 0.2, 3);
        juce::MidiBuffer midi;

        long made = 0;
        {
            HeapCounter guard;
            p->processBlock (block, midi);
            p->reset();
            p->processBlock (block, midi);
            made = heapAllocations;
        }
        EXPECT_EQ (made, 0) << "prepared for " << prepared << ", block " << block.getNumSamples();
        EXPECT_TRUE (allFinite (block));
        p->scopeStore().stopScopeCapture();
    }
}

TEST (Realtime, AllocationCounterWorks)
{
    struct alignas (64) Wide
    {
        float v[16];
    }; // takes the aligned operator new
    long made = 0;
    {
        HeapCounter guard;
        auto* volatile p = new int (3);
        delete p;
        auto* volatile w = new Wide();
        delete w;
        made = heapAllocations;
    }
    EXPECT_EQ (made, 2);
}
