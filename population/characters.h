#pragma once
// Questions to the host's CharacterManager (64 character slots with a name each, 40
// character-load slots): where the player is, whether a named character drives or stands
// somewhere, whether a model is streamed in, how full the tables are; and the pin watch.
// Read-only and bounded: a half-built or vanishing host object gives the neutral answer. Each
// query takes no lock, allocates nothing, and may be called from the game thread or the
// service thread.
#include <cstdint>

// Character role words at Character +0x3AC.
constexpr int32_t kRoleDriving = 1;
constexpr int32_t kRoleAmbientPedestrian = 5;

// The player's (slot 0) position; false without a manager, with slot 0 empty, a null `out` or
// a fault.
bool GetPlayerPosition(float out[3]);
// The character's position from its own getter; false for a null `out`, an unusable pointer
// or a fault.
bool GetCharacterPosition(uint32_t character, float out[3]);
// Non-empty slots of the 64; -1 without a manager or when a read faults.
int CountUsedCharacterSlots();
// 48 or more slots in use.
bool AreCharacterSlotsNearlyFull();
// Load slots of the 40 whose state is not 0; -1 without a manager.
int CountUsedCharacterLoadSlots();
// The first load slot of the model's hash is loaded (state 4).
bool IsCharacterModelLoaded(const char* model);
// Some slot 1..63 holds a character of that name whose role is neither driving nor ambient.
bool IsCharacterPlacedOnFoot(const char* name);
// The characters of that name in slots 1..63 that do not drive, in slot order (up to
// `capacity`), but only when one of that name drives; else 0.
int FindCharacterDoubles(const char* name, uint32_t* out, int capacity);
// The characters not driving who share the name of a driver within `radius` of the player
// (each once); `name64`, when given, gets the first such driver's name.
int FindDriverDoublesNear(uint32_t* out, int capacity, float radius, char* name64);
// Whether a character of that name stands in another role than an ambient pedestrian (or
// drives, with `includeDriving`); the ambient ones are collected into `out`, their number into
// *outCount, and the first other role into *outRole.
bool FindCharacterCopies(const char* name, int32_t* outRole, uint32_t* out, int capacity, int* outCount,
                         bool includeDriving);

// The pin watch for that name: placed characters of it within 150 m of the player that have
// not moved since the last call are logged with their waypoint controller and their nearest
// neighbour. Service thread, every 2 s.
void WatchPinnedCharacter(const char* name);
