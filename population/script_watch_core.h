#pragma once
// The rules of the script watch without Windows. Three of the host's script-command handlers
// (SetMaxTraffic, RESET_TO_HERE, CloseMission) are observed while a mission script is read: the
// first traffic request of the mission and the stage it sits in, and the first restart point.
// A free-roam script whose restart point lies past its first request never makes that request
// on a reload; the watch keeps it pending so that the keeper can make it on the script's behalf
// once the mission is current on a level the player listed.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kPendingLifeMs = 120000;
constexpr int32_t kScriptLineLimit = 60;

// One mission as it is read: -1 where nothing was seen yet.
struct ScriptWatchState {
    uint32_t mission = 0;
    int32_t request = -1, requestStage = -1, restartStage = -1;
    int32_t reads = 0;  // CloseMission reads of a watched mission with a request, for the line limit
};

struct FreeRoamPending {
    int32_t count = 0;  // 0: none pending
    uint32_t mission = 0;
    uint32_t tick = 0;
    char name[16] = {};
};

// The watched mission changes: a new one starts with nothing seen.
void WatchSeeMission(ScriptWatchState& s, uint32_t mission);
// SetMaxTraffic in the given stage (the reader's stage number): the mission's first request only,
// and only with an argument text (argc above 1).
void WatchOnSetMaxTraffic(ScriptWatchState& s, uint32_t mission, int32_t stage, int32_t argc, const char* text);
// RESET_TO_HERE in the given stage: the first restart point only.
void WatchOnResetToHere(ScriptWatchState& s, uint32_t mission, int32_t stage);

// A script name as the host keeps it (16 bytes, maybe unterminated): letters, digits and '_',
// 2..15 characters, ended by a 0. Copies it into out (16 bytes) and answers whether it is one.
bool ScriptNameFrom(const uint8_t* bytes, size_t n, char* out);

// What CloseMission makes of the watched mission.
enum class ScriptVerdict { NotSkipped, SkippedNotFreeRoam, SkippedKept, SkippedKeyOff };
// Skipped: a request of 1 or more in a stage before the restart stage. Free roam: "sd" in the name.
ScriptVerdict WatchVerdict(const ScriptWatchState& s, const char* name, int32_t key);
// The suffix of the read line for a verdict.
const char* ScriptVerdictSuffix(ScriptVerdict v);

// Whether a decimal digit of the key equals the level (the key is 0 or more).
bool FreeRoamLevelListed(int32_t key, int32_t level);
// Whether a pending request made at tick has outlived its 120 s at now (wrapping ticks).
bool FreeRoamPendingExpired(uint32_t tick, uint32_t now);
// The request as the scripts' word: at most 5.
int32_t FreeRoamWord(int32_t count);
