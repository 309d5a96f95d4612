// What the draw census and the prop census add, in one run. The draw census: the world render
// over 5,000 placed statics (each drawing one mesh) through the entity cost dispatch, with the
// census off (no camera known: the dispatch's call returns at once) and on (a camera, its view
// factor and a window known: every draw sampled from the row's cached sphere, no host call).
// The prop census: the visible-list build over 2,000 objects in one loop, every cone test
// passing the observer on an object already written, against the same build without the
// observer. The program carries the host's layout, so the host's code is in its own image.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_world_render.h"
#include "core/settings.h"
#include "diag/draw_census.h"
#include "diag/prop_census.h"
#include "standin/host/host.h"
#include "standin/host/view_layout.h"
#include "world/drawdist.h"
#include "world/entcost.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

extern "C" {
extern uint32_t host_vt_tPointCamera[];
extern uint32_t host_vt_DynaPhysDSG[];
extern uint32_t host_vt_PlayerView[];
extern uint32_t host_SuperCamManager;
extern uint32_t host_RenderManager;
extern uint32_t host_LevelManager;
extern uint32_t host_PlayerView;
}

namespace {

using namespace bench_world;

constexpr int kRuns = 9;
constexpr int kObjects = 5000;
constexpr int kProps = 2000;
long g_sphereCalls = 0;

__attribute__((thiscall)) void Sphere(Object* self, float* out)
{
    g_sphereCalls += 1;
    const float s[4] = {static_cast<float>(self->hash & 0xFF), 0.0f, 60.0f, 1.5f};
    memcpy(out, s, sizeof s);
}

Runs Best(World& w)
{
    Runs runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.Add(w.Frame());
        TickEntCost();
    }
    return runs;
}

// ns per cone test of one visible-list build
double BuildNs(view::Tree& tree, uint8_t* scene)
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = Now();
        tree.Build(scene);
        const double ns = (Now() - t0) * 1e9 / kProps;
        if (ns < best) best = ns;
    }
    return best;
}

void Load(const std::string& text)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    FILE* f = fopen((std::string(path, n) + "veltra.ini").c_str(), "wb");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
    LoadSettings();
}

}  // namespace

int main()
{
    SetUpObjectTable();
    g_table[1 + 6] = reinterpret_cast<uint32_t>(&Sphere);
    World w(kObjects, 0xCE00000000000000ull);
    // the host's scene chain for the cone tests
    static uint8_t renderManager[0x200], layer[0x130], scene[0x100], levelManager[0x400];
    static uint32_t player[8];
    view::ConstructWorldScene(scene);
    view::Tree::Put(layer, 0x38, view::Addr(scene));
    view::Tree::Put(renderManager, 0x1C, view::Addr(layer));
    host_RenderManager = view::Addr(renderManager);
    host_LevelManager = view::Addr(levelManager);
    player[0] = view::Addr(host_vt_PlayerView);
    host_PlayerView = view::Addr(player);

    Load("[debug]\nent_cost=1\nprop_census=1\n[drawdist]\nenabled=1\nmultiplier=3\nprop_distance=2\n");
    InstallDrawDist();
    InstallEntCost();
    TickDrawDist();
    TickEntCost();  // the first rendered frame: the loops patched, the prop census open
    w.Frame();
    TickEntCost();
    const Runs off = Best(w);

    static uint8_t camera[256], manager[192];
    const uint32_t vt = view::Addr(host_vt_tPointCamera), at = view::Addr(camera);
    const float factor = 1.7f;
    memcpy(camera, &vt, 4);
    memcpy(camera + 32, &factor, 4);
    memcpy(manager + 172, &at, 4);
    host_SuperCamManager = view::Addr(manager);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "census", WS_POPUP | WS_VISIBLE, 0, 0, 800, 120, nullptr, nullptr,
                                  nullptr, nullptr);
    w.Frame();  // the census's view read at this frame's end
    TickEntCost();
    w.Frame();  // the spheres read and cached
    TickEntCost();
    const long callsBefore = g_sphereCalls;
    const Runs on = Best(w);
    DrawCensusReadings d{};
    ReadDrawCensus(&d);
    printf("draw census over %d cached statics: dispatch %.1f ns/object with the census off, %.1f ns/object sampling "
           "(%.1f ns more); host sphere calls while cached: %ld; census on: %d, width %.0f\n",
           kObjects, off.least, on.least, on.least - off.least, g_sphereCalls - callsBefore, d.on ? 1 : 0,
           static_cast<double>(d.width));

    view::Tree tree;
    std::vector<view::Placed> props(kProps);
    for (int i = 0; i < kProps; ++i) {
        props[static_cast<size_t>(i)] = view::MakePlaced(host_vt_DynaPhysDSG, ("bench" + std::to_string(i)).c_str(), 2, 60);
        tree.Add(0, &props[static_cast<size_t>(i)]);
    }
    tree.Build(scene);  // every object written once
    const double seen = BuildNs(tree, scene);
    SetConeTestObserver(nullptr);
    const double none = BuildNs(tree, scene);
    PropCensusReadings p{};
    ReadPropCensus(&p);
    printf("prop census: %.1f ns per cone test with the observer on written objects, %.1f ns without it (%.1f ns more); "
           "rows %u\n",
           seen, none, seen - none, p.rows);
    ClosePropCensus();
    if (window) DestroyWindow(window);
    return 0;
}
