// What the reward cars' three pre-step ticks cost a frame against an empty tick: idle before a
// level's rewards exist (the 500 ms pace lets one frame in about thirty act at 60 fps), and the
// frames between two checks. The program carries the host's layout, so the rewards code the
// installers compare stands at its addresses. Each figure is the minimum of several runs
// [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "gameplay/cars.h"

struct HostWorld;
// The host's world update calls the stand-in's side, which this program does not play.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 200000;

void EmptyTick() {}

void RewardTicks()
{
    TickRocketCar();
    TickTtCar();
    TickBrickCar();
}

double TickRun(void (*tickFn)())
{
    // Through a volatile pointer: the call is made every frame, as the dispatcher makes it.
    void (*volatile tick)() = tickFn;
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) tick();
    return (Now() - start) / kFrames;
}

template <class F>
Runs Measure(F run)
{
    Runs r;
    for (int i = 0; i < kRuns; ++i) r.Add(run());
    return r;
}

void Line(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.1f ns [%.1f-%.1f] | %.1f x |\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9,
           r.least / base.least);
}

}  // namespace

int main()
{
    LoadSettings();
    const bool armed = InstallRocketCar() && InstallBrickCar() && InstallTtCar();
    const Runs empty = Measure([] { return TickRun(EmptyTick); });
    // No rewards manager: each check reads its pointer and stops.
    const Runs idle = Measure([] { return TickRun(RewardTicks); });
    SetBonusCarsEnabled(false);
    const Runs off = Measure([] { return TickRun(RewardTicks); });

    printf("the three reward cars %s\n", armed ? "armed" : "NOT armed (the rewards code did not verify)");
    printf("| figure | per frame | against |\n|---|---|---|\n");
    Line("an empty tick", empty, empty);
    Line("TickRocketCar, TickTtCar, TickBrickCar, no rewards yet", idle, empty);
    Line("the same, the cars switched off", off, empty);
    return 0;
}
