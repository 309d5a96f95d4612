#pragma once
// The limits census's rules without Windows: the twenty rows of the host's fixed-size pools and
// lists with their capacities and what the host does when one is full, one sample of a row, the
// acceptance of a host counted list, the collision slots per level, the volume line against the
// mixer's ducking situations, the dialogue events' occasions, and every line of the session
// table. The Windows side reads host memory and hands the numbers in; every line goes out
// through `LimitsLineOut` without the tag's timestamp.
#include <cstddef>
#include <cstdint>

using LimitsLineOut = void (*)(const char* line);

// ---- the rows

enum LimitsRowIndex {
    kLimitsClipSounds,
    kLimitsStreamedSounds,
    kLimitsAnimProps,
    kLimitsAnimPropsCollision,
    kLimitsMulticontrollers,
    kLimitsStateProps,
    kLimitsTriggerVolumes,
    kLimitsCoins,
    kLimitsAnimIcons,
    kLimitsBreakableLists,
    kLimitsDeletionList,
    kLimitsMovingByCar,
    kLimitsGroundPlanes,
    kLimitsMapIcons,
    kLimitsMissionCarSounds,
    kLimitsPlatformSounds,
    kLimitsAnimObjectSounds,
    kLimitsLoadingQueue,
    kLimitsVehicleSlots,
    kLimitsCharacterSlots,
    kLimitsRowCount
};

struct LimitsRow {
    const char* name;
    uint32_t capacity;  // the row's own until a sample gives one
    const char* whenFull;
    uint32_t peak;
    uint32_t atCap;      // samples at or above the capacity
    uint32_t reads;      // samples taken
    uint32_t peakLines;  // "a new peak" lines, at most kLimitsPeakLines
};
constexpr uint32_t kLimitsPeakLines = 4;

// One sample: a capacity other than 0 replaces the row's; the first sample at or over the
// capacity warns (once per row), and a new peak from 90 % of the capacity up to just below it
// is logged (at most four times per row). The products are taken in 64 bits: a count is a raw
// host dword.
void LimitsSample(LimitsRow& row, uint32_t count, uint32_t capacity, LimitsLineOut out);

// ---- host lists

// The host's counted lists: capacity +0, count in use +4, data +8.
struct HostCountedList {
    uint32_t capacity;
    uint32_t count;
    uint32_t data;
};
// Data there, a capacity of 1..100000, a count of at most 1000000.
bool IsAcceptedList(const HostCountedList& list);

// A breakable type's list of zone names: capacity in names +0, names held +4.
struct BreakableEntry {
    uint32_t capacity;
    uint32_t count;
};
struct BreakableReading {
    bool any = false;      // some entry took part
    uint32_t count = 0;    // the fullest entry's
    uint32_t capacity = 0; // the last entry's that took part
    int32_t fullest = -1;  // its index (the first on ties)
};
// Entries with a capacity of 1..1000 and at most 100000 names take part.
BreakableReading ReadBreakableLists(const BreakableEntry* entries, size_t count);

// Bytes (or dwords) not 0.
uint32_t CountNonZeroBytes(const uint8_t* bytes, size_t count);

// The world-physics object's collision slots: the in-use bytes, the first vehicle slot, the
// vehicle and character slot counts (1..128 each) and the total (first + b + c .. 255).
struct CollisionSlotLayout {
    int32_t first, vehicles, characters, total;
};
bool IsPlausibleSlotLayout(const CollisionSlotLayout& layout);

// ---- the census's state

constexpr int kMapIconTypes = 16;
constexpr int kDuckingSituations = 10;
constexpr uint32_t kDialogEventNumbers = 512;
constexpr uint32_t kCollisionLineLimit = 60;
constexpr uint32_t kVolumeLineLimit = 400;
constexpr uint32_t kSlowSampleMs = 250;
constexpr uint32_t kOccasionGapMs = 500;

extern const char* const kMapIconTypeNames[kMapIconTypes];
extern const char* const kDuckingNames[kDuckingSituations];

