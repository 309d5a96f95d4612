/*
 * Places each level's ambient characters once and then watches for a model to load, reaching the
 * host only through AmbientHost's callbacks. TickAmbientRules drives it: a level change resets the
 * per-level state, and after a delay, with the manager running, Place handles the table entries of
 * that level. If a call succeeded, later ticks let Watch poll until the model loads, time runs out
 * or the level changes.
 */
#include "population/ambient_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/name_compare.h"

// The waypoint list ends at its first null, so this entry adds none. The p3d name is used only in
// the failure message.
const AmbientPlacement kAmbientPlacements[kAmbientPlacementCount] = {
    {2, "bozwel", "m5_dunvik_sd", "level.p3d", "0", {nullptr}, "Bozwel outside Bozwel Burger (20m from the marker)"},
};

namespace {

void Line(const AmbientHost& h, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(const AmbientHost& h, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    h.log(h.context, text);
}

void Watch(AmbientState& s, const AmbientHost& h, uint32_t now)
{
    // Unsigned subtraction survives a counter wrap: now 5 and lastCheck 0xFFFFFFFB give 10 ms.
    if (!s.watching || now - s.lastCheck < kAmbientCheckEveryMs) return;
    s.lastCheck = now;
    const AmbientPlacement* p = s.watched;
    // The reset on a level change leaves `watching` set, so a watch from the previous level is
    // dropped here.
    if (!p || s.level != p->level || s.confirmed) {
        s.watching = false;
        return;
    }
    // Tested before the timeout, so a model found at the last check still counts as loaded.
    if (h.modelLoaded(h.context, p->character)) {
        s.confirmed = true;
        s.watching = false;
        Line(h, "[ambient] CONFIRMED %s is loaded (%u ms after the call). The placement took.", p->character,
             static_cast<unsigned>(now - s.callTick));
        return;
    }
    if (now - s.callTick >= kAmbientWatchMs) {
        s.watching = false;
        ++s.failures;
        Line(h,
             "[ambient] FAILED: %s never loaded in %u s. The call returned without error, so the likeliest cause is that "
             "locator \"%s\" does not exist right now - check it is in %s, which free roam loads, and not in a "
             "mission-only p3d.",
             p->character, static_cast<unsigned>(kAmbientWatchMs / 1000), p->locator, p->file);
    }
}

void Place(AmbientState& s, const AmbientHost& h, const AmbientPlacement& p)
{
    // Asked again for each placement, since an earlier one may have taken a slot.
    const int used = h.loadSlotsUsed(h.context);
    if (used >= kAmbientLoadSlotsFull) {
        Line(h, "[ambient] SKIP %s: %d/%d character load slots already used.", p.character, used, kAmbientLoadSlots);
        ++s.failures;
        return;
    }
    Line(h, "[ambient] placing %s at %s - %s", p.character, p.locator, p.description);
    if (!h.placeCharacter(h.context, p.character, p.locator, p.fourth)) {
        ++s.failures;
        return;
    }
    for (int i = 0; i < 8 && p.waypoints[i]; ++i) {
        Line(h, "[ambient]   waypoint %d: %s", i + 1, p.waypoints[i]);
        // A failed waypoint ends the list, but the character is still recorded and counted as
        // placed.
        if (!h.addWaypoint(h.context, p.character, p.waypoints[i])) break;
    }
    if (s.nameCount < kAmbientPlacementCount) {
        strncpy(s.names[s.nameCount], p.character, kAmbientNameMax);
        s.names[s.nameCount][kAmbientNameMax] = 0;
        ++s.nameCount;
    }
    // Points into the constant table, so it stays valid across ticks.
    s.watched = &p;
    ++s.calls;
    ++s.processCalls;
}

}  // namespace

void TickAmbientRules(AmbientState& s, const AmbientHost& h, uint32_t now)
{
    const int32_t level = h.level(h.context);
    // `seenLevel` makes the first tick count as a change whatever `level` starts as, so the delay
    // runs from there.
    if (!s.seenLevel || level != s.level) {
        s.seenLevel = true;
        s.level = level;
        s.levelStart = now;
        s.placed = false;
        s.calls = 0;
        s.nameCount = 0;
        return;
    }
    if (level < 1) return;
    Watch(s, h, now);
    if (s.placed || now - s.levelStart <= kAmbientStartDelayMs || !h.managerRunning(h.context)) return;
    // Set before the calls, so a skipped or failed placement is not tried again every frame.
    s.placed = true;
    s.calls = 0;
    s.nameCount = 0;
    for (const AmbientPlacement& p : kAmbientPlacements)
        if (p.level == level) Place(s, h, p);
    if (s.calls > 0) {
        Line(h, "[ambient] level %d: %d call(s) made, %d load slots in use. Watching for the art to appear.", level, s.calls,
             h.loadSlotsUsed(h.context));
        s.watching = true;
        s.confirmed = false;
        s.callTick = now;
        // Puts the first check one full interval after the calls.
        s.lastCheck = now;
    }
}

bool IsAmbientPlacedName(const AmbientState& s, const char* name)
{
    if (!name || !name[0]) return false;
    for (int i = 0; i < s.nameCount; ++i)
        if (SameNameNoCase(s.names[i], name)) return true;
    return false;
}
