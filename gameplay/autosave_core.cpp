/*
 * Turns readings, frame ticks and snapshots of the slot files into decisions for the caller to
 * carry out. The only state that outlives a call is the caller's ProgressWatch and countdown,
 * changed through pointers. The slot functions just compare their arguments, so JudgeSave needs
 * one snapshot from before the host's save and one from after it.
 */
#include "gameplay/autosave_core.h"

#include <cmath>

#include "core/format.h"

bool IsCompletionReadingValid(float value)
{
    return value >= 0.0f && value <= 1000.0f;  // false for a NaN
}

bool TakeReadingSlot(ProgressWatch* w, uint32_t nowMs)
{
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x2E8 is 1000 ms, so
    // a reading is due.
    if (nowMs - w->lastReadingMs < kReadingIntervalMs) return false;
    w->lastReadingMs = nowMs;
    return true;
}

ProgressOutcome WatchProgress(ProgressWatch* w, float reading, uint32_t nowMs)
{
    ProgressOutcome out{ProgressEvent::Same, w->baseline, false};
    if (w->baseline < 0.0f || w->rebaseline) {
        w->baseline = reading;
        w->rebaseline = false;
        out.event = ProgressEvent::Baseline;
        return out;
    }
    if (nowMs - w->lastSteadyMs >= kSteadyLineMs) {
        w->lastSteadyMs = nowMs;
        out.steadyLine = true;
    }
    // The baseline stays put on Same, so small rises add up: from 50, 50.0004 is Same, then
    // 50.0008 is Rose.
    const double p = reading, b = w->baseline;
    if (p < b - kProgressStep) {
        out.event = ProgressEvent::Dropped;
        w->baseline = reading;
    } else if (p > b + kProgressStep) {
        out.event = ProgressEvent::Rose;
        w->baseline = reading;
    }
    return out;
}

bool CountdownFrame(int* countdown, bool loaderBusy)
{
    if (*countdown <= 0) return false;
    // A countdown of 30 comes due on the 30th call and then rests at 0, so it fires once.
    if (--*countdown > 0) return false;
    if (loaderBusy) {
        *countdown = kLoaderWaitFrames;
        return false;
    }
    return true;
}

bool SlotHoldsSave(const SlotFile& f)
{
    return f.exists && !f.folder && f.size > 0;
}

int ChooseFreeSlot(const SlotState (&slots)[kSaveSlots])
{
    for (int i = 0; i < kSaveSlots; ++i) {
        const SlotFile& f = slots[i].file;
        // A folder under the slot's name is neither a save nor free.
        const bool freeFile = !f.exists || (!f.folder && f.size == 0);
        if (freeFile && !slots[i].backupHoldsData) return i;
    }
    return -1;
}

FreeSlotChoice PickFreeSlot(const SlotState (&slots)[kSaveSlots], bool savesSeenHere)
{
    const int slot = ChooseFreeSlot(slots);
    if (slot < 0) return {FreeSlotPick::AllTaken, -1};
    if (!savesSeenHere) return {FreeSlotPick::NotSeenHere, -1};
    return {FreeSlotPick::Take, slot};
}

BackupPlan PlanBackups(const SlotFile& slot, bool playerCopyDue)
{
    const bool holds = SlotHoldsSave(slot);
    return {holds, holds && playerCopyDue};
}

SaveVerdict JudgeSave(const SlotFile& before, const SlotFile& after)
{
    // Tested first, so a slot absent both before and after is NotRewritten, not Missing, and no
    // restore follows.
    const bool untouched = before.exists == after.exists && before.size == after.size && before.writeTime == after.writeTime;
    if (untouched) return SaveVerdict::NotRewritten;
    if (!after.exists || after.folder) return SaveVerdict::Missing;
    if (after.size == 0) return SaveVerdict::Empty;
    return SaveVerdict::Saved;
}

bool SaveLanded(const SlotFile& before, const SlotFile& after)
{
    return JudgeSave(before, after) == SaveVerdict::Saved;
}

bool RestoreFromBackup(SaveVerdict v)
{
    return v == SaveVerdict::Missing || v == SaveVerdict::Empty;
}

void FormatIdCounts(const long (&counts)[256], void (*emit)(const char* line, void* context), void* context)
{
    char line[512];
    size_t used = 0;
    line[0] = '\0';
    for (int id = 0; id < 256; ++id) {
        if (!counts[id]) continue;
        const int n = FormatString(line + used, sizeof line - used, "%s%d=%ld", used ? "  " : "", id, counts[id]);
        if (n > 0) used += static_cast<size_t>(n);
        // An item takes at most 17 characters with a 32-bit long, so one added at 488 still fits
        // in 512.
        if (used > 488) {
            emit(line, context);
            used = 0;
            line[0] = '\0';
        }
    }
    if (used) emit(line, context);
}
