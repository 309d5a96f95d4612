#pragma once
// The zone trigger lead ("Early Area Loading"): every 50 ms the zone trigger volume the player is
// closing in on within the preload shell has its own load list sent to the host, once per
// approach, so that the files the trigger will ask for are loading before the player reaches it.
// It needs the enlarged load-list pool: a preloaded boundary is resident beside the outgoing one.
#include <cstdint>

// Main thread, the pre-step list, right after the level load's tick.
void TickZoneLead();
// The load-list pool was enlarged: the lead can work (else its row reads "n/a (restart)").
bool IsZoneLeadAvailable();
// The live shell in metres (taken once from [debug] zone_trigger_lead on first use). Any thread.
float GetZoneLeadShell();
// The preset within 0.5 m of `metres`, or null.
const char* GetZoneLeadPresetName(float metres);
// The menu's setter: 0..120; nothing above 0 without the pool, nothing for the same value.
void SetZoneLeadShell(float metres);
// The menu's Left/Right (<= 0 down, > 0 up): to the next preset, nothing past the last.
void StepZoneLeadShell(int direction);
// The menu's Enter: up one preset, and back to 0 from the top one.
void StepZoneLeadShellWrapping();
// A zone file of another level loaded (the level load's level-change order): the per-level
// counts and the latches cleared, and then the per-level state of the watch of the lodge's
// triggers, through the clear the composition root hands over (null: none).
void ResetZoneLeadForLevel();
void SetZoneLeadLevelClear(void (*clear)());
// The oriented-box test of a trigger volume: its half extents out, and the point's coordinates
// along the box's three axes; false for an implausible box or unreadable volume. Main thread.
bool TriggerBoxLocalCoords(uint32_t volume, const float point[3], float coords[3], float half[3]);
// A trigger's own load list (offsets into its names) sent as a preload request, through a ring of
// 8 records; refused (false) for an empty list, a missing RenderManager or an interior entry.
bool RequestZonePreload(uint32_t offsets, int count, uint32_t text);
// One scan of the tick, from the reference position `player`, with the shell given: the walk of
// the tracker's zone triggers, the preload of the best one and the lines. Main thread (the
// tick, and the benchmark that times it).
void ScanZoneLead(const float player[3], float shell);
// Preloads sent since start. Any thread.
long GetZoneLeadPreloadCount();
