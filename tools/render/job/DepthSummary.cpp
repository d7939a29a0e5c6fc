#include "job/DepthSummary.h"

#include <algorithm>

namespace quenvale
{
// Four lanes of partial results keep the loop free of one long chain of
// comparisons.
DepthSummary summariseDepth (const float* depth, int n) noexcept
{
    float deepest[4] = {};
    int aboveHalf[4] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int lane = 0; lane < 4; ++lane)
        {
            const float d = depth[i + lane];
            aboveHalf[lane] += d > 0.5f ? 1 : 0;
            deepest[lane] = d > deepest[lane] ? d : deepest[lane];
        }
    for (; i < n; ++i)
    {
        aboveHalf[0] += depth[i] > 0.5f ? 1 : 0;
        deepest[0] = depth[i] > deepest[0] ? depth[i] : deepest[0];
    }
    return { aboveHalf[0] + aboveHalf[1] + aboveHalf[2] + aboveHalf[3],
             std::max (std::max (deepest[0], deepest[1]), std::max (deepest[2], deepest[3])) };
}
} // namespace quenvale
