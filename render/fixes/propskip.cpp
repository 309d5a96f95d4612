// The prop-skip draw test. The eight classes' Display slots (propskip_core.cpp) are host
// method-table words in read-only data: each store is made under read-write protection, given
// its protection back at once, and only into a slot that held the shipped Display when first
// checked (another feature's pointer there is never touched).
#include "render/fixes/propskip.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/noop.h"
#include "core/settings.h"
#include "render/fixes/propskip_core.h"
#include "sim/interp_camera.h"

namespace {

struct ClassState {
    bool valid;    // the slot held the shipped Display at the first check
    bool skipped;  // the slot holds NoOp now
};

ClassState g_classes[kPropSkipClassCount];
bool g_checked;
PropSkipCycle g_cycle;

uintptr_t SlotOf(int row)
{
    return kPropSkipClasses[row].table + kPropSkipDisplayOffset;
}

// One slot's store; false, and the slot as it was, when its protection could not be changed.
bool StoreSlot(int row, uint32_t value)
{
    HostProtectLock lock;
    void* slot = reinterpret_cast<void*>(SlotOf(row));
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof value, PAGE_READWRITE, &old)) return false;
    const bool written = SafeWrite(SlotOf(row), &value, sizeof value);
    DWORD ignored = 0;
    VirtualProtect(slot, sizeof value, old, &ignored);
    return written;
}

void CheckClasses()
{
    char line[256];
    for (int row = 0; row < kPropSkipClassCount; ++row) {
        uint32_t value = 0;
        g_classes[row].valid = TryReadDword(SlotOf(row), &value) && value == kPropSkipClasses[row].retailDisplay;
        if (g_classes[row].valid) continue;
        FormatPropSkipInvalid(line, sizeof line, kPropSkipClasses[row].name, value, kPropSkipClasses[row].retailDisplay);
        Log("%s", line);
    }
}

void LogLine(const char* line)
{
    Log("%s", line);
}

}  // namespace

void ApplyPropSkipMask(uint8_t mask)
{
    const uint32_t noop = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&NoOp));
    for (int row = 0; row < kPropSkipClassCount; ++row) {
        ClassState& c = g_classes[row];
        const bool skip = (mask >> row) & 1;
        if (!c.valid || c.skipped == skip) continue;
        if (StoreSlot(row, skip ? noop : kPropSkipClasses[row].retailDisplay)) c.skipped = skip;
    }
}

void TickPropSkip()
{
    const int test = GetSettings()->debug_prop_skip_test;
    if (test <= 0) return;
    char line[256];
    if (!g_checked) {
        g_checked = true;
        CheckClasses();
        const uint8_t session = PropSkipSessionMask(test);
        if (session) {
            ApplyPropSkipMask(session);
            for (int row = 0; row < kPropSkipClassCount; ++row) {
                if (!((session >> row) & 1) || !g_classes[row].valid || !g_classes[row].skipped) continue;
                FormatPropSkipSession(line, sizeof line, kPropSkipClasses[row].name);
                LogLine(line);
            }
        }
    }
    if (test != 3 || g_cycle.phase >= kPropSkipDone) return;
    float camera[3];
    const bool haveCamera = GetCameraPosition(camera);
    const PropSkipStep step = PropSkipCycleFrame(g_cycle, haveCamera ? camera : nullptr, GetTickCount());
    switch (step.event) {
    case PropSkipEvent::None:
        return;
    case PropSkipEvent::Restart:
        ApplyPropSkipMask(0);
        FormatPropSkipRestart(line, sizeof line, step.phase);
        break;
    case PropSkipEvent::PhaseStart:
        ApplyPropSkipMask(step.mask);
        FormatPropSkipPhase(line, sizeof line, step.phase, camera);
        break;
    case PropSkipEvent::Complete:
        ApplyPropSkipMask(0);
        FormatPropSkipComplete(line, sizeof line);
        break;
    }
    LogLine(line);
}
