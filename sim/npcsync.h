#pragma once
// The NPC frame-count sync (NpcSync, log tag [npcsync]): the host spreads its NPC work over
// frames by the frame count in its Game object. In the fixed-step mode every step of a frame sees
// a count that follows simulated time (60 Hz ticks plus an offset) instead of drawn frames, and
// the real count is put back after the frame's steps. Nothing of the host's code is patched.
#include <cstdint>

// Called once by the feature installer: takes the live flag and arms the search for the Game.
void InstallNpcSync();
// Once per fixed-step frame, before the steps: looks for the host's Game until it is made.
void TickNpcSyncSearch();
// Once per fixed-step frame, before the steps: whether the substitution runs this frame, with
// the real count to put back afterwards.
bool NpcSyncBeginFrame(uint32_t* realCount);
// Before each fixed step of a live frame, with the 60 Hz tick of simulated time before it.
void NpcSyncStep(uint32_t tick);
// After the steps of a live frame, with the count its begin call stored.
void NpcSyncEndFrame(uint32_t realCount);
// The count the host sees now; -1 while its Game is not known.
int32_t NpcSyncGetFrameCount();
// The live flag, for the menu.
bool IsNpcSyncActive();
void SetNpcSyncActive(bool on);
// The search's state line, for the diagnostics.
void LogNpcSyncState();
// The exit report.
void ReportNpcSync();
