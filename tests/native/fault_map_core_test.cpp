// The fault map on injected snapshots over a fake address space of allocations the test lays
// out: the baseline's one line, first touch against re-fault, evictions, regions and their file
// names, the 193rd region unattributed with its warning and the reconcile's mismatch, the
// verdict's edges; the working-set buffer's growth; the commit queue under 8 writers.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "diag/fault_map_core.h"

namespace {

// Allocations of 64 KB from 0x10000000 up, each one region; odd ones are a mapped file.
struct Space {
    static constexpr uint32_t kBase = 0x10000000, kSize = 0x10000;
    // Allocation 1 starts at 0x10010000. The tests use fewer than 200 of these, so none reaches
    // the excluded range at 0x20000000.
    static uint32_t Allocation(int i) { return kBase + static_cast<uint32_t>(i) * kSize; }
    // Works everything out from the page address and ignores the context. Giving the allocation's
    // base as the region's base is what makes each allocation one region.
    static bool Query(void*, uint32_t page, FaultPageInfo* out)
    {
        if (page < kBase) return false;
        const uint32_t i = (page - kBase) / kSize;
        out->allocationBase = Allocation(static_cast<int>(i));
        out->regionBase = out->allocationBase;
        out->type = i % 2 ? kFaultMapped : kFaultPrivate;
        out->state = kFaultCommit;
        return true;
    }
    static uint32_t AllocationSize(void*, uint32_t) { return kSize; }
    // Gives a full device path, while the log lines are expected to show just the last part, such
    // as zone1.p3d for allocation 1.
    static void FileName(void*, uint32_t page, char* out, size_t size)
    {
        snprintf(out, size, "\\Device\\HarddiskVolume1\\game\\art\\zone%u.p3d", (page - kBase) / kSize);
    }
    FaultMemory memory{this, Query, AllocationSize, FileName};
};

struct Map {
    // One vector holds three bitmaps in a row: previous, current and ever. The FaultMap gets bare
    // pointers into it, so the vector must not be resized while the map is in use.
    std::vector<uint32_t> bits = std::vector<uint32_t>(3 * kFaultBitmapWords, 0);
    std::unique_ptr<FaultMap> m = std::make_unique<FaultMap>();
    Space space;
    explicit Map(uint32_t minimum = 1)
    {
        *m = FaultMap{};
        m->previous = &bits[0];
        m->current = &bits[kFaultBitmapWords];
        m->ever = &bits[2 * kFaultBitmapWords];
        // The number of newly resident pages from which an interval is logged.
        m->minimum = minimum;
        m->exclusions[0] = {0x20000000, 0x20010000};
        m->exclusionCount = 1;
    }
    // Returns the lines of this one call. It drops FaultMapSnapshot's return value, so the test of
    // when a report is due calls that function directly.
    std::vector<std::string> Snapshot(const std::vector<uint32_t>& pages)
    {
        std::vector<std::string> lines;
        FaultMapSnapshot(*m, pages.data(), static_cast<uint32_t>(pages.size()), space.memory, &lines);
        return lines;
    }
};

// Pages [first, first + n) of allocation i, with low bits set as the working set's flags are.
std::vector<uint32_t> Pages(int i, uint32_t first, uint32_t n)
{
    std::vector<uint32_t> out;
    // A page is 4096 bytes and an allocation has 16 of them, so first + n must stay within 16 or
    // the pages spill into the next allocation. Page 4 of allocation 0 becomes 0x10004123, whose
    // low bits must not affect which page is counted.
    for (uint32_t p = first; p < first + n; ++p) out.push_back(Space::Allocation(i) + p * 4096 + 0x123);
    return out;
}

std::vector<uint32_t> Join(std::vector<std::vector<uint32_t>> parts)
{
    std::vector<uint32_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FaultMapCore, TheBaselineOnlyLogsItselfAndTrimmedPagesComeBackAsReFaults)
{
    Map map(4);
    const auto baseline = Pages(0, 0, 10);
    EXPECT_EQ(map.Snapshot(baseline), std::vector<std::string>{
                                          "[faultmap] baseline snapshot: 10 pages resident (0.0 MB). Not counted - it has "
                                          "nothing to diff against."});
    // The baseline is left out of the count, so snapshots here means intervals compared.
    EXPECT_EQ(map.m->snapshots, 0u);
    EXPECT_EQ(map.m->regionCount, 0) << "nothing attributed in the baseline";

    // Pages 0-3 trimmed; 4-9 stay; 10-15 of allocation 0 and 0-1 of allocation 1 are new; one
    // page in the excluded range never counts.
    const auto second = Join({Pages(0, 4, 12), Pages(1, 0, 2), {0x20004000}});
    const auto lines = map.Snapshot(second);
    ASSERT_EQ(lines.size(), 3u);
    // Resident is 12 + 2 + 1 = 15, the excluded page included. Evicted follows from the totals: 15
    // resident less 8 new leaves 7 survivors, and 10 - 7 = 3.
    EXPECT_EQ(lines[0], "[faultmap] interval: +8 pages (8 first-touch, 0 re-fault), -3 evicted, resident 10 -> 15")
        << "the excluded page is resident, so 7 survived";
    // A private region has no file name, so the line ends in the blanks that stand before one.
    EXPECT_EQ(lines[1], "[faultmap]     -> 6 ft + 0 rf in PRIVATE COMMIT  10000000+10000    ");
    EXPECT_EQ(lines[2], "[faultmap]     -> 2 ft + 0 rf in MAPPED  COMMIT  10010000+10000    zone1.p3d");

    // Pages 0-3 come back: re-faults, not first touches.
    const auto third = Join({Pages(0, 0, 16), Pages(1, 0, 2)});
    const auto thirdLines = map.Snapshot(third);
    ASSERT_FALSE(thirdLines.empty());
    // Pages 0 to 3 had been seen in the baseline alone, so the baseline must mark pages as seen
    // although it counts nothing. Without that these four would read as first touches. 18 resident
    // less 4 new leaves 14 survivors of 15, hence 1 evicted.
    EXPECT_EQ(thirdLines[0], "[faultmap] interval: +4 pages (0 first-touch, 4 re-fault), -1 evicted, resident 15 -> 18");
    EXPECT_EQ(map.m->snapshots, 2u);
    // Sums over the two intervals: 8 + 4 new pages, 8 + 0 first touches and 3 + 1 evicted.
    EXPECT_EQ(map.m->newPages, 12u);
    EXPECT_EQ(map.m->firstTouches, 8u);
    EXPECT_EQ(map.m->evicted, 4u);
    // Below the threshold: counted, not logged.
    EXPECT_EQ(map.Snapshot(Join({third, Pages(2, 0, 3)})), std::vector<std::string>{});
    EXPECT_EQ(map.m->snapshots, 3u);
    EXPECT_EQ(map.m->overThreshold, 2u);

    const auto report = FaultMapReport(*map.m);
    ASSERT_GE(report.size(), 5u);
    EXPECT_EQ(report[0], "[faultmap] === 3 snapshots, 2 over threshold ===");
    // The unlogged interval's 3 pages are in the totals: 12 + 3 = 15 new, of which 8 + 3 = 11 are
    // first touches, or 73.3%. The peak of 8 pages is 32 KB, shown as 0.03 MB.
    EXPECT_EQ(report[1], "[faultmap] newly resident 15 pages total: 11 FIRST-TOUCH (73.3%), 4 RE-FAULT (26.7%). Evicted 4. "
                         "Peak interval 8 pages (0.03 MB).");
    EXPECT_EQ(report[2], "[faultmap] VERDICT: mixed (27% re-fault). Check whether one region dominates before choosing a fix.");
    EXPECT_EQ(report[3], "[faultmap] top regions by FIRST-TOUCH (the zone-load bursts - this is the stall):");
    EXPECT_EQ(report[4], "[faultmap]   first-touch       6 (  0.02 MB)  re-fault       4 (  0.02 MB)  PRIVATE COMMIT  "
                         "10000000+10000    ");
    // The reconcile adds up the region table and compares it with the global counters. The
    // regions' first touches, 6 + 2 + 3, match the 11 counted.
    EXPECT_EQ(report.back(), "[faultmap] reconcile: table 4 re-fault / 11 first-touch vs counters 4 / 11  OK");
}

TEST(FaultMapCore, The193rdRegionIsUnattributedTheReportWarnsAndTheReconcileMismatches)
{
    Map map;
    // An empty baseline, so that every page of the next snapshot is a first touch.
    map.Snapshot({});
    std::vector<uint32_t> pages;
    // One page in each of 193 allocations makes 193 different regions, one more than the table
    // holds.
    for (int i = 0; i < 193; ++i) pages.push_back(Space::Allocation(i) + 0x1000);
    map.Snapshot(pages);
    EXPECT_EQ(map.m->regionCount, 192);
    EXPECT_EQ(map.m->unattributed, 1u);
    const auto report = FaultMapReport(*map.m);
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "[faultmap] WARNING: 1 pages unattributed - region table full (192/192). The totals above are "
                        "still correct; the table below is incomplete."),
              report.end());
    // The page without a region is missing from the table's sum but not from the counters, so the
    // two differ by exactly the unattributed count.
    EXPECT_EQ(report.back(), "[faultmap] reconcile: table 0 re-fault / 192 first-touch vs counters 0 / 193  <-- MISMATCH");
    size_t firstTouchRows = 0;
    // Adds 1 for each line that starts with a table row's text; the comparison yields a bool.
    for (const auto& l : report) firstTouchRows += l.rfind("[faultmap]   first-touch ", 0) == 0;
    EXPECT_EQ(firstTouchRows, 12u) << "12 rows of the first table; the re-fault table has none";
    EXPECT_NE(std::find(report.begin(), report.end(), "[faultmap]   (none)"), report.end());
}

