#pragma once
// The rules of the zone window and the preloads without Windows: the stream exceptions, the
// resident and held tables and the window's verdict on each dump, the dump filter's order
// (burst, window, whole map by name, pins), the depth setter, the ring of gate load-sets and
// its scoring, and the level-1 sample points with their settle rule. Clock, positions and the
// residency flags arrive as arguments; lines come back in a CoreLines.
#include <cstddef>
#include <cstdint>

#include "world/residency_core.h"

// ---- stream exceptions ----
constexpr int kMaxStreamExceptions = 8;
struct StreamExceptions {
    char name[kMaxStreamExceptions][kZoneNameSize] = {};
    int count = 0;
};
// [debug] zone_stream_except, split as the zone pins are.
void ParseStreamExceptions(const char* text, StreamExceptions& e);
bool IsStreamExceptionCore(const StreamExceptions& e, const char* file);
// Step 28: listed exceptions do nothing unless one of the three features that honour them is on.
bool StreamExceptionsUseless(const StreamExceptions& e, bool keepAllZones, int32_t zoneWindowSetting,
                             int32_t zoneGateWiden);

// The whole-map list of a level from the host folder's listings of "l<level>z*.p3d" and then
// "l<level>r*.p3d" (in the order the listing gives): exceptions left out with their line, each
// listing ended by the first name that does not fit. Answers the list length.
int BuildWholeMapListCore(WholeMapList& list, const char* const* zoneFiles, int zoneCount, const char* const* regionFiles,
                          int regionCount, const StreamExceptions& e, CoreLines& lines);

// The pins' request when their countdown ends: the pins of `level`, "%s.p3d" each, with the
// "[inject]" line of each foreign one; answers how many were put in `list`.
int CollectPinRequest(const ZonePin* pins, int pinCount, char level, int keepListCount, WholeMapList& list,
                      CoreLines& lines);

// ---- the window ----
constexpr int kWinMaxHold = 24;
struct HeldZone {
    char name[kZoneNameSize];
    int32_t refusals;
};
struct ZoneWindowState {
    int32_t depth = 0;
    char resident[kWinMaxHold][kZoneNameSize] = {};
    int32_t residentCount = 0;
    HeldZone held[kWinMaxHold] = {};
    int32_t heldCount = 0;
    int32_t taken = 0, released = 0, overflows = 0, bursts = 0;
    bool residentFullReported = false, heldFullReported = false;
    uint32_t lastDumpTime = 0;
    bool sawDump = false;
};
// A level heap or a dump of all lists: the world is empty again.
void ClearZoneWindowTables(ZoneWindowState& w);
// Every zone file loaded.
void TrackResidentZoneCore(ZoneWindowState& w, const char* file, CoreLines& lines);
bool IsResidentZone(const ZoneWindowState& w, const char* file);
// The window's own verdict on a dump request.
bool WindowRefusesDump(ZoneWindowState& w, const char* file, const StreamExceptions& e, const ZonePin* pins,
                       int pinCount, CoreLines& lines);

// What the rest of the dump filter's chain needs to know.
struct DumpFilterContext {
    uint32_t now = 0;
    bool diag = false;          // level_load_diag or load_profile
    float playerX = 0, playerZ = 0;
    bool byName = false;        // whole-map residency refuses outdoor dumps by name
    const StreamExceptions* exceptions = nullptr;
    const ZonePin* pins = nullptr;
    int pinCount = 0;
    bool foreignWorld = false;  // another mod's world: pins are no landmarks there
};
enum class DumpRefusal { None, Window, ByName, Pin };
// The filter's order: burst note, window, whole map by name, zone pins.
DumpRefusal ShouldRefuseDumpCore(ZoneWindowState& w, const char* file, const DumpFilterContext& c, CoreLines& lines);

// The menu's depth setter (stores only); answers whether the depth changed.
bool SetZoneWindowDepthCore(ZoneWindowState& w, int32_t depth, bool keepAllZones, CoreLines& lines);
// Step 27: the depth read at install, forced to 0 under keep-all.
void InstallZoneWindowDepth(ZoneWindowState& w, int32_t setting, bool keepAllZones, CoreLines& lines);
// The exit report's window lines (depth non-zero at exit).
void ReportZoneWindow(const ZoneWindowState& w, CoreLines& lines);

// ---- the ring preload ----
struct RingRow {
    int size;
    const char* const* sets;  // each the load-set's names separated by single blanks
};
// Level 1..7; a size of 0 for any other.
RingRow RingTable(char level);
struct RingScore {
    int best = 0;
    int candidates[8] = {};
    int candidateCount = 0;
};
// The load-sets with the most resident, unpinned names, in ring order (none when the best is 0).
RingScore ScoreRing(const RingRow& ring, const ZoneWindowState& w, const ZonePin* pins, int pinCount);
// The names ("%s.p3d") of the neighbour sets of the first two candidates that are not resident,
// not exceptions and not pins, appended to `list` unless already there.
int CollectRingNeighbours(const RingRow& ring, const RingScore& score, const ZoneWindowState& w,
                          const StreamExceptions& e, const ZonePin* pins, int pinCount, WholeMapList& list);

struct RingPreloadState {
    bool armed = false;
    char level = 0;
    int32_t countdown = 0;
    int32_t attempts = 0;
};
constexpr int32_t kRingFirstTicks = 240;
constexpr int32_t kRingRetryTicks = 180;
constexpr int32_t kRingMaxAttempts = 8;
void ArmRingPreload(RingPreloadState& r, char level);
// Each tick: true when the countdown ended and the preload runs now.
bool TickRingPreload(RingPreloadState& r);
enum class RingOutcome { Nothing, Retry, GaveUp, Request, AllResident };
// One run: with no candidate, a retry or the end; with candidates, the names to ask for in `list`.
RingOutcome RunRingPreload(RingPreloadState& r, const ZoneWindowState& w, const StreamExceptions& e, const ZonePin* pins,
                           int pinCount, WholeMapList& list, CoreLines& lines);

// ---- the level-1 zone preload ----
constexpr int kL1Zones = 6;
const char* L1ZoneName(int zone);
// Its neighbour files (without extension), at most 8; answers the count.
int L1Neighbours(int zone, const char* const** names);
// The zone of the sample point nearest in x and z; -1 with no points.
int NearestL1Zone(float x, float z);
struct L1PreloadState {
    bool armed = false;
    bool sampled = false;
    uint32_t sampleClock = 0;
    int settled = -1, candidate = -1, lastRequested = -1;
    int candidateCount = 0;
    uint32_t settleTime = 0;
};
void ResetL1Preload(L1PreloadState& s);
// Whether a camera sample is due now (once per second); the caller then passes it on.
bool L1SampleDue(L1PreloadState& s, uint32_t now);
// The sample's zone seen: settles on the second consecutive sighting.
void NoteL1Sample(L1PreloadState& s, int zone, uint32_t now);
// The zone whose neighbours are due now (3 s settled, loader idle, not asked before), or -1;
// the caller asks for them (and keeps the zone asked even when the request is skipped).
int L1RequestDue(L1PreloadState& s, uint32_t now, bool loaderBusy);
