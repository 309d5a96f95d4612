// What the draw gate adds to the entity cost map's dispatch, in one run: the world render's two
// WorldScene passes over N placed objects (4,000 and 12,000, each drawing one mesh) with the
// cost map live and the gate active over every zone file, against the same frames with the gate
// switched off through its scope (draw_gate 0's path: no rule needs the row beyond the timing).
// Beside them: one re-decision of every live row (16,384 of them, the table full) against 320
// hide entries, the work a scope change or a fallback's stand-down does in one tick. The program
// carries the host's layout, so the host's code is in its own image.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_files.h"
#include "bench/bench_world_render.h"
#include "core/settings.h"
#include "standin/host/host.h"
#include "world/drawgate.h"
#include "world/entcost.h"
#include "world/levelload.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

using namespace bench_world;

constexpr int kRuns = 15;
const int kSizes[] = {4000, 12000};


// The scope applied at the next tick, and that tick's time in milliseconds.
double Scope(int32_t scope)
{
    SetDrawGateScope(scope);
    const double t0 = Now();
    TickEntCost();
    return (Now() - t0) * 1e3;
}

// Frames alternating between the gate on and off, the least of each.
void Compare(World& w, Runs& on, Runs& off)
{
    for (int i = 0; i < kRuns; ++i) {
        Scope(2);
        w.Frame();
        on.Add(w.Frame());
        TickEntCost();
        Scope(0);
        w.Frame();
        off.Add(w.Frame());
        TickEntCost();
    }
}

}  // namespace

int main()
{
    SetUpObjectTable();

    // 320 hide entries, none of them any object's: each verdict reads them all
    std::string hide;
    char line[64];
    for (int i = 0; i < 320; ++i) {
        snprintf(line, sizeof line, "%d:bench_hidden_%03d\n", 1 + i % 7, i);
        hide += line;
    }
    WriteFile("veltra_hide.txt", hide);
    WriteFile("veltra.ini", "[debug]\nloose_data=1\nent_cost=1\ndraw_gate=1\nresidency_prepare=0\ndraw_gate_files=all\n");
    LoadSettings();
    InstallLevelLoad();  // the request hook the gate needs to go active
    InstallEntCost();
    TickEntCost();
    DrawGateReadings g{};
    ReadDrawGate(&g);
    printf("gate %s, %d hide entries, every file %s\n", g.active ? "ACTIVE" : "not active", g.hideEntries,
           g.everyFile ? "yes" : "no");

    printf("%-8s %-28s %-28s %s\n", "objects", "gate off ns/object", "gate active ns/object", "added ns/object");
    uint64_t base = 0xBE00000000000000ull;
    for (int n : kSizes) {
        World w(n, base);
        base += 0x100000;
        Runs on, off;
        Compare(w, on, off);
        printf("%-8d %6.1f [%6.1f-%6.1f]       %6.1f [%6.1f-%6.1f]       %6.1f\n", n, off.least, off.least, off.most,
               on.least, on.least, on.most, on.least - off.least);
    }

    // the table full: 16,384 live rows, then each scope change re-decides them all
    World full(20000, 0xBF00000000000000ull);
    Scope(2);
    full.Frame();
    EntCostReadings r{};
    ReadEntCost(&r);
    Runs redecide, idle;
    for (int i = 0; i < kRuns; ++i) {
        redecide.Add(Scope(i % 2 ? 2 : 1));
        const double t0 = Now();
        TickEntCost();
        idle.Add((Now() - t0) * 1e3);
    }
    printf("re-deciding %u live rows against %d entries: %.2f ms [%.2f-%.2f] in the tick, against %.3f ms for a tick "
           "without (%.2f ms more)\n",
           r.liveRows, g.hideEntries, redecide.least, redecide.least, redecide.most, idle.least,
           redecide.least - idle.least);
    return 0;
}