TEST(FaultMapCore, ReFaultsOfExactly20And60PercentReadMixed)
{
    const struct {
        // fresh is the number of pages that become resident in the last snapshot, the returning
        // ones included, so the share is refault / fresh. For {10, 2}, pages 0 and 1 return and 2
        // to 9 are new: 2 of 10, 20%.
        uint32_t fresh, refault;
        const char* verdict;
    } cases[] = {
        {10, 1, "[faultmap] VERDICT: predominantly FIRST-TOUCH"},
        {10, 2, "[faultmap] VERDICT: mixed (20% re-fault)."},
        {10, 6, "[faultmap] VERDICT: mixed (60% re-fault)."},
        {10, 7, "[faultmap] VERDICT: predominantly RE-FAULT."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        Map map;
        map.Snapshot(Pages(0, 0, c.refault));                      // seen once
        // This empty step is needed: pages still resident from the baseline would be neither first
        // touches nor re-faults.
        map.Snapshot({});                                          // all trimmed
        map.Snapshot(Pages(0, 0, c.fresh));                        // back: re-faults, and new ones
        const auto report = FaultMapReport(*map.m);
        ASSERT_GE(report.size(), 3u);
        EXPECT_EQ(report[2].rfind(c.verdict, 0), 0u) << report[2];
    }
    Map none;
    none.Snapshot({});
    EXPECT_EQ(FaultMapReport(*none.m), std::vector<std::string>{}) << "nothing counted: no report";
}

TEST(FaultMapCore, TheReportIsDueEvery400CountedSnapshotsOnceOneWasOverTheThreshold)
{
    Map map(3);
    // The baseline is taken before the loop, so i equals the number of counted snapshots.
    map.Snapshot({});
    std::vector<std::string> lines;
    int due = 0;
    for (int i = 1; i <= 800; ++i) {
        // One interval of 3 pages, equal to the minimum, is enough: reaching the threshold counts
        // as over it, and it still makes the reports at 400 and 800 due.
        const auto pages = i == 10 ? Pages(0, 0, 3) : std::vector<uint32_t>{};
        if (FaultMapSnapshot(*map.m, pages.data(), static_cast<uint32_t>(pages.size()), map.space.memory, &lines)) {
            ++due;
            EXPECT_EQ(i % 400, 0);
        }
    }
    EXPECT_EQ(due, 2);
    // The same count of snapshots, but with no pages in any of them, so there is nothing to report
    // at 400.
    Map quiet(3);
    quiet.Snapshot({});
    for (int i = 1; i <= 400; ++i)
        EXPECT_FALSE(FaultMapSnapshot(*quiet.m, nullptr, 0, quiet.space.memory, &lines)) << "never over the threshold";
}

TEST(FaultMapCore, TheBufferGrowsToTheReportedCountAndMoreUpTo2097152Entries)
{
    // The new capacity is the reported count plus 4096 spare entries.
    EXPECT_EQ(GrownWorkingSetCapacity(300000, kWorkingSetFirst), 304096u);
    EXPECT_EQ(GrownWorkingSetCapacity(258000, kWorkingSetFirst), 0u) << "no larger than now: give up";
    // 258049 + 4096 = 262145 is just above the present capacity, whereas 258000 + 4096 = 262096
    // was not.
    EXPECT_EQ(GrownWorkingSetCapacity(258049, kWorkingSetFirst), 262145u);
    // 2093056 + 4096 is exactly the upper limit and is still granted; one entry more gives 0.
    EXPECT_EQ(GrownWorkingSetCapacity(2093056, 1000000), 2097152u);
    EXPECT_EQ(GrownWorkingSetCapacity(2093057, 1000000), 0u);
    EXPECT_EQ(GrownWorkingSetCapacity(0xFFFFFFFFu, 1000000), 0u) << "no wrap";
}

// 8 writers against a tick that keeps starting new frames: every record taken is whole (its
// fields agree) and current: none taken twice, as a slot read again before its new writer wrote
// it would be.
TEST(CommitQueueCore, EightWritersAndTheTickNeverSeeATornOrStaleRecord)
{
    static CommitQueue q;
    // The queue is static and is reset before any writer exists, so the reset cannot race with a
    // push.
    q = CommitQueue{};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> frame{0};
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            started.fetch_add(1);
            // A new value for each record that went in: each is one record.
            for (uint32_t n = 0; !stop.load();) {
                const uint32_t f = frame.load();
                // The top 8 bits are the writer and the low 24 its running number, so no two
                // writers produce the same value, and one writer repeats only after 16,777,216
                // accepted records.
                const uint32_t v = (w << 24) | (n & 0xFFFFFF);
                // The other fields are computed from v so that the reader can check them against
                // each other. n advances only when the push succeeds: a refused record is offered
                // again with the same value.
                if (PushCommitRecord(q, CommitRecord{v, v * 3 + 1, w, v ^ 0x5A5A5A5Au, f})) ++n;
            }
        });
    }
    CommitRecord out[kCommitQueueSize];
    long taken = 0, torn = 0, stale = 0;
    std::unordered_set<uint32_t> seen;
    while (started.load() < 8) std::this_thread::yield();
    // Frames until 200,000 records were taken (a bound on the frames, should the writers stall).
    for (uint32_t f = 0; taken < 200000 && f < 50000000; ++f) {
        frame.store(f + 1);
        const int n = TakeCommitRecords(q, out);
        for (int i = 0; i < n; ++i) {
            const CommitRecord& r = out[i];
            // The size, site and thread must each follow from the address, so a record mixed from
            // two writes fails at least one comparison. The unsigned wrap in v * 3 + 1 is the same
            // on both sides.
            torn += r.size != r.address * 3 + 1 || r.site != (r.address ^ 0x5A5A5A5Au) || r.thread != r.address >> 24;
            // insert reports false for a value already in the set, which means the same record was
            // taken twice.
            stale += !seen.insert(r.address).second;
        }
        taken += n;
    }
    // The writers loop until this is set, so it must come before the joins. The checks wait until
    // after them, since destroying a thread that has not been joined ends the program.
    stop.store(true);
    for (auto& t : writers) t.join();
    EXPECT_GE(taken, 200000);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(stale, 0);
}

