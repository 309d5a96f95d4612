// What the phone-booth 3D cars cost: the booth screen's update through the hooked slot (the
// host's update, the 3D objects shown with the page, the widescreen layout, which does nothing
// here without the HUD's hook) against the host's own update; and a car's scale with the fit
// search (a car too long for the view) against one that fits at its base scale and against the
// base scale alone. The program carries the host's layout, so the booth code stands at its
// addresses. Each figure is the minimum of several runs [their spread]. Run on demand; it fails
// nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "gameplay/booth3d.h"
#include "gameplay/booth3d_core.h"

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}
extern "C" uint32_t host_vt_BoothScreen[], host_vt_PreviewWindow[], host_vt_EngineView[];

namespace {

constexpr int kRuns = 7;
constexpr int kCalls = 200000;
constexpr int kScales = 2000;

const int32_t kBases[2] = {-4, 0x0C};
struct Drawable {
    uint32_t vtable;
    const int32_t* bases;
    uint8_t unused[8];
    uint32_t viewVtable;
    uint32_t viewUnused;
    uint8_t visible, pad[7];
};
uint8_t g_screen[0x2E00];
Drawable g_window, g_b0, g_b4;

using UpdateFn = void(__thiscall*)(void* screen, uint32_t elapsed);
UpdateFn g_update;

void Make(Drawable& d, const void* table)
{
    d.vtable = reinterpret_cast<uint32_t>(table);
    d.bases = kBases;
    d.viewVtable = reinterpret_cast<uint32_t>(host_vt_EngineView);
}

void Put(uint32_t at, const void* p)
{
    const uint32_t v = reinterpret_cast<uint32_t>(p);
    memcpy(g_screen + at, &v, 4);
}

void Update()
{
    g_update(g_screen, 16);
}

volatile float g_sink;
void ScaleFits()
{
    g_sink = booth3d::CarScale(2.95f, true, true, 2.4f, 1.3f, 4.4f, 3.0f).value;
}
void ScaleSearched()
{
    g_sink = booth3d::CarScale(10.0f, true, true, 8.0f, 3.0f, 18.0f, 3.0f).value;
}
void ScaleBase()
{
    g_sink = booth3d::BaseScale(10.0f);
}

}  // namespace

int main()
{
    LoadSettings();
    const bool installed = InstallBooth3D();
    Make(g_window, host_vt_PreviewWindow);
    Make(g_b0, host_vt_PreviewWindow);
    Make(g_b4, host_vt_EngineView);
    Put(0, host_vt_BoothScreen);
    const uint32_t running = 2;
    memcpy(g_screen + 8, &running, 4);
    Put(0xAC, &g_window);
    Put(0xB0, &g_b0);
    Put(0xB4, &g_b4);
    g_update = reinterpret_cast<UpdateFn>(0x48A550);
    const Runs host = MeasureRuns(kRuns, [] { return PerTick(Update, kCalls); });
    g_update = reinterpret_cast<UpdateFn>(host_vt_BoothScreen[(0x60E054 - 0x60E020) / 4]);
    const Runs hooked = MeasureRuns(kRuns, [] { return PerTick(Update, kCalls); });
    const Runs base = MeasureRuns(kRuns, [] { return PerTick(ScaleBase, kScales); });
    const Runs fits = MeasureRuns(kRuns, [] { return PerTick(ScaleFits, kScales); });
    const Runs searched = MeasureRuns(kRuns, [] { return PerTick(ScaleSearched, kScales); });

    printf("the booth's 3D patches %s\n", installed ? "installed" : "NOT installed (the booth code did not verify)");
    printf("| figure | per call | against |\n|---|---|---|\n");
    PrintAgainst("the host's booth update", host, host);
    PrintAgainst("the update through the hooked slot, a page with a PreviewWindow", hooked, host);
    PrintAgainst("a car's base scale alone", base, base);
    PrintAgainst("a placed car's scale, fitting at its base (one view check)", fits, base);
    PrintAgainst("a placed car's scale, shrunk (the 24-step fit search)", searched, base);
    return 0;
}
