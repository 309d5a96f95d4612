// What one scan of the Lodge tunnel song's trigger watch costs the main thread (it runs at most
// every 20 ms): ScanMortarMusicTriggers over a tracker of 600 volumes (seven of them the lodge's,
// the rest elsewhere) and of 4096 (the ceiling), every volume read under the scan's guard and
// each lodge volume's box read through the trigger lead's guarded box reads, against a plain
// loop over the same volumes' centres, and against a frame of 4.17 ms (240 frames a second).
// The program carries the host's layout: the tracker sits behind the host's pointer at 0x6C8410.
// The car stands beside the lodge, inside none of its volumes, so no line is logged.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "gameplay/mortarmusic.h"
#include "gameplay/mortarmusic_core.h"
#include "standin/host/host.h"

extern "C" uint32_t host_TriggerTracker;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr double kFrameMs = 1000.0 / 240.0;
constexpr uint32_t kZoneTriggerVtable = 0x606FFC;
volatile int g_sink;

using Volume = HostTriggerVolume;

struct World {
    std::vector<uint32_t> tracker;  // vtable, unused, count, the volumes
    std::vector<Volume> volumes;
};

void Build(World& w, int count)
{
    w.volumes.assign(static_cast<size_t>(count), Volume{});
    w.tracker.assign(3 + static_cast<size_t>(count), 0);
    w.tracker[2] = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        Volume& v = w.volumes[static_cast<size_t>(i)];
        v.vtable = kZoneTriggerVtable;
        const bool lodge = i < kMortarRows;
        v.centre[0] = lodge ? kMortarTriggerTable[i].x : 5000.0f + 10.0f * static_cast<float>(i);
        v.centre[2] = lodge ? kMortarTriggerTable[i].z : -3000.0f;
        v.axes[0][0] = v.axes[1][1] = v.axes[2][2] = 1.0f;
        v.half[0] = 8.0f, v.half[1] = 4.0f, v.half[2] = lodge && i < 4 ? 0.5f : 5.0f;
        w.tracker[3 + static_cast<size_t>(i)] = reinterpret_cast<uint32_t>(&v);
    }
    host_TriggerTracker = reinterpret_cast<uint32_t>(w.tracker.data());
}

// Beside the lodge, 50 m off every volume.
const float kCar[3] = {-250.0f, 0.5f, -120.0f};

double Scanned(int rounds)
{
    const double t0 = Now();
    for (int i = 0; i < rounds; ++i) ScanMortarMusicTriggers(kCar);
    return (Now() - t0) / rounds;
}

// The same volumes read plainly: the method tables and the centres' match.
double Plain(const World& w, int rounds)
{
    const double t0 = Now();
    for (int r = 0; r < rounds; ++r) {
        int found = 0;
        for (size_t i = 3; i < w.tracker.size(); ++i) {
            const auto* v = reinterpret_cast<const volatile Volume*>(w.tracker[i]);
            if (v->vtable != kZoneTriggerVtable) continue;
            found += FindMortarRow(v->centre[0], v->centre[2]) >= 0;
        }
        g_sink = found;
    }
    return (Now() - t0) / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    for (const int volumes : {600, 4096}) {
        World w;
        Build(w, volumes);
        Runs scanned, plain;
        for (int run = 0; run < 5; ++run) {
            scanned.Add(Scanned(rounds));
            plain.Add(Plain(w, rounds));
        }
        printf("ScanMortarMusicTriggers over %d volumes (7 of the lodge): %.1f us [%.1f-%.1f], a plain loop %.1f us, "
               "ratio %.1f; %.2f%% of a %.2f ms frame\n",
               volumes, scanned.least * 1e6, scanned.least * 1e6, scanned.most * 1e6, plain.least * 1e6,
               scanned.least / plain.least, 100.0 * scanned.least * 1e3 / kFrameMs, kFrameMs);
    }
    return 0;
}
