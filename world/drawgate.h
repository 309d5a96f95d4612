#pragma once
// The draw gate: with whole-map residency every zone file of a level stays loaded, so objects the
// game as shipped only held near their own zone would stand everywhere. The gate keeps them
// loaded but lets the draw dispatch skip them while vanilla would not have their zone file
// resident. It tracks that resident set from the host's own loads, requests and dumps (never
// this extension's), and gives every object row of the entity cost map a verdict: exempt, or
// gated. Rules without Windows in drawgate_core.
//
// Threads: the loads, requests, dumps and admissions arrive from the host's loading code; the
// verdicts, the scope's application, the re-decisions and the lines belong to the main thread,
// inside the entity cost map's tick. The menu's setter only stores a request.
#include <cstdint>

#include "world/drawgate_core.h"

// What the gate reads of the entity cost map's zone-name table (under its lock): the index of a
// file name (appended when new), the name of an index, how many are held, and the index
// (3 and up) whose stored name hash equals a hash, -1 for none.
struct DrawGateZones {
    int (*indexOf)(const char* name);
    void (*name)(int index, char* out, int size);
    int (*count)();
    int (*byHash)(uint64_t hash);
};

// What the dispatch reads on every draw, and the counts it adds to. Main thread.
struct DrawGateLive {
    bool active;   // draws can be skipped
    bool foreign;  // the cached answer of IsForeignWorld
    VanillaSet set;
    uint64_t skipped, passed;                // this window
    uint64_t sessionSkipped, sessionPassed;  // this run
};
DrawGateLive* GetDrawGateLive();

// Inside InstallEntCost's step 8, init thread: the gate files, the hide list when draw_gate is
// on, whether it starts active, and its lines. The cost map's tables exist by then.
void SetUpDrawGate(const DrawGateZones& zones, uintptr_t imageStart, uintptr_t imageEnd);
// veltra_hide.txt read once (a second call does nothing).
void LoadHideList();

// The menu's setter, any thread: 0 off, 1 the named files and objects, 2 every zone file. Only
// stored here; the main thread applies it at the start of its next tick.
void SetDrawGateScope(int32_t scope);
// At each level's heap creation: the stored scope applied again (at the next tick), once one
// was ever set.
void ReapplyDrawGateScope();
// Vanilla's resident set emptied: at each level's heap creation and when the host dumps all
// dynamic loads.
void ResetVanillaDrawSet();

// The host's zone-file load, once the cost map knows its zone index (3 and up for a named
// file), with the return address of that load.
void NoteGateZoneLoaded(int zone, uintptr_t returnAddress);
// Each dump the host's zone-dump path names, refused by residency or not.
void NoteZoneFileDumped(const char* name);
// Each file a request asks for (DoPreDynaLoad), by its name hash, with the return address.
void NoteZoneFileRequested(uint32_t hashLow, uint32_t hashHigh, uintptr_t returnAddress);
// An entity the host admits, by its name hash: a fallback's replacement raises the re-decision.
void NoteGateEntityAdmitted(uint64_t hash);

// A row's verdict (its exempt and gated-on-foreign-world bytes); answers the exempt byte.
uint8_t DrawGateDecide(ObjectCostRow& row);
// A new row: its verdict, then the first-draw line of each hide entry of its uid.
void DrawGateOnNewRow(ObjectCostRow& row, const char* className);
// Whether a zone load was this extension's own, by the RenderManager's last request.
bool IsOwnModLoad(uintptr_t returnAddress);

// The first steps of the cost map's tick, main thread: a pending scope, a pending re-decision
// (the fallbacks that stand down), a change of world owner; each re-decides the live rows.
void TickDrawGate(ObjectTable& live);
// The window line, while active, and the window's counts back to 0.
void DrawGateWindowLine();
// At detach, while active: the two session lines.
void ReportDrawGate();

// ---- readings, for the tests
struct DrawGateReadings {
    bool installed, active, everyFile, held, hideLoaded, scopeSet, foreign;
    int32_t requestedScope;
    int hideEntries, gateFiles;
    int setCount;
    uint32_t setChanges;
    uint32_t ownLoads, ownRequests, standDowns;
    uint64_t sessionSkipped, sessionPassed;
};
void ReadDrawGate(DrawGateReadings* out);
// A copy of the hide entry (0-based), false outside the list.
bool ReadHideEntry(int index, HideEntry* out);
