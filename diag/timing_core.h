#pragma once
// The frame-phase timers' and the thread census's arithmetic without Windows: spans between
// counter stamps, the cycles before the update, the NPC update-bucket census, the census's
// frame-time histogram and its tail, the choice of a core for the host's main thread, the
// thread table's pruning and labels, and the report's verdicts.
#include <cstddef>
#include <cstdint>


// ---- frame phases

// A span longer than this is a gap (a level load, a stall), not a phase of a frame.
constexpr int64_t kFramePhaseMaxSpanUs = 250000;
// Microseconds from `start` to `end` (counter stamps, `frequency` counts a second): 0 when the
// frequency is unknown, `start` was never stamped or `end` is not later; 0, with one more in
// `*dropped`, for a span above kFramePhaseMaxSpanUs.
uint32_t FramePhaseSpanUs(int64_t start, int64_t end, int64_t frequency, uint32_t* dropped);

// Thousands of the thread's cycles from the end of the scene to the start of the update: 0
// unless the cycle count went up, at most 4,000,000 (4e9 cycles).
uint32_t FramePhasePreCyclesK(uint64_t atEndScene, uint64_t now);

// The NPC update-bucket census over windows of 600 physics steps.
struct NpcBucketCensus {
    uint32_t framesTotal = 0;
    uint32_t windowFrames = 0;
    uint32_t windowSteps = 0;
    uint32_t mask = 0;
    uint32_t hits[8] = {};
    uint32_t reachable = 8;
};
constexpr uint32_t kNpcCensusWindowSteps = 600;
// One physics step: the host's frame count (-1 when unknown: the frames counted here stand in).
// True when it closed a window: `line` then holds the window's "[phase] npc buckets" line, and
// the window starts again.
bool NpcBucketCensusStep(NpcBucketCensus& census, int32_t hostFrameCount, uint32_t droppedSpans, char* line,
                         size_t size);
void NpcBucketCensusFrame(NpcBucketCensus& census);
