#include "sim/npcsync_core.h"

uint32_t NpcSyncTickOf(double simulationBeforeMs)
{
    // The tiny bias keeps a step boundary that lands exactly on a tick (50 ms = 3 ticks) from
    // falling a tick short through the rounding of the multiplication.
    return static_cast<uint32_t>(simulationBeforeMs * 0.06 + 0.000001);
}

void NpcSyncNoteRealCount(NpcSyncCounts& c, uint32_t realCount)
{
    if (!c.seen || realCount - c.lastSeen > kNpcSyncJumpFrames) {
        c.rebasePending = true;
        c.rebaseOn = realCount;
    }
    c.lastSeen = realCount;
    c.seen = true;
}

uint32_t NpcSyncSubstitute(NpcSyncCounts& c, uint32_t tick)
{
    if (c.rebasePending) {
        c.rebasePending = false;
        const int32_t candidate = static_cast<int32_t>(c.rebaseOn - tick);
        if (static_cast<int32_t>(static_cast<uint32_t>(candidate) - static_cast<uint32_t>(c.offset)) > 0) {
            c.offset = candidate;
            c.rebases += 1;
        }
    }
    return tick + static_cast<uint32_t>(c.offset);
}
