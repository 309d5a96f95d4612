#pragma once
// What the traffic files share underneath one another: the pool's state (the lift writes it, the
// presets and the spawn gate read it), the host's TrafficManager layout, and the small host
// helpers they all use. The lift (traffic.cpp) calls the presets, the presets call the spawn
// gate; none of them calls back up, and all of them stand on this. Other features include
// traffic.h.
#include <cstdint>

#include "population/traffic_core.h"

// ---- the host's TrafficManager (pointer at 0x6C8468, 0 until the host builds it)
constexpr uintptr_t kTrafficManagerAt = 0x6C8468;
constexpr uint32_t kTmMaxTraffic = 12;  // maxTraffic: how many cars the host keeps on the road
constexpr uint32_t kTmNumTraffic = 16;  // numTraffic: how many drive now
constexpr uint32_t kTmVehicles = 20;    // mVehicles, the pool; its element count at -4
constexpr uint32_t kSlotVehicle = 20;   // TrafficSlot: the slot's Vehicle
constexpr uint32_t kSlotActive = 28;    // TrafficSlot: non-zero while the car is on the road
// A Vehicle's transform (64 bytes): its forward row x and z at +32 and +40, its position x and z
// at +48 and +56; its drawable at +180, whose alpha is at +332.
constexpr uint32_t kVehicleTransform = 184;
constexpr uint32_t kTransformForwardX = 32, kTransformForwardZ = 40, kTransformX = 48, kTransformZ = 56;
constexpr uint32_t kVehicleDrawable = 180;
constexpr uint32_t kDrawableAlpha = 332;

// The pool's record (`TrafficPoolState`). Plain fields: the service thread writes them, the
// game thread reads them, each whole.
struct TrafficPoolState {
    volatile int32_t pool = kRetailPool;
    volatile int32_t cap = kRetailCap;  // the active cap: the lift's, then the preset's
    int32_t liftCap = kRetailCap;       // the cap the lift wrote into the constructor's site
    volatile bool installed = false;
    volatile bool mapMod = false;       // another mod owns the pool; the presets drive the distances
    volatile bool mapModArmed = false;  // map-mod mode took effect
    bool hostBytesSaved = false;
    uint8_t savedGetFree[5] = {};
    uint8_t savedSetMax[5] = {};
    uint8_t savedCapTest = 0;
    bool stoodDown = false;
    bool ringInstalled = false;  // the construction ring's extension is in (the lift's pool may pass 29)
    bool diagArmed = false;
    uint32_t diagPolls = 0;
    volatile long poolCarFailures = 0;
    bool bypassAlone = false;
    bool managerRace = false;  // the lift was put back: the game built its manager meanwhile
    LiftState lift;
    volatile bool liftArmed = false;  // published last by the installer
};
extern TrafficPoolState g_trafficPool;

// The TrafficManager when its pointer is valid (0x400000..0xFFFDFFFF), else 0.
uint32_t ReadTrafficManager();
// The host's own byte, 0 when it cannot be read.
uint8_t ReadHostByte(uintptr_t address);
// Whether the player roams free: the level manager's virtual slot 4; true when the manager is
// missing or unusable, or the call faults.
bool IsFreeRoam();

// The one-byte bypass of InitRandomVehicle's per-model cap without the pool lift; true when it
// is in (or the lift is).
bool InstallModelCapBypass();
// The pool in vehicles: 5 until the lift is in and again after a stand-down.
int32_t GetTrafficPoolSize();
// The active cap: 5 until the lift, then the preset's cars.
int32_t GetTrafficActiveCap();
// The lift is in, or map-mod mode took effect (the menu's Traffic row is switchable).
bool IsTrafficInstalled();
// Whether a pool slot's car is a Vehicle; the first 5 that are not are logged for `caller`.
bool PoolCarOk(int32_t slot, uint32_t vehicle, const char* caller);
