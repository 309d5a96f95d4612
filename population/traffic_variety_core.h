#pragma once
// The rules of traffic car variety without Windows: the car modes and their names, the built-in
// model lists, the traffic_exclude list and the exclusion rule, recognising the level from its
// traffic group, the roster each car mode builds for a level, its shuffle, the spawn weights'
// start times, the picker's answer as the host builds its pool (the slot map), the free-slot
// rotation with its sweep window, the weighted offer (stride scheduling over the roster's
// models), the held-back cache and the report texts. Host values arrive as arguments; the
// callers read host memory, load the model files and log.
#include <cstddef>
#include <cstdint>

// ---- car modes
constexpr int32_t kCarModeCount = 12;
enum CarMode : int32_t {
    kCarVanilla = 0,
    kCarVanillaPlus = 1,
    kCarExperimental = 2,
    kCarEnhancedPlus = 3,
    kCarExtreme = 4,
    kCarLevel1 = 5,  // .. kCarLevel7 = 11: the forced Level N rosters
};
// The mode's name; "" outside 0..11.
const char* CarModeName(int32_t mode);
// The mode at install: traffic_set (clamped 0..7) + 4 when above 0, else traffic_variety
// clamped 0..4.
int32_t CarModeFromSettings(int32_t trafficVariety, int32_t trafficSet);
int32_t ClampCarMode(int32_t mode);

// ---- the built-in lists (host model ids; each names the file "art\cars\%s.p3d")
constexpr int kLevels = 7;
extern const char* const kRetailGroups[kLevels][4];
struct VanillaPlusRow {
    const char* id;  // nullptr ends the list
    float weight;    // 100 = normal
    int32_t fixed;   // 0 = no fixed count
};
constexpr int kVanillaPlusRowsMax = 16;
extern const VanillaPlusRow kVanillaPlusLists[kLevels][kVanillaPlusRowsMax + 1];
constexpr int kEnhancedPlusCount = 36, kEnhancedAdditionsCount = 4, kExtremeAdditionsCount = 23;
constexpr int kExperimentalCount = 87, kDearestCount = 3, kHeavyCount = 7;
extern const char* const kEnhancedPlus[kEnhancedPlusCount];
extern const char* const kEnhancedAdditions[kEnhancedAdditionsCount];
extern const char* const kExtremeAdditions[kExtremeAdditionsCount];
extern const char* const kExperimental[kExperimentalCount];
extern const char* const kDearest[kDearestCount];
extern const char* const kHeavy[kHeavyCount];
// The legacy fifth-slot extras, 3 per level (nullptr where a level has none; only level 1 has).
extern const char* const kLegacyExtras[kLevels][3];
constexpr const char* kCarFileFormat = "art\\cars\\%s.p3d";

// ---- traffic_exclude: up to 32 names of up to 15 characters
constexpr int kExcludeMax = 32;
constexpr size_t kExcludeNameMax = 15;
struct ExcludeList {
    char names[kExcludeMax][kExcludeNameMax + 1] = {};
    int32_t count = 0;
};
// Separators: comma, semicolon, blank, tab; longer names are cut, names past the 32nd dropped.
void ParseTrafficExclude(const char* text, ExcludeList& out);

struct ExclusionRules {
    const ExcludeList* list = nullptr;
    bool heavyBar = false;
    bool carCost = false;
    bool carCostIncludeHeavy = false;
};
// The exclude list wins even over a level's own models; only the heavy bar spares them; the
// heavy bar itself stands aside when car_cost and car_cost_include_heavy are both on.
bool IsCarExcluded(const ExclusionRules& rules, int32_t level, const char* id);
// id is one of the retail group of level 1..7 (case aside).
bool IsLevelOwnCar(int32_t level, const char* id);
// The level whose retail group the 4 names match (case aside, in any order), 1..7; 0 when the
// group does not hold exactly 4 or no row matches.
int32_t RecogniseTrafficLevel(const char* const* names, int32_t count);

