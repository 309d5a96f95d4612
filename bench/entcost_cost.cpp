// What the entity cost map adds to the host's drawing, in one run: the world render's two
// WorldScene passes over N placed objects (1,000, 5,000 and 20,000, each drawing one mesh
// through tPrimGroupOptimised's Display slot) before the feature is installed, then with the
// draw loops, spans and mesh slot patched: timing alone, and timing with a rule that needs each
// object's row (a skip uid set to no object, as the gates will be). Beside them: a row's
// creation (the first frame after the table was emptied), one spanned host call against the
// same call unhooked (the twelve systems of host_RunSystems), and one mesh draw through the
// slot detour against the retail Display. The program carries the host's layout, so the host's
// code is in its own image.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_world_render.h"
#include "core/settings.h"
#include "standin/host/host.h"
#include "world/entcost.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

extern "C" {
extern uint8_t host_RunSystems[];
}

namespace {

using namespace bench_world;

constexpr int kRuns = 9;
const int kSizes[] = {1000, 5000, 20000};

// The least and most of kRuns frames, each followed by the cost map's tick when it is in.
Runs Best(World& w, bool tick)
{
    Runs runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.Add(w.Frame());
        if (tick) TickEntCost();
    }
    return runs;
}

double SystemsNs()
{
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = Now();
        for (int k = 0; k < 1000; ++k) reinterpret_cast<void(__cdecl*)()>(host_RunSystems)();
        const double ns = (Now() - t0) * 1e9 / (1000.0 * 12);
        if (ns < best) best = ns;
    }
    return best;
}

double MeshNs()
{
    PrimGroup g{Addr(host_vt_PrimGroup), {}, 24};
    using Display = void(__attribute__((thiscall)) *)(PrimGroup*);
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double t0 = Now();
        for (int k = 0; k < 100000; ++k) reinterpret_cast<Display>(host_vt_PrimGroup[3])(&g);
        const double ns = (Now() - t0) * 1e9 / 100000.0;
        if (ns < best) best = ns;
    }
    return best;
}

void Load(const std::string& debug)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    const std::string ini = std::string(path, n) + "veltra.ini";
    FILE* f = fopen(ini.c_str(), "wb");
    if (!f) return;
    fputs(("[debug]\n" + debug).c_str(), f);
    fclose(f);
    LoadSettings();
}

}  // namespace

int main()
{
    SetUpObjectTable();
    std::vector<World*> worlds;
    for (int n : kSizes) worlds.push_back(new World(n, 0xBE00000000000000ull));

    // before the install: the host as shipped
    Runs plain[3];
    for (size_t i = 0; i < worlds.size(); ++i) plain[i] = Best(*worlds[i], false);
    const double systemsPlain = SystemsNs();
    const double meshPlain = MeshNs();

    Load("ent_cost=1\nent_cost_skip_uid=0123456789ABCDEF\n");
    InstallEntCost();
    TickEntCost();
    EntCostReadings r{};
    ReadEntCost(&r);
    printf("dispatch cost measured by the LIVE line: %.1f ns; span cost %.1f ns\n", r.dispatchCostUs * 1000.0,
           r.spanCostUs * 1000.0);
    printf("%-8s %-30s %-30s %-30s %s\n", "objects", "unpatched ns/object", "timing + a rule ns/object", "added ns/object",
           "first frame (rows made) ns/object");
    for (size_t i = 0; i < worlds.size(); ++i) {
        const double first = worlds[i]->Frame();
        TickEntCost();
        const Runs patched = Best(*worlds[i], true);
        printf("%-8d %6.1f [%6.1f-%6.1f]          %6.1f [%6.1f-%6.1f]          %6.1f                         %6.1f\n",
               kSizes[i], plain[i].least, plain[i].least, plain[i].most, patched.least, patched.least, patched.most,
               patched.least - plain[i].least, first);
    }
    const double systemsHooked = SystemsNs();
    const double meshHooked = MeshNs();
    printf("a spanned host call: %.1f ns against %.1f ns unhooked (%.1f ns more)\n", systemsHooked, systemsPlain,
           systemsHooked - systemsPlain);
    printf("a mesh draw through the slot detour: %.1f ns against %.1f ns retail (%.1f ns more)\n", meshHooked, meshPlain,
           meshHooked - meshPlain);
    ReadEntCost(&r);
    printf("frames %u, live rows %u, draw list overflow %u\n", r.frames, r.liveRows, r.drawListOverflow);
    return 0;
}
