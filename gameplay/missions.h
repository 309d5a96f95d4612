#pragma once
// Mission features. So far the Hard mode tuning table: read once when Hard mode installs, kept
// for the rest of the run, searched by the script-command detours.
#include <cstddef>

#include "gameplay/missions_core.h"

// Reads veltra_hard.txt (built in, or the loose copy with [debug] loose_data = 1), compares its
// car lines with the game's retail car files, keeps the rows and logs the summary line. Called
// once, on the init thread; a later call replaces the table.
void LoadHardTable();
// The rows in file order, and how many there are. Valid until the next LoadHardTable.
const HardRow* HardTableRows(size_t* count);
