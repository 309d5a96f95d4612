#pragma once
// Bonus mission replay: the scrapbook's mission gallery can start a level's completed bonus mission again. For that one load
// the host is told the bonus mission is not completed, so its character comes back as a
// mission-giver; the player starts at the character's spot without the level's opening shot or
// walk, and the level's first zones are the bonus mission's own. Host main thread, but for the
// menu's setter.
#include <cstdint>

// Install step `BonusReplay`; init thread.
bool InstallBonusReplay();
// At DLL detach: the session lines.
void ReportBonusReplay();
// Per frame, from the per-frame dispatcher: the start locator and rotation changed one frame
// ago go back; a choice whose level never started within 180 s is dropped.
void TickBonusReplay();

bool IsBonusReplayInstalled();
bool IsBonusReplayEnabled();
// The menu's switch: the gallery's bonus row selectable (on) or as shipped (off), at once.
void SetBonusReplayEnabled(bool on);
// The same, as the installer calls it with [gameplay] bonus_replay.
void SetBonusReplayGallery(bool on);

// A replay of level index `level` (0..6) chosen from `source`; false when off or out of range.
bool ChooseBonusReplay(int level, const char* source);
// The level-progress object's answers (level index 0..6); false when it cannot be read.
bool IsBonusMissionCompleted(int level);
bool IsTutorialCompleted();
// Whether the load now beginning is a bonus warp; the flag is cleared. For the loading screen.
bool TakeBonusReplayWarp();
