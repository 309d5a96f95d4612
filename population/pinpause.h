#pragma once
// The placed characters of the levels (the ones the CharacterManager loads and places on routes
// of waypoints): the watched rows (a level and a character model each); PinPause, which lets
// such a character wait at the marked ends of his route, keeps one on a raised route (a
// platform) on it and hides the on-foot doubles of placed characters who drive; and
// NpcLoadDist, which gives named characters their real model farther off while they become
// solid only within 150 m.
#include <cstdint>

// True when (level, name) is a watched row, case aside, and a character of that name stands
// placed on foot (neither driving nor an ambient pedestrian). Any thread.
bool IsWatchedCharacterPlacedOnFoot(int32_t level, const char* name);

// Install steps `PinPause` and `NpcLoadDist`; init thread.
void InstallPinPause();
void InstallNpcLoadDist();
// Service thread, every pass: the pin watch every 2 s, the hidden doubles every 250 ms.
void PollPinPause();
// At DLL detach: both features' session lines.
void ReportPinPause();

bool IsPinPauseInstalled();
bool IsNpcLoadDistInstalled();
