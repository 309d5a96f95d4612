/*
 * Hashes and compares character names, measures distances and detects characters that stand still.
 * The entry TakePinTrack hands out is the one PinTrackMoved compares and then overwrites, so it
 * must be taken first. FormatPinWatchLine only words a filled PinReport. Nothing here keeps
 * changing state of its own: the tracking table belongs to the caller.
 */
#include "population/characters_core.h"

#include <cmath>

#include "core/format.h"
#include "core/name_compare.h"

uint32_t CharacterModelHash(const char* name)
{
    uint32_t h = 0;
    // The signed step matters for bytes from 0x80 up: 0xE9 enters as FFFFFFE9h and flips the upper
    // bits too. For "ab", 97 x 65599 = 6363103, XOR 98 gives 6363069. Case counts here, unlike in
    // CharacterNamesEqual.
    for (const char* p = name; *p; ++p) h = (h * 65599u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    return h;
}

bool CharacterNamesEqual(const char* a, const char* b)
{
    return SameNameNoCase(a, b, kCharacterNameCompare);
}

PinTrack* TakePinTrack(PinWatchState& state, uint32_t character)
{
    PinTrack* free = nullptr;
    for (PinTrack& t : state.tracks) {
        if (t.character == character) return &t;
        // The first free entry is only remembered, since the character may still turn up further
        // on. `character` must not be 0, which would match a free entry.
        if (!t.character && !free) free = &t;
    }
    if (free) *free = PinTrack{character, kPinNewX, 0, 0};
    return free;
}

bool PinTrackMoved(PinTrack& track, const float position[3])
{
    // Height is left out. As the position is stored on every call, a creep of 0.04 per call never
    // counts as movement.
    const float movement = std::fabs(position[0] - track.x) + std::fabs(position[2] - track.z);
    track.x = position[0];
    track.y = position[1];
    track.z = position[2];
    return movement > 0.05f;
}

float Distance3(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float DistanceXZ(float ax, float az, float bx, float bz)
{
    const float dx = ax - bx, dz = az - bz;
    return std::sqrt(dx * dx + dz * dz);
}

int FormatPinWatchLine(char* out, size_t size, const PinReport& r)
{
    const float waypointDistance = DistanceXZ(r.position[0], r.position[2], r.waypointX, r.waypointZ);
    // Compares squares: 1.41 m gives 1.988 and is inside, 1.42 m gives 2.016 and is not.
    const bool inside = r.nearestDistance * r.nearestDistance < 2.0f;
    return FormatString(
        out, size,
        "[pinwatch] \"%s\" (slot %d, role %d) has not moved in 2 s: at (%.2f, %.2f, %.2f), %.1f m from the player; "
        "waypoint %d of %d at (%.2f, %.2f), %.2f m away; off-path flag %d; controller %08X words +0Ch.. %08X %08X %08X "
        "%08X %08X %08X %08X %08X; nearest other character: slot %d \"%s\" role %d, %.2f m away at (%.2f, %.2f, "
        "%.2f)%s.",
        r.name, r.slot, r.role, r.position[0], r.position[1], r.position[2], r.playerDistance, r.waypointIndex,
        r.waypointCount, r.waypointX, r.waypointZ, waypointDistance, r.offPath, static_cast<unsigned>(r.controller),
        static_cast<unsigned>(r.words[0]), static_cast<unsigned>(r.words[1]), static_cast<unsigned>(r.words[2]),
        static_cast<unsigned>(r.words[3]), static_cast<unsigned>(r.words[4]), static_cast<unsigned>(r.words[5]),
        static_cast<unsigned>(r.words[6]), static_cast<unsigned>(r.words[7]), r.nearestSlot, r.nearestName,
        r.nearestRole, r.nearestDistance, r.nearestPosition[0], r.nearestPosition[1], r.nearestPosition[2],
        inside ? " - INSIDE the game's 1.41 m stop distance" : "");
}

bool IsTownsfolkModel(const char* name)
{
    static const char* const kTownsfolk[] = {
        "male1", "male2", "male3", "male4",  "male5",  "male6",  "fem1",  "fem2",  "fem3",  "fem4",
        "busm1", "busm2", "busw1", "const1", "const2", "farmr1", "rednk1", "rednk2", "joger1", "joger2",
        "sail1", "sail2", "sail3", "sail4",  "olady1", "olady2", "olady3", "bum",   "teen",  "mobstr",
    };
    for (const char* t : kTownsfolk)
        if (CharacterNamesEqual(t, name)) return true;
    return false;
}
