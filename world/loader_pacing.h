#pragma once
// Loader pacing: the host's streaming loader holds the main thread's loading mutex for the
// quantum at gYieldTime before handing it back; at high frame rates that quantum is longer than
// a frame and shows as a stutter whenever a zone streams in. Armed, this rewrites the quantum
// every frame to a share of the typical frame time. The menu's "Load Smoothing" switches it.

// Step 3 of InstallLevelLoad (init thread): arms the tick when the keys ask for pacing and
// gYieldTime holds the retail quantum; any other value is another mod's and is never touched.
void ArmLoaderPacing();

// The first step of TickLevelLoad, once per host frame (main thread), with the zone files loaded
// since start (the sweep's clock): the quantum for this frame's typical frame time, written when
// it moved.
void TickLoaderPacing(long zoneLoads);

// The menu (service thread). On: the share is above 0. Off writes the retail quantum back at
// once and nothing else is written until smoothing is on again.
bool IsLoadSmoothingOn();
void SetLoadSmoothingOn(bool on);
// The share in percent: below 5 is off, above 50 is 50, otherwise the nearest multiple of 5.
void SetLoaderYieldPct(int percent);
int GetLoaderYieldPct();

// The share the last tick used (the sweep's, or the live share); the frame trace's yieldpct.
// Any thread.
int GetLoaderYieldPctInForce();
