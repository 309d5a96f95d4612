// What a fault-map snapshot of 250,000 resident pages costs (native): the diff with its bitmaps,
// its exclusions and the region lookups of the new pages, against a plain pass that only sets
// the 250,000 pages' bits in a bitmap of the same size, in the same run. Three snapshots are
// timed: all pages resident before (the usual frame), a quarter of them new, and all new (the
// worst, a zone load). Each figure is the least of 20 runs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "diag/fault_map_core.h"

namespace {

constexpr uint32_t kPages = 250000;
constexpr uint32_t kBase = 0x10000000;
constexpr uint32_t kAllocation = 0x100000;  // 256 pages each: 977 allocations, 192 of them named

bool Query(void*, uint32_t page, FaultPageInfo* out)
{
    out->allocationBase = kBase + (page - kBase) / kAllocation * kAllocation;
    out->regionBase = out->allocationBase;
    out->type = kFaultPrivate;
    out->state = kFaultCommit;
    return true;
}
uint32_t Size(void*, uint32_t)
{
    return kAllocation;
}
void Name(void*, uint32_t, char* out, size_t)
{
    out[0] = 0;
}

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class F>
double Least(F f)
{
    double least = 1e300;
    for (int i = 0; i < 20; ++i) {
        const double t = f();
        if (t < least) least = t;
    }
    return least;
}

}  // namespace

int main()
{
    std::vector<uint32_t> pages(kPages);
    for (uint32_t i = 0; i < kPages; ++i) pages[i] = kBase + i * 4096;
    std::vector<uint32_t> bits(3 * kFaultBitmapWords);
    const FaultMemory memory{nullptr, Query, Size, Name};
    const auto fresh = [&] {
        auto m = std::make_unique<FaultMap>();
        *m = FaultMap{};
        std::fill(bits.begin(), bits.end(), 0u);
        m->previous = &bits[0];
        m->current = &bits[kFaultBitmapWords];
        m->ever = &bits[2 * kFaultBitmapWords];
        m->minimum = 1u << 30;  // no interval lines: the cost of the diff alone
        return m;
    };
    std::vector<uint32_t> plain(kFaultBitmapWords);
    const double baseline = Least([&] {
        const double start = Seconds();
        std::fill(plain.begin(), plain.end(), 0u);
        for (uint32_t p : pages) plain[(p >> 12) >> 5] |= 1u << ((p >> 12) & 31);
        return Seconds() - start;
    });
    std::vector<std::string> lines;
    const auto timed = [&](uint32_t newPages) {
        return Least([&] {
            auto m = fresh();
            // The baseline of the pages that are resident before, then the timed snapshot.
            FaultMapSnapshot(*m, pages.data() + newPages, kPages - newPages, memory, &lines);
            const double start = Seconds();
            FaultMapSnapshot(*m, pages.data(), kPages, memory, &lines);
            return Seconds() - start;
        });
    };
    const double none = timed(0), quarter = timed(kPages / 4), all = timed(kPages - 1);
    printf("bits only        %8.3f ms\n", baseline * 1e3);
    printf("snapshot, 0 new  %8.3f ms  (%.1fx)\n", none * 1e3, none / baseline);
    printf("snapshot, 1/4 new%8.3f ms  (%.1fx)\n", quarter * 1e3, quarter / baseline);
    printf("snapshot, all new%8.3f ms  (%.1fx)\n", all * 1e3, all / baseline);
    return 0;
}
