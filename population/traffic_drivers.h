#pragma once
// The traffic drivers on the host: a sweep on the game thread seats a named character in each
// active traffic car whose model has a row in the driver table (its own character where
// possible, else a stand-in), one change every 300 ms at most and none while the host's loader
// streams; in another mod's world with the pool lift allowed, a gate in front of the host's
// SetupDriver keeps the pool's pre-built cars driverless until the sweep seats them. The rules
// are in traffic_drivers_core.h.
#include <cstdint>

// InstallTraffic's step 9 (init thread): the check of SetupDriver's bytes, and the gate.
void InstallTrafficDrivers();
// The pool lift's step 7 (service thread): the drivers' settings taken.
void TakeTrafficDriverSettings();
// TickTrafficPostFrame (game thread), once a frame: a run of the sweep when one is due.
void TickDriverSweep();
// One run of the sweep at `now` (the tick's work after its timing; the benchmark calls it).
void RunDriverSweep(uint32_t now);

// The menu's Traffic Drivers row: the live switch (a plain byte; the service thread writes it).
bool IsTrafficDriversEnabled();
void SetTrafficDriversEnabled(bool on);
// True when traffic_driver_keep is on and the name is one of the townsfolk, case aside.
bool IsTownsfolkDriverName(const char* name);

// ---- the queries of the sweep (game thread)
// The car model's own driver on the traffic level, or null (also while the character table is
// nearly full).
const char* OwnDriverFor(const char* carModel);
bool IsSuppressedOnLevel(uint32_t central, const char* name);
bool IsCharacterLoaded(const char* name);
int32_t CountFreeLoadSlots();
int32_t CountLiveNamedNear(const char* name);
int32_t CountOurDrivers(const char* name);
void RememberDroppedDriver(const char* name);
void ArmPresenceGate();

// ReportTraffic's driver lines: the kept drivers and the changed cars.
void ReportTrafficDriversKept();
// ReportTraffic's census line, after the weighted spawns, when any driver was seated; true when
// it ran.
bool HasSeatedTrafficDrivers();
void ReportTrafficDriverCensus();
