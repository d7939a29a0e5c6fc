#pragma once

// Every number the detector decides by, named once and shared by the scalar
// code and the SIMD kernels, so that they cannot drift apart. The tests
// compare energies (squared samples), so a ratio's level in dB is
// 10 * log10 (ratio); a floor's is that of an energy against full scale.
namespace quenvale::dsp::tuning
{
// The upper sibilance band counts a little less than the lower one.
constexpr float upperSibilanceWeight = 0.82f; // -0.9 dB

// Added to both sides of every ratio test, so that silence compares sanely.
constexpr float ratioOffset = 1.0e-9f; // -90 dB

// Sibilance counts at all only above a floor that follows the input.
constexpr float sibilanceFloorOfInput = 0.0064f; // -21.9 dB
constexpr float sibilanceFloor = 7.84e-8f;       // -71.1 dB

// Strong sibilance: the sibilance band at least as loud as the body...
constexpr float strongSibilanceOfBody = 1.0f; // 0 dB
// ...and not far below the whole input.
constexpr float strongSibilanceOfInput = 0.015848932f; // -18 dB

// Weak sibilance (holds a detection instead of starting one).
constexpr float weakSibilanceOfBody = 0.39810717f;   // -4 dB
constexpr float weakSibilanceOfInput = 0.003981071f; // -24 dB

// The fast trigger, on the fast followers.
constexpr float triggerFloorOfInput = 0.002025f; // -26.9 dB
constexpr float triggerFloor = 1.96e-8f;         // -77.1 dB
constexpr float triggerOfBody = 0.7943282f;      // -1 dB
constexpr float triggerOfInput = 0.01f;          // -20 dB

// Presence (1.2 to 7 kHz): its floor, shared by the held presence on the
// slow input and the quiet-passage hiss on the fast one.
constexpr float presenceFloorOfInput = 0.001225f; // -29.1 dB
constexpr float presenceFloor = 1.69e-8f;         // -77.7 dB

// Held presence: keeps a quiet-passage event alive.
constexpr float heldPresenceOfInput = 0.01f;       // -20 dB
constexpr float heldPresenceOfBody = 0.012589254f; // -19 dB

// Quiet-passage hiss: a quiet input (both followers at most this loud)
// whose presence and low band stand out.
constexpr float quietInputCeiling = 0.0004f;        // -34 dB
constexpr float quietHissOfInput = 0.015848932f;    // -18 dB
constexpr float quietHissOfBody = 0.12589255f;      // -9 dB
constexpr float quietLowBandOfInput = 0.039810721f; // -14 dB

// The body dominating the held presence ends a quiet-passage event...
constexpr float bodyDominanceOfPresence = 0.07943282f; // -11 dB
// ...once the input is audible again.
constexpr float audibleInput = 0.000576f; // -32.4 dB

// A quiet-passage event arms only while its own depth is below this.
constexpr float quietRearmDepth = 0.05f;

//==============================================================================
// Times in milliseconds. (The fast attack is a float by history: its
// coefficient comes from the float's value, which is not exactly 0.2.)
constexpr float fastAttackMs = 0.2f;
constexpr double fastReleaseMs = 5.0;
constexpr double slowAttackMs = 1.0;
constexpr double slowReleaseMs = 32.0;
constexpr double presenceHoldReleaseMs = 48.0;

constexpr double triggerHoldMs = 20.0;
constexpr double quietArmMs = 28.0;     // quiet hiss this long starts an event
constexpr double quietSustainMs = 24.0; // an event lasts this long past its last held presence
constexpr double quietWindowMs = 220.0; // and never longer than this
constexpr double quietReleaseMs = 6.0;  // what is left of it once the body dominates

// The delay line that lets the detector act before the sibilant arrives.
constexpr double lookaheadMs = 20.0;

// Sibilance hold and depth smoothing, per smoothing mode.
struct SmoothingTimes
{
    double holdMs, attackMs, releaseMs;
};

constexpr SmoothingTimes smoothingTimes[] = {
    { 4.0, 5.0, 8.0 },    // Tight
    { 8.0, 10.0, 15.0 },  // Normal
    { 16.0, 18.0, 42.0 }, // Soft
};
} // namespace quenvale::dsp::tuning
