#pragma once
// The NPC frame-count sync's arithmetic: the substitute count the host's NPC schedules see in
// each fixed step (the 60 Hz tick of simulated time plus an offset), and when that offset is
// re-based on the host's real count. No Windows header: the counts arrive as arguments, so the
// same code runs in the DLL and in the native tests.
//
// The substitute only moves forward: a re-base takes effect only when it raises the offset, the
// difference taken signed so that a count that wrapped past 2^32 still compares as ahead.
#include <cstdint>

struct NpcSyncCounts {
    int32_t offset = 0;        // substitute = tick + offset
    uint32_t lastSeen = 0;     // the real count of the latest live frame
    bool seen = false;
    bool rebasePending = true; // with the real count to re-base on
    uint32_t rebaseOn = 0;
    uint32_t rebases = 0;      // re-bases that took effect
};

// More than this many frames between two live frames' real counts re-bases the substitute.
constexpr uint32_t kNpcSyncJumpFrames = 8;

// The 60 Hz tick index of simulated time, from the simulation time before the step in ms.
uint32_t NpcSyncTickOf(double simulationBeforeMs);
// A live frame begins with the host's real count: a first count, or one that jumped by more than
// 8 frames since the last, makes a re-base pending on it.
void NpcSyncNoteRealCount(NpcSyncCounts& c, uint32_t realCount);
// Before a fixed step at `tick`: the pending re-base (when it raises the offset), then the count
// the step is to see.
uint32_t NpcSyncSubstitute(NpcSyncCounts& c, uint32_t tick);
