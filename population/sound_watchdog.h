#pragma once
// The traffic sound watchdog: the host binds its traffic sound players to the first cars that
// ask and never rebinds them; twice a second the watchdog rebinds a free or badly placed player
// to the nearest unheard active traffic car. Installed by InstallTrafficFixes (or, when that did
// not take it, by InstallTraffic), checked from the traffic post-frame tick.
#include <cstdint>

// Checks the player constructor and TriggerEvent, then jumps the constructor into the capture.
bool InstallSoundWatchdog();
// The install step: with [debug] snd_watchdog on InstallSoundWatchdog, else its line. From
// InstallTrafficFixes (true) it marks the watchdog as taken; InstallTraffic's call (false) then
// does nothing.
void InstallSoundWatchdogStep(bool fromTrafficFixes);
bool IsSoundWatchdogInstalled();
// A player the host constructs (game thread, from the capture stub): the first 5 distinct ones,
// none once the players were handed over. Answers how many the watchdog holds.
int32_t CaptureSoundPlayer(uint32_t player);
// The sound slots' own players: n (1..16) of 224 bytes from `bank`, in place of the captured.
void SetTrafficSoundPlayers(uint32_t bank, int32_t n);
// Game thread, each frame from the traffic post-frame tick; works at most every 500 ms.
void TickSoundWatchdog();
// One check, without the 500 ms between checks (the tick's, and the benchmark's).
void CheckSoundWatchdog();
// Whether a vehicle's sound player belongs to a mission vehicle another feature routed through
// the traffic sound path (the mission target ring): a player bound to such a car that the check
// did not see among the traffic cars is never taken. Set by the install order; none: no car is
// routed.
void SetSoundWatchdogRoutedSource(bool (*isRouted)(uint32_t vehicle));
// The exit report's line, with the watchdog installed.
void ReportSoundWatchdog();
