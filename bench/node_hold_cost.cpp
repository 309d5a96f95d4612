// What the node hold adds to one visible-list build: the 64 held nodes appended to a list of
// 4096 nodes after the check that the list does not hold them yet (one pass over the list and
// one over the held nodes), against the host's own walk of the same list (each entry touched
// once) and against the plain check of every held node against the whole list, in one run.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "world/node_hold_core.h"

namespace {

constexpr int kListed = 4096;
constexpr int kRuns = 9;
constexpr int kRepeats = 2000;

volatile uint32_t g_sink;

// The list of 4096 nodes; `shared` of the 64 held are among them.
void Fill(std::vector<uint32_t>& list, std::vector<uint32_t>& held, int shared)
{
    const uint32_t array = 0x10000000;
    list.resize(kListed + kMaxHeldNodes);
    for (int i = 0; i < kListed; ++i) list[static_cast<size_t>(i)] = array + static_cast<uint32_t>(i * 2) * kSpatialNodeSize;
    held.resize(kMaxHeldNodes);
    for (int i = 0; i < kMaxHeldNodes; ++i)
        held[static_cast<size_t>(i)] = i < shared ? list[static_cast<size_t>(i * 50)]
                                                  : array + static_cast<uint32_t>(i * 2 + 1) * kSpatialNodeSize;
}

double Time(void (*work)(std::vector<uint32_t>&, const std::vector<uint32_t>&), std::vector<uint32_t>& list,
            const std::vector<uint32_t>& held, Runs& runs)
{
    for (int r = 0; r < kRuns; ++r) {
        const double t0 = Now();
        for (int i = 0; i < kRepeats; ++i) work(list, held);
        runs.Add((Now() - t0) / kRepeats);
    }
    return runs.least;
}

void HostWalk(std::vector<uint32_t>& list, const std::vector<uint32_t>&)
{
    uint32_t sum = 0;
    for (int i = 0; i < kListed; ++i) sum += list[static_cast<size_t>(i)];
    g_sink = sum;
}

void Append(std::vector<uint32_t>& list, const std::vector<uint32_t>& held)
{
    int appended = 0;
    g_sink = static_cast<uint32_t>(AppendHeldNodes(list.data(), kListed, kListed + kMaxHeldNodes, held.data(),
                                                   kMaxHeldNodes, &appended));
}

void Quadratic(std::vector<uint32_t>& list, const std::vector<uint32_t>& held)
{
    int32_t count = kListed;
    for (uint32_t node : held) {
        bool listed = false;
        for (int32_t i = 0; i < count && !listed; ++i) listed = list[static_cast<size_t>(i)] == node;
        if (!listed) list[static_cast<size_t>(count++)] = node;
    }
    g_sink = static_cast<uint32_t>(count);
}

}  // namespace

int main()
{
    std::printf("node hold: one visible-list build, %d listed, %d held (the figure, its spread)\n", kListed, kMaxHeldNodes);
    for (int shared : {0, 32}) {
        std::vector<uint32_t> list, held;
        Fill(list, held, shared);
        Runs walk, append, quadratic;
        const double w = Time(HostWalk, list, held, walk);
        const double a = Time(Append, list, held, append);
        const double q = Time(Quadratic, list, held, quadratic);
        std::printf("  %2d of the held already listed: host walk %.2f us [%.2f]; append %.2f us [%.2f], %.2f x the walk; "
                    "every held node against the list %.2f us [%.2f], %.1f x the append\n",
                    shared, w * 1e6, walk.most * 1e6, a * 1e6, append.most * 1e6, a / w, q * 1e6, quadratic.most * 1e6,
                    q / a);
    }
    return 0;
}
