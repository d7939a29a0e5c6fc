#pragma once

// The summary's view of a run of applied depths (the processor's depth trace,
// 0..1 per sample). The gain change 1 + depth * (g - 1) grows with the depth,
// so the most extreme one is that of the deepest sample.
namespace quenvale
{
struct DepthSummary
{
    int aboveHalf = 0;
    float deepest = 0.0f;
};

DepthSummary summariseDepth (const float* depth, int n) noexcept;
} // namespace quenvale