struct DialogEventStats {
    uint32_t events, occasions, lastTick, windowStart, run, longestRun, inSecond, mostInSecond;
};

struct LimitsCensus {
    LimitsRow rows[kLimitsRowCount];
    bool capacitiesLogged;
    uint32_t frames;
    uint32_t serviceDeletionPeak, serviceQueuePeak;  // the service thread's
    uint32_t iconTypes[kMapIconTypes];
    int32_t breakableType;
    int32_t charPeakPeds, charPeakLevel, vehPeakTraffic, vehPeakLevel;
    int32_t watchedLevel;
    uint32_t levelVehicles, levelCharacters;
    uint32_t collisionLines;
    uint32_t instrumentChecks;
    int32_t lastDucking;
    float lastCar, lastSlider, lastMaster;
    uint32_t volumeLines;
    bool slowSampled;
    uint32_t lastSlow;
    DialogEventStats dialog[kDialogEventNumbers];
};
// The initial table and state.
void ResetLimitsCensus(LimitsCensus& c);

// Whether the 250 ms steps are due (the first call always is); takes the time when they are.
bool LimitsSlowStepDue(LimitsCensus& c, uint32_t now);

// Row 13, at a sample: when the count passes the row's peak, the types are counted afresh over
// the entries (in use, type below 16) before the row is sampled.
struct MapIconEntry {
    uint32_t inUse;
    uint32_t type;
};
bool LimitsIconsNeedRecount(const LimitsCensus& c, uint32_t count);
void LimitsRecountIcons(LimitsCensus& c, const MapIconEntry* entries, size_t count);

// The collision slots of one sample, counted from the layout.
struct CollisionSample {
    uint32_t vehicles, characters;  // in use
    int32_t vehicleSlots, characterSlots;
    int32_t pedestrians, traffic;  // -1 when unknown
    int32_t level;                 // the level index + 1, 0 without a level manager
};
void LimitsNoteCollision(LimitsCensus& c, const CollisionSample& s, LimitsLineOut out);

// The mixer's record: the ten ducking levels and the volumes.
struct MixReading {
    float ducking[kDuckingSituations];
    float sfx, car, music, dialog, ambience, master, slider;
};
void LimitsNoteVolume(LimitsCensus& c, const MixReading& m, LimitsLineOut out);

// Row 9 at a 250 ms step, remembering the fullest list's type at its peak.
void LimitsNoteBreakables(LimitsCensus& c, const BreakableReading& r, LimitsLineOut out);

// One dialogue event of number n at `now` (ms); numbers from 512 up are ignored.
void LimitsNoteDialog(LimitsCensus& c, uint32_t n, uint32_t now);

// The capacities line, once the six lists are there.
struct LimitsCapacities {
    uint32_t animProps, animPropsCollision, multicontrollers, stateProps, deletionList;
    uint32_t breakableLists, firstBreakableNames;
    uint32_t expectedDeletionList;  // the size the caps report
    int32_t breakableNamesKey;      // [gameplay] breakable_zone_names
};
bool LimitsCapacitiesAsExpected(const LimitsCapacities& k);
void FormatLimitsCapacities(char* out, size_t size, const LimitsCapacities& k);

// ---- the session table

// One host row of the dialogue event table, its name copied out of the host.
struct DialogNameRow {
    char name[32];
    uint32_t event;
};
struct LimitsReportInputs {
    bool clipGateRaised;
    uint32_t clipRefused, triggersRefused;
    bool intersectionCapOn;
    uint32_t intersectionPeak, intersectionLimit, intersectionsRefused;
    bool soundGroupWatchOn;
    uint32_t fullestSoundGroup, soundsRefusedByGroups;
    int32_t dialogCount;  // the host's count of event rows; the table only for 1..64
    const DialogNameRow* dialogRows;
};
// "  %-28s ..." for one row (without the tag).
void FormatLimitsRow(char* out, size_t size, const LimitsRow& row, const char* extra);
// The whole table, when at least one frame was sampled.
void ReportLimitsTable(LimitsCensus& c, const LimitsReportInputs& in, LimitsLineOut out);
