#pragma once
// Two small features on the host's traffic cars. The brake-light hold (`BrakeLights`, [gfx]
// npc_brake_light_hold_ms): the host's traffic AI re-decides stop or go every tick and flips a
// car's brake light on and off; a detour in the traffic colour update keeps an NPC car's light
// lit for at least the hold after it was last switched on, the player's car left as the host
// has it. The colour diagnostic (`TrafColour`, [debug] traffic_colour_diag): a jump at the head
// of SetTrafficBodyColour logs each body colour the host picks, by thread and by swatch. The
// detours run on the host's threads; the menu's setter on the service thread (one 32-bit
// value); the installers on the init thread; the report on the detach thread.
#include <cstdint>

// Install step `BrakeLights`.
void InstallBrakeLights();
// The live hold is above 0.
bool IsBrakeLightsEnabled();
// With the hook in and a configured hold above 0: the live hold becomes the configured one (on)
// or 0 (off). Answers the hold set, 0 otherwise.
int32_t SetBrakeLightsEnabled(bool on);

// Install step `TrafColour`.
void InstallTrafColour();
// The diagnostic's session lines, when it is installed.
void ReportTrafColour();

// The detours' bodies' decisions, for the benchmark: the light the colour update gets for a
// GeometryVehicle whose own byte holds `value`.
uint8_t BrakeLightFor(uint32_t geometry, uint8_t value);
