#pragma once
// The mission music keeps and the countdown music. The host changes its music through one
// function, TriggerMusicEvent (0x4CC090: the event in EAX, the music player in EDI); two jumps
// into it pass every event through a filter that drops or replaces it: Level 1 mission 7 keeps
// its drama music while the player gets in and out of cars and goes back to it after a Skarrow
// chase, the Level 7 roof plays the scary music for its script event, and the level exit sting
// may hold events back. The countdown music asks for the mission's 10sec_to_go event when a
// mission timer passes ten seconds (Mission::Update's ten-second test); where the loaded music
// has no such cue the filter drops it.
#include <cstdint>

// Install step `RaceMusic`; init thread. False, with the host untouched, when its bytes differ.
bool InstallRaceMusic();
// Install step `TenSec`, after `RaceMusic`, which it needs.
bool InstallTenSec();
// The exit reports: the filter's and the countdown's session lines.
void ReportRaceMusic();
void ReportTenSec();

// True once the music event hook is in.
bool IsRaceMusicInstalled();
// Menu accessors ("Lanwicke Race Music", "Level 7 Roof Music"): the setters only store the live
// switch, whatever the hook's fate.
bool IsRaceMusicL1M7Enabled();
void SetRaceMusicL1M7Enabled(bool on);
bool IsRaceMusicL7ScaryEnabled();
void SetRaceMusicL7ScaryEnabled(bool on);
// The music player of the last music event (0 before the first).
uint32_t GetRaceMusicPlayer();

// Who may hold an event back before the filter looks at it (the level exit sting): true drops
// the event. Null (the default) holds nothing. Set by the composition root before the install.
using RaceMusicHoldFilter = bool (*)(int32_t event);
void SetRaceMusicHoldFilter(RaceMusicHoldFilter filter);

// Asks the host's TriggerMusicEvent for `event` on `player`, every register kept around it,
// under a structured-exception guard; false when the host's music code faulted. Main thread.
bool CallTriggerMusicEvent(uint32_t player, int32_t event);
