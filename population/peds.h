#pragma once
// The pedestrian cap and spawn decision: the host's PedestrianManager keeps at most 7 ambient
// pedestrians in a pool inside the manager; the cap raise moves the pool into the program (up
// to 20 records) and rewrites every host instruction that addresses it, widens the character
// share of the collision areas, and replaces the host's model picker with the spawn decision.
// The Ped Density levels, the walk/stride/run pace roll and a read-only diagnostic live here
// too. The live cap moves only through SetPedsLive.
#include <cstdint>

// Install steps `PedAreas` (collision areas only, before the foreign-world probe) and `Peds`.
void InstallPedAreas();
void InstallPeds();
// Service thread, every pass: the diagnostic when armed.
void PollPedsDiag();
// At DLL detach.
void ReportPeds();

// The host's active count, 0..64; -1 without a manager or for a value outside. Any thread.
int32_t GetActivePedCount();
// The Ped Density level 0..2 (1 from the start).
int32_t GetPedsLevel();
// Menu setter: does nothing unless the cap raise is in.
void SetPedsLevel(int32_t level);
int32_t GetPedsLevelCount();
const char* GetPedsLevelName(int32_t index);
bool IsPedsInstalled();
int32_t GetPedsLiveCap();
float GetPedsDistanceMult();
// The current row's distance multiplier, cap and crowding; false when not installed or at level
// 0, otherwise whether the multiplier exceeds 1.0.
bool GetPedsLevelTargets(float* distanceMult, int32_t* cap, float* crowding);
// The reach fitting's answer: the live cap (clamped to 1..N) and the spawn distances for the
// multiplier. Nothing when not installed or at level 0.
void SetPedsLive(float distanceMult, int32_t cap);
// The host's nearest spawn distance plus its band (75 m as shipped).
float GetPedSpawnBand();
uint32_t GetPedSpawnDecisionCount();
bool IsPedPickerReplaced();
// Fewer than 3 of the character collision areas are free.
bool IsCharacterAreaScarce();

// Pedestrian variety's answers for the spawn decision, given by its installer: the model slots
// in force (up to 105) and whether a model may go on the street under the resident-model cap.
// Without them the decision reads the host's ten slots and takes every model as resident.
void SetPedModelTable(int32_t (*slotCount)(), bool (*isResident)(uintptr_t manager, const char* name));
// Pedestrian variety's and the paths' answers for the spawn decision at a spawn point: the pins,
// the school corridor, the cast for the spot and the pavement limit. Any left null answers as a
// build without them: no pins, every model cast everywhere, no pavement limit.
struct PedSpawnAnswers {
    void (*notePinApproach)(float x, float y, float z);
    void (*noteSchoolCorridorSpawn)(float x, float y, float z);
    const char* (*pickPinModelAt)(float x, float y, float z);
    bool (*isPinModel)(const char* name);
    bool (*isModelCastForSpot)(uintptr_t manager, const char* name, float x, float z, bool hasPosition);
    int (*getPavementLimit)(float x, float z, bool hasPosition);
};
void SetPedSpawnAnswers(const PedSpawnAnswers& answers);
// The spawn decision's counts: models dealt for a pin, placements held back at a pavement's
// limit and for the path gap.
void GetPedSpawnCounts(uint32_t* pinDeals, uint32_t* heldPavement, uint32_t* heldGap);