TEST(CommitQueueCore, AFrameHoldsAt128RecordsAndTheLinesAreThePartsText)
{
    static CommitQueue q;
    q = CommitQueue{};
    // Pushes 0 to 127 succeed; 128 and 129 are refused and must not overwrite a record already
    // held.
    for (uint32_t i = 0; i < 130; ++i) EXPECT_EQ(PushCommitRecord(q, CommitRecord{i, 4096, 1, 2, 0}), i < 128);
    CommitRecord out[kCommitQueueSize];
    ASSERT_EQ(TakeCommitRecords(q, out), 128);
    // With a single writer the records come out in the order they were pushed.
    for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(out[i].address, i);
    EXPECT_EQ(TakeCommitRecords(q, out), 0) << "taken once";
    EXPECT_TRUE(PushCommitRecord(q, CommitRecord{7, 4096, 1, 2, 0})) << "the next frame starts empty";
    EXPECT_EQ(TakeCommitRecords(q, out), 1);

    char line[256];
    // 24 << 20 bytes are 24 MB, or 24576 KB. The flag selects MAIN or loader/other, and the caller
    // supplies the origin as finished text.
    FormatCommitLine(line, sizeof line, CommitRecord{0x12340000, 24 << 20, 1234, 0, 0}, true, "Quorbell.exe+1A2B");
    EXPECT_STREQ(line, "[commit] 12340000 +24576 KB (24.00 MB) tid=1234 MAIN from Quorbell.exe+1A2B");
    // 3 << 19 bytes are 1.5 MB, which checks the decimals. The address keeps its leading zeros to
    // fill eight digits.
    FormatCommitLine(line, sizeof line, CommitRecord{0x00500000, 3 << 19, 88, 0, 0}, false, "00401234");
    EXPECT_STREQ(line, "[commit] 00500000 +1536 KB (1.50 MB) tid=88 loader/other from 00401234");
    FormatPretouchLine(line, sizeof line, 917);
    EXPECT_STREQ(line, "[commit]   pre-touched in 917 us");
}

}  // namespace
