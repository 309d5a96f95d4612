/*
 * Holds the tables and the state machine of the draw test; the caller applies the masks it answers
 * with. Each frame PropSkipCycleFrame first compares the camera with the position noted in the
 * cycle, then looks at the timers, and reports at most one event. A full cycle is 10 s of
 * stillness and nine phases of 15 s.
 */
#include "render/fixes/propskip_core.h"

#include <cmath>

#include "core/format.h"

// Row order is the bit order of the phase masks and of PropSkipSessionMask, so moving a row
// changes what they skip. The Display word of row 0 is at 0x60CB74 + 0xC = 0x60CB80.
const PropSkipClass kPropSkipClasses[kPropSkipClassCount] = {
    {"InstStatPhysDSG", 0x60CB74, 0x4A1600},
    {"InstDynaPhysDSG", 0x60CC54, 0x4A0900},
    {"StatePropDSG", 0x60C97C, 0x4A30F0},
    {"StaticEntityDSG", 0x60C91C, 0x4A5630},
    {"InstStatEntityDSG", 0x60CBF4, 0x4A1020},
    {"AnimEntityDSG", 0x60C6CC, 0x4A6C60},
    {"AnimCollisionEntityDSG", 0x60C774, 0x4A6660},
    {"StaticPhysDSG", 0x60C89C, 0x4CA810},
};

// Each mask is the complete set for its phase, not an addition to the one before: 0x18 is bits 3
// and 4, StaticEntityDSG and InstStatEntityDSG.
const PropSkipPhase kPropSkipPhases[kPropSkipPhaseCount] = {
    {0x00, "baseline - everything drawn"},
    {0x01, "static props (InstStatPhysDSG) not drawn"},
    {0x03, "+ physics props (InstDynaPhysDSG) not drawn"},
    {0x07, "+ breakables (StatePropDSG) not drawn - all props"},
    {0x00, "baseline again"},
    {0x18, "world geometry (StaticEntityDSG + InstStatEntityDSG) not drawn"},
    {0x80, "static physics (StaticPhysDSG) not drawn"},
    {0x60, "animated scenery (AnimEntityDSG + AnimCollisionEntityDSG) not drawn"},
    {0x00, "baseline - end of cycle"},
};

uint8_t PropSkipSessionMask(int test)
{
    if (test == 1) return 0x01;
    if (test == 2) return 0x03;
    return 0;
}

namespace {

bool Moved(const PropSkipCycle& c, const float* camera)
{
    if (!camera || !c.noted) return true;
    // Measured from the noted position, not the last frame's, so slow drift adds up: 0.3 units a
    // frame passes the limit of 1.0 on the fourth frame.
    const double dx = static_cast<double>(camera[0]) - c.position[0];
    const double dy = static_cast<double>(camera[1]) - c.position[1];
    const double dz = static_cast<double>(camera[2]) - c.position[2];
    // Not "within": a position that is not a number counts as moved.
    return !(std::sqrt(dx * dx + dy * dy + dz * dz) <= kPropSkipMoveUnits);
}

}  // namespace

PropSkipStep PropSkipCycleFrame(PropSkipCycle& c, const float* camera, uint32_t nowMs)
{
    PropSkipStep step;
    if (c.phase >= kPropSkipDone) return step;
    if (Moved(c, camera)) {
        // Without a camera the note is dropped, so the next frame that has one counts as moved too
        // and stillness is timed from there.
        c.noted = camera != nullptr;
        if (camera)
            for (int i = 0; i < 3; ++i) c.position[i] = camera[i];
        c.notedMs = nowMs;
        if (c.phase >= 0) {
            step.event = PropSkipEvent::Restart;
            step.phase = c.phase;
            step.mask = 0;
            c.phase = kPropSkipWaiting;
        }
        return step;
    }
    if (c.phase == kPropSkipWaiting) {
        if (nowMs - c.notedMs < kPropSkipStillMs) return step;
        c.phase = 0;
        c.phaseStartMs = nowMs;
        step.event = PropSkipEvent::PhaseStart;
        step.phase = 0;
        step.mask = kPropSkipPhases[0].mask;
        return step;
    }
    if (nowMs - c.phaseStartMs < kPropSkipPhaseMs) return step;
    ++c.phase;
    // Timed from this frame, not from when the phase was due, so a long stall advances one phase
    // and skips none.
    c.phaseStartMs = nowMs;
    step.phase = c.phase;
    // Tested before the table is read, since phase 9 has no row.
    if (c.phase >= kPropSkipDone) {
        step.event = PropSkipEvent::Complete;
        step.mask = 0;
    } else {
        step.event = PropSkipEvent::PhaseStart;
        step.mask = kPropSkipPhases[c.phase].mask;
    }
    return step;
}

void FormatPropSkipInvalid(char* out, unsigned size, const char* name, uint32_t value, uint32_t retail)
{
    FormatString(out, size, "[propskip] %s Display slot holds %08lX, expected %08lX - never skipped.", name,
                 static_cast<unsigned long>(value), static_cast<unsigned long>(retail));
}

void FormatPropSkipSession(char* out, unsigned size, const char* name)
{
    FormatString(out, size, "[propskip] TEST: %s is NOT DRAWN this session (upper-bound test for prop batching).", name);
}

void FormatPropSkipRestart(char* out, unsigned size, int phase)
{
    FormatString(out, size,
                 "[propskip] camera moved during phase %d - everything drawn again; the cycle restarts once the camera "
                 "is still for 10 s.",
                 phase);
}

void FormatPropSkipPhase(char* out, unsigned size, int phase, const float camera[3])
{
    // Only phase 0 reads `camera`; PropSkipCycleFrame never starts that phase on a frame without a
    // position.
    if (phase == 0)
        FormatString(out, size, "[propskip] PHASE 0 at camera (%.1f, %.1f, %.1f): %s", static_cast<double>(camera[0]),
                     static_cast<double>(camera[1]), static_cast<double>(camera[2]), kPropSkipPhases[0].description);
    else if (phase > 0 && phase < kPropSkipPhaseCount)
        FormatString(out, size, "[propskip] PHASE %d: %s", phase, kPropSkipPhases[phase].description);
    else if (size)
        out[0] = '\0';
}

void FormatPropSkipComplete(char* out, unsigned size)
{
    FormatString(out, size, "[propskip] cycle complete - everything drawn. Quit whenever you like.");
}
