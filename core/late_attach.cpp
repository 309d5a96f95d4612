#include "core/late_attach.h"

bool LateAttachDue(const LateAttachState& s, uint32_t now, uint32_t retryMs)
{
    if (s.settled) return false;
    return !s.attempted || now - s.lastAttempt >= retryMs;
}

LateAttachStep LateAttachLook(LateAttachState& s, uint32_t now, bool loaded, uint32_t giveUpMs)
{
    if (s.settled) return LateAttachStep::kNothing;
    s.attempted = true;
    s.lastAttempt = now;
    if (loaded) {
        s.settled = true;
        return LateAttachStep::kAttach;
    }
    if (s.firstMiss == 0) s.firstMiss = now ? now : 1;
    // Signed: a miss at tick 0 is kept as 1, and the same tick must not read as 49 days on.
    if (static_cast<int32_t>(now - s.firstMiss) >= static_cast<int32_t>(giveUpMs)) {
        s.settled = true;
        return LateAttachStep::kGiveUp;
    }
    return LateAttachStep::kWait;
}
