#pragma once
// Autosave: the player's game is saved into its current slot by itself when the completion
// figure rises (or a mission-complete message arrives), with the slot's old file kept first.
// The slot is learnt from the host's own load, save and new-game routines; a slot the system
// did not learn is never written.

// Install step `Autosave`; init thread. Does nothing while [gameplay] autosave_enabled is 0.
void InstallAutosave();
// Per-frame dispatcher tick, every frame in every mode; main thread.
void TickAutosave();
// At DLL detach.
void ReportAutosave();

// The live switches (the in-game menu's "Autosave" and "Autosave Notice"), seeded from
// [gameplay] autosave_progress and autosave_overlay on first use. Any thread.
bool IsAutosaveEnabled();
bool IsAutosaveNoticeEnabled();
// Switching the autosave on makes the next reading the baseline.
void SetAutosaveEnabled(bool on);
void SetAutosaveNoticeEnabled(bool on);
