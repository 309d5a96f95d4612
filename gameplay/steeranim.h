#pragma once
// Driver steering animation: the host turns the driver's wheel (and sways the passengers) from
// the analogue steering value it reads in the car, which keyboard and digital-pad players never
// produce. When the host reads 0, the read answers the player's controller's SteerRight minus
// SteerLeft, and the animation's wheel hold (SteerAction::ShouldRelease) keeps the turn while
// that digital steering goes on. A game that already reports steering is left as it is.
#include <cstdint>

// Install step `SteerAnim`; init thread. The wheel hold goes in at the first steering read that
// finds the player's controller.
bool InstallSteerAnim();

// The menu's "Driver Steering" row. The setter stores the switch (a byte) silently; it acts from
// the next read. Any thread.
bool IsSteerAnimInstalled();
bool IsSteerAnimEnabled();
void SetSteerAnimEnabled(bool on);

// The bodies behind the two call sites, main thread; for the tests and the benchmark too.
// The float the host stores for its steering read of `object`, which answered x.
float SteerAnimAdjust(uint32_t object, float x);
// The wheel hold's stick read x as the host goes on with it.
float SteerHoldAdjust(float x);
