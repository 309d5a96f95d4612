#pragma once
// The rules of the raised engine capacities without Windows: what the clip gate installs for
// its keys, and when a count of refusals is worth a warning. Host values arrive as arguments.
#include <cstdint>

// The game's clip gate: 25 clip sounds at once.
constexpr int32_t kClipSoundsShipped = 25;

struct ClipGatePlan {
    bool install;     // the refusal stub goes in: a raised limit, or the census counting at 25
    bool writeLimit;  // the compare's byte operand becomes `limit`
    uint8_t limit;
};
ClipGatePlan PlanClipGate(int32_t clipSoundLimit, bool limitsCensus);

// Sounds refused by full sound groups: warned about once the count has stood still for 120
// frames and differs from the one warned about last.
struct QuietCount {
    unsigned long seen = 0, warned = 0;
    int quietFrames = 0;
};
constexpr int kQuietFrames = 120;
// One frame with the count `now`; true when it is to be warned about now.
bool StepQuietCount(QuietCount& q, unsigned long now);

// A refusal count warned about when it changed from none, or at least doubled since the last
// warning's count.
bool RefusalWarningDue(unsigned long previous, unsigned long now);
