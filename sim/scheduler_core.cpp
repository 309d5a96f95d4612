/*
 * Turns uneven frame times into whole-millisecond physics steps and a draw position between them.
 * Each frame's elapsed time enters an accumulator in StepLoopBeginFrame; StepLoopNext then takes
 * out one step per call until it returns 0, and StepLoopEndStep must follow each step run. What is
 * left, smoothed by RenderClockAdvance, becomes the blend phase in RenderPhase. All state lives in
 * the caller's structs, without locking.
 */
#include "sim/scheduler_core.h"

#include <cmath>

namespace {
// Both patterns add up to 50 ms, so whole-ms steps average exactly 50/3 and 50/12 ms without
// drift.
constexpr int32_t kPattern60[] = {17, 17, 16};
constexpr int32_t kPattern240[] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};
}  // namespace

StepPatternView StepPattern(bool use240)
{
    if (use240) return {kPattern240, static_cast<int32_t>(sizeof kPattern240 / sizeof kPattern240[0])};
    return {kPattern60, static_cast<int32_t>(sizeof kPattern60 / sizeof kPattern60[0])};
}

double NominalStepMs(bool use240, int32_t forcedMs)
{
    if (forcedMs) return forcedMs;
    return use240 ? 50.0 / 12.0 : 50.0 / 3.0;
}

void StepLoopBeginFrame(StepLoop& loop, uint32_t elapsedMs, bool use240, int32_t forcedMs)
{
    loop.accumulatorMs += elapsedMs;
    loop.use240 = use240;
    loop.forcedMs = forcedMs;
    loop.stepsThisFrame = 0;
    if (use240 != loop.lastChoice240) {
        loop.patternPos = 0;
        loop.lastChoice240 = use240;
    }
    if (loop.patternPos >= StepPattern(use240).length || loop.patternPos < 0) loop.patternPos = 0;
}

int32_t StepLoopNext(StepLoop& loop, double* simulationBeforeMs)
{
    // The count rises only in StepLoopEndStep, so leaving that call out would defeat this cap.
    // Time not stepped stays in the accumulator for later frames.
    if (loop.stepsThisFrame >= kMaxStepsPerFrame) return 0;
    const StepPatternView pattern = StepPattern(loop.use240);
    const int32_t len = loop.forcedMs ? loop.forcedMs : pattern.steps[loop.patternPos];
    // With 40 ms at pattern start, 17 and 17 are taken; 16 exceeds the remaining 6, which carries
    // over.
    if (static_cast<double>(len) > loop.accumulatorMs) return 0;
    loop.accumulatorMs -= len;
    if (!loop.forcedMs) loop.patternPos = (loop.patternPos + 1) % pattern.length;
    if (simulationBeforeMs) *simulationBeforeMs = loop.simulationMs;
    loop.simulationMs += len;
    return len;
}

void StepLoopEndStep(StepLoop& loop, int32_t lengthMs)
{
    loop.lastStepMs = lengthMs;
    loop.totalSteps += 1;
    loop.stepsThisFrame += 1;
}

double RenderClockAdvance(RenderClock& clock, uint32_t elapsedMs, bool haveFrequency, double nowMs, double nominalMs,
                          double accumulatorMs)
{
    clock.physicsClockMs += static_cast<double>(elapsedMs);
    if (!clock.on || !haveFrequency) return accumulatorMs;
    const double base = nowMs - clock.physicsClockMs;
    const double error = base - clock.offsetMs;
    // At 60 Hz an error above 10 ms snaps and one above 3.3 ms is pulled in by a tenth. After a
    // snap the result equals the plain accumulator.
    if (!clock.set || std::fabs(error) > 0.6 * nominalMs) {
        clock.offsetMs = base;
        clock.set = true;
        clock.snaps += 1;
    } else if (std::fabs(error) > 0.2 * nominalMs) {
        clock.offsetMs += 0.1 * error;
        clock.pulls += 1;
    } else {
        clock.offsetMs += 0.01 * error;
    }
    return nowMs - clock.offsetMs - clock.physicsClockMs + accumulatorMs;
}

double RenderPhase(double smoothedAccumulatorMs, double nominalMs, double lastStepMs)
{
    double phase = 1.0 + (smoothedAccumulatorMs - nominalMs) / lastStepMs;
    if (phase < -0.25) return -0.25;
    if (phase > 1.25) return 1.25;
    return phase;
}

void FrameTimeStatsAdd(FrameTimeStats& stats, uint32_t elapsedMs)
{
    const uint8_t v = static_cast<uint8_t>(elapsedMs > 255 ? 255 : elapsedMs);
    // The ring is full, so the oldest sample leaves the histogram before its slot is overwritten.
    if (stats.count == 256) stats.histogram[stats.ring[stats.position]] -= 1;
    else stats.count += 1;
    stats.histogram[v] += 1;
    stats.ring[stats.position] = v;
    stats.position = (stats.position + 1) % 256;
    // The typical time is the lower quartile: with 256 samples, the smallest ms that 64 samples
    // reach, so slow frames barely move it.
    const uint32_t threshold = stats.count / 4 > 0 ? static_cast<uint32_t>(stats.count / 4) : 1u;
    uint32_t sum = 0;
    for (int ms = 1; ms < 256; ++ms) {
        sum += stats.histogram[ms];
        if (sum >= threshold) {
            stats.typicalMs = ms;
            break;
        }
    }
    if (stats.typicalMs > 100.0) stats.typicalMs = 100.0;
}

int32_t PhysicsModeFor(int32_t runtimeMode, bool is240)
{
    if (runtimeMode != 2) return 0;
    return is240 ? 1 : 2;
}

const char* PhysicsModeName(int32_t mode)
{
    if (mode == 1) return "Boosted";
    if (mode == 2) return "On";
    return "Off (vanilla)";
}
