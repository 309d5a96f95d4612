// What widening a level's 32 zone gates costs the main thread (it happens once a level, on one
// tick, and again after a radius change): the graph built from 32 locators, then each gate read
// afresh, its blob copied and its lists made and written (WidenGate), every read and write
// through the guarded primitives; and the restore of the 32. The baseline is a plain copy of the
// same 32 blobs and lists in the same run; the frame is 4.17 ms (240 frames a second). The
// program carries the host's layout like the host, and its locators lie above the image base.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/zone_wide.h"

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr double kFrameMs = 1000.0 / 240.0;
constexpr int kGates = 32;
volatile uint32_t g_sink;

struct Locator {
    uint32_t vtable;
    uint8_t unused0[0x84];
    uint32_t load, loadCount, loadCapacity;
    uint32_t dump, dumpCount, dumpCapacity;
    uint32_t a0, a0Count, a0Capacity;
    uint32_t ac, acCount;
    uint32_t single, b8, text;
};

struct World {
    uint8_t* arena = nullptr;
    size_t used = 0;
    uint32_t locators[kGates] = {};
    void* Take(size_t n)
    {
        void* p = arena + used;
        used += (n + 15) & ~static_cast<size_t>(15);
        return p;
    }
};

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// 32 gates over 16 load-sets of a chain, S_i = {l3z_i, l3z_i+1} (two gates each), each dumping
// the files two places back: 17 files, 3 to 17 resident per widened gate.
void Build(World& w)
{
    w.arena = static_cast<uint8_t*>(VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE));
    for (int g = 0; g < kGates; ++g) {
        const int i = g / 2;
        auto* l = static_cast<Locator*>(w.Take(sizeof(Locator)));
        std::memset(l, 0, sizeof *l);
        l->vtable = 0x606DDC;
        std::string blob;
        auto* load = static_cast<uint32_t*>(w.Take(8));
        auto* dump = static_cast<uint32_t*>(w.Take(8));
        for (int k = 0; k < 2; ++k) {
            load[k] = static_cast<uint32_t>(blob.size());
            blob += "art\\l3z" + std::to_string(i + k) + ".p3d";
            blob += '\0';
        }
        for (int k = 0; k < 2; ++k) {
            dump[k] = static_cast<uint32_t>(blob.size());
            blob += "art\\l3z" + std::to_string(i + 20 + k) + ".p3d";
            blob += '\0';
        }
        char* text = static_cast<char*>(w.Take(blob.size() + 64));
        std::memcpy(text, blob.data(), blob.size());
        l->load = Addr(load), l->loadCount = 2;
        l->dump = Addr(dump), l->dumpCount = 2;
        l->text = Addr(text);
        w.locators[g] = Addr(l);
    }
}

double Widened(int rounds)
{
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = Now();
        for (int g = 0; g < kGates; ++g) WidenGate(g);
        total += Now() - t0;
        RestoreGates("benchmark");
    }
    return total / rounds;
}

double Restored(int rounds)
{
    double total = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int g = 0; g < kGates; ++g) WidenGate(g);
        const double t0 = Now();
        RestoreGates("benchmark");
        total += Now() - t0;
    }
    return total / rounds;
}

// The same work done plainly: each locator's lists and a 576-byte blob copied, the five fields
// written.
double Plain(const World& w, int rounds)
{
    static uint8_t copy[kGates][640];
    static uint32_t lists[kGates][48];
    const double t0 = Now();
    for (int r = 0; r < rounds; ++r)
        for (int g = 0; g < kGates; ++g) {
            auto* l = reinterpret_cast<volatile Locator*>(static_cast<uintptr_t>(w.locators[g]));
            std::memcpy(copy[g], reinterpret_cast<const void*>(static_cast<uintptr_t>(l->text)), 576);
            std::memcpy(lists[g], reinterpret_cast<const void*>(static_cast<uintptr_t>(l->load)), 8);
            std::memcpy(lists[g] + 24, reinterpret_cast<const void*>(static_cast<uintptr_t>(l->dump)), 8);
            g_sink = copy[g][r & 63] + lists[g][0];
        }
    return (Now() - t0) / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    World w;
    Build(w);
    double built = 1e300;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        if (!BuildGateGraph(w.locators, kGates)) {
            printf("the graph was refused\n");
            return 1;
        }
        built = std::min(built, Now() - t0);
    }
    Runs widened, restored, plain;
    for (int run = 0; run < 5; ++run) {
        widened.Add(Widened(rounds));
        restored.Add(Restored(rounds));
        plain.Add(Plain(w, rounds));
    }
    printf("BuildGateGraph over %d gates: %.1f us; %.2f%% of a %.2f ms frame\n", kGates, built * 1e6,
           100.0 * built * 1e3 / kFrameMs, kFrameMs);
    printf("WidenGate x %d: %.1f us [%.1f-%.1f], a plain copy %.1f us, ratio %.1f; %.2f%% of a %.2f ms frame\n", kGates,
           widened.least * 1e6, widened.least * 1e6, widened.most * 1e6, plain.least * 1e6, widened.least / plain.least,
           100.0 * widened.least * 1e3 / kFrameMs, kFrameMs);
    printf("RestoreGates x %d: %.1f us [%.1f-%.1f]\n", kGates, restored.least * 1e6, restored.least * 1e6,
           restored.most * 1e6);
    return 0;
}
