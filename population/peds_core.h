#pragma once
// The rules of the pedestrian cap and spawn decision without Windows: the Ped Density levels and
// their trials, the collision-area split and its trim, the host code sites of the cap raise and
// what each becomes, the pace roll's bytes, the spawn decision and its commit step, the
// scarce-slot guards, and the reach of the path-free fitting. Host values arrive as arguments;
// what the decision asks of the world (the host's manager, its characters, pedestrian variety)
// comes through SpawnWorld.
#include <cstddef>
#include <cstdint>

constexpr int32_t kVanillaPeds = 7;
constexpr int32_t kMaxPeds = 20;
constexpr uint32_t kPedRecordSize = 76;

// ---- Ped Density levels
struct PedsLevelRow {
    const char* name;
    int32_t cap;
    float distanceMult;
    uint8_t wideSpacing;
    float crowding;
};
constexpr int kPedsLevelCount = 3;
// "Vanilla", "Vanilla+", "Enhanced", as shipped.
void DefaultPedsLevels(PedsLevelRow rows[kPedsLevelCount]);

// The one-off overrides of rows 1 (_a) and 2 (_b): a value above 0 replaces the row's.
struct PedTrials {
    float scaleA = 0, scaleB = 0;
    int32_t countA = 0, countB = 0;
    float densityA = 0, densityB = 0;
};
// Applies the trials to rows 1 and 2 and then cuts their caps to n; `logged[row]` says whether
// the row took a trial (its TRIAL line is formatted from the row before the cut).
struct TrialLines {
    bool logged[kPedsLevelCount] = {};
    char lines[kPedsLevelCount][160] = {};
};
TrialLines ApplyPedTrials(PedsLevelRow rows[kPedsLevelCount], const PedTrials& trials, int32_t n);

// ---- collision areas: vehicles 0.., characters from there, 4 fixed; at most 66 in all
constexpr int32_t kRetailVehicleAreas = 15;
constexpr int32_t kRetailCharacterAreas = 18;
constexpr int32_t kFixedAreas = 4;
constexpr int32_t kRetailTotalAreas = 37;
constexpr int32_t kMaxTotalAreas = 66;
// The areas asked for: each at least its retail count.
void RequestedAreas(int32_t characterRequest, int32_t vehicleRequest, int32_t* characters, int32_t* vehicles);
bool AreasExceedTotal(int32_t vehicles, int32_t characters);
// The trim into the 66-area total: characters give way while they exceed 18, then vehicles
// while they exceed 15, one at a time as far as the total needs (computed at once, so that a
// request of any size costs nothing). True when anything was taken.
bool TrimAreas(int32_t* vehicles, int32_t* characters);
// The WPM band block at 0x4DC9FE as shipped, and as rewritten for the split.
constexpr uint32_t kBandBlockSize = 33;
void BandBlockBytes(int32_t vehicles, int32_t characters, uint8_t out[kBandBlockSize]);

// ---- the cap raise's host code sites: the 14 places that address the PedestrianManager's pool
// or bound its walk, each rewritten to the own pool P of n records.
struct PedPoolSite {
    uint32_t address;
    uint8_t length;
    uint8_t retail[8];
};
constexpr int kPedPoolSiteCount = 14;
extern const PedPoolSite kPedPoolSites[kPedPoolSiteCount];
void PedPoolSiteBytes(int index, uint32_t pool, int32_t n, uint8_t out[8]);
// The order the cap raise writes the sites in, by index: the places where the manager's
// constructor and its set-up lay out the pool and count its records first, then the walks over
// it. The game thread may build its PedestrianManager at any moment while they go in: a manager
// built part-way then has its records where the walks written so far look. A revert goes the
// other way round.
extern const int kPedPoolWriteOrder[kPedPoolSiteCount];
// The spawn distances (0x604A18..) and squared spacings (0x6078B0..) as shipped.
extern const float kSpawnDistancesRetail[5];
extern const float kSpacingsRetail[3];

// ---- the pace roll: r = random mod M; below W walks, below R strides, else runs
// The percentages make a roll of our own: both at least 0, at most 100 together, and not the
// game's own 40 / 20.
bool PaceRollUsable(int32_t walk, int32_t run);
struct PaceRollBytes {
    uint8_t modulus[5];  // 0x502386: mov ecx, M
    uint8_t walk[3];     // 0x502391 and 0x5023A3: cmp edx, W
    uint8_t stride[3];   // 0x5023A8: cmp edx, R
};
PaceRollBytes MakePaceRollBytes(bool on, int32_t walk, int32_t run);
int FormatPaceRollLine(char* out, size_t size, bool on, int32_t walk, int32_t run);

