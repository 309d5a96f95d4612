#pragma once
// Zone-gate widening: each zone gate of the level (a zone trigger volume with its zone locator)
// has its load list widened with the files of its neighbouring gates' load-sets, one or more
// gates either side, and its dump list narrowed by them, so that more of the level stays
// resident, loaded by the host's own schedule. Only in the retail world with the enlarged
// load-list pool; otherwise, and at radius 0 with [debug] level_load_diag, it observes.
#include <cstdint>

#include "world/zone_wide_core.h"

// Main thread, last in the pre-step list.
void TickZoneWide();
// The radius 0..3 (taken once from [debug] zone_gate_widen on first use). Any thread.
int GetZoneWideRadius();
// The menu's setter: stores the radius and the mark the next tick acts on. Any thread.
void SetZoneWideRadius(int radius);
// Whether another mod owns the world (the Draw Distance row's note): exactly IsForeignWorld.
bool ZoneWideWorldIsForeign();
// A zone file of another level loaded: the widened gates restored ("level changed"), the
// previous level's line, the graph discarded. Main thread.
void ResetZoneWideForLevel();

// ---- the tick's parts, main thread (the tick and the benchmark)
// The level's zone gate locators, each once, at most `max` (32): their number, -1 on a refusal.
int CollectZoneGates(uint32_t* out, int max);
// The graph of these locators for the live radius; false on a refusal.
bool BuildGateGraph(const uint32_t* locators, int n);
// Record `index` of the graph widened in place; false when refused (its line) or not a record.
bool WidenGate(int index);
// The widened gates that still hold our lists put back; their number.
int RestoreGates(const char* reason);
void LogGateSummary();
// A zone file (its name as a gate lists it) is resident in the current render layer.
bool IsZoneFileResident(const char* name);
// Gates widened now. Any thread.
int GetZoneWideWidenedCount();
