#include "world/caps_core.h"

ClipGatePlan PlanClipGate(int32_t clipSoundLimit, bool limitsCensus)
{
    const bool raise = clipSoundLimit > kClipSoundsShipped;
    return {raise || limitsCensus, raise, static_cast<uint8_t>(raise ? clipSoundLimit : kClipSoundsShipped)};
}

bool StepQuietCount(QuietCount& q, unsigned long now)
{
    if (now != q.seen) {
        q.seen = now;
        q.quietFrames = 0;
        return false;
    }
    if (now == q.warned) return false;
    if (++q.quietFrames < kQuietFrames) return false;
    q.warned = now;
    return true;
}

bool RefusalWarningDue(unsigned long previous, unsigned long now)
{
    return now != previous && (previous == 0 || now >= 2 * previous);
}
