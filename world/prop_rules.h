#pragma once
// The prop rules of the draw dispatch: at long draw distance, the objects named in
// veltra_prop_include.txt are drawn only within the Prop Distance reach, whatever their size;
// the cells of veltra_far.txt are drawn as their one far copy beyond far_batch_m; an interior's
// rooms are drawn only while the host says the player is inside one.
// They have no install, detach or poll rows of their own: the entity cost map sets them up in
// its install, runs them in its dispatch and its tick, and asks for their session lines. Rules
// without Windows in prop_rules_core.
//
// Threads: everything here runs on the main thread inside the dispatch and the tick, but the
// set-up, which the init thread runs inside InstallEntCost.
#include <cstdint>

#include "world/entcost_core.h"
#include "world/prop_rules_core.h"

// What the rules ask of the entity cost map: an object's bounding sphere (through its own
// method, under a guard: false when it does not count) and the zone-name table's name of an
// index.
struct PropRulesHost {
    bool (*sphere)(uint32_t object, float* x, float* y, float* z, float* radius);
    void (*zoneName)(int index, char* out, int size);
};
// Inside InstallEntCost's step 8: veltra_far.txt with far_batch, veltra_prop_include.txt (or the
// off line).
void SetUpPropRules(const PropRulesHost& host);
void LoadPropIncludeList();
void LoadFarList();

// Whether the dispatch needs an object's row for these rules.
bool PropRulesNeedRow();
// A new row: its prop include state.
void PropRulesOnNewRow(ObjectCostRow& row);
// The start of each tick: the camera and the world's owner, for the frame's draws.
void PropRulesFrame();
// Tick step 7: each cell near or far of the camera.
void UpdateFarCells();
// An entity the host admits (any thread), by its name hash, with the zone being loaded: a far
// copy's cell can swap from now on.
void NoteFarCopyAdmitted(uint64_t hash, int zone);
// At each level's heap creation and each dump of all lists: every cell waits for its copy again.
void ResetFarCells();
// A zone file dumped by the host (by its zone-name index): the cells whose far copy came with it
// wait for it again.
void NoteFarZoneDumped(int zone);
// Dispatch rule 1, in a retail world: a member of a far cell, or the copy of a near one.
bool FarBatchSkips(const ObjectCostRow& row);
// Dispatch rule 3: an interior's row while the frame's state reads outside.
bool InteriorSkips(const ObjectCostRow& row);
// Dispatch rule 6 (never skips): a scatter group's quads beyond the grass reach hidden, those
// within it shown again.
void PropBillboardsOnDraw(ObjectCostRow& row, uint32_t object);
// At each level's heap creation: the groups this rule hid quads in are forgotten.
void ForgetBillboardGroups();
// The menu's switch (row "Floating Interiors"), any thread; it starts from [debug] interior_hide
// at its first use.
uint8_t IsInteriorHideOn();
void SetInteriorHide(uint8_t on);
// Dispatch rule 4: a listed row beyond its prop reach, in a retail world.
bool PropIncludeOutOfReach(ObjectCostRow& row, uint32_t object, const char* className);
// From ReportEntCost: the session lines of the prop billboards and prop include; after the
// slow-frame report, the far batch's; after the draw gate's, the interiors' line.
void ReportPropRules();
void ReportFarBatch();
void ReportInteriors();

// ---- readings, for the tests
struct PropRulesReadings {
    int includeEntries;
    uint32_t found, unreadable;
    uint64_t skipped;
    bool farOn;
    int farCells;
    uint64_t replaced, copyDraws, heldBack;
    uint32_t swaps;
    long interiorSkipped, insideFrames, unknownFrames;
    uint32_t groups, evaluations, refused;
    uint64_t quadsHidden, quadsShown;
    float grassReach;
};
void ReadPropRules(PropRulesReadings* out);
