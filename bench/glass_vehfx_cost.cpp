// What the glass sort fix costs per SetRank call, the vehicle effects clock per drawn frame and the
// blob-shadow blend per shadow, each against the host's own path in the same run. The program carries the host's layout, so
// both hooks go onto its own copies of SetRank and GeometryVehicle::Update exactly as in the
// game. Each figure is the minimum of several runs [their spread]. Run on demand; it fails
// nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/name_hash.h"
#include "core/hooks.h"
#include "sim/glass_sort.h"
#include "sim/interp_body.h"
#include "sim/interp_shadow.h"
#include "sim/vehfx.h"

extern "C" uint32_t host_vt_StaticEntityDSG[];
extern "C" uint32_t host_vt_Vehicle[];
extern "C" int standin_CallSetRank(void* object, uint32_t depth, uint32_t bias);
extern "C" int standin_CallGeometryUpdate(void* geometry, uint32_t seconds);
extern "C" int standin_CallShadow(void* function, uint32_t owner, void* record);
extern "C" uint8_t host_DrawVehicleShadow[];

namespace {

constexpr int kRuns = 9;
constexpr int kCalls = 200000;
constexpr int kCars = 30;
constexpr int kFrames = 2000;

struct Drawable {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t name;
    uint32_t unused1;
    float rank;
    uint8_t unused2[16];
    float position[3];
    uint8_t unused3[20];
};

struct Car {
    uint32_t vtable;
    uint8_t unused0[0xB4 - 4];
    uint32_t geometry;  // +0xB4
    uint8_t unused1[0x200 - 0xB8];
};
struct Geometry {
    uint32_t vehicle;
    uint8_t unused[0x200 - 4];
};

struct ShadowRecord {
    float* ground;
    float* normal;
    float* direction;
    float size, scale;
};
float g_ground[3] = {10, 1, 20}, g_normal[3] = {0, 1, 0}, g_direction[3] = {1, 0, 0};
ShadowRecord g_record = {g_ground, g_normal, g_direction, 1.5f, 0.5f};
Car g_shadowOwner;

Drawable g_objects[2];
Car g_cars[kCars];
Geometry g_geometry[kCars];

double RankRun()
{
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) standin_CallSetRank(&g_objects[i & 1], 0x41200000u, 0x3F000000u);
    return (Now() - start) / kCalls;
}

// The host's 30 updates of a frame, one per car.
double HostFramesRun()
{
    const double start = Now();
    for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < kCars; ++c) standin_CallGeometryUpdate(&g_geometry[c], 0x3C888889u);
    return (Now() - start) / kFrames;
}

// The render stage's pass over the 30 cars the frame's steps listed.
double TickRun()
{
    VehFxFrameBegin(true);
    for (int c = 0; c < kCars; ++c) standin_CallGeometryUpdate(&g_geometry[c], 0x3C888889u);
    VehFxEndSteps();
    const double start = Now();
    for (int f = 0; f < kFrames; ++f) TickVehFx(4);
    return (Now() - start) / kFrames;
}

// A car's shadow drawn, its record as its step left it each time (the hook blends it).
double ShadowRun()
{
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) {
        g_ground[1] = 1, g_normal[1] = 1, g_record.scale = 0.5f;
        standin_CallShadow(host_DrawVehicleShadow, reinterpret_cast<uint32_t>(&g_shadowOwner), &g_record);
    }
    return (Now() - start) / kCalls;
}

void Line(const char* what, const Runs& r, const Runs& base)
{
    printf("  %-44s %9.1f ns [%.1f-%.1f], %.2f x the host's path\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9,
           r.least / base.least);
}

}  // namespace

// The layout's WPM::Update goes on into the stand-in's world, which this program has none of.
extern "C" void __cdecl StandinWorldUpdate(void*, uint32_t) {}

int main()
{
    g_objects[0].vtable = g_objects[1].vtable = reinterpret_cast<uint32_t>(host_vt_StaticEntityDSG);
    g_objects[0].name = NameHash64("l1_bozwelglass_1");
    g_objects[1].name = NameHash64("some_wall");
    for (int c = 0; c < kCars; ++c) {
        g_cars[c].vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        g_cars[c].geometry = reinterpret_cast<uint32_t>(&g_geometry[c]);
        g_geometry[c].vehicle = reinterpret_cast<uint32_t>(&g_cars[c]);
    }
    LatchMainThreadId();
    Runs rankDirect, hostFrames, shadowDirect;
    for (int run = 0; run < kRuns; ++run) rankDirect.Add(RankRun()), hostFrames.Add(HostFramesRun()), shadowDirect.Add(ShadowRun());
    SetBodyInterp(true);
    if (!InstallGlassSort() || !InstallVehFx(true) || !InstallShadowInterp()) {
        printf("a hook did not go in\n");
        return 1;
    }
    Runs rankHooked, tick, shadowHooked;
    for (int run = 0; run < kRuns; ++run) rankHooked.Add(RankRun()), tick.Add(TickRun()), shadowHooked.Add(ShadowRun());
    printf("SetRank, a listed pane and another object in turn, the minimum of %d runs of %d calls [the runs' spread]\n",
           kRuns, kCalls);
    Line("the host's SetRank", rankDirect, rankDirect);
    Line("through the glass sort fix", rankHooked, rankDirect);
    printf("A drawn frame's update of %d cars, the minimum of %d runs of %d frames\n", kCars, kRuns, kFrames);
    Line("the host's 30 step updates", hostFrames, hostFrames);
    Line("TickVehFx over the 30 listed cars", tick, hostFrames);
    printf("A car's blob shadow drawn, the minimum of %d runs of %d calls\n", kRuns, kCalls);
    Line("the host's shadow function", shadowDirect, shadowDirect);
    Line("through the shadow blend", shadowHooked, shadowDirect);
    return 0;
}
