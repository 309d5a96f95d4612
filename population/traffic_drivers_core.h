#pragma once
// The rules of the traffic drivers without Windows: the driver table of the character cars, the
// characters bound to one car, the townsfolk, each level's protagonist, the name hash the host's
// tables use, a car's own driver, and the pick of a car's driver with every veto and its reason.
// What the host holds (who is pinned, placed or near, what is loaded, who drives where) arrives
// through the queries of `DriverWorld`; the caller reads host memory, seats and logs.
#include <cstddef>
#include <cstdint>

struct TrafficDriverEntry {
    const char* car;        // the car's model id
    const char* own;        // its own driver
    const char* secondOwn;  // a second own driver, or null
    const char* substituteA;
    const char* substituteB;
};
constexpr int kTrafficDriverRows = 38;
extern const TrafficDriverEntry kTrafficDrivers[kTrafficDriverRows];

// A character that may drive one car model only.
struct BoundCharacter {
    const char* character;
    const char* car;
};
constexpr int kBoundCharacters = 4;
extern const BoundCharacter kBound[kBoundCharacters];

constexpr int kTownsfolkCount = 30;
extern const char* const kTownsfolk[kTownsfolkCount];

// The row of a car model, case aside; null when the model has none.
const TrafficDriverEntry* FindTrafficDriverRow(const char* carModel);
// Whether the name is one of the townsfolk, case aside.
bool IsTownsfolkName(const char* name);
// The character the player plays on level 1..7; null for any other level.
const char* ProtagonistOf(int32_t level);
// The host's name hash: h = h x 65599 XOR c over the name's bytes.
uint32_t CharacterNameHash(const char* name);

// ---- a car's own driver
constexpr int32_t kCharacterSlotsNearlyFull = 48;
// The row's own driver (the second own driver when the own is the level's protagonist); a name
// the ambient characters placed on this level use falls back to the second own driver when that
// one is free of them; null when both are used, without a row, or when `slotsInUse` of the host's
// 64 character slots are 48 or more.
const char* OwnDriverForRow(const TrafficDriverEntry* row, int32_t level, int32_t slotsInUse,
                            bool (*ambientPlaced)(void* context, const char* name), void* context);

// ---- the pick
constexpr int32_t kLoadSlotsLow = 13;  // fewer free load slots than this hold back a character not loaded
constexpr int kPinnedNamesLogged = 12;
constexpr int kVetoNamesLogged = 24;
constexpr size_t kDriverName = 32;

// What the sweep knows of the world at a pick. Null queries answer false (or 0).
struct DriverWorld {
    int32_t level = 0;
    bool pinTrafficPriority = true;
    bool presenceVeto = true;
    bool driverKeep = true;
    bool vetoInZone = false;
    bool presenceGateArmed = false;  // "npd" is loaded
    bool liveNamesSeen = false;      // the presence veto is armed
    int32_t freeLoadSlots = 40;
    void* context = nullptr;
    bool (*pinnedOnFoot)(void*, const char*) = nullptr;   // pinned on foot on this level
    bool (*placedOnFoot)(void*, const char*) = nullptr;   // placed on foot on this level
    int32_t (*liveNear)(void*, const char*) = nullptr;    // live characters of the name near the player
    int32_t (*ours)(void*, const char*) = nullptr;        // cars the sweep gave the name
    bool (*loadedInZone)(void*, const char*) = nullptr;   // loaded, neither seated by us nor dropped in 5 s
    bool (*drivingOther)(void*, const char*, int32_t slot) = nullptr;  // driving another slot's car for the sweep
    bool (*loaded)(void*, const char*) = nullptr;          // in a load slot, loaded
    bool (*suppressed)(void*, const char*) = nullptr;      // on the level's suppress list
};

// Counted across picks, for the report; and the once-per-name memories of the two log lines.
struct DriverPickState {
    uint32_t own = 0, substitutes = 0;
    uint32_t vetoOnScreen = 0, vetoLoadedInZone = 0, vetoLoadBudget = 0, townsfolkExempt = 0;
    char pinnedLogged[kPinnedNamesLogged][kDriverName] = {};
    int pinnedCount = 0;
    char vetoLogged[kVetoNamesLogged][kDriverName] = {};
    int vetoCount = 0;
    char firstReason[64] = {};  // the first candidate's refusal, kept while adds fail
};

