#pragma once
// Pedestrian paths, pins and school paths: the copy of every pavement path of the town (the
// data file veltra_ped_paths.txt), which area of the town a spot belongs to, the pins that put a
// named character only on his own pavement and never while the game has placed him itself, the
// school pavements that cast children, and their statistics. Pedestrian variety places and
// releases the pins' model slots (it owns the model table); the spawn decision asks the queries.
// The table is read once, on first use or at pedestrian variety's install; a level the table has
// no rows for answers as if no pavement were near.
#include <cstdint>

#include "population/pedpaths_core.h"

// The table, once (any thread may ask first; the init thread does at install).
void LoadPedPaths();
// Whether the table holds the level's paths.
bool PedPathsHaveLevel(int level);
// The area 0..15 of the nearest pavement within 12 m, or -1; caches its last query. Game thread.
int AreaAtPoint(int level, float x, float z);
// The path index the last AreaAtPoint found (-1 for none).
int GetLastAreaPath();
// The areas (bits 0..15) of the level's points within `reach` of (x, z).
uint32_t GetAreaSetAround(int level, float x, float z, float reach);
float DistanceSqToPedPath(int level, int path, float x, float z);
// The reach fitting's walk over the level's pavement around (px, pz).
FitResult FitPavementAround(int level, float px, float pz, const FitInput& in);

// ---- school paths
float DistanceSqToSchoolPaths(int level, float x, float z);
bool LevelHasSchoolPaths(int level);
bool IsSchoolSplitOn();
float GetSchoolTolSq();
// From InstallPedVar: `[debug] ped_school_paths` and `ped_school_tol`.
void ParseSchoolPaths(const char* text);
// The school test's outcomes (counted by the cast for the spot).
enum class SchoolOutcome { ChildKept, ChildHeldOff, AdultHeldOn };
void CountSchoolOutcome(SchoolOutcome outcome);
// The corridor statistic: a spawn point in an all-children zone (pedestrian variety says so).
void NoteCorridorSpawnAt(int level, float x, float z);

// ---- pins
// From InstallPedVar: `[debug] ped_pin` and `ped_pins`; answers how many pins were kept.
int ParsePedPins(const char* text, bool live);
int GetPedPinCount();
bool ArePedPinsDefined();
// Pins act: defined, the live switch on, and the world the host's own (the first query in
// another mod's world logs the stand-down once).
bool DoPinsAct();
bool IsPinInactive(int pin);
bool IsPinModel(const char* model);
bool IsPinModelOnLevel(const char* model);
// The spawn decision's three questions, at a spawn point.
const char* PickPinModelAt(float x, float y, float z);
void NotePinApproach(float x, float y, float z);
// The nearest active pin of the current level whose model is not among `registered` and whose
// path is within the spawn band + 12 m of the player; -1 for none. *reach gets that reach.
int ChoosePinToPlace(const char* const* registered, int count, float* reach);
// Whether an active pin of the current level with that model has its path within reach of the
// player (its slot is kept).
bool IsPinHeldNearPlayer(const char* model);
const char* GetPinModel(int pin);
int GetPinLevel(int pin);
int GetPinPath(int pin);
// Counters of the pins' slots, from pedestrian variety.
void CountPinRegistration();
void CountPinRelease();
void CountPinEviction();
// A pin held back for want of load slots: counted, its line once per process.
void NotePinHeldBack(int pin, int loadSlotsInUse);
uint32_t GetPinHoldCount();
// Every 250 ms from PollPedVar: the game's own copies of the pins' models. Service thread.
void CheckPinStandDowns();
// The ambient pedestrians of stood-down pins (at most 6), copied into `out`.
int GetHiddenPinCopies(uint32_t* out, int capacity);

// ---- menu (whether the row is available is pedestrian variety's: pins defined and it installed)
bool IsPedVarPinsEnabled();
void SetPedVarPinsEnabled(bool on);

// The pin and school lines of the exit report, with the spawn decision's pin deals.
void ReportPedPaths(uint32_t pinDeals);
