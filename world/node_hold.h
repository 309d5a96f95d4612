#pragma once
// The landmark node hold and the streaming diagnostics beside it: landmark entities (the entity
// pins) are captured as their zone loads, the spatial-tree nodes holding them or the point pins
// are resolved once per tree, and those nodes are appended to the host's visible list at every
// build while the landmark hold is on, so that a transition corridor's cull cannot blank them.
// Beside it the cone-test exemption for large spheres, render-all (the host's own
// mark-everything flag) and the [pindiag] lines. Rides on the level-load hooks: their installer,
// heap, entity and tick call the steps below; the pins and the switches come from whole-map
// residency and the zone pins, which hand them over.
#include <cstdint>

#include "world/residency_core.h"

// The entity pins' name hashes and the point pins, as parsed at install (init thread).
void SetNodeHoldPins(const uint64_t* entityHashes, int entityCount, const PinPoint* points, int pointCount);

// What the hold asks of the level-load side at every build: the landmark hold's switch and the
// current level (for point pins with a level).
struct NodeHoldQueries {
    bool (*holdOn)();
    int (*currentLevel)();
    bool (*isPinnedUid)(uint64_t uid);  // the resident-list line's marks
    // The streaming counters the world-sphere and guts hooks feed: AddGuts calls, activations.
    void (*countAddGuts)();
    void (*countSphereActivation)();
    // The zone the billboard log saw that UID arrive with (false: not a billboard it saw).
    bool (*billboardHome)(uint64_t uid, char* zone, int size);
    // The calls of the two dump hooks since the last take, each zeroed.
    void (*takeDumpCalls)(long* dumpAll, long* dumpDyna);
};
// Steps 19 to 23 of the level-load installer: the instanced-draw probe (with entity pins), the
// visible-list hook (with entity or point pins), the cone hook (with a cone floor or
// pin_diag), and with pin_diag or load_profile the forensics: the spatial-tree hook (pin_diag),
// the world-sphere hooks and, with entity pins or load_profile, AddGuts and RemoveGuts, each
// with its line. `holdOn` is the switch at install, for the hook's line.
void InstallNodeHold(const NodeHoldQueries& queries, bool holdOn);

// Step 4 of the entity-chunk admission: a pinned entity joins the watch list.
void CaptureWatchedEntity(uint32_t entity, uint32_t chunk);
// A LEVEL_ZONE heap: the hold unresolved, the watch list empty, the tries back to 512.
void ResetNodeHoldForLevel();
// The pinned-dump recovery: watch list and held nodes emptied, unresolved again.
void DropNodeHold();
// -1 while unresolved, else the number of nodes held (0 when the visible-list hook failed).
int GetHeldNodeCount();

// ---- TickLevelLoad's steps
// The live WorldScene's mark-everything flag follows render-all.
void ApplyRenderAll(bool on);
// With [debug] load_profile: the host's active vehicle slots, at most once a second.
void WatchVehicleList();
// With [debug] load_profile: the [wsphere] line when the count of active world spheres in the
// last AddGuts container changes.
void WatchWorldSpheres();
// With [debug] pin_diag: the resident-list line when the current render layer's lists change,
// the calls line when a hook's count moved, and the 60-tick lines of the hold, the instanced
// draws and the cone tests.
void LogPinDiag();
