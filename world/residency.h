#pragma once
// Whole-map residency and the zone pins: at a level's first zone file every outdoor zone file
// of the level is asked for at once and its later dumps refused (by the host's dump-loop byte
// or by name in the dump filter), a few landmark zone files can be pinned resident, and the
// entity and point pins of the landmark hold are parsed here. Rides on the level-load hooks:
// their installer, heap, zone-file, entity and dump detours call the steps below.
#include <cstdint>

#include "world/residency_core.h"
#include "world/zone_window_core.h"

// ---- what the menu and the other features ask (any thread reads; setters store)
// Launched with both force_load_all and keep_all_zones: whole map can be switched on at a level.
bool CanResideWholeMap();
// Force-load on this level and its dumps held.
bool IsWholeMapResident();
// The menu's choice; applies at the next level heap.
void SetWholeMapResidency(bool on);
// The loading-screen prompt: sends the pending whole-map request at once; true when sent.
bool RequestWholeMapFromLoadScreen();
bool IsLandmarkHoldOn();
void SetLandmarkHold(bool on);
// Entity pins or point pins are listed.
bool HasLandmarkHold();
bool IsLandmarkHoldArmed();
bool IsRenderAllOn();
void SetRenderAll(bool on);
// The UID is in the pinned-UID table (a zone pin's name hash, or a dump the filter refused).
bool IsPinnedZoneUid(uint64_t uid);
// The file part names a zone pin (with or without ".p3d"); false with no pins.
bool IsPinnedZoneName(const char* file);
// The level's outdoor zone and region files of the host's art\ folder (exceptions left out), in a
// map mod's world extended with the map mod's own names and capped by the load-list pool.
int BuildWholeMapZoneList(char level);
void RequestWholeMap();
// "[forceload] memory <label>: ..." for this process.
void LogMemoryReport(const char* label);

// ---- the level-load installer's steps
// Before the dump filter is decided: the pins, the entity and point pins, the keep list and the
// stream exceptions are parsed (their lines logged), and the whole-map request is prepared.
struct ResidencyListed {
    bool zonePins, entityPins, keepList, streamExceptions, pointPins;
};
ResidencyListed InstallResidencyKeys();
// After the dump filter: the pin set-up and the two dump hooks' line, given whether the
// filter went in and its status text; `dumpHooksIn` whether both dump hooks are in.
void InstallZonePinSetUp(bool filterInstalled, const char* filterStatus, bool dumpAllHooked, bool dumpDynaHooked);
// The residency mode; answers the summary's text for it.
const char* InstallResidencyMode(bool filterInstalled);

// ---- the level-load detours' steps (main thread)
// A LEVEL_ZONE heap: the per-level switches, then the per-level state cleared.
void ResidencyOnLevelHeap();
// The first zone files of a level (its digit '1'..'9'): the pins and force-load armed.
void ResidencyOnZoneFile(char digit);
// The level the pins were armed for, 0 when none.
char GetZonePinLevel();
// The stream exceptions, for the zone window's rules.
const StreamExceptions& GetStreamExceptions();
const ZonePin* GetZonePins(int* count);
// Whether the by-name rule refuses outdoor dumps now.
bool IsWholeMapByName();
// A refused dump's name into the pinned-UID table (with its line when the table is full).
void AddPinnedUid(uint64_t uid);
// The keep list of injected zones: true when the entity must not load.
bool RefuseByKeepList(uint32_t entity, uint32_t chunk, const char* lastZoneFile);
// DumpAllDynaLoads (ECX the container, the start index by reference) and DumpDynaLoad.
void ResidencyOnDumpAll(uint32_t container, uint32_t* start, uint32_t returnAddress);
void ResidencyOnDumpDyna(uint32_t list, uint32_t returnAddress);
// The dump hooks' calls since the last take (the streaming diagnostics zero them).
void TakeDumpCallCounts(long* dumpAll, long* dumpDyna);

// ---- TickLevelLoad's steps, each at its place in that order
void TickZoneCapStep(int32_t filesThisLevel);
void TickZonePinsStep();
void TickWholeMapWatchStep();
void TickForceLoadStep();