enum class DriverLog { Pinned, Veto };
struct DriverLogLine {
    DriverLog kind;
    const char* name;
    int32_t nearCount, oursCount;  // the veto line's counts
};
constexpr int kPickLogLines = 8;
struct DriverPick {
    const char* name = nullptr;  // null: none
    bool own = false;            // the first candidate
    bool forced = false;         // the level suppresses the name, seated past the list
    // Lines the caller logs, each at most once per name: the pinned line, or (with its
    // traffic_diag) the veto line.
    DriverLogLine logs[kPickLogLines] = {};
    int logCount = 0;
};

// The candidates of a row in order, without repeats: the own driver (the second own when the own
// is the level's protagonist), the second own driver, the two substitutes, the 30 townsfolk.
// Answers how many were written to `out` (at most `max`).
int DriverCandidates(const TrafficDriverEntry& row, int32_t level, const char** out, int max);

// The pick for the car in `slot` of model `carModel`, passing over the first `failed` acceptable
// candidates. Null name when none is left.
DriverPick PickTrafficDriverFor(DriverPickState& st, const DriverWorld& w, int32_t slot, const char* carModel,
                                int32_t failed);

// ---- the sweep's states (the clock comes in as milliseconds of GetTickCount)
constexpr uint32_t kSweepEveryMs = 300;
constexpr int32_t kSweepSlots = 72;      // slots the sweep keeps a state for
constexpr int32_t kSweepLookMax = 24;    // slots looked at in one run
constexpr uint32_t kRefreshAfterMs = 4000;
constexpr uint32_t kLoadedRefreshAfterMs = 250;
constexpr int32_t kFailedAddsMax = 10;
constexpr uint32_t kDroppedForMs = 5000;
constexpr int kDroppedMax = 64;
constexpr uint32_t kDeferredLineEveryMs = 5000;
constexpr uint32_t kLoaderBusyWithinMs = 400;

// A run is due at the first call and then 300 ms after the last run.
bool DriverSweepDue(bool ranBefore, uint32_t lastRun, uint32_t now);
// The slots of a pool of `pool` the sweep walks (at most 72) and how many one run looks at
// (at most 24).
struct SweepSpan {
    int32_t slots, look;
};
SweepSpan DriverSweepSpan(int32_t pool);
// The loader counts as busy while it is, or within 400 ms of the last time it was seen busy
// (`busyTick` 0: never).
bool DriverLoaderBusy(bool busyNow, uint32_t busyTick, uint32_t now);
// The deferred line: the first, then at most one every 5 s.
bool DeferredLineDue(bool loggedBefore, uint32_t lastLine, uint32_t now);

// One pool slot's state: the driver seated for the car model, the state word (0 none, 1 done or
// given up, else the seat's tick, at least 2), the failed adds and whether the seat was forced.
struct DriverSlotState {
    char name[kDriverName];
    char model[kDriverName];
    uint32_t state;
    int32_t failed;
    bool forced;
};

// What the sweep does for an active car the pick gave `name`, before any host write.
enum class SeatStep { Nothing, Seat, Refresh, Deferred };
struct SeatFacts {
    bool hasDriver;       // the car has a driver
    bool fieldIsPick;     // its driver name field holds the pick
    bool presenceGate;    // "npd" is loaded
    bool pickLoaded;      // the pick is loaded in a load slot
    bool loaderBusy;
};
SeatStep NextSeatStep(const DriverSlotState& s, const SeatFacts& f, uint32_t now);

// What the host's SetupDriver left: the slot's state moves on and the sweep logs by the answer.
enum class SeatOutcome { Failed, GaveUp, Refreshed, Seated };
SeatOutcome AfterSetupDriver(DriverSlotState& s, bool seated, bool refresh, uint32_t now);

// The names dropped from a car in the last 5 s (a ring of 64).
struct DroppedDrivers {
    char name[kDroppedMax][kDriverName] = {};
    uint32_t expiry[kDroppedMax] = {};
    int next = 0;
};
void RememberDropped(DroppedDrivers& d, const char* name, uint32_t now);
bool DroppedRecently(const DroppedDrivers& d, const char* name, uint32_t now);
