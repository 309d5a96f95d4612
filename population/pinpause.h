#pragma once
// The placed characters of the levels that the game stands somewhere on foot: the watched rows
// (a level and a character model each) and whether one of them stands placed on foot now. The
// pause at the waypoints, the hidden doubles and the NPC load distance join this file with their
// part.
#include <cstdint>

// True when (level, name) is a watched row, case aside, and a character of that name stands
// placed on foot (neither driving nor an ambient pedestrian). Any thread.
bool IsWatchedCharacterPlacedOnFoot(int32_t level, const char* name);
