// What the viewport hook adds to each pass of the engine's view set-up: for the radar's views (a
// width scaled), the card sparkle's view (left, width and vertical offset corrected) and any
// other view (looked at and left alone, the pass every other view of the game makes), against
// the host's set-up without the hook. The program carries the host's layout, so the hook goes
// onto its own copy of the set-up exactly as in the game. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "render/hud.h"
#include "standin/host/host.h"

extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);
extern "C" void host_View_Viewport();
extern "C" uint32_t host_vt_EngineView[];

namespace {

struct alignas(4) Block {
    uint8_t b[0x400] = {};
    void Set(uint32_t at, uint32_t v) { memcpy(b + at, &v, 4); }
    void Point(uint32_t at, const void* p) { Set(at, reinterpret_cast<uint32_t>(p)); }
};

// An engine view as the stand-in's set-up takes it: the view 0xCC in, its engine sub-object
// through its virtual-base table, its size in HUD units at +0x84.
const int32_t kViewBases[2] = {-4, 0x1C};

void MakeView(Block& v, int32_t width, int32_t height)
{
    v.Point(0xCC + 4, kViewBases);
    v.Set(0xCC + 0x1C, static_cast<uint32_t>(-0x40));
    v.Point(0xCC + 0x20, host_vt_EngineView);
    v.Set(0x84, static_cast<uint32_t>(width));
    v.Set(0x88, static_cast<uint32_t>(height));
}

constexpr int kRounds = 9;
constexpr int kCalls = 200000;

// ns a set-up of `view`, the least of the rounds and their spread.
Runs Time(Block& view)
{
    const auto setUp = reinterpret_cast<void(__thiscall*)(void*)>(host_View_Viewport);
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        const double start = Now();
        for (int i = 0; i < kCalls; ++i) setUp(view.b);
        r.Add((Now() - start) / kCalls * 1e9);
    }
    return r;
}

}  // namespace

// The host's world, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

int main()
{
    LoadSettings();
    Block hud, map, view3d, hole, sparkle, other;
    MakeView(view3d, 100, 100);
    MakeView(hole, 100, 100);
    MakeView(sparkle, 620, 460);
    MakeView(other, 640, 480);
    map.Point(8, view3d.b + 0xCC);
    map.Point(0xC, hole.b + 0xCC);
    hud.Point(0x19C, &map);
    hud.Set(8, 2);

    Block* views[3] = {&view3d, &sparkle, &other};
    const char* names[3] = {"radar view", "card sparkle view", "any other view"};
    Runs host[3], hooked[3];
    for (int i = 0; i < 3; ++i) host[i] = Time(*views[i]);
    InstallHudWidescreen();
    host_Hud_Frame(&hud, 0);  // the layout registers the radar's views
    for (int i = 0; i < 3; ++i) hooked[i] = Time(*views[i]);

    printf("The engine's view set-up, ns a pass (least of %d rounds of %d, [spread]):\n", kRounds, kCalls);
    for (int i = 0; i < 3; ++i)
        printf("  %-18s  host %6.1f [%.1f-%.1f]  hooked %6.1f [%.1f-%.1f]  %5.2f x the host's\n", names[i],
               host[i].least, host[i].least, host[i].most, hooked[i].least, hooked[i].least, hooked[i].most,
               hooked[i].least / host[i].least);
    return 0;
}
