#pragma once
// The car glass fingerprint and its rewrite, Windows-free: a 32 x 32 texture whose every texel
// has the authored glass alpha of 145 (in 8-bit form; the nibble 9 in A4R4G4B4) is car glass,
// and its alpha becomes the configured opacity. A1R5G5B5 has one alpha bit and cannot carry it.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kGlassSide = 32;
constexpr uint32_t kGlassAuthoredAlpha = 145;
constexpr uint32_t kGlassAuthoredNibble = 9;

// Rewrites the alpha of a 32 x 32 level at `bits` (rows `pitch` bytes apart) when every texel
// carries the authored alpha; true when it did. A8R8G8B8 (21): each alpha byte becomes the
// opacity; A4R4G4B4 (26): each alpha nibble becomes opacity / 16. Any other format: false.
bool RewriteGlassAlpha(uint32_t format, uint8_t* bits, size_t pitch, uint32_t opacity);
