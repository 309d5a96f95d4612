#pragma once
// The positional sound log's rules, Windows-free: the 16 known spot sounds and their hashes,
// the name a trigger's key reads as, and the 400-line budget whose last line says so.
#include <cstddef>
#include <cstdint>

constexpr size_t kSpotSounds = 16;
extern const char* const kSpotSoundNames[kSpotSounds];
constexpr unsigned kPosSoundLines = 400;
constexpr char kPosSoundLastRemark[] = " - 400 lines, no more will be logged";

// h = h x 31 + c over the characters (signed 8-bit), 32-bit arithmetic, from 0.
uint32_t SpotSoundHash(const char* name);
void SpotSoundHashes(uint32_t out[kSpotSounds]);
// The known name whose hash is `key`, else "another spot sound".
const char* SpotSoundName(uint32_t key, const uint32_t hashes[kSpotSounds]);
// One more line, while fewer than 400 were written: true, and *last for the 400th.
bool PosSoundTakeLine(unsigned& lines, bool* last);