// ---- the spawn decision
constexpr int kMaxModelSlots = 105;
struct PedModelInfo {
    bool free;  // an empty slot
    char name[66];
    int32_t max, count;
};

// What the decision asks of the world. A build without pedestrian variety answers: no pins,
// every model resident and cast for every spot, no pavement limits.
class SpawnWorld {
public:
    virtual ~SpawnWorld() = default;
    virtual bool IsForeignWorld() = 0;
    virtual int CountUsedCharacterSlots() = 0;
    virtual bool IsSpawnScarce() = 0;
    virtual void NotePinApproach(float, float, float) {}
    virtual void NoteSchoolCorridorSpawn(float, float, float) {}
    virtual const char* PickPinModelAt(float, float, float) { return nullptr; }
    virtual bool IsPinModel(const char*) { return false; }
    virtual bool IsModelCastForSpot(const char*, float, float, bool) { return true; }
    virtual bool IsPedModelResident(const char*) { return true; }
    virtual int GetPavementLimit(float, float, bool) { return 3; }
    // The model names of up to `max` pedestrians out on the path of that key (at most 20 of the
    // active list's entries walked).
    virtual int SamePathNames(uint32_t pathKey, char (*names)[66], int max) = 0;
    // The ground-plane distance from (x, z) to the nearest pedestrian out on that path; 3.4e38
    // when there is none or a read faults.
    virtual float NearestOnPath(uint32_t pathKey, float x, float z) = 0;
    virtual uint32_t HostRandom() = 0;
    virtual void Line(const char* text) = 0;
};

struct SpawnConfig {
    bool enhanced = true;
    bool roundRobin = true;
    int32_t liveCap = kVanillaPeds;
    float pathGap = 15;
    bool pedCapAllowed = false;  // [debug] foreign_allow names PedCap
    bool launcherMod = false;    // a launcher mod with FCM in its name is enabled
};

constexpr int kOfferRepeatMax = 8;
struct PickerState {
    uint32_t cursor = 0;
    char lastCommitted[66] = {};
    int32_t lastOffered = -1;
    int32_t repeatRun = 0;
    bool pinWalk = false;
    // another mod's world
    int32_t characterPeak = -1;
    uint32_t lastPeakMs = 0;
    bool peakTaken = false;
    bool foreignCapLogged = false;
};

struct SpawnCounters {
    uint32_t decisions = 0, steered = 0, dropped = 0, backstops = 0, pinWalked = 0, distanceChanges = 0;
    uint32_t pinDeals = 0, heldPavement = 0, heldGap = 0;
};

struct SpawnInput {
    const PedModelInfo* models;  // slots 0..slots-1
    int slots;
    int32_t activeCount;
    uint32_t pathKey;
    float x, y, z;
    uint32_t nowMs;
};

// A model slot for the next pedestrian, or -1 for none now.
int32_t DecidePedSpawn(const SpawnInput& in, const SpawnConfig& config, SpawnWorld& world, PickerState& state,
                       SpawnCounters& counters);
// The host put a pedestrian of slot `index` on the street: round-robin moves past it.
void NoteCommittedModel(const PedModelInfo* models, int slots, int32_t index, PickerState& state);

// ---- the scarce-slot guards, on the world-physics object's collision areas
struct AreaReading {
    bool ok = false;  // every field was read and the in-use array is there
    int32_t total = 0, reserved = 0, vehicles = 0, characters = 0;
    const uint8_t* inUse = nullptr;  // `total` bytes
};
struct AreasInForce {
    int32_t characters = kRetailCharacterAreas;
    int32_t vehicles = kRetailVehicleAreas;
    bool resized = false;      // this system split them
    bool adopted = false;      // taken from a map mod
    bool mismatchLogged = false;
};
// The spawn guard: fewer than 4 character areas free. Adopts a map mod's split once, or says
// once that it is off; the line, if any, goes into `line`.
bool IsSpawnScarceFor(const AreaReading& r, AreasInForce& areas, char* line, size_t size);
// The placed-character guard: fewer than 3 character areas free.
bool IsCharacterAreaScarceFor(const AreaReading& r);

// ---- the reach fitting's path-free form: how much farther pedestrians may appear for a cap of
// c against the vanilla seven, at most the level's multiplier d.
float PathFreeReach(float d, int32_t c);
