// run() of the built LV2 never allocates or takes a lock, also while the
// host moves every control, changes the focus (which rebuilds the filters)
// and sends runs longer than it announced. The plug-in's calls to operator
// new and pthread_mutex_lock resolve to the counting versions in this
// executable (which exports them), so they are seen.

#include "LilvHost.h"

#include "parameters/Parameters.h"

#include <gtest/gtest.h>

#include "LockCounter.h"

namespace
{
using Count = quenvale::test::RealtimeCounter;
using quenvale::test::mutexLocks;
} // namespace

TEST (Lv2Realtime, RunNeitherAllocatesNorLocks)
{
    namespace ids = quenvale::parameters;
    using namespace quenvale::test::lv2;

    World world (QUENVALE_LV2_BUNDLE);

    for (const auto* uri : { QUENVALE_LV2_URI, QUENVALE_LV2_URI "-mono" })
    {
        SCOPED_TRACE (uri);
        Instance instance (world, uri, 48000.0, { true, true, BlockOption::int32, 256 });
        ASSERT_TRUE (instance.isValid());
        instance.activate();
        instance.run (256);

        for (int i = 0; i < instance.audioInputs(); ++i)
            for (int s = 0; s < 1000; ++s)
                instance.input (i)[s] = (float) ((s * 37 + i * 11) % 200 - 100) / 100.0f;

        const std::uint32_t runLengths[] { 1, 256, 1000, 17 };
        auto& gain = instance.control (ids::sibilanceGainId);
        auto& focus = instance.control (ids::focusId);
        auto& smooth = instance.control (ids::smoothId);
        auto& delta = instance.control (ids::deltaId);
        long allocations = 0, lockCount = 0;
        {
            const Count count;

            for (int k = 0; k < 200; ++k)
            {
                gain = (float) (k % 108) - 96.0f;
                focus = (float) (k / 10 % 4);
                smooth = (float) (k % 3);
                delta = (float) (k / 7 % 2);
                instance.run (runLengths[k % 4]);
            }

            allocations = quenvale::test::heapAllocations;
            lockCount = mutexLocks;
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (lockCount, 0);

        // The counters do see into the plug-in: saving its state may allocate, and does.
        {
            const Count count;
            instance.saveState();
            EXPECT_GT (quenvale::test::heapAllocations, 0);
        }
    }
}
