// What a host dialogue event pays for passing the capture's detour, and what a feature's
// request costs, each as a ratio against the host's own call in the same run. The program
// carries the host's layout, so the coordinator's method table and HandleEvent stand at their
// fixed addresses and the detour goes into the very slot the host calls through. Each figure is
// the minimum of several runs [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "gameplay/dialogue.h"
#include "gameplay/nearmiss.h"
#include "standin/host/host.h"

extern "C" uint32_t host_vt_DialogCoordinator[];
extern "C" void __cdecl host_RaiseDialogEvent(void* coordinator, uint32_t event, void* parameter);

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 9;

// The host's HandleEvent called directly, this-call: the coordinator in ECX, the callee pops.
void CallHost(void* fn, void* coordinator, uint32_t event, void* parameter)
{
    __asm__ volatile("push %[p]\n\tpush %[e]\n\tcall *%[fn]"
                     : "+c"(coordinator)
                     : [p] "r"(parameter), [e] "r"(event), [fn] "r"(fn)
                     : "eax", "edx", "memory", "cc");
}
constexpr int kCalls = 200000;

struct alignas(4) Coordinator {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
    uint8_t fields[0x7C] = {};
} g_coordinator;

template <class Call>
Runs NsPerCall(Call call)
{
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        for (int i = 0; i < kCalls; ++i) call();
        runs.Add((Now() - start) * 1e9 / kCalls);
    }
    return runs;
}

void Row(const char* what, const Runs& r, const Runs& base)
{
    printf("%-58s %7.1f ns [%.1f-%.1f]  %5.2f x\n", what, r.least, r.least, r.most, r.least / base.least);
}

}  // namespace

int main()
{
    void* const handler = reinterpret_cast<void*>(host_vt_DialogCoordinator[1]);
    const Runs host = NsPerCall([] { host_RaiseDialogEvent(&g_coordinator, 231, nullptr); });
    const Runs direct = NsPerCall([&] { CallHost(handler, &g_coordinator, 231, nullptr); });
    if (TakeDialogCoordinatorSlot(nullptr) != DialogSlotTake::Taken) {
        printf("the slot could not be taken\n");
        return 1;
    }
    const Runs detour = NsPerCall([] { host_RaiseDialogEvent(&g_coordinator, 231, nullptr); });
    // The traffic lines' steps before and after the host's handler, as the install order connects
    // them (the feature itself not installed here: each step looks and goes on).
    SetNearMissDialogHandlers(NearMissBeforeDialogEvent, NearMissAfterDialogEvent);
    const Runs steps = NsPerCall([] { host_RaiseDialogEvent(&g_coordinator, 231, nullptr); });
    const Runs request = NsPerCall([] { SendDialogEvent(231, nullptr); });
    printf("a dialogue event, %d calls a run, minimum of %d runs:\n", kCalls, kRuns);
    Row("the host's call through the slot, as shipped", host, host);
    Row("the host's call through the slot, through the detour", detour, host);
    Row("the same, the near-miss steps connected", steps, host);
    Row("the host's HandleEvent called directly", direct, direct);
    Row("SendDialogEvent (the coordinator checked, a guarded call)", request, direct);
    return 0;
}
