#pragma once
// Ambient characters (`Ambient`, [debug] ambient_extra above 0): a few seconds after a level
// starts, named characters of the program's own placement table are placed in the world by
// calling the host's handlers of the level scripts' AddAmbientCharacter and AddAmbientNPCWaypoint
// commands, as the script interpreter would; then the feature watches whether the character's
// model really streamed in. Everything runs on the game thread, in the per-frame dispatch.
#include <cstdint>

// Install step `Ambient`.
void InstallAmbient();
// Once a frame from the per-frame dispatcher, every mode.
void TickAmbient();
// The exit report, when ready.
void ReportAmbient();
// Ready and on, and `name` (case aside) is a character placed this level. Game thread.
bool IsAmbientPlacedCharacter(const char* name);
// The PedestrianManager exists and its running byte (+0x23A0) is set. Any thread.
bool IsPedManagerRunning();
