#pragma once
// The rate fix (RateFix, log tag [ratefix]): makes the host's simulation behave at 240 Hz as it
// does at 60 Hz. Its base part scales the bottom-out lift to the step length and judges the spin
// dead zone over a 60 Hz step; its data-only sub-fixes scale the host's per-step constants; its
// beat gates hold host tests and events to once per 60 Hz window and scale per-step host values
// to the step; its grids put suspension, grip and car collisions back on the 60 Hz beat. Every
// correction is inert on steps of 1/60 s or longer and on every step that is not corrected, but
// for the roof fade (by the clock in every mode) and the traffic smoothing (every step of the
// fixed-step loop).
#include <cstdint>

// Installs the base part and then every sub-fix its setting asks for; false when the base part
// could not go in (then no sub-fix does). Called once by the feature installer.
bool InstallRateFix();
// The horn sub-fix, later in the install order, after the start-up check on foreign code: true
// when another mod owns the vehicle code (then nothing of the site is read).
void InstallRateFixHornBeat(bool anotherModOwnsVehicleCode);
// The exit report.
void ReportRateFix();

// Around every host step, from the fixed-step scheduler on the host's main thread.
void RateFixSetInStep(bool on);                           // true in the fixed-step loop, false on the vanilla path
void RateFixBeginStep(uint32_t stepMs, bool notPlain60);  // before the step; false for plain 60 Hz and vanilla
void RateFixEndStep();                                    // after each step of the fixed-step loop

// The time in ms an animated icon named by `key` has advanced by since its last advance: its
// real share of simulation time on a corrected step, else `ms`. Also for the icon glow.
float RateFixIconElapsedMs(uintptr_t key, uint32_t ms);

// The solid-roof option (menu row "Solid Car Roof"): whether the roof-fade sub-fix is in, the
// live flag (service thread: one byte the roof fade reads), and both together.
bool RateFixIsInstalled();
void RateFixSetEnabled(bool on);
bool RateFixIsActive();

// For the physics bench, between steps on the main thread.
void RateFixSetBeatPhase(int32_t phase);       // with 4 ms steps the next beat falls on step phase & 3
void RateFixSetLiftProbeVehicle(void* object);  // the object of the bottom-out call whose lift is summed
// The lift summed since the last take (before scaling); *lastScale, when given, gets the last
// scale factor. Both start again at 0 and 1.
float RateFixTakeLiftProbe(float* lastScale);
// Each switch is set to (its sub-fix installed and `on`) and returned; the grip grid's also
// needs [modeB] slip_grid.
bool RateFixSetBounceFix(bool on);
bool RateFixSetCollGrid(bool on);
bool RateFixSetSuspGrid(bool on);
bool RateFixSetSlipGrid(bool on);
bool RateFixIsSuspGridOn();
void RateFixSetLiftoffHoldMs(float ms);  // 0 below 0, at most 17
// Observers of the integration site's force call of each car: `before` with (key, body) right
// before it, `after` with (key) right after. Installs the integration hook first when it is not
// in; false (nothing kept) when that fails.
using RateFixForceObserver = void (*)(void* key, void* body);
using RateFixForceDoneObserver = void (*)(void* key);
bool RateFixSetBenchProbe(RateFixForceObserver before, RateFixForceDoneObserver after);
// The integration-site hook that the lift-off hold, the suspension grid and the bench probe use;
// installed once, later calls answer at once.
bool RateFixInstallIntegrationHook();
