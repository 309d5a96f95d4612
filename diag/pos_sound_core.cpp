/*
 * Maps a trigger's 32-bit key back to a readable name by hashing the known names once and
 * comparing, and rations the log's lines.
 */
#include "diag/pos_sound_core.h"

const char* const kSpotSoundNames[kSpotSounds] = {
    "halloween_trigger_01", "halloween_trigger_02", "halloween_trigger_03", "halloween_trigger_04",
    "halloween_trigger_05", "halloween_river",      "halloween_cows",       "ghost_playground",
    "moans",                "swinging_cages",       "porkling_monster",     "car_wreck",
    "vent",                 "tractor_beam",         "tire_fire",            "toxic_ooze",
};

uint32_t SpotSoundHash(const char* name)
{
    uint32_t h = 0;
    // The cast through signed char makes bytes from 0x80 up count as negative whatever the
    // compiler's plain char is. "ab" gives 97 x 31 + 98 = 3105.
    for (const char* c = name; *c; ++c) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
    return h;
}

void SpotSoundHashes(uint32_t out[kSpotSounds])
{
    for (size_t i = 0; i < kSpotSounds; ++i) out[i] = SpotSoundHash(kSpotSoundNames[i]);
}

const char* SpotSoundName(uint32_t key, const uint32_t hashes[kSpotSounds])
{
    for (size_t i = 0; i < kSpotSounds; ++i)
        if (hashes[i] == key) return kSpotSoundNames[i];
    return "another spot sound";
}

bool PosSoundTakeLine(unsigned& lines, bool* last)
{
    if (lines >= kPosSoundLines) return false;
    // Counted before the comparison, so the 400th call itself reports last.
    ++lines;
    *last = lines == kPosSoundLines;
    return true;
}
