#pragma once
// Car features: the question several of them ask before they rely on the companion mod
// "Veltra Models" (is it active in this run?), and the reward cars the phone booth offers that
// the host ships but never offers: the rocket car (Level 7, the final mission), the brick car
// (Level 6, 100 % completion) and the sports car (Level 7, all 21 street races). Each is bound
// into a reward slot of its level once the rewards load, and its unlocked flag follows the
// save and its switch. Host main thread, but for the menu's setters (service thread), which
// only store the switch for the next tick.

// Whether the companion mod is active: the one entry the features call. Asked anew every time.
bool IsModelsModEnabled();
// The same answer, from the outside launcher's registry, only while its hook library is loaded
// in the process. Nothing is cached and nothing logged; callable from any thread. One module
// lookup and one registry open, query and close a call: callers ask when their event happens,
// never per drawn object.
bool QueryModelsModRegistry();

// Install steps `RocketCar`, `BrickCar` and `TtCar` (after `RocketCar`); init thread. True when
// armed.
bool InstallRocketCar();
bool InstallBrickCar();
bool InstallTtCar();
// Pre-step ticks, every frame: each acts at most every 500 ms.
void TickRocketCar();
void TickBrickCar();
void TickTtCar();
// At DLL detach: the session lines.
void ReportRocketCar();
void ReportBrickCar();
void ReportTtCar();

bool IsRocketCarInstalled();
bool IsBrickCarInstalled();
bool IsTtCarInstalled();
// The rocket car's live switch: what the menu's "Bonus Cars" row shows.
bool IsRocketCarEnabled();
void SetRocketCarEnabled(bool on);
void SetBrickCarEnabled(bool on);
void SetTtCarEnabled(bool on);
// The menu's "Bonus Cars" row and its option field: the three switches with one state, in the
// order rocket, sports, brick.
void SetBonusCarsEnabled(bool on);
