#pragma once
// The menu button pictures' rules without Windows: which face button a binding of the outside
// launcher's rebinding mod is, the second binding taken when the first is none, and whether a
// key of veltra.ini must be written. The caller reads the registry and the file.
#include <cstdint>

// The launcher's buttons 16 A, 17 B, 18 X, 19 Y; the game's own Accept and Back.
constexpr int32_t kLauncherButtonA = 16;
constexpr int32_t kLauncherButtonB = 17;
// The value veltra.ini's key reads as while it is absent.
constexpr int32_t kPadKeyAbsent = -99;

// 0 A, 1 B, 2 X, 3 Y; -1 for any other button.
int32_t PadFaceOfLauncherButton(int32_t launcherValue);
// The binding that acts: the first, or when it is negative (none) the second.
int32_t PadBindingThatActs(int32_t first, int32_t second);
// Whether the key must be written: what the file holds (kPadKeyAbsent when absent) differs from
// the face number.
bool PadKeyNeedsWrite(int32_t inFile, int32_t face);
