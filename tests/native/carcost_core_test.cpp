// The car cost profiler's rules: the image count at every byte offset, car names, the model
// table (case, cap), the roster and its cache, the subset rule, the ring's upper median, the
// report's figures worked by hand and its CSV rows, and the spawn trackers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/carcost_core.h"

namespace {

// Stores v low byte first, so 0x4EC5A0 lands as A0 C5 4E 00. The vector's [] checks no bounds, so
// at + 4 must not pass bytes.size().
void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(CarCostImageCount, CountsEveryByteOffsetUpToTheStop)
{
    std::vector<uint8_t> bytes(64, 0);
    EXPECT_EQ(CountDwordInBytes(bytes.data(), bytes.size(), 0x4EC5A0, 9), 0);
    Put(bytes, 3, 0x4EC5A0);  // unaligned
    EXPECT_EQ(CountDwordInBytes(bytes.data(), bytes.size(), 0x4EC5A0, 9), 1);
    Put(bytes, 60, 0x4EC5A0);  // the last 4 bytes
    EXPECT_EQ(CountDwordInBytes(bytes.data(), bytes.size(), 0x4EC5A0, 9), 2);
    // One byte shorter, the range ends at offset 62: the copy at 60 to 63 no longer fits and only
    // the one at 3 to 6 counts.
    EXPECT_EQ(CountDwordInBytes(bytes.data(), bytes.size() - 1, 0x4EC5A0, 9), 1);
    std::vector<uint8_t> many(200, 0);
    // Copies go in at 0, 8, ... 192, which makes 25. A result of 9 therefore shows that counting
    // ends at the limit passed as the last argument.
    for (size_t at = 0; at + 4 <= many.size(); at += 8) Put(many, at, 0x4EC5A0);
    EXPECT_EQ(CountDwordInBytes(many.data(), many.size(), 0x4EC5A0, 9), 9);
}

TEST(CarCostNames, PrintableUpToNulOr31)
{
    // readable is how many bytes may be looked at. A name that is too long is cut to 31 characters
    // and still accepted, while one bad character rejects the whole text instead of shortening it.
    struct Case {
        const char* bytes;
        size_t readable;
        bool named;
        const char* name;
    } cases[] = {
        {"famil\0xx", 8, true, "famil"},
        {"", 1, false, ""},
        {"ca\x07r", 5, false, ""},        // a control character
        {"caf\xE9", 5, false, ""},        // above 126
        {"abc", 2, true, "ab"},            // the readable bytes end the name
        {"0123456789012345678901234567890123456789", 40, true, "0123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        // The extra char holds the terminating NUL after a name of full length.
        char out[kCarCostNameChars + 1];
        EXPECT_EQ(CarCostNameFromBytes(c.bytes, c.readable, out), c.named) << c.bytes;
        // out starts uninitialised and nothing is expected of it after a rejection, so it is
        // compared only for accepted names.
        if (c.named) {
            EXPECT_STREQ(out, c.name);
        }
    }
}

TEST(CarCostModels, CaseIgnoredNewRowsZeroedAndCapped)
{
    static CarModelTable table;
    // The table is static and outlives a run of the test, so the count goes back to 0 to keep
    // names from an earlier run in the same process from being found.
    table.count = 0;
    bool full = false;
    EXPECT_EQ(FindOrAddCarModel(table, "Famil", &full), 0);
    table.rows[0].renderUsRun = 5;
    EXPECT_EQ(FindOrAddCarModel(table, "fAMIL", &full), 0);
    EXPECT_EQ(FindOrAddCarModel(table, "famil2", &full), 1);
    EXPECT_EQ(table.rows[1].renderUsRun, 0);
    for (int i = 2; i < kCarCostMaxModels; ++i) {
        // Rows 0 and 1 are taken, so "m2" gets row 2 and each name's number equals its row. The
        // lookup of "m7" at the end relies on this.
        const std::string name = "m" + std::to_string(i);
        EXPECT_EQ(FindOrAddCarModel(table, name.c_str(), &full), i);
    }
    // Using the last free row does not raise the flag. A new name that finds no room does, and it
    // gets -1 and leaves count as it was.
    EXPECT_FALSE(full);
    EXPECT_EQ(FindOrAddCarModel(table, "the129th", &full), -1);
    EXPECT_TRUE(full);
    EXPECT_EQ(table.count, kCarCostMaxModels);
    // The search for an existing name has to win over the capacity test, or a full table would
    // lose the cars it already holds.
    EXPECT_EQ(FindOrAddCarModel(table, "m7", nullptr), 7);  // old names still found
}

TEST(CarCostRoster, FindsByVehicleAndGeometryAndCacheNeedsTheSameName)
{
    CarRoster r;
    // The values are vehicle, geometry, name address and model index, in that order.
    r.cars[r.count++] = {0x10000, 0x20000, 0x30000, 2};
    r.cars[r.count++] = {0x11000, 0x21000, 0x31000, -1};
    // ASSERT ends the test on a miss, since the next line dereferences the result.
    ASSERT_NE(FindRosterVehicle(r, 0x11000), nullptr);
    EXPECT_EQ(FindRosterVehicle(r, 0x11000)->model, -1);
    EXPECT_EQ(FindRosterGeometry(r, 0x20000)->vehicle, 0x10000u);
    EXPECT_EQ(FindRosterVehicle(r, 0x20000), nullptr);
    // 99 is no entry's model, so finding 2 afterwards shows that the cache hit wrote the result.
    int model = 99;
    EXPECT_TRUE(CachedCarModel(r, 0x10000, 0x30000, &model));
    EXPECT_EQ(model, 2);
    EXPECT_FALSE(CachedCarModel(r, 0x10000, 0x30004, &model));  // a new name text: read again
    EXPECT_FALSE(CachedCarModel(r, 0x12000, 0x30000, &model));
}

TEST(CarCostSubset, AboveFivePercentOfAMeasuredPhase)
{
    // The limit is 100 x 1.05 = 105, and reaching it is still allowed. A phase of 0 turns the
    // check off, since any positive subset would otherwise exceed it.
    EXPECT_FALSE(CarCostSubsetViolated(105, 100));
    EXPECT_TRUE(CarCostSubsetViolated(105.01, 100));
    EXPECT_FALSE(CarCostSubsetViolated(500, 0));  // phase not measured
}

TEST(CarCostRing, UpperMedianOfTheFilledEntries)
{
    FrameTimeRing ring;
    EXPECT_EQ(RingUpperMedian(ring), 0.0f);
    PushFrameTime(ring, 0);  // no frame time: not entered
    EXPECT_EQ(ring.filled, 0);
    PushFrameTime(ring, 30);
    PushFrameTime(ring, 10);
    EXPECT_EQ(RingUpperMedian(ring), 30.0f);  // {10, 30}: element 1
    PushFrameTime(ring, 20);
    // The times went in as 30, 10, 20. Sorted they are {10, 20, 30} and element 3 / 2 = 1 is 20;
    // taken in ring order it would be 10.
    EXPECT_EQ(RingUpperMedian(ring), 20.0f);
    for (int i = 0; i < 8; ++i) PushFrameTime(ring, static_cast<float>(i + 1));  // 1..8 replace all
    EXPECT_EQ(ring.filled, 8);
    // Element 8 / 2 = 4 of the sorted 1..8 is 5, the upper of the middle pair 4 and 5.
    EXPECT_EQ(RingUpperMedian(ring), 5.0f);
}

CarModelRow& Row(CarModelTable& t, const char* name)
{
    // A full table would give -1 here and index in front of the rows, so the tests empty the table
    // first. The returned reference points into t: writes through it are what the next report
    // reads.
    const int i = FindOrAddCarModel(t, name, nullptr);
    return t.rows[i];
}

CarCostReportInput Input()
{
    // The braces value-initialise the struct. The tests count on counters not set below, such as
    // unattributedRenderCalls, being 0 until they set them.
    CarCostReportInput in{};
    in.label = "window";
    in.split = true;
    in.cyclesKnown = false;
    in.framePhase = true;
    in.pairCostUs = 0.5;
    in.windowFrames = 10;
    in.runFrames = 40;
    in.windowRenderUs = 600;
    in.windowUpdateUs = 100;
    in.windowSceneUs = 2000;
    in.windowWpmUs = 1000;
    // 160 ms over 10 frames is the 16 ms frame of the report. Likewise scene 2000 / 10 = 200 and
    // wpm 1000 / 10 = 100 are the per-frame values in the CSV rows.
    in.windowFrameMs = 160;
    in.seconds = 12;
    in.cars = 3;
    return in;
}

std::vector<std::string> With(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

TEST(CarCostReport, NoModelNamedSaysWhetherTheHooksFired)
{
    static CarModelTable t;
    t.count = 0;
    CarCostReportInput in = Input();
    std::vector<std::string> lines, rows;
    BuildCarCostReport(t, in, lines, rows);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("window: NO MODEL NAMED. 40 frames ran"), std::string::npos);
    EXPECT_NE(lines[0].find("The hooks never fired"), std::string::npos);
    in.unattributedRenderCalls = 3;
    // Cleared so that lines[0] can only come from the second report.
    lines.clear();
    BuildCarCostReport(t, in, lines, rows);
    EXPECT_NE(lines[0].find("The hooks ARE firing"), std::string::npos);
    EXPECT_TRUE(rows.empty());
}

TEST(CarCostReport, FiguresOrderClosureAndRowsWorkedByHand)
{
    static CarModelTable t;
    t.count = 0;
    CarModelRow& a = Row(t, "cheap");
    // The fields ending in Run feed the text table, the others the CSV row. They differ on purpose
    // for this car: update is 350 / 10 = 35 in the table but 10 / 5 = 2 in the row, so a mix-up
    // shows.
    a.renderUsRun = 100;
    a.updateUsRun = 350;  // its update makes it the dearer: 450 against 400
    a.geometryUsRun = 60;
    a.carFramesRun = 10;
    a.framesLiveRun = 10;
    a.framesDrawnRun = 5;
    a.renderUs = 50, a.updateUs = 10, a.geometryUs = 30, a.carFrames = 5, a.framesLive = 5, a.framesDrawn = 4;
    a.renderCalls = 4, a.updateCalls = 5;
    CarModelRow& b = Row(t, "dear");
    b.renderUsRun = 400;
    b.updateUsRun = 0;
    b.geometryUsRun = 100;
    b.carFramesRun = 20;
    b.framesLiveRun = 10;
    b.framesDrawnRun = 10;
    b.renderUs = 400, b.geometryUs = 100, b.carFrames = 20, b.framesLive = 10, b.framesDrawn = 10, b.renderCalls = 20;
    Row(t, "gone");  // no frames live: neither a line nor a row
    CarCostReportInput in = Input();
    in.unattributedRenderCalls = 1;
    std::vector<std::string> lines, rows;
    BuildCarCostReport(t, in, lines, rows);
    // dear: 400/20 = 20 rend, 100/20 = 5 geo, 15 pose, 0 upd, busy -1, disp 100
    const auto dear = With(lines, "[carcost] dear ");
    ASSERT_EQ(dear.size(), 1u);
    char expect[256];
    snprintf(expect, sizeof expect, "[carcost] %-12s %9.1f %9.1f %9.1f %8.1f %6.1f %6.1f %8u %7u", "dear", 20.0, 5.0, 15.0,
             0.0, -1.0, 100.0, 10u, 10u);
    EXPECT_EQ(dear[0], expect);
    snprintf(expect, sizeof expect, "[carcost] %-12s %9.1f %9.1f %9.1f %8.1f %6.1f %6.1f %8u %7u", "cheap", 10.0, 6.0, 4.0,
             35.0, -1.0, 50.0, 5u, 10u);
    // From the run totals: render 100 / 10 = 10, geometry 60 / 10 = 6, pose the remaining 4,
    // update 35, and drawn in 5 of 10 live frames = 50%. Busy is -1 because cyclesKnown is false.
    EXPECT_EQ(With(lines, "[carcost] cheap ").at(0), expect);
    // Order by render + update: cheap (450) before dear (400).
    size_t dearAt = 0, cheapAt = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (lines[i].rfind("[carcost] dear ", 0) == 0) dearAt = i;
        if (lines[i].rfind("[carcost] cheap ", 0) == 0) cheapAt = i;
    }
    EXPECT_LT(cheapAt, dearAt);
    EXPECT_TRUE(With(lines, "gone").empty());
    // Closure: 600 x 100 / 2000 = 30%, 100 x 100 / 1000 = 10%.
    EXPECT_EQ(With(lines, "[carcost] CLOSURE: per-car render = 30.0% of 'scene', per-car update = 10.0% of 'wpm'.").size(), 1u);
    // Calls: 4 + 5 + 20 + 1 unattributed = 30, x 0.5 / 10 frames = 1.5 us of a 16000 us frame.
    EXPECT_EQ(With(lines, "[carcost] instrument cost 1.5 us/frame = 0.01% of the 16000 us frame").size(), 1u);
    EXPECT_TRUE(With(lines, "SPLIT INVALID").empty());
    EXPECT_TRUE(With(lines, "SUBSET VIOLATED").empty());
    EXPECT_TRUE(With(lines, "second thread").empty());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], "12,dear,20.00,5.00,15.00,0.00,20.00,-1.0,100.0,10,10,20,0,200,100,16.000,3\n");
    // From the window totals: 50 / 5 = 10, 30 / 5 = 6, update 2, sum 12, drawn in 4 of 5 live
    // frames = 80%. This row comes first although dear costs more in the window, 400 against 60.
    EXPECT_EQ(rows[0], "12,cheap,10.00,6.00,4.00,2.00,12.00,-1.0,80.0,4,5,4,5,200,100,16.000,3\n");
}

