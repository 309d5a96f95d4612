// What the world-physics detour costs per frame at 240 Hz, the host's own steps excluded, as a
// share of the frame it runs in: at 240 frames a second a frame has 4.17 ms for everything. The
// program carries the host's layout, so the detour goes onto its own copy of WPM::Update exactly
// as in the game. Each figure is the minimum of several runs [their spread]. Run on demand; it
// fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "sim/scheduler.h"
#include "standin/host/host.h"

namespace {

volatile uint32_t g_calls;

void CallWpm(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
}

constexpr int kRuns = 9;
constexpr int kFrames = 20000;
constexpr double kFrameBudgetUs = 1e6 / 240;

// Seconds per frame of one run of kFrames frames of 4 ms.
double RunFrames(HostWorld* world)
{
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) CallWpm(world, 4);
    return (Now() - start) / kFrames;
}

}  // namespace

extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
    g_calls = g_calls + 1;
}

int main()
{
    HostWorld world{};
    Runs direct;
    for (int run = 0; run < kRuns; ++run) direct.Add(RunFrames(&world));

    if (!InstallWpmUpdateHook()) {
        printf("the detour did not go in\n");
        return 1;
    }
    SetPhysicsMode(1);  // 240 Hz
    const uint32_t before = world.updates;
    Runs hooked;
    for (int run = 0; run < kRuns; ++run) hooked.Add(RunFrames(&world));
    const double stepsPerFrame = static_cast<double>(world.updates - before) / (kRuns * kFrames);
    // The host's own steps cost what the direct calls did.
    const double hostSteps = stepsPerFrame * direct.least;
    const double detourUs = (hooked.least - hostSteps) * 1e6;
    const double detourMostUs = (hooked.most - hostSteps) * 1e6;

    printf("WPM::Update at 240 Hz, frames of 4 ms (%.2f host steps a frame), the minimum of %d runs of %d frames "
           "[the runs' spread]\n",
           stepsPerFrame, kRuns, kFrames);
    printf("  direct call of the host function:  %8.3f us  [%.3f-%.3f]\n", direct.least * 1e6, direct.least * 1e6,
           direct.most * 1e6);
    printf("  a frame through the detour:        %8.3f us  [%.3f-%.3f]\n", hooked.least * 1e6, hooked.least * 1e6,
           hooked.most * 1e6);
    printf("  the detour's own cost per frame:   %8.3f us  [%.3f-%.3f], %.4f %% of the %.2f ms frame at 240 Hz "
           "[%.4f-%.4f %%]\n",
           detourUs, detourUs, detourMostUs, 100 * detourUs / kFrameBudgetUs, kFrameBudgetUs / 1000,
           100 * detourUs / kFrameBudgetUs, 100 * detourMostUs / kFrameBudgetUs);
    return 0;
}
