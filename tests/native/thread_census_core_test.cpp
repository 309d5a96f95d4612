// The thread census's rules: the core chosen for the main thread, the topology line, the thread
// table's pruning and labels, the frame-time tail, the Direct3D pair table and the report.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diag/thread_census_core.h"

namespace {

// Pins down the thread census from its inputs to its printed text. Topology rows and a process
// mask go in and a target core comes out; thread rows are pruned and labelled; frame times fall
// into bins that yield fps and lows; Direct3D calls are noted as name and thread pairs. The report
// tests then feed ready-made figures to the report writer and compare whole lines, so a change of
// wording or rounding there breaks them. Apart from the list of closed handles, which its test
// clears first, the tests share no changing state.
struct TargetCase {
    const char* name;
    std::vector<CoreTopologyRow> cores;
    uint32_t processMask;
    AffinityTarget expected;
    const char* line;  // the topology line
};

// GoogleTest finds this overload by the argument's type and prints the case's name on a failure;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class AffinityTargetChoice : public testing::TestWithParam<TargetCase> {};

TEST_P(AffinityTargetChoice, PicksTheCoreAndNamesTheTopology)
{
    const auto& c = GetParam();
    // The target is the chosen core's mask cut to the process mask, the pin is its lowest bit, and
    // the others are what remains of the process mask. In the hybrid case core 30 gives pin 10 and
    // others FF minus 30 = CF, all in hex. When nothing would remain, the others fall back to the
    // whole process mask, as with OnlyCpu0sCore.
    const AffinityTarget t = ChooseAffinityTarget(c.cores.data(), static_cast<int>(c.cores.size()), c.processMask);
    EXPECT_EQ(t.target, c.expected.target);
    EXPECT_EQ(t.pin, c.expected.pin);
    EXPECT_EQ(t.others, c.expected.others);
    // With no cores only the three zero masks are checked, which is why that case carries an empty
    // line.
    if (c.cores.empty()) return;
    char line[256];
    FormatTopologyLine(line, sizeof line, c.cores.data(), static_cast<int>(c.cores.size()), t);
    EXPECT_STREQ(line, c.line);
}

// Each topology row holds a processor mask, a logical processor count and an efficiency class. The
// lambda turns the case name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AffinityTargetChoice,
    testing::Values(
        // four SMT cores: the first core off CPU 0; the others are the rest
        TargetCase{"SmtCoresAvoidCpu0",
                   {{0x03, 2, 0}, {0x0C, 2, 0}, {0x30, 2, 0}, {0xC0, 2, 0}},
                   0xFF,
                   {0x0C, 0x04, 0xF3},
                   "[aff] topology: 4 physical cores, 4 with SMT, 1 efficiency class. Target core 0000000C (pin 00000004)."},
        // one core only: taken in the second pass, and the others are every processor
        TargetCase{"OneCore",
                   {{0x01, 1, 0}},
                   0x01,
                   {0x01, 0x01, 0x01},
                   "[aff] topology: 1 physical cores, 0 with SMT, 1 efficiency class. Target core 00000001 (pin 00000001)."},
        // the process may run on CPU 0's core alone
        TargetCase{"OnlyCpu0sCore",
                   {{0x03, 2, 0}, {0x0C, 2, 0}},
                   0x03,
                   {0x03, 0x01, 0x03},
                   "[aff] topology: 2 physical cores, 2 with SMT, 1 efficiency class. Target core 00000003 (pin 00000001)."},
        // a hybrid part: the class-1 core off CPU 0, not the first class-0 one
        TargetCase{"HybridTakesClassOne",
                   {{0x03, 2, 1}, {0x04, 1, 0}, {0x08, 1, 0}, {0x30, 2, 1}, {0xC0, 2, 1}},
                   0xFF,
                   {0x30, 0x10, 0xCF},
                   "[aff] topology: 5 physical cores, 3 with SMT, 2 efficiency classes (hybrid P/E part). Target core "
                   "00000030 (pin 00000010)."},
        // part of a core in the process mask: only that part is the target
        TargetCase{"PartOfACore",
                   {{0x03, 2, 0}, {0x0C, 2, 0}},
                   0x0B,
                   {0x08, 0x08, 0x03},
                   "[aff] topology: 2 physical cores, 2 with SMT, 1 efficiency class. Target core 00000008 (pin 00000008)."},
        TargetCase{"NoProcessMask", {{0x03, 2, 0}}, 0, {0, 0, 0},
                   "[aff] topology: 1 physical cores, 1 with SMT, 1 efficiency class. Target core 00000000 (pin 00000000)."},
        TargetCase{"NoCoreInTheMask", {{0x03, 2, 0}}, 0x30, {0, 0, 0},
                   "[aff] topology: 1 physical cores, 1 with SMT, 1 efficiency class. Target core 00000000 (pin 00000000)."},
        TargetCase{"NoCores", {}, 0xFF, {0, 0, 0}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

ThreadCensusRow Row(uint32_t id, bool seen, uint32_t missed)
{
    ThreadCensusRow r{};
    r.id = id;
    // The handle is made up from the id, so a closed handle tells which row went: 0x1002 is row 2.
    // It is never a real handle and must only reach a callback that records it.
    r.handle = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + id));
    r.seen = seen;
    r.missed = missed;
    return r;
}

// The close callbacks capture nothing, so the list they write to needs static storage.
std::vector<void*> g_closed;

TEST(ThreadTablePrune, ARowGoesAtItsSecondMissAndTheLastTakesItsPlace)
{
    ThreadTable t{};
    // 1 seen; 2 missed once before (goes now); 3 missed for the first time; 4 seen; 5 missed once
    // before: it moves into 2's place, is looked at there and goes too, and 4 moves in
    const ThreadCensusRow rows[] = {Row(1, true, 0), Row(2, false, 1), Row(3, false, 0), Row(4, true, 0),
                                    Row(5, false, 1)};
    for (const auto& r : rows) t.rows[t.count++] = r;
    g_closed.clear();
    // The walk must look again at an index it has just refilled. At index 1, row 2 goes and row 5
    // drops in; row 5 is due as well, so row 4 follows it and stays. Stepping on after the first
    // swap would leave row 5 in the table for another round.
    PruneThreadTable(t, [](void* h) { g_closed.push_back(h); });
    ASSERT_EQ(t.count, 3);
    EXPECT_EQ(t.rows[0].id, 1u);
    EXPECT_EQ(t.rows[1].id, 4u) << "5 moved into 2's place and went; 4 moved in then";
    EXPECT_EQ(t.rows[2].id, 3u);
    EXPECT_EQ(t.rows[2].missed, 1u) << "shown as exited until the next miss";
    // The order matters too: 2 is closed before 5, because 5 is only reached once it has moved
    // into the freed place.
    EXPECT_EQ(g_closed, (std::vector<void*>{reinterpret_cast<void*>(0x1002), reinterpret_cast<void*>(0x1005)}));
    // The next enumeration misses 3 again: it goes.
    t.rows[2].seen = false;
    // Rows 1 and 4 are marked as found again, so that only row 3 can go in this second round,
    // whatever the first one left in their flags.
    t.rows[0].seen = t.rows[1].seen = true;
    PruneThreadTable(t, [](void* h) { g_closed.push_back(h); });
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(g_closed.back(), reinterpret_cast<void*>(0x1003));
}

TEST(ThreadLabel, NamesTheStartAddressAndTheDescription)
{
    const struct {
        uint32_t start;
        const char* module;
        uint32_t offset;
        const char* description;
        std::string label;
    } cases[] = {
        {0, nullptr, 0, nullptr, "?"},
        {0, nullptr, 0, "worker", "? \"worker\""},
        {0x00412345, "Quorbell.exe", 0x12345, nullptr, "Quorbell.exe+12345"},
        {0x10001000, "binkw32.dll", 0x1000, "", "binkw32.dll+1000"},
        {0x0BADF00D, nullptr, 0, nullptr, "0BADF00D"},
        {0x7C801000, "kernel32.dll", 0x1000, "the loader's pool", "kernel32.dll+1000 \"the loader's pool\""},
        // cut to 71 characters
        {0x00401000, "a_module_with_a_very_long_file_name_indeed.dll", 0x1000, "and a description too long to fit",
         std::string("a_module_with_a_very_long_file_name_indeed.dll+1000 \"and a description too long to fit\"")
             .substr(0, 71)},
    };
    for (const auto& c : cases) {
        char label[kThreadLabelBytes];
        // The module and offset win over the raw start address, which is printed as eight hex
        // digits only when no module is known. A start of 0 gives a question mark, and an empty
        // description is treated like a missing one, without quotes.
        FormatThreadLabel(label, sizeof label, c.start, c.module, c.offset, c.description);
        // One side is a std::string, so this compares text and not addresses; the cut label must
        // therefore still end in a terminator.
        EXPECT_EQ(label, c.label);
    }
}

TEST(FrameTime, BinsAreFiftyMicrosecondsUpTo2047)
{
    EXPECT_EQ(FrameTimeBin(-5), 0);
    EXPECT_EQ(FrameTimeBin(0), 0);
    EXPECT_EQ(FrameTimeBin(49), 0);
    EXPECT_EQ(FrameTimeBin(50), 1);
    // 16666 / 50 = 333.32, cut to 333. The last bin begins at 102350 us and also takes everything
    // longer, so a five-second stall still lands inside the array.
    EXPECT_EQ(FrameTimeBin(16666), 333);
    EXPECT_EQ(FrameTimeBin(102399), 2047);
    EXPECT_EQ(FrameTimeBin(5000000), 2047);
}

TEST(FrameTime, FpsAndLowsFromTheHistogram)
{
    std::vector<uint32_t> bins(kFrameBins, 0);
    // 990 frames in bin 333 (16.675 ms), 9 in bin 999 (49.975 ms), 1 in bin 1999 (99.975 ms)
    bins[333] = 990;
    bins[999] = 9;
    bins[1999] = 1;
    const FrameTail t = FrameTimeTail(bins.data());
    EXPECT_EQ(t.n, 1000u);
    // Each frame counts as the middle of its bin: bin 333 starts at 16650 us and stands for 16675.
    // The sum here is 17.058 s, so 1000 frames make about 58.6 fps.
    const double seconds = (990 * 16.675 + 9 * 49.975 + 99.975) / 1000.0;
    EXPECT_DOUBLE_EQ(t.fps, 1000 / seconds);
    // the slowest 1% (10 frames): the 1 at 99.975 ms and 9 at 49.975 ms
    EXPECT_DOUBLE_EQ(t.low1, 1e6 / ((99975.0 + 9 * 49975.0) / 10));
    // the slowest 0.1%: that one frame
    EXPECT_DOUBLE_EQ(t.low01, 1e6 / 99975.0);

    // The edge of the 1% set takes a bin in part: 200 frames, 2 wanted, one at the top and
    // one of the 199 below.
    std::vector<uint32_t> edge(kFrameBins, 0);
    edge[100] = 199;
    edge[400] = 1;
    const FrameTail e = FrameTimeTail(edge.data());
    // Only one of the 199 frames in bin 100 may enter the set. The mean is (20025 + 5025) / 2 =
    // 12525 us, about 79.8 fps; taking the whole bin would push the result close to 200.
    EXPECT_DOUBLE_EQ(e.low1, 1e6 / ((20025.0 + 5025.0) / 2));
    EXPECT_DOUBLE_EQ(e.low01, 1e6 / 20025.0) << "max(200 / 1000, 1) = 1 frame";
}

TEST(FrameTime, FewerThanAHundredFramesHaveNoLows)
{
    std::vector<uint32_t> bins(kFrameBins, 0);
    bins[200] = 99;
    const FrameTail t = FrameTimeTail(bins.data());
    EXPECT_EQ(t.n, 99u);
    EXPECT_DOUBLE_EQ(t.fps, 99 / (99 * 10025e-6));
    // 99 frames sit just under the limit of 100, so zero here means "no figure" and not a measured
    // rate.
    EXPECT_EQ(t.low1, 0.0);
    EXPECT_EQ(t.low01, 0.0);
    std::vector<uint32_t> none(kFrameBins, 0);
    // An empty histogram has no time to divide by and must answer 0.
    EXPECT_EQ(FrameTimeTail(none.data()).fps, 0.0);
}

// The pair tests compare these names by address, so each name is one array used throughout; equal
// text in a separate literal need not share its address.
const char kBegin[] = "BeginScene";
const char kPresent[] = "Present";
const char kTexture[] = "CreateTexture";

TEST(D3DPairs, EachPairOnceAndNoMoreThan24)
{
    D3DPairTable table;
    EXPECT_TRUE(table.Note(kBegin, 10));
    EXPECT_FALSE(table.Note(kBegin, 10)) << "already there";
    EXPECT_TRUE(table.Note(kBegin, 11));
    EXPECT_TRUE(table.Note(kPresent, 10));
    // Three pairs are already in, and threads 100 to 120 add 21 more, which fills the table at
    // exactly 24.
    for (uint32_t t = 100; t < 121; ++t) EXPECT_TRUE(table.Note(kTexture, t)) << t;
    EXPECT_FALSE(table.Note(kTexture, 200)) << "the 25th";
    D3DEntryPair pairs[kD3DPairs];
    ASSERT_EQ(table.Copy(pairs, kD3DPairs), 24);
    // Pairs are copied out in the order they were noted, so index 1 is the second new pair and
    // index 23 the last; the refused duplicate took no slot.
    EXPECT_EQ(pairs[1].name, kBegin);
    EXPECT_EQ(pairs[1].threadId, 11u);
    EXPECT_EQ(pairs[23].threadId, 120u);
}

// Many threads noting at once, some the same pairs: every pair once, each whole.
TEST(D3DPairs, ThreadsNotingAtOnceTakeASlotEachAndLeaveNoneHalfWritten)
{
    // A race may not show in a single run, so a fresh table is filled over and over.
    for (int round = 0; round < 50; ++round) {
        D3DPairTable table;
        std::vector<std::thread> threads;
        for (uint32_t t = 1; t <= 8; ++t) {
            threads.emplace_back([&table, t] {
                table.Note(kBegin, 1);  // the same pair from all of them
                table.Note(kPresent, t);
                table.Note(kTexture, t);
            });
        }
        for (auto& t : threads) t.join();
        D3DEntryPair pairs[kD3DPairs];
        const int n = table.Copy(pairs, kD3DPairs);
        // One shared pair, plus eight threads with two pairs of their own: 1 + 8 + 8 = 17. More
        // would mean the shared pair got in twice, fewer that a note was lost.
        ASSERT_EQ(n, 17) << "round " << round;
        int begins = 0;
        std::vector<int> presents(9), textures(9);
        for (int i = 0; i < n; ++i) {
            // A slot counted before it was fully written could show a foreign name or a thread id
            // of 0. These checks also keep the ids within 1 to 8 before they index the
            // nine-element vectors below.
            ASSERT_TRUE(pairs[i].name == kBegin || pairs[i].name == kPresent || pairs[i].name == kTexture) << i;
            ASSERT_GE(pairs[i].threadId, 1u);
            ASSERT_LE(pairs[i].threadId, 8u);
            if (pairs[i].name == kBegin) ++begins;
            if (pairs[i].name == kPresent) ++presents[pairs[i].threadId];
            if (pairs[i].name == kTexture) ++textures[pairs[i].threadId];
        }
        EXPECT_EQ(begins, 1);
        for (uint32_t t = 1; t <= 8; ++t) EXPECT_EQ(presents[t] + textures[t], 2) << t;
    }
}

TEST(D3DPairs, TheFirstSeenNoteNamesTheMainThread)
{
    EXPECT_STREQ(D3DThreadNote(5, 5), " (main)");
    EXPECT_STREQ(D3DThreadNote(6, 5), "  <-- NOT MAIN");
    // A main thread id of 0 means not known yet, so no thread may be called off-main.
    EXPECT_STREQ(D3DThreadNote(6, 0), " (main thread not identified yet)");
}

std::vector<std::string> Report(const CensusReport& r)
{
    std::vector<std::string> lines;
    // The sink captures nothing and gets the vector through the untyped pointer; each line is
    // copied into a string of its own as it arrives.
    WriteCensusReport(r, [](const char* line, void* out) { static_cast<std::vector<std::string>*>(out)->push_back(line); },
                      &lines);
    return lines;
}

TEST(CensusReport, ListsTheRowsTheFiguresAndTheVerdicts)
{
    // The three flags are seen, main and ours, in that order. The last row was not seen, hence its
    // "(exited)" mark.
    const CensusListedRow rows[] = {{1200, 0.95, 180, "Quorbell.exe+1000", true, true, false},
                                    {1300, 0.012, 0, "binkw32.dll+2A0", true, false, true},
                                    {1400, 0.5, 77, "?", false, false, false}};
    // Four pairs but three distinct names, since CreateTexture ran on two threads. The one on 1500
    // earns a line of its own and turns the verdict to keeping the lock.
    const D3DEntryPair pairs[] = {{kBegin, 1200}, {kPresent, 1200}, {kTexture, 1200}, {kTexture, 1500}};
    CensusReport r{};
    r.elapsedS = 10.004;
    r.rows = rows;
    r.rowCount = 3;
    r.aggregate = 1.45;
    r.samples = 4000;
    r.overlapping = 1000;
    r.mostBusy = 3;
    // Bits 0 and 2 are set, which the report counts as two distinct cores.
    r.processorsSeen = 0x5;
    r.frames = 600;
    r.migrations = 4;
    r.worstUs = 33400;
    r.over16 = 30;
    // The fps of 59.95 is printed with one decimal, as 60.0.
    r.tail = FrameTail{600, 59.95, 30.0, 29.9};
    r.affinityMode = 0;
    r.pairs = pairs;
    r.pairCount = 4;
    r.mainThreadId = 1200;
    const std::vector<std::string> expected = {
        "[thr] ---- census over 10.00 s ----",
        "[thr]   tid 1200   MAIN  95.0% cpu     180 Mcyc  Quorbell.exe+1000",
        "[thr]   tid 1300   ours   1.2% cpu       0 Mcyc  binkw32.dll+2A0",
        "[thr]   tid 1400         50.0% cpu      77 Mcyc  ?  (exited)",
        "[thr]   aggregate 1.45 cores across 3 threads  <-- something IS running concurrently",
        "[thr]   overlap 25.0% of 4000 samples (max 3 threads busy at once)",
        "[thr]   main thread: 60.0 fps (600 frames), 2 distinct cores (mask 00000005), 4 migrations",
        "[thr]   frame tail: 1% low 30.0 fps | 0.1% low 29.9 fps | worst 33.4 ms | 30 >16ms (5.00%)  [n=600]",
        "[thr]   D3D CreateTexture runs on tid 1500, NOT main",
        "[thr]   D3D audit: 4 (entry,thread) pairs over 3 distinct entry points, 1 off-main.  The runtime lock is "
        "load-bearing - leave the flag alone.",
    };
    EXPECT_EQ(Report(r), expected);
}

TEST(CensusReport, TheVerdictsAtTheirEdges)
{
    // Each case takes the first few of these, all on thread 7. Three distinct names are enough for
    // a verdict and two are too few.
    const D3DEntryPair mainOnly[] = {{kBegin, 7}, {kPresent, 7}, {kTexture, 7}};
    const struct {
        const char* name;
        double aggregate;
        int pairs;
        uint32_t main;
        int mode;
        uint32_t seenMask;
        long migrations;
        long samples;
        int overflow;
        std::vector<std::string> lines;  // expected among the report's lines
        std::vector<std::string> absent;  // starts of lines that must not be there
    } cases[] = {
        {"SerialBelow115", 1.14, 0, 7, 0, 1, 0, 0, 0,
         {"[thr]   aggregate 1.14 cores across 0 threads  <-- SERIAL: nothing to harvest, so extra cores and SMT cannot "
          "help this game",
          "[thr]   D3D audit: nothing seen yet. Present/BeginScene/EndScene are only hooked when [debug] frame_phase = 1."},
         {"[thr]   overlap "}},
        {"ConcurrentAt115", 1.15, 0, 7, 0, 1, 0, 10, 0,
         {"[thr]   aggregate 1.15 cores across 0 threads  <-- something IS running concurrently",
          "[thr]   overlap 0.0% of 10 samples (max 0 threads busy at once)"},
         {}},
        {"PinnedOneCoreNoMigration", 1.0, 3, 7, 2, 0x4, 0, 0, 3,
         {"[thr]   main thread: 0.0 fps (0 frames), 1 distinct cores (mask 00000004), 0 migrations  <-- pinned, as intended",
          "[thr]   3 threads did not fit the table",
          "[thr]   D3D audit: 3 (entry,thread) pairs over 3 distinct entry points, 0 off-main.  Only the main thread "
          "touches D3D, so D3DCREATE_MULTITHREADED is buying nothing and its per-call lock could be dropped."},
         {"[thr]   frame tail: "}},
        {"NotPinnedWithAMigration", 1.0, 3, 7, 2, 0x4, 1, 0, 0,
         {"[thr]   main thread: 0.0 fps (0 frames), 1 distinct cores (mask 00000004), 1 migrations"},
         {"[thr]   3 threads did not fit"}},
        {"NoModeNoPinnedClaim", 1.0, 2, 7, 0, 0x4, 0, 0, 0,
         {"[thr]   main thread: 0.0 fps (0 frames), 1 distinct cores (mask 00000004), 0 migrations",
          "[thr]   D3D audit: 2 (entry,thread) pairs over 2 distinct entry points, 0 off-main.  Too few entry points "
          "watched to conclude anything - needs frame_phase = 1 and a level load for CreateTexture."},
         {}},
        {"NoMainThreadYet", 1.0, 3, 0, 0, 0, 0, 0, 0,
         {"[thr]   D3D audit: 3 (entry,thread) pairs, but the main thread is not identified yet - no verdict."},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields a case does not set stay zero, so with no frames the tail line is left out, and
        // with no samples the overlap line is too.
        CensusReport r{};
        r.elapsedS = 1;
        r.aggregate = c.aggregate;
        r.pairs = mainOnly;
        r.pairCount = c.pairs;
        r.mainThreadId = c.main;
        r.affinityMode = c.mode;
        r.processorsSeen = c.seenMask;
        r.migrations = c.migrations;
        r.samples = c.samples;
        r.overflow = c.overflow;
        const auto lines = Report(r);
        // Whole lines must match. That also proves the pinned remark is missing where it should
        // be: one migration, or a mode of 0, leaves the line ending at the migration count.
        for (const auto& l : c.lines) EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test and the figures after the prefix do not matter.
        for (const auto& a : c.absent)
            for (const auto& l : lines) EXPECT_NE(l.rfind(a, 0), 0u) << l;
    }
}

}  // namespace
