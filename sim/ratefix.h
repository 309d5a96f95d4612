#pragma once
// The rate fix (RateFix, log tag [ratefix]): makes the host's simulation behave at 240 Hz as it
// does at 60 Hz. Its base part scales the bottom-out lift to the step length and judges the spin
// dead zone over a 60 Hz step; its data-only sub-fixes scale the host's per-step constants. Every
// correction is inert on steps of 1/60 s or longer and on every step that is not corrected.
#include <cstdint>

// Installs the base part and then every sub-fix its setting asks for; false when the base part
// could not go in (then no sub-fix does). Called once by the feature installer.
bool InstallRateFix();
// The exit report.
void ReportRateFix();

// Around every host step, from the fixed-step scheduler on the host's main thread.
void RateFixSetInStep(bool on);                           // true in the fixed-step loop, false on the vanilla path
void RateFixBeginStep(uint32_t stepMs, bool notPlain60);  // before the step; false for plain 60 Hz and vanilla
void RateFixEndStep();                                    // after each step of the fixed-step loop

// For the physics bench, between steps on the main thread.
void RateFixSetBeatPhase(int32_t phase);       // with 4 ms steps the next beat falls on step phase & 3
void RateFixSetLiftProbeVehicle(void* object);  // the object of the bottom-out call whose lift is summed
// The lift summed since the last take (before scaling); *lastScale, when given, gets the last
// scale factor. Both start again at 0 and 1.
float RateFixTakeLiftProbe(float* lastScale);
