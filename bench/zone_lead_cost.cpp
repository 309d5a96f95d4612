// What one scan of the zone trigger lead costs the main thread (it runs at most every 50 ms):
// ScanZoneLead over a tracker of 500 volumes (the retail count, 24 of them zone gates) and of
// 4096 (the ceiling, every one a zone gate: the latch table full, the worst case), every volume
// read through the guarded reads, against a plain loop over the same volumes' boxes and
// locators, and against a frame of 4.17 ms (240 frames a second). The program carries the
// host's layout: the tracker sits behind the host's pointer at 0x6C8410. Every gate lies far
// from the player, so no preload is sent and the scan walks everything.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/zone_lead.h"
#include "world/zone_lead_core.h"

extern "C" uint32_t host_TriggerTracker;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr double kFrameMs = 1000.0 / 240.0;
volatile float g_sink;

struct Volume {
    uint32_t vtable;
    uint8_t unused0[0x24];
    uint32_t locator;
    float centre[3];
    uint8_t unused1[0x0C];
    float axes[3][3];
    float half[3];
    uint8_t unused2[0x0C];
};

struct Locator {
    uint32_t vtable;
    uint8_t unused[0xBC];
};

struct World {
    std::vector<uint32_t> tracker;  // vtable, unused, count, the volumes
    std::vector<Volume> volumes;
    Locator zone{kZoneLocatorVtable, {}}, other{0x606DD0, {}};
};

void Build(World& w, int count, int gates)
{
    w.volumes.assign(static_cast<size_t>(count), Volume{});
    w.tracker.assign(3 + static_cast<size_t>(count), 0);
    w.tracker[2] = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        Volume& v = w.volumes[static_cast<size_t>(i)];
        v.vtable = kZoneTriggerVtable;
        v.locator = reinterpret_cast<uint32_t>(i < gates ? &w.zone : &w.other);
        v.centre[0] = 5000.0f + 10.0f * static_cast<float>(i);
        v.centre[2] = -3000.0f;
        v.axes[0][0] = v.axes[1][1] = v.axes[2][2] = 1.0f;
        v.half[0] = v.half[1] = v.half[2] = 4.0f;
        w.tracker[3 + static_cast<size_t>(i)] = reinterpret_cast<uint32_t>(&v);
    }
    host_TriggerTracker = reinterpret_cast<uint32_t>(w.tracker.data());
}

double Scanned(int rounds)
{
    const float player[3] = {0.0f, 0.5f, 0.0f};
    const double t0 = Now();
    for (int i = 0; i < rounds; ++i) ScanZoneLead(player, 40.0f);
    return (Now() - t0) / rounds;
}

// The same volumes read plainly: the method tables, the locators' and the boxes' gaps.
double Plain(const World& w, int rounds)
{
    const float player[3] = {0.0f, 0.5f, 0.0f};
    const double t0 = Now();
    for (int r = 0; r < rounds; ++r) {
        float best = 1e9f;
        for (size_t i = 3; i < w.tracker.size(); ++i) {
            const auto* v = reinterpret_cast<const volatile Volume*>(w.tracker[i]);
            if (v->vtable != kZoneTriggerVtable) continue;
            if (reinterpret_cast<const volatile Locator*>(v->locator)->vtable != kZoneLocatorVtable) continue;
            TriggerBox box;
            for (int k = 0; k < 3; ++k) {
                box.centre[k] = v->centre[k];
                box.half[k] = v->half[k];
                for (int j = 0; j < 3; ++j) box.axes[k][j] = v->axes[k][j];
            }
            float h = 0, vg = 0;
            if (BoxGaps(box, player, &h, &vg) && h < best) best = h;
        }
        g_sink = best;
    }
    return (Now() - t0) / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    struct Case {
        int volumes, gates;
    } cases[] = {{500, 24}, {4096, 4096}};
    for (const Case& c : cases) {
        World w;
        Build(w, c.volumes, c.gates);
        Runs scanned, plain;
        for (int run = 0; run < 5; ++run) {
            scanned.Add(Scanned(rounds));
            plain.Add(Plain(w, rounds));
        }
        printf("ScanZoneLead over %d volumes (%d zone gates): %.1f us [%.1f-%.1f], a plain loop %.1f us, ratio %.1f; "
               "%.2f%% of a %.2f ms frame\n",
               c.volumes, c.gates, scanned.least * 1e6, scanned.least * 1e6, scanned.most * 1e6, plain.least * 1e6,
               scanned.least / plain.least, 100.0 * scanned.least * 1e3 / kFrameMs, kFrameMs);
    }
    return 0;
}
