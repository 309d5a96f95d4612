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
#include "render/fixes/hud.h"
#include "tests/win/hud_objects.h"

extern "C" void __cdecl host_Hud_Frame(void* hud, uint32_t argument);
extern "C" void host_View_Viewport();

namespace {

using hudobj::Block;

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

int main()
{
    LoadSettings();
    Block hud, map, view3d, hole, sparkle, other;
    hudobj::MakeView(view3d, 500, 100, 100, 0.0f);
    hudobj::MakeView(hole, 500, 100, 100, 0.0f);
    hudobj::MakeView(sparkle, 10, 620, 460, 0.025f);
    hudobj::MakeView(other, 0, 640, 480, 0.0f);
    map.Point(8, view3d.b + hudobj::kViewAt);
    map.Point(0xC, hole.b + hudobj::kViewAt);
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
