#pragma once
// Waiting for a module another program loads into the host late (the outside launcher's
// Hacks.dll), without Windows: a look at install, then one at most every `retryMs` of the tick
// count from a frame tick until settled; without the module the wait gives up once more than
// `giveUpMs` - 1 ms have passed since the first look. The clock is the caller's.
#include <cstdint>

struct LateAttachState {
    bool settled = false;
    uint32_t firstMiss = 0;    // 0: no miss yet (a miss at tick 0 is kept as 1)
    uint32_t lastAttempt = 0;  // when the last look ran
    bool attempted = false;
};
enum class LateAttachStep {
    kNothing,  // settled
    kWait,     // not loaded: again later
    kGiveUp,   // not loaded for the whole wait: settled, the caller's line
    kAttach,   // loaded: settled, go on
};
// Whether a look may be made now (settled, or within `retryMs` of the last: no).
bool LateAttachDue(const LateAttachState& s, uint32_t now, uint32_t retryMs);
// One look at `now` with the module found or not.
LateAttachStep LateAttachLook(LateAttachState& s, uint32_t now, bool loaded, uint32_t giveUpMs);
