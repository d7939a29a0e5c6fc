// process() of the built plug-in never allocates or takes a lock, also while
// it applies automation and hands editor changes to the host. The plug-in's
// calls to operator new and pthread_mutex_lock resolve to the counting
// versions in this executable (which exports them), so they are seen.

#include "ClapTestHost.h"
#include "ClapPlugin.h"

#include <gtest/gtest.h>

#include "LockCounter.h"

namespace
{
using Count = quenvale::test::RealtimeCounter;
using quenvale::test::mutexLocks;
} // namespace

using namespace quenvale::test::clap;

TEST (ClapRealtime, ProcessNeitherAllocatesNorLocks)
{
    PluginInstance instance;
    ASSERT_NE (instance.plugin, nullptr);
    ASSERT_TRUE (instance.activate (48000.0, 512));

    auto* probe = instance.extension<quenvale::clap::EditorProbe> (quenvale::clap::editorProbeExtensionId);
    ASSERT_NE (probe, nullptr);

    const qclap::Id ids[] = { expectedParamId ("sibilance_reduction_db"), expectedParamId ("delta_mode"),
                              expectedParamId ("scope_bars"), expectedParamId ("smooth_mode"),
                              expectedParamId ("focus_mode") };

    HostAudio in (2, 512), out (2, 512);

    for (int i = 0; i < 512; ++i)
        in.data[0][static_cast<std::size_t> (i)] = in.data[1][static_cast<std::size_t> (i)] = (i % 7) * 0.05f - 0.15f;

    long totalAllocations = 0, totalLocks = 0, outgoing = 0;

    for (int block = 0; block < 200; ++block)
    {
        // Built outside the counted region: the host's own work.
        InputEventList events;
        events.addParamValue (ids[0], (block % 2) == 0 ? 0.02 : 0.75, 10); // about -28 dB, +6 dB
        events.addParamValue (ids[1 + block % 4], block % 2, 100);
        OutputEventList outEvents;
        outEvents.received.reserve (64);

        if (block % 10 == 5)
            probe->editParameter (instance.plugin, ids[3], 2.0 - (block % 3));

        {
            Count count;
            processBlock (instance.plugin, in, out, (block % 2) == 0, events, outEvents);
            totalAllocations += quenvale::test::heapAllocations;
            totalLocks += mutexLocks;
        }

        outgoing += static_cast<long> (outEvents.received.size());
    }

    EXPECT_EQ (totalAllocations, 0);
    EXPECT_EQ (totalLocks, 0);
    EXPECT_EQ (outgoing, 20 * 3) << "editor changes should have left through process";

    // The counters do see the plug-in: the main-thread follow-up of those
    // host changes (listeners, state tree) is allowed to lock, and does.
    {
        Count count;
        instance.plugin->onMainThread (instance.plugin);
        EXPECT_GT (mutexLocks, 0);
    }
}
