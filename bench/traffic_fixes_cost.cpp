// What the traffic fixes add to the host code they pass through, each timed on the host's own
// code as it ships and again after its install in the same run: the sound carriers' two getters
// through the NULL guards, a traffic car's wheel step through the wheel offset's stub, and the
// engine's service call through LoadBoostSwitchTask while nothing streams; and one check of the
// sound watchdog over a lifted pool of 65 cars with 16 players, against a plain walk that asks
// each of the 65 cars its position. The program carries
// the host's layout, so these functions stand at their fixed addresses with their shipped bytes.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_clock.h"
#include "population/sound_guard.h"
#include "population/sound_watchdog.h"
#include "population/traffic_shared.h"
#include "population/wheel_offset.h"
#include "standin/host/host.h"

extern "C" uint8_t host_SoundCarrier_GetPosition[], host_SoundCarrier_GetVelocity[];
extern "C" uint8_t host_TrafficLocomotion_PreUpdate[];
extern "C" uint32_t host_vt_Loader[], host_Loader;
extern "C" uint32_t host_TrafficManager, host_SuperCamManager;
extern "C" void LoadBoostSwitchTask();
extern "C" uint8_t host_SwitchTask[];
using ServiceCall = void(__stdcall*)(uint32_t argument);
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

void* Alloc(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

uint32_t g_carrier[56];
float g_wheel;
uint32_t g_locomotion[16];

void Get(const void* fn, float* out)
{
    uint32_t carrier = reinterpret_cast<uint32_t>(g_carrier);
    __asm__ volatile("push %[out]\n call *%[fn]" : "+c"(carrier) : [fn] "r"(fn), [out] "r"(out) : "eax", "edx", "memory", "cc");
}

void PreUpdate()
{
    uint32_t locomotion = reinterpret_cast<uint32_t>(g_locomotion);
    __asm__ volatile("call *%[fn]" : "+c"(locomotion) : [fn] "r"(host_TrafficLocomotion_PreUpdate) : "eax", "edx", "memory", "cc");
}

// Nanoseconds a call of both getters (the pair a traffic sound player asks each frame).
double GettersNs(int calls)
{
    float out[3];
    const double t0 = Now();
    for (int i = 0; i < calls; ++i) {
        Get(host_SoundCarrier_GetPosition, out);
        Get(host_SoundCarrier_GetVelocity, out);
    }
    return (Now() - t0) * 1e9 / calls;
}

double WheelNs(int calls)
{
    const double t0 = Now();
    for (int i = 0; i < calls; ++i) PreUpdate();
    return (Now() - t0) * 1e9 / calls;
}

template <class Fn>
double ServiceNs(int calls, Fn fn)
{
    const double t0 = Now();
    for (int i = 0; i < calls; ++i) fn(42);
    return (Now() - t0) * 1e9 / calls;
}

// The lifted pool: 65 slots, every car on the road 100 m and more from the camera (no player is
// moved: a check in its steady state), the first 16 heard by the 16 players.
constexpr int kPool = 65, kPlayers = 16;
uint32_t g_slots[kPool * 10];
uint8_t g_bank[kPlayers * 224];

void BuildPool()
{
    auto* manager = static_cast<uint32_t*>(Alloc(0x1000));
    manager[kTmVehicles / 4] = reinterpret_cast<uint32_t>(g_slots);
    host_TrafficManager = reinterpret_cast<uint32_t>(manager);
    for (int i = 0; i < kPool; ++i) {
        auto* car = static_cast<Vehicle*>(Alloc(sizeof(Vehicle)));
        car->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        car->position[0] = 100.0f + static_cast<float>(i);
        g_slots[i * 10 + kSlotVehicle / 4] = reinterpret_cast<uint32_t>(car);
        g_slots[i * 10 + kSlotActive / 4] = 1;
    }
    // the camera at the origin, as camera interpolation finds it
    auto* cameras = static_cast<uint8_t*>(Alloc(0x1000));
    auto* camera = static_cast<uint32_t*>(Alloc(0x400));
    camera[0] = 0x5F8994;
    *reinterpret_cast<uint32_t*>(cameras + 172) = reinterpret_cast<uint32_t>(camera);
    host_SuperCamManager = reinterpret_cast<uint32_t>(cameras);
    g_trafficPool.pool = kPool;
    g_trafficPool.installed = true;
    for (int i = 0; i < kPlayers; ++i) {
        auto* player = reinterpret_cast<uint32_t*>(g_bank + 224 * i);
        player[0] = 0x608E58;
        player[1] = g_slots[i * 10 + kSlotVehicle / 4];
    }
}

// The baseline: each car on the road asked its position, the host's call and nothing else.
double PlainWalkNs(int calls)
{
    float out[3];
    const double t0 = Now();
    for (int c = 0; c < calls; ++c)
        for (int i = 0; i < kPool; ++i) {
            if (!g_slots[i * 10 + kSlotActive / 4]) continue;
            uint32_t car = g_slots[i * 10 + kSlotVehicle / 4];
            const uint32_t fn = reinterpret_cast<const uint32_t*>(*reinterpret_cast<const uint32_t*>(car))[16];
            __asm__ volatile("push %[out]\n call *%[fn]" : "+c"(car) : [fn] "r"(fn), [out] "r"(out) : "eax", "edx", "memory", "cc");
        }
    return (Now() - t0) * 1e9 / calls;
}

double WatchdogNs(int calls)
{
    const double t0 = Now();
    for (int c = 0; c < calls; ++c) CheckSoundWatchdog();
    return (Now() - t0) * 1e9 / calls;
}

struct Figures {
    Runs getters, wheel;
};

Figures Measure(int calls)
{
    Figures f;
    for (int run = 0; run < 5; ++run) {
        f.getters.Add(GettersNs(calls));
        f.wheel.Add(WheelNs(calls));
    }
    return f;
}

void Print(const char* what, const Runs& shipped, const Runs& patched, const char* as)
{
    printf("%s: shipped %.2f ns [%.2f-%.2f], %s %.2f ns [%.2f-%.2f], %+.2f ns\n", what, shipped.least, shipped.least,
           shipped.most, as, patched.least, patched.least, patched.most, patched.least - shipped.least);
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    // a carrier with its car, whose physics state holds the velocity
    auto* car = static_cast<Vehicle*>(Alloc(sizeof(Vehicle)));
    car->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
    car->position[0] = 1.0f;
    auto* state = static_cast<float*>(Alloc(16));
    *reinterpret_cast<float**>(reinterpret_cast<uint8_t*>(car) + 0x98) = state;
    g_carrier[0] = 0x608E58;
    g_carrier[1] = reinterpret_cast<uint32_t>(car);
    // a locomotion whose car has a suspension offset
    car->suspensionY = 0.25f;
    g_locomotion[0x1C / 4] = reinterpret_cast<uint32_t>(car);
    g_locomotion[0x30 / 4] = reinterpret_cast<uint32_t>(&g_wheel);
    // the streaming loader; no LoadingManager, so nothing streams
    auto* loader = static_cast<uint32_t*>(Alloc(16));
    loader[0] = reinterpret_cast<uint32_t>(host_vt_Loader);
    host_Loader = reinterpret_cast<uint32_t>(loader);

    const Figures shipped = Measure(calls);
    Runs switchTask, boost;
    for (int run = 0; run < 5; ++run) {
        switchTask.Add(ServiceNs(calls, reinterpret_cast<ServiceCall>(host_SwitchTask)));
        boost.Add(ServiceNs(calls, reinterpret_cast<ServiceCall>(&LoadBoostSwitchTask)));
    }
    if (!InstallSoundNullGuards() || !InstallWheelOffset()) {
        printf("the guards or the wheel offset did not go in\n");
        return 1;
    }
    const Figures patched = Measure(calls);
    Print("both sound-carrier getters, a player", shipped.getters, patched.getters, "guarded");
    Print("a traffic car's wheel step (PreUpdate)", shipped.wheel, patched.wheel, "with the offset");
    Print("the engine's service call, nothing streaming", switchTask, boost, "LoadBoostSwitchTask");

    BuildPool();
    if (!InstallSoundWatchdog()) {
        printf("the sound watchdog did not go in\n");
        return 1;
    }
    SetTrafficSoundPlayers(reinterpret_cast<uint32_t>(g_bank), kPlayers);
    Runs walk, check;
    const int checks = calls / 50 > 0 ? calls / 50 : 1;
    for (int run = 0; run < 5; ++run) {
        walk.Add(PlainWalkNs(checks));
        check.Add(WatchdogNs(checks));
    }
    Print("65 cars asked their position (the plain walk)", walk, check, "a sound watchdog check, 16 players");
    printf("a watchdog check costs %.1f x the plain walk\n", check.least / walk.least);
    return 0;
}