// ---- the roster a car mode builds at CloseTrafficGroup
constexpr int32_t kRosterMax = 72;
constexpr size_t kRosterNameMax = 67;
constexpr int32_t kExperimentalJoinBelow = 65;  // the names join while the roster holds at most 64
constexpr int32_t kPoolForRoster = 65;
struct RosterEntry {
    char name[kRosterNameMax + 1];
    float weight;   // 100 unless the Vanilla+ list says otherwise
    int32_t fixed;  // fixed count, 0 = none
    bool load;      // its file is loaded (not the level's own; the hearse and police rule)
};
struct RosterBuild {
    bool picker = false;  // a roster for the picker (else the legacy path below)
    RosterEntry entries[kRosterMax] = {};
    int32_t count = 0;
    int32_t excluded = 0;    // names kept out (Experimental: also the 3 dearest)
    int32_t added = 0;       // Experimental: joined beyond the level's own
    bool leftOut = false;    // Experimental: names not on the road this load
    int32_t nextExperimentalStart = 0;
    char thisLoad[1024] = {};   // Experimental: the names that joined, ", " between
    char notOnRoad[841] = {};   // Experimental: the names left out, ", " between
    // The legacy path (no picker override, or mode 0).
    enum class Legacy { None, Nothing, Extra, Group } legacy = Legacy::None;
    const char* legacyExtra = nullptr;  // Extra: the model added in the 5th slot
    int32_t forcedLevel = 0;            // Level N: N
};
// What CloseTrafficGroup builds for `mode` on `level` (0 = unrecognised). `pickerOverride`:
// the host's pick site is ours. `experimentalStart`: where the Experimental walk begins (0..86).
RosterBuild BuildRoster(int32_t mode, int32_t level, const ExclusionRules& rules, bool pickerOverride,
                        int32_t experimentalStart);
// The hearse and police rule: cHears's file is loaded only off level 7, cPolice's only on it;
// both still join. The level's own models are never loaded.
bool RosterEntryLoads(int32_t level, const char* id);

// The generator of the shuffles: seed = seed x 1664525 + 1013904223 (32-bit).
constexpr uint32_t NextShuffleSeed(uint32_t seed)
{
    return seed * 1664525u + 1013904223u;
}
// For j from count down to 2: swap entries j - 1 and seed mod j. The seed is GetTickCount | 1.
void ShuffleRoster(RosterEntry* entries, int32_t count, uint32_t seed);

// ---- the picker's roster and state
struct RosterModel {
    // The host's TrafficModelRecord layout (76 bytes): the host reads and counts it in place.
    int32_t live;
    char name[64];
    uint32_t unused;
    int32_t max;
};
static_assert(sizeof(RosterModel) == 76, "the host's TrafficModelRecord");
struct PickerRosterEntry {
    RosterModel record;
    char fullName[kRosterNameMax + 1];
    float weight;
    int32_t fixed;
    double virtualTime;
    uint32_t offers;
};
constexpr int32_t kSlotMapMax = 72;
constexpr size_t kSlotNameMax = 31;
struct PickerRoster {
    PickerRosterEntry entries[kRosterMax] = {};
    int32_t count = 0;
    uint32_t generation = 1;
    // The slot map: the model the host received for pool slot 0, 1, 2 ... in order.
    char slotMap[kSlotMapMax][kSlotNameMax + 1] = {};
    int32_t slotMapCount = 0;
    bool offeredSincePick = false;
    // The per-slot roster index, rebuilt when the generation changes.
    int32_t slotEntry[kSlotMapMax] = {};
    uint32_t slotEntryGeneration = 0;
    // The weights.
    bool weights = false;  // set only by a Vanilla+ roster
    double fractionSum = 0;  // F: the sum of the weights strictly between 0 and 100
    double clock = 0;          // C
    double fractionClock = 0;
    double fractionLast = 0;   // V
    uint32_t readBack = 0, mismatches = 0;
    // Deal and offer.
    uint32_t dealCounter = 0;
    uint32_t rotationStart = 0;
    int32_t lastOffer = -1;
    uint32_t pool = 0;  // the mVehicles the rotation is for
    uint32_t sweepStart = 0;
    uint32_t sweepTick = 0;
    bool sweepClock = false;
    int32_t experimentalStart = 0;
};
constexpr int32_t kMaxModelCount = 2147483647;

// Install `count` (cut to 72) roster entries: live 0, the name, maximum 2147483647, weight 100,
// fixed 0, virtual time 0, offers 0; the generation bumped; the weighted clocks reset and the
// weights flag cleared.
void InstallPickerRoster(PickerRoster& r, const RosterEntry* entries, int32_t count);
// The Vanilla+ weights after the install: the rows' weights and fixed counts, each entry's start
// time staggered by its place in a random order made from `seed`; sets the weights flag.
void ApplyRosterWeights(PickerRoster& r, const RosterEntry* rows, int32_t count, uint32_t seed);
// The deal counter & 0x7FFF, then the counter moves on.
int32_t SequentialDeal(PickerRoster& r);
// The pick for the next pool slot with a roster: the roster index; the slot map notes it (a
// slot offered since the last pick restarts it at 0). `random` is the host's random number,
// used when `spread` is off. -1 without a roster.
int32_t PickRosterEntry(PickerRoster& r, bool spread, int32_t random);
// Without a roster: group 0's record index for 1..5 models, -1 otherwise (the fallback record).
int32_t PickGroupRecord(PickerRoster& r, int32_t groupCount, bool spread, int32_t random);
// The picker reset of the pool lift: a new generation and no rotation, offer or sweep.
void ResetPicker(PickerRoster& r);
// Slot map name to roster entry (case aside; -1 when none), when the generation changed.
void RebuildSlotEntries(PickerRoster& r);