TEST(CarCostReport, ChecksOnPlantedCases)
{
    static CarModelTable t;
    t.count = 0;
    CarModelRow& a = Row(t, "odd");
    a.renderUsRun = 100;
    a.geometryUsRun = 102.5;  // above 1.02 x render
    a.busyUsRun = 25;
    a.carFramesRun = a.framesLiveRun = a.framesDrawnRun = 1;
    CarCostReportInput in = Input();
    in.framePhase = false;
    in.cyclesKnown = true;
    in.renderViolations = 2;
    in.secondThreadCalls = 1;
    in.windowSceneUs = 0;
    std::vector<std::string> lines, rows;
    BuildCarCostReport(t, in, lines, rows);
    EXPECT_EQ(With(lines, "[carcost] SPLIT INVALID on 1 model(s)").size(), 1u);
    EXPECT_EQ(With(lines, "[carcost] SUBSET VIOLATED on 2 frames (render) / 0 frames (update)").size(), 1u);
    EXPECT_EQ(With(lines, "[carcost] CLOSURE UNAVAILABLE: frame_phase = 0").size(), 1u);
    EXPECT_EQ(With(lines, "*** Display was called from a second thread").size(), 1u);
    EXPECT_EQ(With(lines, "   25.0 ").size(), 1u);  // busy% = 25 x 100 / 100
    // a refers to the row inside t, so the second report sees this new value.
    a.geometryUsRun = 102;                           // exactly 1.02 x: valid
    lines.clear();
    BuildCarCostReport(t, in, lines, rows);
    EXPECT_TRUE(With(lines, "SPLIT INVALID").empty());
}

