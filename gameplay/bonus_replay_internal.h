#pragma once
// What bonus replay shares with its pause-menu part (bonus_mission_select.cpp): the flags both
// read and write. Host main thread, but `enabled`, which the menu's setter writes.
#include <cstdint>

struct BonusReplayShared {
    volatile bool enabled = false;
    bool installed = false;
    bool replayActive = false;  // this load is a replay, until the character goes
    bool warp = false;          // taken by the loading screen when the next load begins
};
BonusReplayShared& BonusReplayState();
// A pick of the pause menu's: the next reload is a whole one (QuitGame's detour takes it).
// Read in place by that detour.
extern "C" volatile uint8_t g_brFullReload;

// The pause menu's part: installed after the scrapbook's sites (true when in); its report lines.
bool InstallBonusReplayMissionSelect();
void ReportBonusReplayMissionSelect();
