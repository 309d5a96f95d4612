#pragma once
// The arithmetic of the on-foot corrections: a character on foot was tuned for steps of 1/60 s.
// Its own 60 Hz clock (advanced only on corrected fast steps), the four host constants that act
// per step rescaled to the step length, the jump's arc and a running jump's take-off taken over
// a 60 Hz step, and the counters and the kick that advance only on the beat. No Windows header:
// host memory arrives behind the rate fix's interface.
#include <cstdint>

#include "sim/ratefix_beat_core.h"

// How a host constant acts per step: a rate adds its value once a step; a blend takes the
// fraction value x step of the way each step.
enum class FootConstantKind : uint8_t { Rate, Blend };

struct ScaledHostConstant {
    uint32_t address;
    FootConstantKind kind;
    float base;     // the host's own value while written
    float written;  // what was last written there
    uint8_t isWritten;
};

constexpr int kFootConstantCount = 4;

struct FootClock {
    double footSimMs = 0;
    int32_t footWindow = 0;
    uint8_t footBeat = 1;
    float footSeconds = 1.0f / 60.0f;
    uint8_t corrected = 0;
};

struct FootFixCounters {
    uint32_t jumpSteps, takeoffSteps, surfRuns, getInRuns, kicksGiven, kicksHeld;
};

struct FootFixState {
    FootClock clock;
    ScaledHostConstant constants[kFootConstantCount] = {
        {0x6C83D8, FootConstantKind::Rate, 0, 0, 0},   // used at 0x40CF6E (the jump update's multiply)
        {0x6C83DC, FootConstantKind::Blend, 0, 0, 0},  // 0x40D1AE
        {0x6C83AC, FootConstantKind::Blend, 0, 0, 0},  // 0x40ADDA
        {0x6C83EC, FootConstantKind::Blend, 0, 0, 0},  // 0x40ADE2
    };
    FootFixCounters counters{};
    uint8_t installed = 0, live = 0, trafficHit = 0;
};

// The constant's value for a step of `seconds` that acts as `base` did over a 60 Hz step.
float FootScaledConstant(FootConstantKind kind, float base, float seconds);

// Before every host step (after the rate fix's own): the clock, then each constant.
void FootBeginStep(FootFixState& s, uint32_t stepMs, bool notPlain60, HostMemory& host);

// The jump update's corrections around the host's own call. `state` and `speed` are the
// JumpAction's +0x10 and +0x18; `gravity` the term at +0x2C, already multiplied by 0x6C83D0
// when the flag asks for it. Before: what to add to the speed before the host runs; after:
// the speed to store (given the speed the host left).
bool FootJumpCorrects(const FootFixState& s, float t);
float FootArcCorrection(float gravity, float t);
float FootTakeoffSpeed(float before, float after, float t);

// The kick at the traffic-hit site for a character in `state`: 0 compare as the host does (not
// 2), 1 give (an equal comparison), 2 hold (an unequal one). Counts.
enum class FootKick : uint8_t { Compare, Give, Hold };
FootKick FootKickFor(FootFixState& s, int32_t state);

// The get-in counter's low bits after the host's decrement on this step.
uint32_t FootGetIn(FootFixState& s, uint32_t eax, uint32_t ecx);

// The exit report's line, "" when not installed.
void FootReportText(const FootFixState& s, char* out, unsigned size);
