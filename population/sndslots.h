#pragma once
// The traffic sound slots: [gameplay] traffic_sound_slots (above 5, at most 16) players for the
// traffic cars in place of the game's five, in an array of the program's own that the host's
// MovingSoundManager code walks once rewritten. Installed before the host builds its manager;
// the players are built and destroyed with it.
#include <cstdint>

// Install step `SndSlots` (init thread).
void InstallSndSlots();
// The program's players (N of 224 bytes, the host's layout) while built, else null. Any thread.
void* GetSndSlotsPlayers();
// N while the program's players are built, else 5. Any thread.
int32_t GetSndSlotsPlayerCount();
// The host's MovingSoundManager recorded when the players were built, while they are; else 0.
// Any thread.
uint32_t GetSndSlotsHostManager();
// Game thread, every 500 ms from the traffic post-frame tick.
void CheckSndSlots();
// The exit report's line, when a check ran.
void ReportSndSlots();
