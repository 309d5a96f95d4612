#pragma once
// The arithmetic of the rate corrections: the 60 Hz step beat that follows simulation time in
// whole milliseconds, the per-step gates and ratios it drives, and the scaled host constants.
// The host's simulation was written for steps of 1/60 s; at 240 Hz every correction asks this
// clock whether the current step opens a 1/60 s window (the beat) and how long it is. No
// Windows header: the step, the installed sub-fixes and host memory arrive as arguments.
#include <cstdint>

// Which parts of the rate fix went in; written only by the installers. A gate opens only for
// an installed sub-fix.
struct RateFixInstalled {
    bool base;  // bottom-out lift and spin dead zone
    bool miscRate, quatSmall;
    bool restAll, reverseTime, huskSparks, hornBeat, skidBeat, restTypical, aiBeat, skarrowWindow, rpmGrid, bounceTime,
        jointInertia, reverseNudge, railStep;
};

// The rate corrections' clock. One record, main thread only.
struct StepBeat {
    double simMs = 0;            // since the clock was last reset
    int32_t windowIndex = 0;     // the 60 Hz window the current step starts in; kept for the next beat test
    uint8_t beat = 1;            // the current step opens a new window
    uint32_t beatCount = 1;      // never reset
    float stepSeconds = 1.0f / 60.0f;
    float remainingSeconds = 0;  // left in the window after the current step; 0 when it ends in a new one
    uint32_t stepsSinceBeat = 0;
    uint32_t firstAfterBeat = 0;
    uint32_t beginCount = 0;     // every begin-step call, both paths: the fix's step clock
    uint32_t walkCount = 0;      // +2 on every reset-path step
    uint8_t inStep = 0;
    uint8_t stepActive = 0;      // the current step is corrected
    double fastMs = 0;           // lengths of all fast steps; never reset
};

// What the detours read during a step. The values here are the closed ones: between steps,
// and on every step that is not corrected.
struct RateFixGates {
    uint8_t betweenBeats = 0;  // fast and not a beat: the basis of the skips
    uint8_t restAllSkip = 0;
    uint8_t reverseHold = 0;
    uint8_t huskSkip = 0;
    uint8_t hornSkip = 0;
    uint8_t skidSkip = 0;
    uint8_t restTypicalGate = 0;
    uint8_t aiGate = 0;
    uint8_t pedHitGate = 0;
    uint8_t rpmSkip = 0;  // follows the beat alone, whatever the step's length
    float bounceGain = -0.003f;
    float jointRatio = 1;
    float nudgeRatio = 1;
    float railRatio = 1;
};

struct RateFixState {
    StepBeat beat;
    RateFixGates gates;
};

// A step is fast when it is shorter than 1/60 s (the single-precision value).
constexpr float kSixtiethSecond = 1.0f / 60.0f;

// The host's per-step constants that the data-only sub-fixes scale to the step.
constexpr uint32_t kJointRecoveryRateAt = 0x642900;  // misc_rate, 0.01
constexpr uint32_t kJointSpeedCapAt = 0x642910;      // misc_rate, 0.5
constexpr uint32_t kSmallestRotationAt = 0x6429E4;   // quat_small (sim::WDtToQuat), 0.0001
constexpr float kJointRecoveryRate = 0.01f;
constexpr float kJointSpeedCap = 0.5f;
constexpr float kSmallestRotation = 0.0001f;

// Host memory for the constants: a failed read or write skips that constant for this step.
class HostFloats {
public:
    virtual ~HostFloats() = default;
    virtual bool Read(uint32_t address, float* value) = 0;
    virtual bool Write(uint32_t address, float value) = 0;
};

// x87 code keeps intermediates wider than a float; the rules want single-precision products, so
// each one is rounded through memory.
inline float Single(float value)
{
    volatile float rounded = value;
    return rounded;
}

// Before every host step: the begin-step rules, in their order. `notPlain60` is false for the
// plain 60 Hz pattern and for the single step of the vanilla path; such a step, a zero-length
// one, or any step while the base part is not installed takes the reset path.
void BeatBeginStep(RateFixState& state, const RateFixInstalled& installed, uint32_t stepMs, bool notPlain60,
                   HostFloats& host);
// After every step of the fixed-step loop: the gates close; the clock and the constants stay.
void BeatEndStep(RateFixState& state);
// Restarts the clock so that with 4 ms steps the next beat falls on step phase & 3.
void BeatSetPhase(StepBeat& beat, int32_t phase);

// The factor k of the host constants for the step that `beat` describes: stepSeconds x 60 on a
// corrected fast step, else 1 (the retail values).
float RateFixConstantScale(const StepBeat& beat);
// The 60 Hz window a simulation time lies in.
int32_t BeatWindowIndex(double simMs);
