/*
 * Turns raw counter stamps and cycle counts into bounded figures and tallies how physics steps
 * spread over eight buckets. The census lives in the caller's struct: frames raise its totals,
 * steps mark buckets. The step that fills the window writes the line and clears the window's
 * counts.
 */
#include "diag/timing_core.h"

#include "core/format.h"

uint32_t FramePhaseSpanUs(int64_t start, int64_t end, int64_t frequency, uint32_t* dropped)
{
    if (frequency == 0 || start <= 0 || end <= start) return 0;
    const int64_t us = (end - start) * 1000000 / frequency;
    // Compared whole: a gap of 2^31 us or more taken as 32 bits reads negative and would pass.
    if (us > kFramePhaseMaxSpanUs) {
        *dropped += 1;
        return 0;
    }
    return static_cast<uint32_t>(us);
}

uint32_t FramePhasePreCyclesK(uint64_t atEndScene, uint64_t now)
{
    constexpr uint64_t kMaxCycles = 4000000000ull;
    if (now <= atEndScene) return 0;
    uint64_t cycles = now - atEndScene;
    if (cycles > kMaxCycles) cycles = kMaxCycles;
    return static_cast<uint32_t>(cycles / 1000);
}

bool NpcBucketCensusStep(NpcBucketCensus& c, int32_t hostFrameCount, uint32_t droppedSpans, char* line, size_t size)
{
    const uint32_t bucket = (hostFrameCount == -1 ? c.framesTotal : static_cast<uint32_t>(hostFrameCount)) & 7;
    c.mask |= 1u << bucket;
    c.hits[bucket] += 1;
    c.windowSteps += 1;
    if (c.windowSteps < kNpcCensusWindowSteps) return false;
    c.reachable = static_cast<uint32_t>(__builtin_popcount(c.mask));
    // Hundredths of a frame per step in whole numbers: 900 frames over 600 steps give 150, printed
    // as 1.50.
    const uint32_t stride = c.windowFrames * 100 / c.windowSteps;
    FormatString(line, size,
                 "[phase] npc buckets %d/8 reachable, stride %d.%02d frames/step, hits %d,%d,%d,%d,%d,%d,%d,%d  "
                 "(dropped %ld load spans)%s",
                 static_cast<int>(c.reachable), static_cast<int>(stride / 100), static_cast<int>(stride % 100),
                 static_cast<int>(c.hits[0]), static_cast<int>(c.hits[1]), static_cast<int>(c.hits[2]),
                 static_cast<int>(c.hits[3]), static_cast<int>(c.hits[4]), static_cast<int>(c.hits[5]),
                 static_cast<int>(c.hits[6]), static_cast<int>(c.hits[7]), static_cast<long>(droppedSpans),
                 c.reachable < 8 ? "  <-- STARVED" : "");
    c.mask = 0;
    c.windowSteps = 0;
    c.windowFrames = 0;
    for (uint32_t& h : c.hits) h = 0;
    return true;
}

void NpcBucketCensusFrame(NpcBucketCensus& c)
{
    c.framesTotal += 1;
    c.windowFrames += 1;
}
