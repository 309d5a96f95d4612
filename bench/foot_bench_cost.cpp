// What the on-foot bench's step call and the platform recorder's frame tick cost with their keys
// off (as every player has them) against an empty call through the same pointer: the step call
// only counts the step, the tick only looks at its switch. Each figure is the minimum of several
// runs [their spread]. Run on demand; it fails nothing.
#include <cstdio>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "diag/foot_bench.h"

namespace {

constexpr int kRuns = 7;
constexpr int kCalls = 1000000;

void EmptyCall() {}

void Step()
{
    FootBenchStep(4);
}

}  // namespace

int main()
{
    LoadSettings();
    ArmPlatCsv();
    ArmFootBench();
    const Runs empty = MeasureRuns(kRuns, [] { return PerTick(EmptyCall, kCalls); });
    const Runs step = MeasureRuns(kRuns, [] { return PerTick(Step, kCalls); });
    const Runs tick = MeasureRuns(kRuns, [] { return PerTick(TickPlatCsv, kCalls); });
    printf("| figure | per call | against |\n|---|---|---|\n");
    PrintAgainst("an empty call", empty, empty);
    PrintAgainst("FootBenchStep, foot_csv 0", step, empty);
    PrintAgainst("TickPlatCsv, plat_csv 0", tick, empty);
    printf("a 240 Hz step is 4167 us: 1 %% of it is 41.7 us\n");
    return 0;
}
