#pragma once
// The arithmetic of the rate corrections: the 60 Hz step beat that follows simulation time in
// whole milliseconds, the per-step gates and ratios it drives, and the scaled host constants.
// The host's simulation was written for steps of 1/60 s; at 240 Hz every correction asks this
// clock whether the current step opens a 1/60 s window (the beat) and how long it is. No
// Windows header: the step, the installed sub-fixes and host memory arrive as arguments.
#include <cstdint>

#include "sim/ratefix_beat_core.h"
#include "sim/ratefix_gates_core.h"
#include "sim/ratefix_grids_core.h"

// The rate fix's state block: the clock, its gates, the live switches and every per-object table.
// One record, main thread only; the tables start empty and are never freed.
struct RateFixState {
    StepBeat beat;
    RateFixGates gates;
    RateFixLive live;
    RestSampler rest{};
    AccelWindow accel{};
    PedHitWindow pedHits{};
    IconClock icons{};
    RoofFade roofs{};
    TrafficSmoothing trafficSmooth{};
    TrafficSpeeds trafficSpeeds{};
    SuspGrid susp{};
    LiftoffHold liftoff{};
    GripGrid grip{};
    CollisionGrid cars{};
    WheelHold wheels{};
    Rebound rebound{};
};

// The host's per-step constants that the data-only sub-fixes scale to the step.
constexpr uint32_t kJointRecoveryRateAt = 0x642900;  // misc_rate, 0.01
constexpr uint32_t kJointSpeedCapAt = 0x642910;      // misc_rate, 0.5
constexpr uint32_t kSmallestRotationAt = 0x6429E4;   // quat_small (sim::WDtToQuat), 0.0001
constexpr float kJointRecoveryRate = 0.01f;
constexpr float kJointSpeedCap = 0.5f;
constexpr float kSmallestRotation = 0.0001f;

// Before every host step: the begin-step rules, in their order, with the grids' and the
// acceleration window's walks over VehicleCentral's cars. `notPlain60` is false for the plain
// 60 Hz pattern and for the single step of the vanilla path; such a step, a zero-length one, or
// any step while the base part is not installed takes the reset path.
void BeatBeginStep(RateFixState& state, const RateFixInstalled& installed, uint32_t stepMs, bool notPlain60,
                   HostMemory& host);
// After every step of the fixed-step loop: the gates close; the clock and the constants stay.
void BeatEndStep(RateFixState& state);
// Restarts the clock so that with 4 ms steps the next beat falls on step phase & 3.
void BeatSetPhase(StepBeat& beat, int32_t phase);

// The factor k of the host constants for the step that `beat` describes: stepSeconds x 60 on a
// corrected fast step, else 1 (the retail values).
float RateFixConstantScale(const StepBeat& beat);
// The 60 Hz window a simulation time lies in.
int32_t BeatWindowIndex(double simMs);
