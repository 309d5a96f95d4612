// What counting the action-button table costs: CountActionSlotsUsed over a manager of 2048
// slots (the largest `[debug] action_slots` gives), read through the guarded reads in blocks,
// against a plain loop over the same entries. The program carries the host's layout, so the
// table's 19 sites stand at their fixed addresses and the enlargement goes in for real; the
// manager sits behind the host's pointer at 0x6C90E0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "standin/host/host.h"
#include "world/pools.h"

extern "C" uint32_t host_ActionButtonManager;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kSlots = 2048;
volatile int g_sink;

double Counted(int rounds)
{
    const double t0 = Now();
    for (int i = 0; i < rounds; ++i) g_sink = g_sink + CountActionSlotsUsed();
    return (Now() - t0) / rounds;
}

double Plain(const uint32_t* entries, int rounds)
{
    const double t0 = Now();
    for (int i = 0; i < rounds; ++i) {
        int used = 0;
        for (int k = 0; k < kSlots; ++k) used += reinterpret_cast<const volatile uint32_t*>(entries)[k * 4] != 0;
        g_sink = g_sink + used;
    }
    return (Now() - t0) / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    if (!EnlargeActionButtonManager(kSlots)) {
        printf("the action-button table was not enlarged\n");
        return 1;
    }
    // 16 + 17 x 2048 bytes; every third entry in use.
    std::vector<uint8_t> manager(16 + 17 * kSlots, 0);
    auto* entries = reinterpret_cast<uint32_t*>(manager.data() + 8);
    for (int k = 0; k < kSlots; k += 3) entries[k * 4] = 0xCA000000u + static_cast<uint32_t>(k);
    host_ActionButtonManager = reinterpret_cast<uint32_t>(manager.data());
    if (CountActionSlotsUsed() != (kSlots + 2) / 3) {
        printf("the count is wrong: %d\n", CountActionSlotsUsed());
        return 1;
    }
    Runs counted, plain;
    for (int run = 0; run < 5; ++run) {
        counted.Add(Counted(rounds));
        plain.Add(Plain(entries, rounds));
    }
    printf("CountActionSlotsUsed at %d slots: %.2f us [%.2f-%.2f], a plain loop over the entries %.2f us [%.2f-%.2f], "
           "ratio %.2f\n",
           kSlots, counted.least * 1e6, counted.least * 1e6, counted.most * 1e6, plain.least * 1e6, plain.least * 1e6,
           plain.most * 1e6, counted.least / plain.least);
    return 0;
}
