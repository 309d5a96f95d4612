#pragma once
// The construction ring's extension: VehicleCentral's ring of 30 vehicles under construction
// filled only up to a cap, the rest held in an overflow queue that refills it, so that a burst
// of new traffic cars no longer wraps the ring. Installed by InstallTraffic, reverted with the
// pool lift.
#include <cstdint>

// cap 0 or less: false. Otherwise min(cap, 28) and both host sites checked and rewritten; true
// when they went in.
bool InstallVehicleRing(int32_t cap);
bool IsVehicleRingInstalled();
// Both sites back where they still hold what the install wrote; the cap and the queue cleared.
void RevertVehicleRing();

// The exit report's line, with the extension installed.
void ReportVehicleRing();

// The bodies the two host sites reach (game thread, inside VehicleCentral's code).
extern "C" int32_t __cdecl RingPush(uint32_t ring, uint32_t vehicle);
extern "C" void __cdecl RingRefill(uint32_t ring);
