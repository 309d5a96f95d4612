// What the reward cars' three pre-step ticks cost a frame against an empty tick: idle before a
// level's rewards exist (the 500 ms pace lets one frame in about thirty act at 60 fps), and the
// frames between two checks; and the free cars' pre-step tick with nothing queued, as it is on
// every frame but those after a level's locators load. The program carries the host's layout, so the rewards code the
// installers compare stands at its addresses. Each figure is the minimum of several runs
// [their spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "gameplay/cars.h"
#include "gameplay/freecar.h"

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

}  // namespace

int main()
{
    LoadSettings();
    const bool armed = InstallRocketCar() && InstallBrickCar() && InstallTtCar();
    const Runs empty = MeasureRuns(kRuns, [] { return PerTick(EmptyTick, kFrames); });
    // No rewards manager: each check reads its pointer and stops.
    const Runs idle = MeasureRuns(kRuns, [] { return PerTick(RewardTicks, kFrames); });
    SetBonusCarsEnabled(false);
    const Runs off = MeasureRuns(kRuns, [] { return PerTick(RewardTicks, kFrames); });
    const bool freeCar = InstallFreeCar();
    const Runs freeIdle = MeasureRuns(kRuns, [] { return PerTick(TickFreeCar, kFrames); });

    printf("the three reward cars %s\n", armed ? "armed" : "NOT armed (the rewards code did not verify)");
    printf("the free cars %s\n", freeCar ? "installed" : "NOT installed (the ParkedCarManager did not verify)");
    printf("| figure | per frame | against |\n|---|---|---|\n");
    PrintAgainst("an empty tick", empty, empty);
    PrintAgainst("TickRocketCar, TickTtCar, TickBrickCar, no rewards yet", idle, empty);
    PrintAgainst("the same, the cars switched off", off, empty);
    PrintAgainst("TickFreeCar, installed, nothing queued", freeIdle, empty);
    return 0;
}
