#pragma once
// Pedestrian variety (feature `PedVar`): the installer and its tier, the model-slot lift that
// raises the host's ten registered pedestrian models by moving the PedestrianManager's group
// array and registered counter into the program, the resident-model cap, the group widening
// when a level's script closes a zone's group, the model-table clear at a zone change, the
// residency check the spawn decision asks, the zone-switch line and the exit report. The reach
// fitting runs from the per-frame tick whether or not the variety is installed.
#include <cstdint>

struct ZoneCastEntry;

// Install step `PedVar`, after `Peds`. Init thread.
void InstallPedVar();
// The lift on its own, with the requested slot count (`[debug] ped_model_slots`). Called by the
// installer; the in-process tests call it on the host's code directly.
void LiftPedModelSlots(int32_t request);
// Every frame from the per-frame dispatcher, every mode: the zone line, the clobber watch, the
// reach fitting, the tripwire and relocation proof, the residency proof. Game thread.
void TickPedVar();
// Service thread, every pass.
void PollPedVar();
// At DLL detach.
void ReportPedVar();

// S: the model slots in force (10 without the lift).
int32_t GetPedModelSlotCount();
bool IsSlotLiftInForce();
// The address of the registered-model counter in force for that manager.
uintptr_t GetRegisteredModelCounter(uintptr_t manager);
// Whether a model may go on the street as far as the host's resident-model cap goes.
bool IsPedModelResident(uintptr_t manager, const char* name);
bool IsPedVarInstalled();
// 0 or 1, the live tier; any thread.
int32_t GetPedVarTier();
// Menu setter: clamped 0..1, only when installed; applies at the next level load.
void SetPedVarTier(int32_t tier);
int32_t GetPedVarTierCount();
const char* GetPedVarTierName(int32_t tier);

// Every frame from TickPedVar; acts every 250 ms.
void FitPedReach();
// Its exit line (from ReportPedVar), after any fitting.
void ReportPedReachFit();
// Every frame from TickPedVar with `[debug] ped_flow`: veltra_peds.csv, a sample every 500 ms.
void RecordPedFlow();
// Its exit line, and the file closed.
void ReportPedFlow();

// The bodies of the two host detours (ClosePedGroup, SwitchModelGroup).
void WidenPedGroup(uintptr_t group, int32_t id);
void ClearModelTableOnZoneChange(uintptr_t manager, int32_t id);

// The zone's cast: its own additions (the matched row's added names without `ped_exclude`, a
// maximum of 1 each), up to `max` entries; *ownCount gets how many of them are its own.
int GetZoneCast(int32_t zone, ZoneCastEntry* out, int max, int* ownCount);
// From TickPedVar while the manager runs, under its guard: the table topped up toward its target
// (one model a call), a guest the cast no longer holds handed back, an idle guest slot recast
// every `ped_rotate_secs`.
void TickZoneRoster(uintptr_t manager);
void HandBackGuestModel(uintptr_t manager);
void RecastGuestSlot(uintptr_t manager);

// The cast by pavement: `ped_cast_by_path`, the slot lift in force and a widening budget.
bool IsPavementCastOn();
// The spawn decision's questions at a spawn point (x, z): whether the model may walk there (the
// area's cast, a path's own cast, the school split) and how many may walk its pavement at once
// in Enhanced (3: no limit).
bool IsModelCastForSpot(uintptr_t manager, const char* model, float x, float z, bool hasPosition);
int GetPavementLimit(float x, float z, bool hasPosition);
void NoteSchoolCorridorSpawn(float x, float y, float z);
// The pins' model slots: the nearest pin near the player into a free (or an idle evicted) slot,
// from the roster work; a pin's slot handed back once nobody wears him out of range, per frame.
bool PlacePinnedModel(uintptr_t manager);
void ReleasePinnedSlots(uintptr_t manager);
// The Placed Characters row: pins defined and the variety installed.
bool IsPedVarPinsAvailable();
