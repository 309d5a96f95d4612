#pragma once
// The rules of whole-map residency and the zone pins without Windows: the key parsers, the
// name match, the pinned-UID table, the partition of a dump of all lists, the residency mode
// and the per-level switch, the zone cap, the force-load countdown and its settle watch, the
// map-mod re-ask, the memory report, the whole-map list and the zone request record. Host
// values, the clock and the dump-loop byte arrive as arguments; what a step wants logged comes
// back as lines, in order, for the Windows side to write.
#include <cstddef>
#include <cstdint>

// Lines a step asks to be logged, in order.
struct CoreLines {
    static constexpr int kMax = 4;
    static constexpr int kLength = 320;
    char text[kMax][kLength];
    int count = 0;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The name after its last '\' or '/'.
const char* ZoneFilePart(const char* path);
// An entry names a file when the entry's characters begin the file part, case-insensitively,
// and the file part ends there or goes on with ".p3d" (any case). An empty entry names nothing.
bool ZoneNameMatches(const char* entry, const char* file);
// 'l' or 'L', a level digit '1'..'7', then 'z', 'Z', 'r' or 'R', in the file part.
bool IsOutdoorZoneName(const char* file);

// Names split at ',', ';', blanks and tabs; characters past 23 dropped; a ".p3d" ending of a
// name longer than 4 characters cut. Answers how many were kept (at most `max`).
constexpr int kZoneNameSize = 24;
int SplitZoneNames(const char* text, char (*out)[kZoneNameSize], int max);

// ---- zone pins ----
constexpr int kMaxZonePins = 8;
struct ZonePin {
    char name[kZoneNameSize] = {};
    char level = 0;  // '1'..'7' given after '@', or 0: the level of the name's second character
    bool foreign = false;  // the given level differs from the name's own
};
// [debug] pin_zones: "l3z2@1, l1z4.P3D".
int ParseZonePins(const char* text, ZonePin* out);
// The level a pin is requested on.
char ZonePinLevel(const ZonePin& pin);
bool IsPinnedZoneName(const ZonePin* pins, int count, const char* file);

// [debug] pin_entities and inject_keep: up to 16 names split at ',' and ';' only (blanks belong
// to the name), at most 63 characters each, stored as their NameHash64.
constexpr int kMaxEntityPins = 16;
int ParseEntityNames(const char* text, uint64_t* out);

// [debug] pin_points: up to 8 entries split at ';', "[d:] x y z" with anything that starts no
// number skipped; an entry with fewer than three numbers is dropped.
constexpr int kMaxPinPoints = 8;
struct PinPoint {
    float x = 0, y = 0, z = 0;
    char level = 0;  // '1'..'7', or 0 for every level
};
int ParsePinPoints(const char* text, PinPoint* out);

// The pinned-UID table: every pinned name's hash with and without ".p3d", and every dump the
// filter refused, so that the host's dump of all lists leaves them in place.
constexpr int kMaxPinnedUids = 64;
struct PinnedUids {
    uint64_t uid[kMaxPinnedUids] = {};
    int count = 0;
    bool fullReported = false;
};
enum class UidAdd { Ignored, Present, Added, Full, FullFirst };
UidAdd AddPinnedUid(PinnedUids& t, uint64_t uid);
bool IsPinnedUid(const PinnedUids& t, uint64_t uid);
// The table's line for its first refusal.
void FormatUidTableFull(char* out, size_t size, uint64_t uid);

// A dump of all lists (DumpAllDynaLoads): whether the resident lists may be partitioned, and the
// partition itself. `lists` and `uids` hold the container's resident lists and their UIDs in
// position order; the pinned ones from `start` on are moved to the front of the range (in their
// order), and the answer is how many moved: the host then dumps from start + moved.
bool MayPartitionDumpAll(const PinnedUids& t, bool containerPlausible, uint32_t loadState, uint32_t residentCount,
                         uint32_t start);
uint32_t PartitionPinnedLists(uint32_t* lists, uint64_t* uids, uint32_t count, uint32_t start, const PinnedUids& t);

// ---- residency mode ----
struct ResidencyModeKeys {
    bool keepAllZones = false;
    bool drawGate = false;
    bool filterInstalled = false;
    int exceptionCount = 0;  // stream exceptions parsed before the filter's step
};
enum class ResidencyMode : int32_t { None = 0, DumpByte = 1, ByName = 2 };
struct ResidencyModePlan {
    ResidencyMode mode = ResidencyMode::None;
    bool warnGateWithoutFilter = false;     // draw_gate asked, the filter is not in
    bool exceptionsCannotStream = false;    // exceptions listed, the filter is not in: byte mode holds them too
};
ResidencyModePlan ChooseResidencyMode(const ResidencyModeKeys& k);
// Whether the level-load installer must put the dump filter in for residency: with keep-all
// and stream exceptions the by-name rule is the only way to let the exceptions stream.
bool ResidencyNeedsDumpFilter(bool keepAllZones, int exceptionCount);

// The dump-loop byte at 0x4A9BC4: 0x7E lets the host's dump loop run, 0xEB jumps over it.
constexpr uint32_t kDumpLoopByteAddress = 0x4A9BC4;
constexpr uint8_t kDumpLoopRuns = 0x7E;
constexpr uint8_t kDumpLoopSkipped = 0xEB;
struct DumpByteAccess {
    bool (*read)(void* context, uint8_t* value);
    bool (*write)(void* context, uint8_t value);
    void* context;
};

struct ResidencyState {
    int32_t request = -1;  // -1: never decided, so no per-level switching
    bool launchForce = false, launchKeep = false;
    bool forceThisLevel = false;
    bool dumpsHeld = false;
    ResidencyMode mode = ResidencyMode::None;
    bool byName = false;
    bool keepThisLevel = false;  // the whole map holds dumps this level (the zone cap acts only then)
};
bool CanResideWholeMap(const ResidencyState& s);
bool IsWholeMapResident(const ResidencyState& s);
// The menu's switch: stores the request, effective at the next level heap.
void SetWholeMapResidencyCore(ResidencyState& s, bool on, CoreLines& lines);
// The switch at each LEVEL_ZONE heap.
void ApplyLevelSwitch(ResidencyState& s, const DumpByteAccess& byte, CoreLines& lines);

// ---- zone cap ----
// Each tick with zone cap > 0 and keep-all: only while the whole map holds dumps this level,
// hold while fewer than `cap` zone files loaded; the byte is compared before it is written, and
// by-name mode switches its rule instead. "dumps held" follows, so the next level's switch
// holds again.
void TickZoneCap(ResidencyState& s, int32_t cap, bool keepAllZones, int32_t filesThisLevel, const DumpByteAccess& byte,
                 CoreLines& lines);

// ---- force-load and its settle watch ----
struct ForceLoadState {
    bool pending = false, sent = false;
    char level = 0;
    int32_t countdown = 0;
    bool settleRequest = false, watching = false, sawLoading = false, watchStarted = false;
    uint32_t settleStart = 0, lastLoading = 0, warpDumpTime = 0;
    uint32_t reaskBase = 0;
    int32_t reaskPasses = 0;
    bool reaskHasBase = false;
    uint32_t inPlayReportTime = 0;
    bool inPlayClock = false;
};
// The first zone file of a level.
void ArmForceLoad(ForceLoadState& f, char level);
// The last step of each tick: true when the whole-map request is due now.
bool TickForceLoad(ForceLoadState& f, bool forceThisLevel);
// The loading-screen prompt: true when the pending request is due at once.
bool ForceLoadFromLoadScreen(ForceLoadState& f, bool forceThisLevel);
// A dump of all lists: true when it re-armed force-load (the caller logs with the return address).
bool ForceLoadOnDumpAll(ForceLoadState& f, bool forceThisLevel, uint32_t now);
// The settle watch; true when the watch stopped this tick.
bool TickSettleWatch(ForceLoadState& f, uint32_t now, bool layerPlausible, uint32_t loadState, uint32_t residentLists,
                     CoreLines& lines);
// The map-mod re-ask: true when a pass is due now (its line added). A map mod's own level file
// read (`modLevelFile`) named its zones already: no pass is made.
bool TickReask(ForceLoadState& f, uint32_t now, bool layerPlausible, uint32_t loadState, CoreLines& lines,
               bool modLevelFile = false);
// In play in a map mod's world: true when the 30 s memory report is due.
bool InPlayReportDue(ForceLoadState& f, uint32_t now);

// ---- memory report ----
struct MemoryRegion {
    uint32_t base, size;
    bool free;
};
struct MemoryFigures {
    uint64_t privateBytes = 0;
    uint64_t highestAddress = 0;
    uint64_t freeSum = 0, largestFree = 0;
};
// Walks regions from 0x10000 until the address wraps or reaches 0xFFFF0000; `query` answers
// false where there is nothing more to read.
void WalkFreeRegions(bool (*query)(void* context, uint32_t address, MemoryRegion* region), void* context,
                     MemoryFigures& m);
int FormatMemoryReport(char* out, size_t size, const char* label, const MemoryFigures& m);

// ---- the whole-map list ----
constexpr int kWholeMapMaxNames = 192;
constexpr uint32_t kWholeMapTextBytes = 4608;
struct WholeMapList {
    char text[kWholeMapTextBytes] = {};
    uint32_t offsets[kWholeMapMaxNames] = {};
    int count = 0;
    uint32_t used = 0;
};
void ClearWholeMapList(WholeMapList& l);
bool WholeMapListHas(const WholeMapList& l, const char* name);
// Appends a name; false when the list holds 192 names or the text (with its NUL) would not fit.
bool AddWholeMapName(WholeMapList& l, const char* name);
// The level's outdoor zone ("z") or region ("r") file of the host's folder listing.
bool IsWholeMapFile(const char* file, char level, char kind);

// ---- the zone request record (event 77, DYNAMIC_ZONE) ----
constexpr uint32_t kZoneRequestSize = 256;
constexpr uint32_t kZoneRequestVtable = 0x606DD0;
constexpr uint32_t kZoneRequestEvent = 77;
void FillZoneRequest(uint8_t* record, uint32_t offsetsAddress, uint32_t count, uint32_t emptyListAddress,
                     uint32_t textAddress);

// ---- zone pin timing ----
struct ZonePinTimer {
    bool pending = false, done = false;
    int32_t countdown = 0;
    char level = 0;
};
constexpr int32_t kPinDelayTicks = 600;
constexpr int32_t kPinRearmTicks = 300;
// The first zone file of a level, with pins listed.
void ArmZonePins(ZonePinTimer& t, char level, bool pinsListed);
// Each tick: true when the pins are due now.
bool TickZonePins(ZonePinTimer& t);
// A level heap: the pins wait for the level's first zone file again.
void ResetZonePins(ZonePinTimer& t);
// A pinned list was dumped: true when re-armed (a level is known).
bool RearmZonePins(ZonePinTimer& t);