TEST(CarCostSpawns, BaseFromTheRingPeakOffsetAndCloseAfter32)
{
    SpawnTrackers t;
    FrameTimeRing ring;
    // Before any frame time the base is 0.
    ASSERT_TRUE(StartSpawnTrack(t, 4, 1, 7, ring, 10, 20, 30));
    EXPECT_EQ(t.tracks[0].baseMs, 0.0f);
    EXPECT_EQ(t.tracks[0].spawn, 1u);
    // Stopping frees track 0 for the next start, but the spawn number runs on: the next one is 2.
    StopSpawnTracks(t);
    for (float ms : {16.0f, 17.0f, 15.0f}) PushFrameTime(ring, ms);
    ASSERT_TRUE(StartSpawnTrack(t, 5, 2, 9, ring, 10, 20, 30));
    EXPECT_EQ(t.tracks[0].baseMs, 16.0f);
    EXPECT_EQ(t.tracks[0].spawn, 2u);
    std::vector<SpawnTrack> closed;
    for (int f = 0; f < kSpawnFrames; ++f) {
        // The single high time comes on the fourth call, and offsets count from 0, hence a peak
        // offset of 3. The track must stay open through 31 calls and close on the 32nd.
        AdvanceSpawnTracks(t, f == 3 ? 18.0f : 16.0f, 100, 50, closed);
        if (f < kSpawnFrames - 1) {
            EXPECT_TRUE(closed.empty());
        }
    }
    ASSERT_EQ(closed.size(), 1u);
    const SpawnTrack& s = closed[0];
    EXPECT_EQ(s.peakMs, 18.0f);
    EXPECT_EQ(s.peakOffset, 3);
    EXPECT_FALSE(t.tracks[0].active);
    // The last five figures are the counter changes since the start, 11 - 10 = 1, 20 - 20 = 0 and
    // 30 - 30 = 0, then the sums 32 x 100 = 3200 and 32 x 50 = 1600.
    EXPECT_EQ(SpawnRow(s, "famil", 11, 20, 30), "2,9,famil,5,16.000,18.000,3,1,0,0,3200,1600\n");
    // A rise of 2 ms is logged, made nothing or not.
    EXPECT_EQ(SpawnLine(s, "famil", 10, 20, 30),
              "[carspawn] famil      slot 5   base 16.00 ms -> peak 18.00 ms (+2.00 at frame +3)  tex=+0 bufs=+0 loads=+0");
    SpawnTrack lower = s;
    // A rise of 1.99 ms is under the 2 ms limit, so with unchanged counters the line is empty. One
    // more load brings it back whatever the rise.
    lower.peakMs = 17.99f;
    EXPECT_EQ(SpawnLine(lower, "famil", 10, 20, 30), "");
    EXPECT_NE(SpawnLine(lower, "famil", 10, 20, 31), "");  // a zone loaded
}

TEST(CarCostSpawns, NinthConcurrentSpawnUntracked)
{
    SpawnTrackers t;
    FrameTimeRing ring;
    for (int i = 0; i < kSpawnTrackers; ++i) EXPECT_TRUE(StartSpawnTrack(t, i, -1, 1, ring, 0, 0, 0));
    EXPECT_FALSE(StartSpawnTrack(t, 9, -1, 1, ring, 0, 0, 0));
    // The refused start is not counted as a spawn.
    EXPECT_EQ(t.spawns, 8u);
}

}  // namespace
