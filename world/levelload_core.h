#pragma once
// The rules of the level-load hooks without Windows: what the installer does for a set of
// keys, the summary line, the level digit of a zone file, the loader's busy test and the
// loading-queue description. Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

// What the installer reads. The fields after the keys are what other streaming features
// contribute (parsed pins, the load-list slot count, the zone window's depth); each is filled
// by its own feature, and until that feature exists it lists nothing.
struct LevelLoadKeys {
    bool levelLoadDiag = false;
    bool loadProfile = false;
    bool forceLoadAll = false;
    bool keepAllZones = false;
    bool zonePreload = false;
    bool pinDiag = false;
    bool schoolRoof = false;  // [gfx] school_roof_structure_occlusion
    bool entCost = false;
    bool drawGate = false;
    bool farBatch = false;  // [drawdist] far_batch: a far copy's file leaving the world is heard at its dump
    bool pinEntitiesWritten = false;  // [debug] pin_entities holds any text
    int32_t zoneHeapMb = 0;
    int32_t zoneGateWiden = 0;
    float zoneTriggerLead = 0;
    uint32_t hitchMs = 0;
    bool zonePinsListed = false;
    bool pinEntitiesListed = false;
    bool pinPointsListed = false;
    bool keepListListed = false;
    bool streamExceptionsListed = false;  // [debug] zone_stream_except names any file
    int32_t loadListSlots = 7;
    int32_t zoneWindowDepth = 0;
};

struct LevelLoadPlan {
    uint32_t heapTarget = 0;   // bytes the zone heap is raised to; 0: the host's own size
    bool heapRefused = false;  // zone_heap_mb asked for more bytes than 32 bits hold
    uint32_t heapFloorMb = 0;  // a residency feature raised a smaller target to this; 0: none
    bool warnForceWithoutKeep = false;
    bool earlyReturn = false;  // no streaming feature asked: nothing past the first fixes
    bool nullOwnerGuard = false;
    bool billboards = false;
    bool hookRedirect = false;
    bool dumpFilter = false;
    bool hookChunks = false;
};

LevelLoadPlan PlanLevelLoad(const LevelLoadKeys& keys);

// The summary line's fields. Those of features not built yet print their "off".
struct LevelLoadStatus {
    bool createHeapHooked = false;
    bool redirectAttempted = false;
    bool redirectHooked = false;
    uint32_t heapTarget = 0;
    const char* pool = "off";
    int32_t poolSlots = 7;
    const char* residency = "off";
    const char* dumpFilter = "off";
    const char* chunkHook = "off";
    bool forceLoadAll = false;
    int32_t diag = 0;
};
int FormatLevelLoadSummary(char* out, size_t size, const LevelLoadStatus& s);

// CreateHeap's allocator ids by name, "?" for any other.
const char* AllocatorName(uint32_t id);

// The level of the zone files loaded since the level heap: the host's own zone loads carry
// the folder, as in "art\l1z1.p3d", and the sixth character is the level's digit. Files this
// system asks for go by their bare names and never set it.
struct LevelTracker {
    char digit = 0;      // '1'..'9' of the last zone file, 0 after a level heap
    char lastDigit = 0;  // the digit seen before
    char pinLevel = 0;   // the level the zone pins were armed for, when they were
};
char ZoneFileLevelDigit(const char* name);
// A zone file loaded; true when its digit starts another level than the one seen before.
bool NoteZoneFile(LevelTracker& t, const char* name);
void NoteLevelHeap(LevelTracker& t);
// 1..7, or 0 when neither the zone files nor the pins name one of those levels.
int CurrentLevel(const LevelTracker& t);

// The name after its folder.
const char* FilePart(const char* path);

// The host's loading queue: busy while it loads, or while it holds requests.
bool LoaderBusy(uint8_t loadingFlag, int32_t head, int32_t tail);
// The slot of position head + offset in a ring of `capacity` entries, for any head.
uint32_t QueueSlot(int32_t head, int32_t offset, uint32_t capacity);

struct QueueView {
    int32_t head, tail;
    uint8_t loading;
    uint32_t capacity;
    // The bytes of the entry in that slot (at least 128 readable).
    const uint8_t* (*entry)(const void* context, uint32_t slot);
    const void* context;
};
// "head %d tail %d loading %d;" and the entries from head - 1 to head + 3 while there is room.
void FormatLoadingQueue(char* out, int size, const QueueView& q);
