#pragma once
// The traffic pool and active cap: the host's TrafficManager keeps a pool of 5 pre-built
// vehicles and drives at most 5; the lift makes the pool up to 29 slots (65 with the vehicle
// ring's extension) and the cap 6..15, by rewriting the 13 host sites that bound them and
// replacing GetFreeTrafficVehicle and SetMaxTraffic. It is armed at install and made later on
// the service thread, at the front end, before the host builds its manager; every poll then
// checks the rewritten sites and stands down for good when another mod has changed one.
#include <cstdint>

// The pool size, the active cap, whether the lift is in, the model-cap bypass: shared with the
// presets and the spawn gate.
#include "population/traffic_shared.h"

// Install step `Traffic` (init thread, after the foreign-world probe).
void InstallTraffic();
// Service thread, every pass: the deferred lift, the check of the rewritten sites, the diag.
void PollTraffic();
// The lift itself: every site compared, then written all or nothing.
bool ApplyTrafficCap(int32_t pool, int32_t cap);
// The check of the rewritten sites; a clobbered one reverts the whole lift.
void VerifyCapSites();

// The host's numTraffic; -1 without a TrafficManager or for a value outside 0..128; 0 when it
// cannot be read. Any thread.
int32_t GetTrafficCount();
// Whether the vehicle is in one of the pool's slots with its active byte set. Any thread.
bool IsActiveTrafficCar(uint32_t vehicle);
