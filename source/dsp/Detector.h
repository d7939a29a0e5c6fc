#pragma once

#include "DetectorTuning.h"
#include "Simd.h"

#include <algorithm>
#include <functional>

// The detector, shared by both schedules of the signal path: its state, the
// per-block constants, the followers, the tests (step 5) and the state
// machine of steps 6 to 10. The steps are those of the per-sample path,
// numbered in SignalPath::processReference. Everything here is inline so
// that the fast path's kernels can run it interleaved with their own work.
namespace quenvale::dsp
{
// The detector's constants for a rate and smoothing mode: the followers'
// and the depth's coefficients, the hold and window counts.
struct DetectorSettings
{
    float fastAttack = 0, fastRelease = 0, slowAttack = 0, slowRelease = 0, holdRelease = 0;
    float depthAttack = 0, depthRelease = 0;
    float depthAttackComplement = 1, depthReleaseComplement = 1; // 1 - coefficient
    int holdCount = 1, triggerCount = 1, quietArmCount = 1, quietSustainCount = 1;
    int quietWindowCount = 0, quietReleaseCount = 1;
};

// The detector's eighteen values: reset by preparation, advanced only by
// processing.
struct DetectorState
{
    float fastBodyEnergy = 0.0f;
    float fastSibilanceEnergy = 0.0f;
    float fastInputEnergy = 0.0f;
    float slowBodyEnergy = 0.0f;
    float slowSibilanceEnergy = 0.0f;
    float slowInputEnergy = 0.0f;
    float fastPresenceEnergy = 0.0f;
    float fastLowBandEnergy = 0.0f;
    float presenceHoldEnergy = 0.0f;
    float sibilanceDepth = 0.0f;
    float quietDepth = 0.0f;
    float reductionDepth = 0.0f;
    int sibilanceHold = 0;
    int triggerHold = 0;
    int quietRun = 0;
    int quietSustain = 0;
    int quietWindow = 0;
    float triggerLevel = 0.0f;
};

// The detector's tests on one sample's envelopes.
enum TestFlag : unsigned
{
    testAboveFloor = 1u << 0,
    testStrong = 1u << 1,
    testWeak = 1u << 2,
    testTrigger = 1u << 3,
    testPresenceHeld = 1u << 4,
    testQuietHiss = 1u << 5,
    testBodyDominates = 1u << 6,
    testAudible = 1u << 7
};

// x == 0 (of either sign). Exactness is the point here, so the comparison
// goes through std::equal_to rather than a bare == the compiler warns about.
inline bool isZero (float x) noexcept { return std::equal_to<float>() (x, 0.0f); }

// One-pole follower: y moves towards e with the attack coefficient when e
// is above y, else with the release coefficient.
inline void follow (float& y, float e, float attack, float release) noexcept
{
    const float c = e > y ? attack : release;
    y = (1.0f - c) * e + c * y;
}

// The same follower with 1 - attack and 1 - release worked out in
// advance: an identical result with a shorter chain from one sample's y
// to the next.
inline void follow (float& y, float e, float attack, float release, float attackComplement, float releaseComplement) noexcept
{
    const bool rising = e > y;
    y = (rising ? attackComplement : releaseComplement) * e + (rising ? attack : release) * y;
}

// Step 5 on the updated envelopes, as a set of flags. Ratios compare
// energies offset by 1e-9 on both sides.
inline unsigned evaluateTests (const DetectorState& d) noexcept
{
    using namespace tuning;
    constexpr float eps = ratioOffset;
    const float slowBodyE = d.slowBodyEnergy + eps;
    const float slowSibilanceE = d.slowSibilanceEnergy + eps;
    const float slowInputE = d.slowInputEnergy + eps;
    const float fastBodyE = d.fastBodyEnergy + eps;
    const float fastSibilanceE = d.fastSibilanceEnergy + eps;
    const float fastInputE = d.fastInputEnergy + eps;
    const float fastPresenceE = d.fastPresenceEnergy + eps;
    const float fastLowBandE = d.fastLowBandEnergy + eps;
    const float presenceHoldE = d.presenceHoldEnergy + eps;

    const float floor = std::max (sibilanceFloorOfInput * d.slowInputEnergy, sibilanceFloor);
    const bool aboveFloor = d.slowSibilanceEnergy >= floor;

    // Strong: the sibilance band at least as loud as the body.
    const bool strongSibilance = aboveFloor && slowBodyE <= slowSibilanceE
                                 && strongSibilanceOfInput * slowInputE <= slowSibilanceE;
    const bool weakSibilance = aboveFloor && weakSibilanceOfBody * slowBodyE < slowSibilanceE
                               && weakSibilanceOfInput * slowInputE < slowSibilanceE;
    const bool trigger = d.fastSibilanceEnergy >= std::max (triggerFloorOfInput * d.fastInputEnergy, triggerFloor)
                         && fastSibilanceE >= triggerOfBody * fastBodyE
                         && fastSibilanceE >= triggerOfInput * fastInputE;
    const bool presenceHeld = d.presenceHoldEnergy >= std::max (presenceFloorOfInput * d.slowInputEnergy, presenceFloor)
                              && presenceHoldE >= heldPresenceOfInput * slowInputE
                              && presenceHoldE >= heldPresenceOfBody * slowBodyE;
    const bool quietHiss = d.fastPresenceEnergy >= std::max (presenceFloorOfInput * d.fastInputEnergy, presenceFloor)
                           && ! (d.fastInputEnergy > quietInputCeiling) && ! (d.slowInputEnergy > quietInputCeiling)
                           && fastPresenceE >= quietHissOfInput * fastInputE
                           && fastPresenceE >= quietHissOfBody * fastBodyE
                           && fastLowBandE >= quietLowBandOfInput * fastInputE;
    const bool bodyDominates = bodyDominanceOfPresence * slowBodyE >= presenceHoldE;
    const bool audible = d.slowInputEnergy >= audibleInput;

    return (aboveFloor ? testAboveFloor : 0u) | (strongSibilance ? testStrong : 0u) | (weakSibilance ? testWeak : 0u)
           | (trigger ? testTrigger : 0u) | (presenceHeld ? testPresenceHeld : 0u) | (quietHiss ? testQuietHiss : 0u)
           | (bodyDominates ? testBodyDominates : 0u) | (audible ? testAudible : 0u);
}

// Steps 6 to 10: trigger, hold, the quiet-passage detector, the targets and
// the depth smoothing.
template <bool SkipQuietAtRest = false>
QUENVALE_ALWAYS_INLINE void advanceDetector (DetectorState& d, unsigned tests, const DetectorSettings& s) noexcept
{
    // The quiet-passage detector at rest (idle, depth 0) stays at rest on a
    // sample without quiet hiss: its run stays 0, its target 0, and a depth
    // of 0 following a target of 0 stays exactly 0, so the depth applied is
    // the sibilance depth. The fast path skips that work; the reference does
    // every step.
    const bool quietAtRest = SkipQuietAtRest && d.quietSustain <= 0 && d.quietWindow <= 0 && isZero (d.quietDepth)
                             && (tests & testQuietHiss) == 0;

    const bool aboveFloor = (tests & testAboveFloor) != 0;
    const bool weakSibilance = (tests & testWeak) != 0;

    // 6. Fast trigger.
    bool triggerActive = false;
    if ((tests & testTrigger) != 0)
    {
        d.triggerHold = s.triggerCount;
        d.triggerLevel = 1.0f;
        triggerActive = true;
    }
    else if (d.triggerHold > 0)
    {
        --d.triggerHold;
        triggerActive = d.triggerHold > 0;
    }
    else
    {
        d.triggerLevel = 0.0f;
    }

    // 7. Sibilance hold; weak sibilance freezes the count.
    if ((tests & testStrong) != 0)
        d.sibilanceHold = s.holdCount;
    else if (! weakSibilance && d.sibilanceHold > 0)
        --d.sibilanceHold;

    // 8. Quiet-passage detector: quietRun counts the arming run,
    //    quietSustain and quietWindow time the event.
    if (quietAtRest)
    {
        d.quietRun = 0;
    }
    else if (d.quietSustain <= 0 && d.quietWindow <= 0)
    {
        if (d.quietDepth >= tuning::quietRearmDepth || (tests & testQuietHiss) == 0)
        {
            d.quietRun = 0;
        }
        else
        {
            const int run = d.quietRun + 1;
            d.quietRun = std::min (run, s.quietArmCount);
            if (run >= s.quietArmCount)
            {
                d.quietSustain = s.quietSustainCount;
                d.quietWindow = s.quietWindowCount;
            }
        }
    }
    else
    {
        d.quietRun = 0;
        const bool mayEnd = d.quietSustain > 0 && (tests & testAudible) != 0;

        if (d.quietWindow > 0 && (tests & testPresenceHeld) != 0)
        {
            d.quietSustain = s.quietSustainCount;
            --d.quietWindow;
        }
        else
        {
            if (d.quietSustain > 0)
                --d.quietSustain;
            if (d.quietWindow > 0)
                --d.quietWindow;
        }

        if (mayEnd && (tests & testBodyDominates) != 0)
        {
            d.quietRun = 0;
            d.quietWindow = 0;
            d.quietSustain = std::min (d.quietSustain, s.quietReleaseCount);
        }
    }

    // 9. Targets.
    float sibilanceTarget = 0.0f;
    if (aboveFloor)
        sibilanceTarget = (d.sibilanceHold > 0 || weakSibilance) ? 1.0f : 0.0f;
    if (triggerActive)
        sibilanceTarget = std::max (d.triggerLevel, sibilanceTarget);

    const float quietTarget = (d.quietSustain > 0 && d.quietWindow > 0) ? 1.0f : 0.0f;

    // 10. Depth smoothing.
    follow (d.sibilanceDepth, sibilanceTarget, s.depthAttack, s.depthRelease, s.depthAttackComplement, s.depthReleaseComplement);
    d.sibilanceDepth = std::clamp (d.sibilanceDepth, 0.0f, 1.0f);
    if (quietAtRest)
    {
        d.reductionDepth = d.sibilanceDepth;
        return;
    }
    follow (d.quietDepth, quietTarget, s.depthAttack, s.depthRelease, s.depthAttackComplement, s.depthReleaseComplement);
    d.quietDepth = std::clamp (d.quietDepth, 0.0f, 1.0f);
    d.reductionDepth = std::max (d.sibilanceDepth, d.quietDepth);
}

} // namespace quenvale::dsp
