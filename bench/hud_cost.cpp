// What the widescreen HUD layout adds to the host's HUD Update, per Update, in a 1280x720 window:
// steady (the groups stay where the last layout put them, so each is only read back) and
// re-laying (the host puts every group and the coin back at its retail place in every Update,
// so every group is moved again), each against the host's Update alone doing the same, measured
// first in the same run. The program carries the host's layout: the Update, the Drawables' and
// the engine views' methods stand at their addresses in its image and the hook goes onto its
// copy of the Update as in the game. Each figure is the minimum of several runs [their spread].
// Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "render/fixes/hud.h"
#include "tests/win/hud_expected.h"
#include "tests/win/hud_objects.h"

extern "C" void* standin_hud_calls[8];
extern "C" uint32_t host_CoinX, host_CoinY;

namespace {

using hudobj::Block;
using hudrules::kGroups;

constexpr int kGroupCount = sizeof kGroups / sizeof kGroups[0];
// The stand-in's order: overlays 0..12, then event handler 3's and 7's groups, the card's three
// and the coin's; the map (overlay 12) and the card are of the thunked class.
bool Thunked(int i)
{
    return i == 12 || i == 15;
}

struct Hud {
    Block hud, map, view3d, hole;
    Block handlers[8];
    Block groups[kGroupCount];
};
Hud g_hud;


void Build(Hud& h)
{
    for (int i = 0; i < kGroupCount; ++i) hudobj::MakeGroup(h.groups[i], Thunked(i), kGroups[i].x);
    for (int i = 0; i < 13; ++i) h.hud.Point(0x248 + 4 * i, &h.groups[i]);
    h.handlers[3].Point(4, &h.groups[13]);
    h.handlers[7].Point(4, &h.groups[14]);
    h.handlers[0].Point(4, &h.groups[15]);
    h.handlers[0].Point(0x18, &h.groups[16]);
    h.handlers[0].Point(0x2C, &h.groups[17]);
    h.handlers[1].Point(0x1C, &h.groups[18]);
    for (int i : {0, 1, 3, 7}) h.hud.Point(0x3A4 + 4 * i, &h.handlers[i]);
    hudobj::MakeView(h.view3d, 500, 100, 100, 0.0f);
    hudobj::MakeView(h.hole, 500, 100, 100, 0.0f);
    h.map.Point(8, h.view3d.b + hudobj::kViewAt);
    h.map.Point(0xC, h.hole.b + hudobj::kViewAt);
    h.map.Set(0x18, 100);
    h.hud.Point(0x19C, &h.map);
    h.hud.Set(8, 2);  // running: the Update lays its groups out through the stand-in's slot
    host_CoinX = hudrules::kRetailCoinX;
    host_CoinY = 20;
}

// The host putting its HUD back at its retail places, called by its Update (cdecl, the HUD).
void __cdecl RetailLayout(void*)
{
    for (int i = 0; i < kGroupCount; ++i) g_hud.groups[i].Set(hudobj::XAt(Thunked(i)), static_cast<uint32_t>(kGroups[i].x));
    host_CoinX = hudrules::kRetailCoinX;
}

// The host's frame's call of the Update: the HUD in ESI, one argument it pops.
void CallUpdate(void* hud)
{
    uint32_t a = reinterpret_cast<uint32_t>(hud), c = 0x4804F0;
    __asm__ volatile("push %%esi\n\tmov %%eax, %%esi\n\tpush $0x1234\n\tcall *%%ecx\n\tpop %%esi"
                     : "+a"(a), "+c"(c)
                     :
                     : "edx", "memory", "cc");
}

constexpr int kRuns = 9;
constexpr int kCalls = 20000;

// Seconds per Update of one run; the host re-lays its HUD in each when `relay`.
double Run(bool relay)
{
    standin_hud_calls[1] = relay ? reinterpret_cast<void*>(RetailLayout) : nullptr;
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) CallUpdate(&g_hud.hud);
    return (Now() - start) / kCalls;
}

// The two kinds of Update in turn, run after run, so that the machine's load falls on both alike.
void Measure(Runs* steady, Runs* relay)
{
    for (int run = 0; run < kRuns; ++run) {
        steady->Add(Run(false));
        relay->Add(Run(true));
    }
}

HWND GameWindow(int w, int h)
{
    return hudobj::GameWindow(w, h, "HudBenchGame");
}

void Print(const char* what, const Runs& hooked, const Runs& host)
{
    printf("  %-34s %8.3f us [%.3f-%.3f]   host alone %8.3f us [%.3f-%.3f]   ratio %6.2f   layout's own %7.3f us\n",
           what, hooked.least * 1e6, hooked.least * 1e6, hooked.most * 1e6, host.least * 1e6, host.least * 1e6,
           host.most * 1e6, hooked.least / host.least, (hooked.least - host.least) * 1e6);
    // The stand-in's Update does next to nothing, so the ratio is against very little: the frame
    // the Update runs in is the other yardstick.
    printf("  %-34s %.4f %% of a 60 frames/s frame, %.4f %% of a 240 frames/s frame\n", "",
           100 * (hooked.least - host.least) * 60, 100 * (hooked.least - host.least) * 240);
}

}  // namespace

int main()
{
    if (!GameWindow(1280, 720)) {
        printf("no game window\n");
        return 1;
    }
    Build(g_hud);
    Runs hostSteady, hostRelay;
    Measure(&hostSteady, &hostRelay);

    InstallHudWidescreen();
    // The first Update measures the window; from then on every group stands at the edges.
    for (int i = 0; i < 100; ++i) CallUpdate(&g_hud.hud);
    const hudrules::Wide e = hudrules::Expected(1280, 720);
    if (g_hud.groups[0].I(0x20) != kGroups[0].x - e.edge || g_hud.groups[12].I(0x40) != kGroups[12].x + e.mapRight) {
        printf("the layout did not move the groups (overlay 0 at %d, the map at %d)\n", g_hud.groups[0].I(0x20),
               g_hud.groups[12].I(0x40));
        return 1;
    }
    Runs steady, relay;
    Measure(&steady, &relay);
    const bool relaid = g_hud.groups[0].I(0x20) == kGroups[0].x - e.edge && static_cast<int>(host_CoinX) == e.coinX;

    printf("The HUD Update at 1280x720 (edge %d), 15 edge groups, the coin and two radar views; the minimum of %d "
           "runs of %d Updates [the runs' spread]\n",
           e.edge, kRuns, kCalls);
    Print("steady, through the layout:", steady, hostSteady);
    Print("re-laying every Update:", relay, hostRelay);
    if (!relaid) printf("  (the re-laid HUD did not end where the layout puts it)\n");
    return 0;
}
