// What the spawn pieces cost the host's TrafficManager update: the gate's decision at each
// candidate point against the host's own count test it replaces (cmp [ebp+10h], esi), the
// sampler's scan of a full pool for a car ahead (it runs at most every 100 ms), and the time
// fade's alpha for one car over 65 spawn records (the host asks it for every car it draws). This
// binary carries the host's layout: the pool lift and the first preset go in over its image, and
// a TrafficManager of 65 slots with a car in each, every one planted just now, stands behind the
// host's pointer; the scans walk as many slots as the lift's pool holds (29 without the ring
// extension), at most 65.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "population/traffic.h"
#include "population/traffic_presets.h"
#include "population/traffic_spawn.h"
#include "standin/host/host.h"

extern "C" uint32_t host_TrafficManager;

// The host's update, which this benchmark never calls.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kSlots = 65;
alignas(16) uint8_t g_manager[0x200];
alignas(16) uint8_t g_pool[4 + kSlots * 40];
alignas(16) uint8_t g_vehicles[kSlots][512];
alignas(16) float g_point[3] = {30.0f, 0.0f, 90.0f};

// The host's test at the site the gate takes: the count against the cap, the branch to the path
// that plants nothing.
__attribute__((noinline)) bool HostCountTest(uint32_t manager, int32_t cap)
{
    const int32_t n = *reinterpret_cast<const volatile int32_t*>(manager + 16);
    __asm__ volatile("" ::: "memory");
    return n >= cap;
}

template <typename F>
double NsPerCall(int calls, F f, long* answered)
{
    Runs runs;
    for (int run = 0; run < 5; ++run) {
        long yes = 0;
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) yes += f(i);
        runs.Add((Now() - t0) * 1e9 / calls);
        *answered = yes;
    }
    return runs.least;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* ini = fopen(path, "w");
    if (ini) fputs("[debug]\ntraffic_max=12\n", ini), fclose(ini);
    LoadSettings();
    DeleteFileA(path);  // the settings were this run's only
    if (!ApplyTrafficCap(65, 12)) {
        printf("the pool lift did not go in\n");
        return 1;
    }
    CheckTrafficRadiusCells();
    TakeLiftPresetSettings();
    SetTrafficPreset(3);  // Enhanced: the gate and the fade go in with it
    if (!IsSpawnGateInstalled() || !IsTimeFadeInstalled()) {
        printf("the spawn gate or the time fade did not go in\n");
        return 1;
    }

    // 65 slots, each active with a car standing 40 m apart along the way, 4 cars counted
    const int32_t elements = kSlots;
    memcpy(g_pool, &elements, 4);
    const uint32_t pool = reinterpret_cast<uint32_t>(g_pool) + 4;
    memcpy(g_manager + 20, &pool, 4);
    const int32_t max = 10, num = 4;
    memcpy(g_manager + 12, &max, 4);
    memcpy(g_manager + 16, &num, 4);
    const DWORD now = GetTickCount();
    for (int i = 0; i < kSlots; ++i) {
        uint8_t* slot = g_pool + 4 + 40 * i;
        const uint32_t vehicle = reinterpret_cast<uint32_t>(g_vehicles[i]);
        memcpy(slot + 20, &vehicle, 4);
        slot[28] = 1;
        // the transform at +184: position x at +48, z at +56, far off the way ahead
        const float x = 500.0f + 40.0f * static_cast<float>(i), z = -300.0f;
        memcpy(g_vehicles[i] + 184 + 48, &x, 4);
        memcpy(g_vehicles[i] + 184 + 56, &z, 4);
        NoteTrafficSlotTaken(i, now, vehicle);
    }
    host_TrafficManager = reinterpret_cast<uint32_t>(g_manager);
    const uint32_t manager = reinterpret_cast<uint32_t>(g_manager);
    const uint32_t point = reinterpret_cast<uint32_t>(g_point);

    long hostSkips, gateSkips, ahead, faded;
    const double host = NsPerCall(calls, [&](int) { return HostCountTest(manager, 10); }, &hostSkips);
    const double gate = NsPerCall(calls, [&](int) { return SpawnPointGate(manager, 10, point); }, &gateSkips);
    const int scans = calls / 100 > 100 ? calls / 100 : 100;
    const double scan = NsPerCall(scans, [&](int) { return IsCarAheadSoon(GetTickCount()); }, &ahead);
    // the car of the last slot the fade walks: the pool the lift made, at most 65
    const int32_t walked = GetTrafficPoolSize() < kSlots ? GetTrafficPoolSize() : kSlots;
    const uint32_t last = reinterpret_cast<uint32_t>(g_vehicles[walked - 1]);
    const double fade = NsPerCall(calls, [&](int) { return TimeFadeAlpha(last, 255) < 255; }, &faded);

    printf("The spawn pieces in the TrafficManager update, a pool of %d slots walked (best of 5 runs)\n",
           static_cast<int>(GetTrafficPoolSize()));
    printf("  %-52s %9.1f ns a point  (%ld skipped of %d)\n", "the host's count test", host, hostSkips, calls);
    printf("  %-52s %9.1f ns a point  (%ld skipped)  %6.1f x\n", "the spawn gate's decision", gate, gateSkips, gate / host);
    printf("  %-52s %9.1f ns a scan   (%ld ahead of %d)\n", "the sampler's car-ahead scan, every slot", scan, ahead, scans);
    printf("  %-52s %9.1f ns a car    (%ld faded)\n", "the time fade's alpha, the last record walked", fade, faded);
    return 0;
}
