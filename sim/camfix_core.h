#pragma once
// The arithmetic of the camera rate corrections. The host's cameras smooth every value with one
// cubic step per call, tuned for calls 1/60 s apart: for a lag t one step maps the offset from
// the desired value x and the velocity v by the matrix M(t) (A B / C D below). On a step that
// covers r of a 60 Hz step the corrections apply M(t)^r in closed form, hold or take whole steps
// where the matrix has no real power, aim moving targets ahead to the window's end, follow one
// cubic per 60 Hz window for the host's other filters, and correct the walker camera's fall
// test, its stick turn, the wall push and the ease-in clock. No Windows header.
#include <cstddef>
#include <cstdint>

struct CamCoefficients {
    double a, b, c, d;
};
// A(t) = (2t + 1)(1 - t)^2, B(t) = t(1 - t)^2, C(t) = -6t(1 - t), D(t) = (1 - 3t)(1 - t).
CamCoefficients CamCoefficientsAt(double t);
// The factors of M(t)^r = k1 M(t) + k0 I, for 0 < t with 2 - 2t - t^2 > 0 (a complex pair of
// eigenvalues); with omega at or below 1e-9 the limit as omega goes to 0.
void CamPowerFactors(double t, double r, double* k1, double* k0);
// M(t)^r applied to (x, v).
void CamPowerStep(double t, double r, double* x, double* v);
// The walker camera's stick-turn gain for its lag a at the step fraction r: the turn per step
// that, through the smoothing, moves the camera as one 60 Hz step would.
double SolveStickTurnGain(double a, double r);
// The per-step wall push v' whose smoothstep, over the 1/r steps of a 60 Hz window, leaves what
// v's leaves in one 60 Hz step: 1 - s(v') = (1 - s(v))^r, with s(u) = (3 - 2u)u^2.
double CamWallPushValue(double v, double r);
double CamSmoothstep(double u);

constexpr int kCamAimSlots = 64;
constexpr int kCamFilterSlots = 96;
constexpr int kCamFallRing = 8;
constexpr int kCamListedCallers = 35;
constexpr uint32_t kCamSlotAgeSteps = 600;

struct CamClock {
    double camSimMs = 0;
    uint32_t camSteps = 0;
    uint8_t camBeat = 1;
    double ratio = 1;
    double remaining = 0;
    double accum = 1;
    double prevAccum = 0;
    uint32_t windowCount = 0;
    int32_t stepActive = 0;
    int32_t level = 1;
    double walkerLag = 0.08;
    double lastGain = 1;
    float stickFactor = 1;
    int32_t stickActive = 0;
};

struct CamSwitches {
    uint8_t installed = 0, live = 0, fallLag = 0, stickTurn = 0;
    uint8_t bigLag = 1, fovReset = 1;  // [modeB] cam_big_lag, cam_fov_reset
};

struct CamCounters {
    uint32_t replaced, aimed, held, leftToGame, windowCubic, reseeded, wallPush, easeIn, overflows;
    uint32_t resetAudit, bigLagAudit, stickSteps, fallSteps, fallDiffer;
};

struct AimSlot {
    uintptr_t key;
    uint32_t lastSteps;
    float lastDesired;
    double rate;
    uint8_t valid;
};

struct FilterSlot {
    uintptr_t key;
    uint32_t lastSteps;
    uint32_t window;
    double u, startValue, startVelocity, startAccum;
    float lastValue, lastVelocity;
    int32_t zeroed;
};

struct CamFallEntry {
    uint32_t steps;
    double ratio, drop;
};

struct CamFixState {
    CamClock clock;
    CamSwitches on;
    CamCounters n{};
    AimSlot aim[kCamAimSlots]{};
    FilterSlot filters[kCamFilterSlots]{};
    CamFallEntry fall[kCamFallRing]{};
    int fallIndex = 0;
    double easeCarry = 0;
    uint32_t easeLastUse = 0;
};

void CamBeginStep(CamFixState& s, uint32_t stepMs, bool notPlain60);
void CamEndStep(CamFixState& s);

// One call of the host's smoothing routine: the value and velocity it passes (and gets back
// when handled), the desired value, the lag, and who called (the return address; whether the
// call site is one of the 35 listed callers; the velocity's address as the key of its tables).
struct CamCall {
    uint32_t returnAddress;
    bool listed;
    uintptr_t key;
    float value, velocity, desired, lag;
    float aimedDesired;  // out: the desired value after aiming ahead
};
// True when the call is handled here (value and velocity written); false: the host's routine runs.
bool CamSmooth(CamFixState& s, CamCall& call);
// The five callers whose desired value is aimed ahead to the window's end.
bool CamAimsAhead(uint32_t returnAddress);

// The wall push's per-step value for the host's constant v.
float CamWallPush(CamFixState& s, float v);
// The ease-in clock's integer for the value the host converts.
int32_t CamEaseIn(CamFixState& s, double value, bool* handled);
// The value the walker camera's fall test compares, for this step's drop.
double CamFallLag(CamFixState& s, double drop);

// The exit report's lines; answers how many were written (each at most `size` bytes).
int CamReportLines(const CamFixState& s, char (*lines)[400], int capacity);
