#pragma once
// The traffic sound slots' host rewrite without Windows: the host's MovingSoundManager keeps five
// traffic sound players of 224 bytes inside itself, and eleven places of its code walk, bind and
// count them; each is rewritten to walk the program's array A of N players instead, one of them
// through the table T of player addresses less 4 (the host's walk adds 4 to the manager plus
// 224 x i). The records here are built from A, T and N; the DLL compares and writes them.
#include <cstddef>
#include <cstdint>

constexpr int32_t kSndSlotsMax = 16;
constexpr int32_t kSndSlotsRetail = 5;
constexpr uint32_t kSndSlotsPlayerBytes = 224;
constexpr size_t kSndSlotsSiteCount = 11;
constexpr size_t kSndSlotsSiteBytesMax = 20;

struct SndSlotsSite {
    uint32_t address;
    uint32_t length;
    uint8_t retail[kSndSlotsSiteBytesMax];
    uint8_t patched[kSndSlotsSiteBytesMax];
};

// The players the program keeps for a setting: 5 or less is the game's own five (5); above 16 is
// 16.
int32_t SndSlotsCount(int32_t setting);
// T: entry i is A - 4 + 224 x i.
void FillSndSlotsTable(uint32_t array, uint32_t table[kSndSlotsMax]);
// The eleven sites in their table order, for the array at `array`, the table at `table` and n
// players.
void BuildSndSlotsSites(uint32_t array, uint32_t table, int32_t n, SndSlotsSite out[kSndSlotsSiteCount]);
