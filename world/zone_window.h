#pragma once
// The rolling zone window and the preloads: the dump filter defers an outdoor zone file's dump
// until the host has asked for it depth + 1 times; once a level, with the window on, the
// neighbours of the player's place on the level's ring of gate load-sets are asked for; on
// level 1 the camera's zone, once settled, has its neighbour files asked for. Also the order in
// which the dump filter asks the window, the whole map and the pins.
#include <cstdint>

#include "world/zone_window_core.h"

// The menu's accessors (the setter stores, with its line).
int GetZoneWindowDepth();
void SetZoneWindowDepth(int depth);
// The file matches a stream exception; false with none.
bool IsStreamException(const char* file);

// The player's position for the dump bursts' line: the population's answer, which app/
// connects before the level-load installer runs; none gives (0, 0).
using PlayerPositionSource = bool (*)(float out[3]);
void SetPlayerPositionSource(PlayerPositionSource source);

// ---- the level-load installer's steps
// Before the dump filter is decided: the depth as set.
int32_t InstallZoneWindowSetting();
// The filter did not go in: the window, which rides on it, is off.
void ZoneWindowFilterMissing();
// The level-1 preload, given whether RedirectChunks is hooked (or was not needed).
void InstallZonePreload(bool redirectOk);
// The window's checks and its line.
void InstallZoneWindowChecks();

// ---- the level-load detours' steps (main thread)
void TrackResidentZone(const char* file);
// The filter's chain: window, whole map by name, pins.
DumpRefusal ShouldRefuseDump(const char* file);
// A LEVEL_ZONE heap, a dump of all lists: the world is empty again.
void ZoneWindowOnLevelHeap();
void ZoneWindowOnDumpAll();
// The first zone file of a level: the ring preload armed.
void ZoneWindowOnZoneFile(char digit);
// The exit report's lines.
void ReportZoneWindowLines();

// ---- TickLevelLoad's steps
void TickL1Preload(char levelDigit, bool (*loaderBusy)());
void TickRingStep();
