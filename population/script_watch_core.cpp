/*
 * Records a mission's first traffic request and first restart point while its script is read, then
 * judges from their stages whether a restart skips the request. Both watch functions go through
 * WatchSeeMission, so either may come first. The remaining helpers decide whether a held request
 * still applies and cap it.
 */
#include "population/script_watch_core.h"

#include <cstdlib>
#include <cstring>

void WatchSeeMission(ScriptWatchState& s, uint32_t mission)
{
    // The reads count survives a mission change, so the log line limit spans missions.
    if (s.mission == mission) return;
    s.mission = mission;
    s.request = s.requestStage = s.restartStage = -1;
}

void WatchOnSetMaxTraffic(ScriptWatchState& s, uint32_t mission, int32_t stage, int32_t argc, const char* text)
{
    WatchSeeMission(s, mission);
    if (s.request != -1 || argc <= 1 || !text) return;
    // Text without a leading number parses as 0, which still fills the slot and shuts out later
    // requests.
    s.request = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    s.requestStage = stage - 1;
}

void WatchOnResetToHere(ScriptWatchState& s, uint32_t mission, int32_t stage)
{
    WatchSeeMission(s, mission);
    if (s.restartStage != -1) return;
    s.restartStage = stage - 1;
}

bool ScriptNameFrom(const uint8_t* bytes, size_t n, char* out)
{
    // A refused name leaves an empty string behind.
    out[0] = 0;
    size_t len = 0;
    while (len < n && len < 16 && bytes[len]) {
        const uint8_t c = bytes[len];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
        ++len;
    }
    if (len < 2 || len > 15 || len >= n) return false;  // unterminated within 16 bytes is not a name
    std::memcpy(out, bytes, len);
    out[len] = 0;
    return true;
}

ScriptVerdict WatchVerdict(const ScriptWatchState& s, const char* name, int32_t key)
{
    // Request stage 0 with restart stage 2 is skipped; with no restart point, 0 < -1 fails.
    const bool skipped = s.request >= 1 && s.requestStage < s.restartStage;
    if (!skipped) return ScriptVerdict::NotSkipped;
    if (!std::strstr(name, "sd")) return ScriptVerdict::SkippedNotFreeRoam;
    return key != 0 ? ScriptVerdict::SkippedKept : ScriptVerdict::SkippedKeyOff;
}

const char* ScriptVerdictSuffix(ScriptVerdict v)
{
    switch (v) {
    case ScriptVerdict::SkippedNotFreeRoam: return " - skipped on a restart, but not a free-roam script: left alone";
    case ScriptVerdict::SkippedKept:
        return " - skipped on a restart: kept, asked on its behalf if this level is in freeroam_traffic_on_load";
    case ScriptVerdict::SkippedKeyOff: return " - skipped on a restart (freeroam_traffic_on_load is off)";
    case ScriptVerdict::NotSkipped: break;
    }
    return "";
}

bool FreeRoamLevelListed(int32_t key, int32_t level)
{
    // Key 135 tests 5, then 3, then 1; key 0 lists no level.
    for (int32_t k = key; k > 0; k /= 10) {
        if (k % 10 == level) return true;
    }
    return false;
}

bool FreeRoamPendingExpired(uint32_t tick, uint32_t now)
{
    // Unsigned subtraction survives the wrap: tick 0xFFFFFF00 and now 0x100 give 512 ms.
    return now - tick > kPendingLifeMs;
}

int32_t FreeRoamWord(int32_t count)
{
    // There is no lower bound here; ApplyFreeRoamRequest turns away counts of 0 or less first.
    return count > 5 ? 5 : count;
}
