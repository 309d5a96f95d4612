#pragma once
// The entity cost map and draw dispatch: every object the host's WorldScene draws, in its
// opaque and its translucent loop, passes through one dispatch of this system, which may skip
// the draw (the rules of the draw gate and its neighbours) and otherwise times it with the
// time-stamp counter. Alongside: the table of the objects seen, each attributed to a zone file
// and a class; the timing of 22 host systems (spans); the mesh-draw count; the per-frame and
// per-window accounting. Armed by any of [debug] ent_cost, draw_gate, prop_census.
#include <cstdint>

#include "world/entcost_core.h"

// Install step `EntCost`; init thread. The tables; the draw loops, spans and mesh slot go in
// on the first rendered frame, from TickEntCost.
void InstallEntCost();
// Main thread, last of the per-frame ticks.
void TickEntCost();
// At DLL detach: timing and spans off, so the hooks only pass through afterwards.
void ReportEntCost();

// The dispatch around one object's draw, called by the patched loops' detours with the object
// and its pass (1 opaque, 2 translucent). True: the draw is skipped. Every call is followed by
// one DrawDispatchExit, skipped or not.
extern "C" bool __cdecl DrawDispatchEnter(uint32_t object, int32_t pass);
extern "C" void __cdecl DrawDispatchExit();
// One mesh drawn (a primitive group's Display); from this feature's own slot detour, or from
// the depth-write fix's when that one owns the slot.
extern "C" VELTRA_GENERAL_REGS_ONLY void __cdecl EntCostCountMesh(uint32_t group);

// The object whose dispatch runs now, 0 when none. Any thread, without a lock.
uint32_t GetCurrentDrawObject();
// The innermost span in progress (0..21), -1 when spans are off or none runs. Any thread.
int32_t GetCurrentSpan();
// The span's name, "outside spans" above 21.
const char* GetSpanName(uint32_t index);
// The class of a method table, 0..127, named from its run-time type information when it is
// first seen; -1 once the table is full.
int32_t EntCostClassIndex(uint32_t vtable);
// The class table's name of an index ("?" outside it).
const char* EntCostClassName(int32_t index);
// The object's bounding sphere through its method slot 6 (host code, called under a guard):
// true, and the centre and radius, only when the answer counts.
bool ReadBoundingSphere(uint32_t object, float* x, float* y, float* z, float* radius);
// The object table exists.
bool IsEntCostActive();
// The calibration's microseconds per time-stamp tick (0 before the install measured it).
double EntCostMicrosPerTick();
// The installer got past its tables: the draw gate can be switched.
bool IsDrawGateArmed();

// The zone-name table (under its lock): the index of a file name, appended when new; the name
// of an index ("?" outside); how many are held.
int EntCostZoneIndexOf(const char* name);
void EntCostZoneName(int index, char* out, int size);
int EntCostZoneCount();
// The index (3 and up) whose stored NameHash64 equals the hash; -1 for none.
int EntCostZoneByHash(uint64_t hash);
// The zone the host is loading now (for the entities it admits meanwhile).
int EntCostZoneBeingLoaded();
// The zone index the tag table holds for the entity with this name hash (under the tag lock,
// shared); kZoneDynamic when it has no tag, or one of another hash. Any thread.
int EntCostTaggedZone(uint32_t entity, uint64_t hash);
// Where this DLL's image lies in memory; false when it could not be read.
bool GetOwnImageRange(uintptr_t* start, uintptr_t* end);

// The host's zone-file load, by the return address of its RedirectChunks call, and the entities
// it admits: the zone being loaded and the entity's tag.
void NoteZoneFileLoaded(uintptr_t returnAddress);
void TagEntity(uint32_t entity, uint32_t chunkId);

// ---- readings, for the reports, the census and the tests
struct EntCostReadings {
    bool installed, live, timing, loopsPatched, spansActive;
    uint32_t spansHooked;
    const char* meshAttribution;  // the LIVE line's text
    double tscMicros;
    double dispatchCostUs, spanCostUs;
    uint32_t frames;              // counted by TickEntCost
    uint32_t liveRows;
    uint64_t reusedPointers;
    uint64_t nested;
    uint64_t foreignThread;       // dispatches on another thread than the main one
    uint64_t offThreadSpans;
    uint32_t spanStale, spanDeep;
    uint64_t spanDropped;
    uint64_t skippedSkipUid;
    uint64_t plantDispatches;
    uint64_t offThreadMeshes;
    uint32_t tagsUsed;
    int zones, classes;
    uint32_t drawListOverflow;
    uint32_t sessionEntries;
    uint32_t windows;             // window reports run
    CostTotals window, session;
};
void ReadEntCost(EntCostReadings* out);
// A copy of the object's row in the live table; false when it has none.
bool ReadEntCostRow(uint32_t object, ObjectCostRow* out);
// A copy of the session entry of (uid, zone); false when there is none.
bool ReadEntCostSession(uint64_t uid, int16_t zone, SessionEntry* out);
bool ReadSpanRecord(int index, SpanRecord* out);
// The window report's steps, as each window and each level change runs them: the rows merged
// into the session, the idle windows, the window's figures zeroed, the table compacted into
// the other one and the two swapped. Main thread.
void RunEntCostWindow(const char* title);
