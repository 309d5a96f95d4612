#pragma once
// Whether another mod's world has replaced the host's: features keyed to the retail world's
// names, or that rewrite code such mods also rewrite, ask here before they change anything.
#include <cstdint>

// Init thread, once, after the game's thread is released and before the pedestrian and
// traffic installers: the early probe of the WorldScene constructor and the code check.
void ProbeForeignWorld();

// The verdict before the world settles: another mod seen by the early probe, or the flag
// remembered from the last launch unless the probe cleared it.
bool IsForeignWorldAtStartup();
// Another mod has rewritten the pedestrian manager's code, or the traffic manager's or
// vehicle central's.
bool IsPedCodeForeign();
bool IsTrafficCodeForeign();
uint8_t GetWorldVerdict();
bool IsWorldVerdictSettled();

// Service thread, first in every draw-distance tick, and only once the draw-distance feature is
// installed: about 5 s after the first call, the one settled reading of the WorldScene
// constructor site, the verdict it gives and the flag remembered for the next launch. True
// once, from that reading, when the site is still retail: the caller installs its constructor
// hook then.
bool SettleWorldOwner();
// The settled reading found the constructor site changed: another mod owns the far plane.
bool IsCtorSiteNotRetail();

// The public verdict: the settled one once there is one, else the start-up one. Logs the
// "[world]" line whenever the answer or the settled state changes. Any thread.
bool CheckWorldOwner();
bool IsForeignWorld();

// The first host address in [start, end) whose byte in memory differs from the executable's
// file on disk, leaving out the bytes this system wrote itself; 0 when none differs or the
// comparison cannot be made.
uintptr_t FindFirstCodeDifference(uintptr_t start, uintptr_t end);
