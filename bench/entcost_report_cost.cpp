// What the entity cost reports add to a frame of the cost map's tick, in one run: the frame's
// veltra_costframes.csv row and the slow-frame collection of a frame of 8192 draws (2048
// objects, each drawn four times), a slow frame and a fast one, against a frame of 4.17 ms
// (240 fps) and against the least the tick does with such a list anyway (one pass adding the
// draws' times). Each figure is the least of its runs, the spread in brackets.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "world/entcost_report.h"

namespace {

constexpr int kRuns = 25;
constexpr uint32_t kDraws = 8192;
constexpr uint32_t kObjects = 2048;
constexpr double kFrameUs = 4170.0;
constexpr double kTscMicros = 0.0004;  // 2.5 GHz

}  // namespace

int main()
{
    std::vector<ObjectCostRow> rows(kObjects);
    for (uint32_t i = 0; i < kObjects; ++i) {
        rows[i].object = 0x10000000u + 0x100u * i;
        rows[i].uid = 0xB0B0000000000000ull + i * 977u;
        rows[i].zone = static_cast<int16_t>(3 + i % 40);
        rows[i].centre[0] = static_cast<float>(i);
    }
    std::vector<SlowFrameDraw> draws(kDraws);
    for (uint32_t i = 0; i < kDraws; ++i) draws[i] = SlowFrameDraw{&rows[i % kObjects], 2000u + i % 300u};
    double spans[kSpanCount];
    for (int i = 0; i < kSpanCount; ++i) spans[i] = 100.0 + i;
    const float position[3] = {10.0f, 0.0f, -20.0f};
    FrameCounts counts{};
    counts.dispatchTicks = 4000000;
    counts.dispatches = kDraws;

    Runs baseline, slow, fast, csv;
    volatile uint64_t sink = 0;
    for (int r = 0; r < kRuns; ++r) {
        double t0 = Now();
        uint64_t sum = 0;
        for (const SlowFrameDraw& d : draws) sum += d.ticks;
        sink = sink + sum;
        baseline.Add((Now() - t0) * 1e6);
        t0 = Now();
        CollectSlowFrame(6.0 + r * 0.01, spans, position, 1, draws.data(), kDraws, counts.dispatchTicks, kTscMicros, 2.5, false);
        slow.Add((Now() - t0) * 1e6);
        t0 = Now();
        CollectSlowFrame(1.5, spans, position, 1, draws.data(), kDraws, counts.dispatchTicks, kTscMicros, 2.5, false);
        fast.Add((Now() - t0) * 1e6);
    }
    OpenEntCostCsvFiles();
    for (int r = 0; r < kRuns; ++r) {
        CostFrameInputs in{static_cast<uint32_t>(r + 1), 4.17, position, 1, 12, 30, &counts, spans, kTscMicros};
        const double t0 = Now();
        WriteCostFramesCsvRow(in);
        csv.Add((Now() - t0) * 1e6);
    }
    CloseEntCostCsvFiles();

    printf("entity cost reports, per frame of %u draws (%u objects), least of %d runs [spread], us\n", kDraws, kObjects, kRuns);
    printf("  baseline: one pass adding the draws' times        %8.1f [%.1f-%.1f]\n", baseline.least, baseline.least, baseline.most);
    auto line = [&](const char* name, const Runs& r) {
        printf("  %-48s %8.1f [%.1f-%.1f]  %5.1fx baseline  %5.2f%% of a 4.17 ms frame\n", name, r.least, r.least, r.most,
               baseline.least > 0 ? r.least / baseline.least : 0.0, 100.0 * r.least / kFrameUs);
    };
    line("slow frame: collection and a worst-frame place", slow);
    line("fast frame: collection", fast);
    line("veltra_costframes.csv row", csv);
    return 0;
}
