#pragma once
// The rules of the host pools the level load enlarges, without Windows: the sound memory
// pool's allocation count, the load-list slot count the streaming keys ask for, and what to do
// with a dyna-load pool another mod may already have sized. Host values arrive as arguments.
#include <cstdint>

// The game's sound memory pool: 0x58D000 bytes of clips and 170 allocations.
constexpr uint32_t kSoundPoolBytes = 0x58D000;
constexpr uint32_t kSoundPoolAllocations = 170;

// The pool of `mb` megabytes: its bytes and the allocations the game's ratio gives it,
// truncated, at least 170 and at most 4000.
struct SoundPoolSize {
    uint32_t bytes;
    uint32_t allocations;
};
SoundPoolSize SoundPoolFor(int32_t mb);

// The dyna-load list pool: 7 slots of 184 bytes in the game.
constexpr int32_t kLoadListSlots = 7;
constexpr int32_t kLoadListSlotBytes = 184;
constexpr int32_t kLoadListMostSlots = 64;
// What another mod's pool is raised to, with a map mod's whole map loaded.
constexpr int32_t kLoadListOtherModSlots = 72;

// What the streaming keys need of the load-list pool.
struct LoadListKeys {
    int32_t loadListSlots = 0;  // [debug] loadlist_slots
    bool zonePinsListed = false;
    bool zonePreload = false;
    float zoneTriggerLead = 0;
    int32_t zoneGateWiden = 0;
    bool forceLoadAll = false;
};
// The lines a forcing logs, as bits of LoadListPlan::forced.
enum LoadListForcing : uint32_t {
    kForcedByPreload = 1,
    kForcedByTriggerLead = 2,
    kForcedByGateWidening = 4,
    kForcedByForceLoadAll = 8,
};
struct LoadListPlan {
    int32_t slots;    // the count decided; the pool is enlarged only above 7
    int32_t enlarge;  // what the pool is enlarged to: min(slots, 64), or 0 when it stays
    uint32_t forced;  // the forcings that raised it, in the order they are logged
};
LoadListPlan PlanLoadListSlots(const LoadListKeys& k);

// The pool's count sites (four bytes) and its loop bound as the host holds them, with the
// opcode before the first count (B9, mov ecx).
struct LoadListSites {
    uint8_t firstOpcode;
    uint8_t counts[4];
    uint32_t bound;
};
enum class LoadListVerdict {
    Retail,        // 7 everywhere and the bound 1288: enlarge to the slots asked
    OtherModLeft,  // another mod sized it alike at every site: left as it is
    OtherModRaise, // another mod's size, below 72, with a map mod's whole map: raised to 72
    CountMismatch, // a count site neither retail nor another mod's: `site` names it
    BoundMismatch, // the counts retail, the bound not
};
struct LoadListDecision {
    LoadListVerdict verdict;
    int site;  // the first count site that is not 7 (CountMismatch)
};
LoadListDecision DecideLoadListPool(const LoadListSites& s, bool mapModWholeMap);

// The ActionButtonManager's layout with N slots: entries of 16 bytes from +8, a flag byte a
// slot, a dword, a byte.
constexpr int32_t kActionSlots = 128;
struct ActionLayout {
    uint32_t flags, dword, byte, size;
};
ActionLayout ActionLayoutFor(int32_t slots);

// The watch of the action-button table: what it logs for a count taken now.
struct ActionWatch {
    bool saturated = false;
    uint32_t saturatedSinceMs = 0;
    long totalSaturatedMs = 0;
    int lastPrinted = -1;
};
struct ActionWatchLines {
    bool saturated = false;   // "SATURATED": the table just filled
    bool recovered = false;   // "recovered": it has room again, after `saturatedMs`
    long saturatedMs = 0;
    bool count = false;       // the count line: the first, near the wall, or moved by 8 or more
    bool nearWall = false;    // the count line's marker: fewer than 24 slots left
};
ActionWatchLines StepActionWatch(ActionWatch& w, int used, int capacity, uint32_t nowMs);
// The "  <== NEAR THE WALL" rule of every count line: fewer than 24 slots left.
bool ActionSlotsNearWall(int used, int capacity);