// ---- the free-slot rotation
// a: the pool, or min(roster, pool) when the roster holds at least as many as the active cap.
int32_t OfferSpan(int32_t poolSize, int32_t rosterCount, int32_t activeCap);
constexpr int32_t kSweepWindow = 6;
constexpr uint32_t kSweepMs = 40000;
// The sweep window: every 40 s its start moves by 6 modulo a. True when it moved (the caller
// logs the window); the first call starts its clock.
bool MoveSweepWindow(PickerRoster& r, int32_t a, uint32_t nowMs);
// Slot inside the 6-slot window from the sweep start (modulo a).
bool InSweepWindow(uint32_t sweepStart, int32_t a, int32_t slot);

struct SlotOfferHost {
    // each answers for slot i of the pool
    bool (*active)(void* ctx, int32_t slot);
    bool (*heldBack)(void* ctx, int32_t slot);
    void* ctx;
};
// The rotation: from the start, the first slot neither active nor held back (with the sweep
// on, inside its window). -1 when all are skipped. `pool` is the mVehicles pointer (a new one
// starts afresh).
int32_t RotateOffer(PickerRoster& r, uint32_t pool, int32_t a, bool sweep, const SlotOfferHost& host);

// The weighted offer over the first min(slot-map count, pool, 72) slots. Answers the slot and
// its roster entry, or -1.
struct WeightedChoice {
    int32_t slot = -1;
    int32_t entry = -1;
    int32_t onRoad = 0;  // the model's cars on the road when chosen
    bool again = false;  // the remembered offer, offered again
};
WeightedChoice OfferWeighted(PickerRoster& r, int32_t poolSize, int32_t activeCap, const SlotOfferHost& host);
// The per-model cap of the weighted offer.
int32_t WeightedModelCap(float weight, int32_t fixed, int32_t activeCap, int32_t models);
// Whether the weighted offer is the one in use.
bool UseWeightedOffer(const PickerRoster& r, bool trafficWeights, bool modelSweep);

// ---- held back: a slot whose model the player or a mission car drives
constexpr int kHeldBackSlots = 128;
constexpr uint32_t kHeldBackCacheMs = 500;
constexpr uint32_t kHeldBackLineMs = 5000;
struct HeldBackCache {
    uint32_t tick[kHeldBackSlots] = {};
    bool valid[kHeldBackSlots] = {};
    bool answer[kHeldBackSlots] = {};
    uint32_t lineTick[kHeldBackSlots] = {};
    bool lined[kHeldBackSlots] = {};
};
// The cached answer for the index (mod 128) when younger than 500 ms.
bool HeldBackCached(const HeldBackCache& c, int32_t index, uint32_t nowMs, bool* answer);
void HeldBackStore(HeldBackCache& c, int32_t index, uint32_t nowMs, bool answer);
// True when the held-back line may be logged for the slot now (at most every 5 s per slot).
bool HeldBackLineDue(HeldBackCache& c, int32_t index, uint32_t nowMs);
struct VehicleSeen {
    bool valid;
    int32_t type;  // 0 the player, 1 a mission or AI car, 2 traffic
    const char* model;
};
// Who drives the model among the vehicles (skipping `self`): 0 none, 1 the player, 2 a mission
// or AI car.
int32_t ModelHolder(const char* model, const VehicleSeen* vehicles, int32_t count, int32_t self);

// ---- the texts
// "%s%s %g" per entry (", " between), up to 1023 characters.
void FormatRosterWeights(char* out, size_t size, const PickerRoster& r);
// "%s%s %u (weight %g)" per entry (", " between), up to 1023 characters; answers the total.
uint32_t FormatWeightedSpawns(char* out, size_t size, const PickerRoster& r);
// The diag's picker line: "%s%s:%d" per entry (one blank between), up to 440 characters.
void FormatPickerEntries(char* out, size_t size, const PickerRoster& r);
// Names joined by ", " up to `limit` characters (the sweep window: 126).
void AppendName(char* out, size_t size, size_t limit, const char* name);
