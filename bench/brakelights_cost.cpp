// What the brake-light hold costs per car per tick, against the host's own traffic colour update
// in the same run, and the colour logger per pick against SetTrafficBodyColour unhooked. The
// program carries the host's layout: the update is timed on its own copy at 0x4E0350 first as
// the host has it, then with the hold's detour in (64 cars in the table, the lights flickering),
// and SetTrafficBodyColour the same before and after the logger. Each figure is the minimum of
// several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "population/brakelights.h"

extern "C" uint32_t __cdecl host_TrafficColourUpdate(void* geometry);

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}
extern "C" uint8_t host_SetTrafficBodyColour[];

namespace {

constexpr int kRuns = 7;
constexpr int kCars = 64;
constexpr int kTicks = 3000;
constexpr int kPicks = 20000;

struct Geometry {
    uint32_t table;
    uint8_t bytes[0x200 - 4];
};
Geometry g_cars[kCars];
uint32_t g_table[64];

double UpdateRun()
{
    const double start = Now();
    uint32_t lit = 0;
    for (int t = 0; t < kTicks; ++t)
        for (int c = 0; c < kCars; ++c) {
            g_cars[c].bytes[0x1C8 - 4] = static_cast<uint8_t>((t + c) & 1);
            lit += host_TrafficColourUpdate(&g_cars[c]);
        }
    if (lit == 0xFFFFFFFF) printf(" ");
    return (Now() - start) / (static_cast<double>(kTicks) * kCars);
}

double PickRun()
{
    using Fn = void(__thiscall*)(Geometry*, uint32_t);
    const double start = Now();
    for (int i = 0; i < kPicks; ++i) reinterpret_cast<Fn>(host_SetTrafficBodyColour)(&g_cars[i & 63], 0x123456u + i);
    return (Now() - start) / kPicks;
}

Runs Measure(double (*run)())
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(run());
    return r;
}

}  // namespace

// The stand-in's side of SetTrafficBodyColour (population call 18) is not linked here: the call
// slot stays empty and the host's function only runs its loads.
int main()
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* f = fopen(path, "w");
    if (f) {
        fputs("[gfx]\nnpc_brake_light_hold_ms=250\n[debug]\ntraffic_colour_diag=1\n", f);
        fclose(f);
    }
    LoadSettings();
    g_table[0xA4 / 4] = 1;
    for (Geometry& g : g_cars) g.table = reinterpret_cast<uint32_t>(g_table);
    const Runs hostUpdate = Measure(UpdateRun);
    const Runs hostPick = Measure(PickRun);
    InstallBrakeLights();
    InstallTrafColour();
    const Runs held = Measure(UpdateRun);
    const Runs logged = Measure(PickRun);
    printf("The traffic colour update per car per tick, %d cars (best of %d runs [spread])\n", kCars, kRuns);
    printf("  %-44s %8.1f ns [%.1f-%.1f]\n", "the host's update", hostUpdate.least * 1e9, hostUpdate.least * 1e9,
           hostUpdate.most * 1e9);
    printf("  %-44s %8.1f ns [%.1f-%.1f]  %5.1f x\n", "with the brake-light hold", held.least * 1e9, held.least * 1e9,
           held.most * 1e9, held.least / hostUpdate.least);
    printf("SetTrafficBodyColour per pick\n");
    printf("  %-44s %8.1f ns [%.1f-%.1f]\n", "the host's function", hostPick.least * 1e9, hostPick.least * 1e9,
           hostPick.most * 1e9);
    printf("  %-44s %8.1f ns [%.1f-%.1f]  %5.1f x\n", "with the colour logger (past its 80 lines)", logged.least * 1e9,
           logged.least * 1e9, logged.most * 1e9, logged.least / hostPick.least);
    return 0;
}
