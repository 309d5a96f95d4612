#pragma once
// The arithmetic of the fixed-step scheduler: step patterns, the accumulator and its loop, the
// smoothed render clock and the render phase, and the recent frame-time statistics. No Windows
// header: time arrives as arguments, so the same code runs in the DLL, in the native tests and
// in the smoothness benchmark.
#include <cstdint>

// A repeating cycle of whole-millisecond steps that sums to 50 ms.
struct StepPatternView {
    const int32_t* steps;
    int32_t length;
};
StepPatternView StepPattern(bool use240);
// The step length the render phase is measured in: the forced length when a bench run forces
// one, else the pattern's mean.
double NominalStepMs(bool use240, int32_t forcedMs);

constexpr int32_t kMaxStepsPerFrame = 50;

struct StepLoop {
    double accumulatorMs = 0;  // real time not yet simulated; never reset
    double simulationMs = 0;   // sum of all steps run; never reset
    int32_t patternPos = 0;
    bool lastChoice240 = false;
    bool use240 = false;       // this frame's pattern
    int32_t forcedMs = 0;      // this frame's forced step length, 0 = none
    int32_t stepsThisFrame = 0;
    uint32_t totalSteps = 0;
    int32_t lastStepMs = 17;
};

// Adds the frame's time and settles its pattern: a change of pattern starts it from its first
// entry, as does a position past its end.
void StepLoopBeginFrame(StepLoop& loop, uint32_t elapsedMs, bool use240, int32_t forcedMs);
// The next step of this frame: its length, with the accumulator, the pattern position and the
// simulation time already moved on (`simulationBeforeMs` gets the time before it). 0 when the
// frame's loop ends: the next step does not fit, or 50 have run. What does not fit stays for
// later frames; nothing is dropped.
int32_t StepLoopNext(StepLoop& loop, double* simulationBeforeMs = nullptr);
// After the host ran the step.
void StepLoopEndStep(StepLoop& loop, int32_t lengthMs);
// The pattern starts again at its first entry (vanilla frames, a rate switch, a bench start).
inline void StepLoopResetPattern(StepLoop& loop) { loop.patternPos = 0; }

// The render clock: a smoothed view of real time against simulated time, so that the phase
// moves evenly even when frame times jitter.
struct RenderClock {
    bool on = true;
    double physicsClockMs = 0;
    double offsetMs = 0;
    bool set = false;
    uint32_t snaps = 0;
    uint32_t pulls = 0;
};

// Moves the clock by the frame's elapsed time and returns the smoothed accumulator. `nowMs` is
// the performance counter in ms; without a frequency the raw accumulator is returned.
double RenderClockAdvance(RenderClock& clock, uint32_t elapsedMs, bool haveFrequency, double nowMs, double nominalMs,
                          double accumulatorMs);
// 0 draws the step before the latest one, 1 the latest; a little beyond either end extrapolates.
double RenderPhase(double smoothedAccumulatorMs, double nominalMs, double lastStepMs);

// The recent mode-B frame times, for the loader's pacing.
struct FrameTimeStats {
    uint8_t ring[256] = {};
    uint32_t histogram[256] = {};
    int32_t count = 0;
    int32_t position = 0;
    double typicalMs = 16.0;
};
void FrameTimeStatsAdd(FrameTimeStats& stats, uint32_t elapsedMs);

// The menu's fixed-step setting: 0 off, 1 "Boosted" (240 Hz), 2 "On" (60 Hz).
int32_t PhysicsModeFor(int32_t runtimeMode, bool is240);
const char* PhysicsModeName(int32_t mode);
