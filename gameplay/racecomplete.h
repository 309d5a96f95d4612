#pragma once
// Race-complete conversation (`RaceComplete`): winning a level's third street race keeps back
// the victory line (dialogue event 240), asks the coordinator for the level's "complete"
// conversation once the reward screen is up, hides the screen's Continue until it has played (at
// most 25 s), and asks for the kept victory line 4 frames after Continue. Main thread only; the
// menu's setter stores the switch from the service thread.
bool InstallRaceComplete();
// Its step of the dialogue capture, RaceCompleteOnDialogEvent, is in dialogue_steps.h.
void TickRaceComplete();
void ReportRaceComplete();
bool IsRaceCompleteInstalled();
bool IsRaceCompleteEnabled();
void SetRaceCompleteEnabled(bool on);
