#pragma once
// The car cost profiler's Windows-free rules: the count of a dword in an image's bytes, car
// names, the model table and the live roster, the subset checks, the spawn ring's upper median
// and the report's figures and lines. The Windows side (carcost.cpp, carcost_report.cpp) reads
// the host and the clocks and hands the values here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kCarCostMaxModels = 128;
constexpr int kCarCostMaxRoster = 40;
constexpr int kCarCostNameChars = 31;

// Every byte offset (not only aligned ones) of `bytes` at which the 4 bytes equal `value`,
// little-endian, stopping once `stopAfter` hits were counted.
int CountDwordInBytes(const uint8_t* bytes, size_t length, uint32_t value, int stopAfter);

// A car's name from the `readable` bytes read at its name text (at most 31 are looked at):
// up to the first NUL. False (unnamed) for an empty name or a character outside 32..126.
bool CarCostNameFromBytes(const char* bytes, size_t readable, char (&out)[kCarCostNameChars + 1]);

// One model's figures. Window fields are emptied by each report, run fields never.
struct CarModelRow {
    char name[kCarCostNameChars + 1];
    double renderUs, updateUs, geometryUs;
    double geometryUsRun;
    uint32_t geometryCalls;
    double busyUs, busyUsRun;
    uint32_t renderCalls, updateCalls;
    uint32_t framesDrawn, framesLive, carFrames;
    double renderUsRun, updateUsRun;
    uint32_t renderCallsRun, updateCallsRun;
    uint32_t framesDrawnRun, framesLiveRun, carFramesRun;
    uint32_t renderCallsThisFrame;
    uint32_t lastFrameLive;
};

struct CarModelTable {
    CarModelRow rows[kCarCostMaxModels];
    int count = 0;
};

// The row of `name` (case ignored), a new zeroed row for a new name; -1 when the table is full
// (then *full is set).
int FindOrAddCarModel(CarModelTable& table, const char* name, bool* full);
// Empties every model's window fields.
void ResetCarModelWindow(CarModelTable& table);

struct LiveCarEntry {
    uint32_t vehicle;
    uint32_t geometry;
    uint32_t nameText;
    int model;  // -1: unnamed
};

struct CarRoster {
    LiveCarEntry cars[kCarCostMaxRoster];
    int count = 0;
};
// The entry of the vehicle or of the GeometryVehicle; null when none.
const LiveCarEntry* FindRosterVehicle(const CarRoster& roster, uint32_t vehicle);
const LiveCarEntry* FindRosterGeometry(const CarRoster& roster, uint32_t geometry);
// The model the previous frame's roster gave the same vehicle with the same name pointer;
// false when it has none.
bool CachedCarModel(const CarRoster& cache, uint32_t vehicle, uint32_t nameText, int* model);

// Per-car time exceeding the phase it must sit inside: a phase above 0 and a part above 105%.
bool CarCostSubsetViolated(double partUs, double phaseUs);

// The frame-time ring of the spawn tracker: the last 8 frame times above 0.
struct FrameTimeRing {
    float ms[8] = {};
    int position = 0;
    int filled = 0;
};
void PushFrameTime(FrameTimeRing& ring, float ms);
// The upper median of the filled entries (sorted; element n/2), 0 when the ring is empty.
float RingUpperMedian(const FrameTimeRing& ring);

// The models in order of whole-run render + update us, largest first (ties keep the table's
// order): row numbers, the table itself untouched.
std::vector<int> CarModelsByCost(const CarModelTable& table);

// What a report knows besides the table.
struct CarCostReportInput {
    const char* label;            // "window" or "session total"
    bool split;                   // the render split was on
    bool cyclesKnown;             // cycles per us measured
    bool framePhase;              // [debug] frame_phase
    double pairCostUs;
    uint32_t windowFrames;
    unsigned long runFrames;
    double windowRenderUs, windowUpdateUs, windowSceneUs, windowWpmUs, windowFrameMs;
    double unattributedRenderUs, unattributedUpdateUs;
    uint32_t unattributedRenderCalls, unattributedUpdateCalls, unattributedGeometryCalls;
    uint32_t renderViolations, updateViolations;
    uint32_t secondThreadCalls;
    int renderAll, level, cars, peds;
    unsigned long seconds;        // tick count / 1000, the CSV's first column
};

// The report's log lines (each starting "[carcost] ") and, in the same sorted order, the CSV
// rows of the models with window frames live (each ending in a line feed).
void BuildCarCostReport(const CarModelTable& table, const CarCostReportInput& in, std::vector<std::string>& lines,
                        std::vector<std::string>& csvRows);

// The spawn tracker: 8 trackers, each following the frame time over the 32 frames after a car
// appeared in the traffic pool.
constexpr int kSpawnTrackers = 8;
constexpr int kSpawnFrames = 32;
struct SpawnTrack {
    bool active;
    int model;
    int slot;
    unsigned long spawn;
    unsigned long startFrame;
    int frames;
    int peakOffset;
    float baseMs, peakMs;
    long textures, buffers, zoneLoads;  // the counts at the start
    double sceneUs, wpmUs;
};
struct SpawnTrackers {
    SpawnTrack tracks[kSpawnTrackers] = {};
    unsigned long spawns = 0;
};
// Takes the first inactive tracker (false: none free, the spawn goes untracked).
bool StartSpawnTrack(SpawnTrackers& t, int slot, int model, unsigned long frame, const FrameTimeRing& ring,
                     long textures, long buffers, long zoneLoads);
// One frame of every active tracker; a tracker that reached its 32 frames closes into `closed`.
void AdvanceSpawnTracks(SpawnTrackers& t, float frameMs, double sceneUs, double wpmUs, std::vector<SpawnTrack>& closed);
void StopSpawnTracks(SpawnTrackers& t);
// A closed spawn's file row (line feed ended) and, when it cost a visible rise (2 ms or more) or
// made textures, buffers or zone loads, its log line (else empty). The increases are from the
// counts now.
std::string SpawnRow(const SpawnTrack& s, const char* model, long textures, long buffers, long zoneLoads);
std::string SpawnLine(const SpawnTrack& s, const char* model, long textures, long buffers, long zoneLoads);
