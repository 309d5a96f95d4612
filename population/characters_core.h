#pragma once
// The rules of the character-manager queries without Windows: which host pointers count, the
// load slots' name hash, the name compare of the character slots, and the pin watch's tracking
// table and line. Host values arrive as arguments.
#include <cstddef>
#include <cstdint>

// The 32-bit hash of the character-load slots and model names: h = h x 65599 XOR b for each
// byte taken signed, from 0. Not the 64-bit name hash of objects and files.
uint32_t CharacterModelHash(const char* name);

// Names of character slots are the same when their first 63 characters are, without regard to
// case (ASCII letters only, as the host compares them).
constexpr size_t kCharacterNameCompare = 63;
bool CharacterNamesEqual(const char* a, const char* b);

// The pin watch: up to 8 still-standing placed characters tracked by their Character pointer
// and last position; entries are never freed for the life of the process.
constexpr int kPinTracks = 8;
constexpr int kPinLinesMax = 60;
constexpr float kPinNewX = 1e9f;
struct PinTrack {
    uint32_t character = 0;  // 0: a free entry
    float x = kPinNewX, y = 0, z = 0;
};
struct PinWatchState {
    PinTrack tracks[kPinTracks];
    int lines = 0;
};

// The entry of `character`, or a free one taken for it (x = 1e9); null when all 8 are taken by
// others.
PinTrack* TakePinTrack(PinWatchState& state, uint32_t character);
// Stores the new position and answers whether the character moved since the last look:
// |dx| + |dz| above 0.05 (a new entry always moves).
bool PinTrackMoved(PinTrack& track, const float position[3]);

// What the pin watch line says about one character.
struct PinReport {
    const char* name;
    int slot;
    int role;
    float position[3];
    float playerDistance;
    int waypointIndex, waypointCount;
    float waypointX, waypointZ;  // 0 when the index is outside 0..31
    int offPath;
    uint32_t controller;
    uint32_t words[8];  // the controller's +0Ch.. dwords, as they are
    int nearestSlot;    // -1 for none
    const char* nearestName;
    int nearestRole;  // -1 for none
    float nearestDistance;
    float nearestPosition[3];
};
// The "[pinwatch]" line, with the stop-distance suffix when the nearest character is closer
// than sqrt(2) m. Returns FormatString's answer.
int FormatPinWatchLine(char* out, size_t size, const PinReport& r);

// 3D distance, and the ground-plane (x, z) one.
float Distance3(const float a[3], const float b[3]);
float DistanceXZ(float ax, float az, float bx, float bz);

// The generic pedestrian models that traffic seats as drivers (the townsfolk list).
bool IsTownsfolkModel(const char* name);
