#pragma once
// The stand-in game's slot files: its own format, checksummed so that the game can refuse a
// file that is cut short or spoiled. The tests build and read slot files with the same code.
// No Windows header.
//   "QSV1", the payload's length (u32), the payload (the character sheet's save data), and
//   the FNV-1a hash of the payload (u32); little-endian.
#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// The character sheet's save data: what a slot file holds. The completion figure (a float, in
// percent) sits in the first level's record; a game id tells one game's saves from another's.
// The seven level records (620 bytes each) come first; the car table lies at +0x111C, its count
// 0x5A0 past it, the last field.
constexpr size_t kSheetSaveBytes = 0x16C0;
constexpr size_t kCompletionAt = 0x10;  // in the save data
constexpr size_t kGameIdAt = 0x20;
constexpr size_t kPlayTimeAt = 0x30;  // seconds played: changes with play, not with completion

struct SheetData {
    uint8_t bytes[kSheetSaveBytes];
};

float Completion(const SheetData& d);
void SetCompletion(SheetData* d, float percent);
uint32_t GameId(const SheetData& d);
void SetGameId(SheetData* d, uint32_t id);
uint32_t PlayTime(const SheetData& d);
void SetPlayTime(SheetData* d, uint32_t seconds);

// The whole slot file for the save data.
std::string EncodeSave(const SheetData& d);
// Why a slot file is refused, or "" when it reads: "empty", "damaged".
const char* DecodeSave(const std::string& file, SheetData* out);

}  // namespace standin
