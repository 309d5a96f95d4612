#pragma once
// The rules of the ambient characters, without Windows: the placement table, and the per-frame
// steps of a level (the wait after its start, the placement, the watch for the character's model)
// over the host's answers, which the caller gives through AmbientHost.
#include <cstddef>
#include <cstdint>

struct AmbientPlacement {
    int32_t level;
    const char* character;
    const char* locator;
    const char* file;          // the level data file that must hold the locator
    const char* fourth;        // the optional fourth argument of AddAmbientCharacter
    const char* waypoints[9];  // up to 8, null-terminated
    const char* description;
};
constexpr int kAmbientPlacementCount = 1;
extern const AmbientPlacement kAmbientPlacements[kAmbientPlacementCount];

constexpr uint32_t kAmbientStartDelayMs = 2500;
constexpr uint32_t kAmbientCheckEveryMs = 1000;
constexpr uint32_t kAmbientWatchMs = 20000;
constexpr int kAmbientLoadSlotsFull = 36;  // of the 40 character-load slots
constexpr int kAmbientLoadSlots = 40;
constexpr size_t kAmbientNameMax = 31;

// What the rules ask of the host, and do there.
struct AmbientHost {
    void* context;
    int32_t (*level)(void* context);
    bool (*managerRunning)(void* context);
    int (*loadSlotsUsed)(void* context);
    bool (*modelLoaded)(void* context, const char* model);
    // A script handler called as the interpreter would: false when it faulted.
    bool (*placeCharacter)(void* context, const char* character, const char* locator, const char* fourth);
    bool (*addWaypoint)(void* context, const char* character, const char* locator);
    void (*log)(void* context, const char* line);
};

struct AmbientState {
    int32_t level = 0;
    uint32_t levelStart = 0;
    bool seenLevel = false;
    bool placed = false;
    int calls = 0;  // this level
    char names[kAmbientPlacementCount][kAmbientNameMax + 1] = {};
    int nameCount = 0;
    bool watching = false, confirmed = false;
    uint32_t callTick = 0, lastCheck = 0;
    const AmbientPlacement* watched = nullptr;
    int processCalls = 0;  // since start
    int failures = 0;      // confirmed failures, skips and failed calls
};

// One frame's steps.
void TickAmbientRules(AmbientState& s, const AmbientHost& host, uint32_t now);
// Whether `name` equals a character placed this level, case aside.
bool IsAmbientPlacedName(const AmbientState& s, const char* name);
