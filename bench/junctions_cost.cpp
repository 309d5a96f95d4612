// What the following distance costs: one braking call for a car ahead through FollowPairStub
// (the FPU state saved, the pair's reach looked up behind the name cache, the rule, the state
// back) against the host's own constant (fld 2.5; fstp st(0); fld 2.5; fadd st(0), st(0)), with
// every lookup a cache hit (the same 15 cars) and with every lookup a miss (two names taking
// turns at each cache entry). The figures come with the share of a 240 Hz step that 15 cars
// braking once a step would take.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench_clock.h"
#include "population/traffic_junctions.h"

extern "C" void FollowPairStub();

namespace {

constexpr int kCars = 15;
constexpr int kCalls = 200000;
const char* const kNames[kCars] = {"cFire_v", "compactA", "taxiA", "sedanA", "sedanB", "cPolice", "pickupA", "SUVA",
                                   "minivanA", "cVan", "garbage", "schoolbu", "rocke_v", "wagonA", "sportsA"};

struct Cars {
    uint8_t* vehicles[kCars];
    uint8_t* locos[kCars];
    char* names[2][kCars];  // two copies of each name 1024 bytes apart: the same cache entry
};

Cars MakeCars()
{
    auto* base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    Cars c{};
    for (int i = 0; i < kCars; ++i) {
        c.vehicles[i] = base + 0x1000 * i;
        c.locos[i] = base + 0x20000 + 0x200 * i;
        for (int k = 0; k < 2; ++k) {
            c.names[k][i] = reinterpret_cast<char*>(base + 0x40000 + 0x10 * i + 1024 * k);
            strcpy(c.names[k][i], kNames[i]);
        }
        memcpy(c.vehicles[i] + 248, &c.names[0][i], 4);
        memcpy(c.locos[i] + 8, &c.vehicles[i], 4);
    }
    return c;
}

// The braking test's call as the host makes it: ESI the locomotion, EDI the car ahead, the
// squared distance at [ESP]; the answer on the x87 stack.
float CallStub(void* loco, void* ahead, float d2)
{
    float out;
    __asm__ volatile(
        "push %[d2]\n\t"
        "fld1\n\t"  // the front the host loaded
        "call *%[stub]\n\t"
        "fstps %[out]\n\t"
        "add $4, %%esp"
        : [out] "=m"(out)
        : [d2] "r"(d2), [stub] "r"(&FollowPairStub), "S"(loco), "D"(ahead)
        : "memory", "cc");
    return out;
}

const float kHostFront = 2.5f;
float CallHost()
{
    float out;
    __asm__ volatile(
        "flds %[c]\n\t"
        "fstp %%st(0)\n\t"
        "flds %[c]\n\t"
        "fadd %%st(0), %%st(0)\n\t"
        "fstps %[out]"
        : [out] "=m"(out)
        : [c] "m"(kHostFront)
        : "cc");
    return out;
}

template <class F>
double NsPerCall(F call)
{
    Runs runs;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < kCalls; ++i) call(i);
        runs.Add((Now() - t0) * 1e9 / kCalls);
    }
    return runs.least;
}

}  // namespace

int main()
{
    Cars cars = MakeCars();
    volatile float sink = 0;
    const double host = NsPerCall([&](int) { sink = sink + CallHost(); });
    const double hit = NsPerCall([&](int i) {
        const int a = i % kCars, b = (i + 1) % kCars;
        sink = sink + CallStub(cars.locos[a], cars.vehicles[b], 400.0f);
    });
    const double miss = NsPerCall([&](int i) {
        const int a = i % kCars, b = (i + 1) % kCars;
        // each call renames both cars to the copies the last call did not use: every lookup misses
        const int k = (i / kCars) & 1;
        memcpy(cars.vehicles[a] + 248, &cars.names[k][a], 4);
        memcpy(cars.vehicles[b] + 248, &cars.names[1 - k][b], 4);
        sink = sink + CallStub(cars.locos[a], cars.vehicles[b], 400.0f);
    });
    const double stepNs = 1e9 / 240.0;
    printf("host constant            %8.1f ns a call\n", host);
    printf("FollowPairStub, hits     %8.1f ns a call  (x%.1f the host's; 15 cars at 240 Hz: %.3f%% of a step)\n", hit,
           hit / host, 100.0 * kCars * hit / stepNs);
    printf("FollowPairStub, misses   %8.1f ns a call  (x%.1f the host's; 15 cars at 240 Hz: %.3f%% of a step)\n", miss,
           miss / host, 100.0 * kCars * miss / stepNs);
    return sink == 12345.0f ? 1 : 0;
}
