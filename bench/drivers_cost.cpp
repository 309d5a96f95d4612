// What a run of the traffic drivers' sweep costs the game thread, against a frame. The program
// carries the host's layout: a CharacterManager, a VehicleCentral and a TrafficManager with a
// pool of 29 cars stand behind the host's pointers, SetupDriver (0x4DBD40) stands with its
// shipped bytes and seats a driver for any name. The sweep first seats the character cars (one a
// run), then every run looks at its 24 slots and changes nothing: each car's driver is kept. The
// baseline in the same run is the plain walk of those 24 slots reading the same fields without
// the guard, the least any sweep can cost.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_clock.h"
#include "population/traffic_drivers.h"
#include "population/traffic_shared.h"
#include "standin/host/host.h"

extern "C" uint32_t host_TrafficManager, host_CharacterManager, host_VehicleCentral;
extern "C" uint32_t host_vt_Character[];
extern "C" void* standin_population_calls[20];
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

void* Alloc(size_t bytes)
{
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
}

constexpr int kPool = 29;
const char* const kModels[] = {"cCube", "taxiA", "cBone", "sedanB", "cLimo", "pizza", "cFire_v", "compactA"};
uint8_t* g_character;

// SetupDriver's work in the host: any named driver is seated.
uint32_t __cdecl Seat(uint32_t, Vehicle* v)
{
    v->driver = reinterpret_cast<uint32_t>(g_character);
    return 1;
}

struct Slot {
    uint32_t model;
    uint8_t unused0[16];
    uint32_t vehicle;  // +20
    uint32_t unused1;
    uint8_t active;    // +28
    uint8_t unused2[11];
};
static_assert(sizeof(Slot) == 40, "a pool slot");
Slot* g_slots;

// The ideal: the 24 slots' car, active byte, driver, name field and model name, read plainly.
double PlainWalkNs(int runs)
{
    volatile uint32_t sink = 0;
    const double t0 = Now();
    for (int r = 0; r < runs; ++r)
        for (int i = 0; i < 24; ++i) {
            const Slot& s = g_slots[(r * 24 + i) % kPool];
            const auto* v = reinterpret_cast<const Vehicle*>(s.vehicle);
            sink = sink + s.active + v->driver + static_cast<uint8_t>(v->driverName[0]) + static_cast<uint8_t>(v->modelName[0]);
        }
    return (Now() - t0) * 1e9 / runs;
}

double SweepNs(int runs)
{
    const double t0 = Now();
    for (int r = 0; r < runs; ++r) RunDriverSweep(GetTickCount());
    return (Now() - t0) * 1e9 / runs;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 2000;
    auto* manager = static_cast<uint8_t*>(Alloc(0x5700));
    g_character = static_cast<uint8_t*>(Alloc(0x400));
    const uint32_t vt = reinterpret_cast<uint32_t>(host_vt_Character);
    memcpy(g_character, &vt, 4);
    const uint32_t player = reinterpret_cast<uint32_t>(g_character);
    memcpy(manager + 0xC0, &player, 4);
    memcpy(manager + 0x1C0, "player", 7);
    host_CharacterManager = reinterpret_cast<uint32_t>(manager);
    host_VehicleCentral = reinterpret_cast<uint32_t>(Alloc(0x300));
    auto* tm = static_cast<uint8_t*>(Alloc(0x200));
    auto* pool = static_cast<uint8_t*>(Alloc(4 + sizeof(Slot) * kPool));
    const int32_t count = kPool;
    memcpy(pool, &count, 4);
    g_slots = reinterpret_cast<Slot*>(pool + 4);
    const uint32_t slots = reinterpret_cast<uint32_t>(g_slots);
    memcpy(tm + kTmVehicles, &slots, 4);
    for (int i = 0; i < kPool; ++i) {
        auto* v = static_cast<Vehicle*>(Alloc(sizeof(Vehicle)));
        v->vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        v->type = 2;
        v->modelName = kModels[i % 8];
        v->driver = reinterpret_cast<uint32_t>(g_character);  // the host's own driver
        g_slots[i].vehicle = reinterpret_cast<uint32_t>(v);
        g_slots[i].active = 1;
    }
    host_TrafficManager = reinterpret_cast<uint32_t>(tm);
    standin_population_calls[17] = reinterpret_cast<void*>(Seat);

    InstallTrafficDrivers();
    TakeTrafficDriverSettings();
    g_trafficPool.pool = kPool;
    g_trafficPool.installed = true;
    // Seat the character cars: one a run, until a whole pass changes nothing.
    for (int r = 0; r < 4 * kPool; ++r) RunDriverSweep(GetTickCount());
    int named = 0;
    for (int i = 0; i < kPool; ++i) named += reinterpret_cast<const Vehicle*>(g_slots[i].vehicle)->driverName[0] != 0;
    if (named != 15) {  // cCube, cBone, cLimo and cFire_v: 4 of each 8 cars
        printf("the sweep seated %d cars, not 15\n", named);
        return 1;
    }

    Runs plain, sweep;
    for (int run = 0; run < 5; ++run) {
        plain.Add(PlainWalkNs(runs));
        sweep.Add(SweepNs(runs));
    }
    const double frame = 1e9 / 60;
    printf("a sweep run over 24 slots, every car kept: %.1f us [%.1f-%.1f], the plain walk %.2f us, %.1fx; %.3f%% of a "
           "60 Hz frame (and one run in 300 ms: %.4f%% of the game thread)\n",
           sweep.least / 1000, sweep.least / 1000, sweep.most / 1000, plain.least / 1000, sweep.least / plain.least,
           100.0 * sweep.least / frame, 100.0 * sweep.least / 300e6);
    return 0;
}
