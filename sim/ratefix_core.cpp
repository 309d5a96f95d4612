/*
 * Runs the clock that splits simulated time into 1/60 s windows and derives each step's correction
 * values from it. A begin call scales the host constants, then either resets the clock and closes
 * the gates for an uncorrected step, or finds whether the step opens a window, runs the walks,
 * sets the gates and advances the time. The end call closes the gates again. State lives in the
 * RateFixState passed in, so begin and end must come in pairs around a step.
 */
#include "sim/ratefix_core.h"

namespace {

bool IsFast(float stepSeconds)
{
    return IsFastStep(stepSeconds);
}

// Scales from the retail value, not the value read, so repeated calls do not compound; a 4 ms step
// gives k = 0.24.
void WriteHostConstants(const RateFixInstalled& installed, float k, HostMemory& host)
{
    struct Constant {
        bool installed;
        uint32_t address;
        float retail;
    };
    const Constant constants[] = {
        {installed.miscRate, kJointRecoveryRateAt, kJointRecoveryRate},
        {installed.miscRate, kJointSpeedCapAt, kJointSpeedCap},
        {installed.quatSmall, kSmallestRotationAt, kSmallestRotation},
    };
    for (const Constant& c : constants) {
        if (!c.installed) continue;
        float now;
        if (!host.Get(c.address, &now)) continue;
        const float target = Single(c.retail * k);
        // A value that is not a number differs from every target.
        if (!(now == target)) host.Put(c.address, target);
    }
}

void ResetPath(RateFixState& state)
{
    StepBeat& b = state.beat;
    // Zero time makes the next corrected step a beat, while beatCount, beginCount and fastMs run
    // on.
    b.walkCount += 2;
    b.simMs = 0;
    b.windowIndex = 0;
    b.beat = 1;
    b.remainingSeconds = 0;
    AccelWindowReset(state.accel);
    b.stepsSinceBeat = 0;
    b.firstAfterBeat = 0;
    state.gates = RateFixGates{};
}

}  // namespace

// The small addend keeps a time on a boundary, such as 50 ms (window 3), from truncating into the
// window before when the product rounds low.
int32_t BeatWindowIndex(double simMs)
{
    return static_cast<int32_t>(simMs * 0.06 + 0.000001);
}

float RateFixConstantScale(const StepBeat& beat)
{
    return beat.stepActive && IsFast(beat.stepSeconds) ? Single(beat.stepSeconds * 60.0f) : 1.0f;
}

void BeatBeginStep(RateFixState& state, const RateFixInstalled& in, uint32_t stepMs, bool notPlain60, HostMemory& host)
{
    StepBeat& b = state.beat;
    b.beginCount += 1;
    b.inStep = 1;
    b.stepActive = in.base && notPlain60 && stepMs != 0;
    b.stepSeconds = Single(static_cast<float>(static_cast<double>(stepMs)) * 0.001f);
    // Runs before the early return so that an uncorrected step, with scale 1, puts the retail
    // constants back.
    if (in.miscRate || in.quatSmall) WriteHostConstants(in, RateFixConstantScale(b), host);
    if (!b.stepActive) {
        ResetPath(state);
        return;
    }

    const int32_t window = BeatWindowIndex(b.simMs);
    // After a reset both indexes are 0, so only the zero-time test makes that first step a beat.
    b.beat = b.simMs == 0 || window != b.windowIndex;
    if (b.beat) b.beatCount += 1;
    RateFixGates& g = state.gates;
    g.rpmSkip = in.rpmGrid && !b.beat;
    b.windowIndex = window;

    if (state.live.collGrid && !b.beat) RebuildCarPresent(state.cars, host);
    if (state.live.slipGrid) RateFixGripWalk(state.grip, b, host, b.beat);

    const bool fast = IsFast(b.stepSeconds);
    // With 4 ms steps from 0, beats start at 0, 20, 36 and 52 ms; the steps between them skip.
    const bool between = fast && !b.beat;
    g.betweenBeats = between;
    g.restAllSkip = in.restAll && between;
    g.reverseHold = in.reverseTime && between;
    g.huskSkip = in.huskSparks && between;
    g.hornSkip = in.hornBeat && between;
    g.skidSkip = in.skidBeat && between;
    g.restTypicalGate = in.restTypical && fast;
    g.aiGate = in.aiBeat && fast;
    g.pedHitGate = in.skarrowWindow && fast;
    g.bounceGain = in.bounceTime && fast ? Single(Single(-0.003f * b.stepSeconds) * 60.0f) : -0.003f;
    const bool ratio = fast && b.stepSeconds > 0;
    g.jointRatio = in.jointInertia && ratio ? Single(kSixtiethSecond / b.stepSeconds) : 1.0f;
    g.nudgeRatio = in.reverseNudge && ratio ? Single(kSixtiethSecond / b.stepSeconds) : 1.0f;
    g.railRatio = in.railStep && fast ? Single(b.stepSeconds * 60.0f) : 1.0f;
    b.stepsSinceBeat = b.beat ? 0 : b.stepsSinceBeat + 1;
    b.firstAfterBeat = b.stepsSinceBeat == 1;

    if (fast) b.fastMs += static_cast<double>(stepMs);
    if (in.accelWin && fast) RateFixAccelWalk(state.accel, b, host, stepMs, b.beat);
    // Advanced after the walks, which therefore see the time at which the step starts.
    b.simMs += static_cast<double>(stepMs);
    const int32_t after = BeatWindowIndex(b.simMs);
    // A step from 0 to 4 ms leaves (1 - 0.24) / 60, about 0.0127 s.
    b.remainingSeconds = after == window ? Single(static_cast<float>(((after + 1) - b.simMs * 0.06) / 60.0)) : 0.0f;
}

// The scaled host constants stay in place until the next begin call.
void BeatEndStep(RateFixState& state)
{
    state.beat.inStep = 0;
    state.beat.firstAfterBeat = 0;
    state.gates = RateFixGates{};
}

void BeatSetPhase(StepBeat& beat, int32_t phase)
{
    // Each start lies in window 0: phase 1 runs 13, 17 ms and so beats on step 1, phase 3 runs 5,
    // 9, 13, 17 and beats on step 3.
    static constexpr double kStartMs[4] = {0, 13, 9, 5};
    beat.simMs = kStartMs[phase & 3];
    beat.windowIndex = 0;
}
