#pragma once
// Restored dialogue sequencing (`RestoreDlg`, [art] bit 18): a scripted line (event 293) that
// comes while another line plays is held and asked for once the coordinator is free (or after
// 4 s) instead of being lost; a mission's destroy line may cut an ambient bark, and barks asked
// for while a destroy line plays are dropped. And the pickup conversation: a collectible whose
// conversation names one speaker is given the level's player character as its second. Main
// thread only.
#include <cstdint>

bool InstallRestoreDlg();
// Its step of the dialogue capture, RestoreDlgOnDialogEvent, is in dialogue_steps.h.
// Once a frame: the fixed-step frame's before-steps list in mode B, before the single host
// update in the other modes.
void TickRestoreDlg();
void ReportRestoreDlg();
