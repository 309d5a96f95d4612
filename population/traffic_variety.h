#pragma once
// Traffic car variety: which car models a level's traffic pool holds and which slot drives next.
// At the level script's CloseTrafficGroup (replaced whole) the level is recognised from its
// group, a roster of up to 72 models is built for the car mode, each extra model's file is
// loaded, and the host's pick site in InitRandomVehicle hands out the roster as the host fills
// its pool, slot i getting entry i. At run time the free-slot picker offers pool slots in
// rotation, or by spawn weights in the Vanilla+ mode, and holds back a slot whose model the
// player or a mission car drives. Game thread, except the menu's setter (it only stores).
#include <cstddef>
#include <cstdint>

// InstallTraffic's step 4 (init thread): the car mode, the model spread, traffic_exclude and the
// model sweep, with their lines.
void TakeTrafficVarietySettings();
// InstallTraffic's step 5: the CloseTrafficGroup hook, then the picker override.
void InstallTrafficVariety();
// The pool lift's step 7 (service thread, no TrafficManager yet): a new generation and the
// picker's rotation forgotten, then the round-robin at InitRandomVehicle's random call when the
// model spread is on and the picker override is not in.
void ResetTrafficPicker();
void InstallModelRoundRobin();

// The free-slot picker GetFreeTrafficVehicle's replacement asks: the slot's address, or 0.
uint32_t OfferTrafficSlot(uint32_t manager);
// The weighted spawns of the level ending ("at the next level's load", "this session's last
// level"); nothing unless a Vanilla+ roster was offered from.
void ReportWeightedSpawns(const char* when);
// The traffic diagnostic's picker line, when the roster has entries.
void LogTrafficPicker();

// The level recognised at the last CloseTrafficGroup, 0 when none. Any thread.
int32_t GetTrafficLevel();
// CloseTrafficGroup calls since start: a new level's traffic group each. Any thread.
uint32_t GetTrafficGroupCloses();
// The live car mode 0..11 and a mode's name ("" beyond 11). Any thread.
int32_t GetTrafficCarMode();
const char* GetTrafficCarModeName(int32_t mode);
// The menu's setter: stores the mode (clamped 0..11) for the next level load, only while
// variety is installed.
void SetTrafficCarMode(int32_t mode);
bool IsTrafficVarietyInstalled();
// A vehicle's model name (the text at vehicle + 248) into `out`, at most `size` - 1
// characters; true when not empty.
bool ReadVehicleModelName(uint32_t vehicle, char* out, size_t size);
