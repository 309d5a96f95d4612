// The draw census's rules: the size and distance rows at and below every edge, the on-screen
// size of the worked case and the camera inside a sphere, the moving classes, the self-check's
// counting, a frame kept or dropped, and the report's per-frame figures and cumulative shares.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/draw_census_core.h"

namespace {

// Shared by the report tests because the callback handed to the formatter receives just the line
// and no context. Each report test has to clear it before formatting, or lines from an earlier
// test would shift the indices it checks.
std::vector<std::string> g_lines;

void Collect(const char* line)
{
    // The text is copied into a string here, so the checks do not depend on how long the formatter
    // keeps its buffer.
    g_lines.emplace_back(line);
}

TEST(DrawCensusRows, EachValueGoesToTheFirstRowWhoseEdgeItIsBelow)
{
    const double sizeEdges[] = {1, 2, 4, 8, 16, 32, 64, 128};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(sizeEdges[i]);
        // nextafter towards zero gives the largest double below the edge, so this pair pins the
        // comparison as strictly less than. Just under 16 is still row 4, while 16 itself opens
        // row 5. Eight edges therefore make nine rows, the last one open-ended.
        EXPECT_EQ(DrawCensusSizeRow(std::nextafter(sizeEdges[i], 0.0)), i);
        EXPECT_EQ(DrawCensusSizeRow(sizeEdges[i]), i + 1);
    }
    EXPECT_EQ(DrawCensusSizeRow(0.0), 0);
    // The size given to a draw with the camera inside its sphere has to fall in the open last row,
    // or such draws would be counted as smaller ones.
    EXPECT_EQ(DrawCensusSizeRow(kDrawCensusInsideSize), 8);
    const double distanceEdges[] = {25, 50, 100, 200, 400, 800};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(distanceEdges[i]);
        EXPECT_EQ(DrawCensusDistanceRow(std::nextafter(distanceEdges[i], 0.0)), i);
        EXPECT_EQ(DrawCensusDistanceRow(distanceEdges[i]), i + 1);
    }
    EXPECT_EQ(DrawCensusDistanceRow(1e6), 6);
    // The name tables are indexed by row, so a label must match its edges: row 5 runs from edge 16
    // up to 32, and distance row 3 from 100 up to 200.
    EXPECT_STREQ(kDrawCensusSizeNames[5], "16-32 px");
    EXPECT_STREQ(kDrawCensusDistanceNames[3], "100-200 m");
}

TEST(DrawCensusRows, AnObjectOfRadiusOneAHundredMetresAwayIsNineteenPointTwoPixelsOnAWideWindow)
{
    // The sphere is centre x, y, z and then radius. The camera differs from the centre in x alone,
    // so the distance is 103 - 3 = 100. The size is radius over distance times view factor times
    // width: 1 / 100 * 1 * 1920 = 19.2, the same as the diameter 2 over 100 times half the width.
    const float sphere[4] = {103.0f, 4.0f, 5.0f, 1.0f}, camera[3] = {3.0f, 4.0f, 5.0f};
    const DrawCensusPlace p = PlaceCensusDraw(sphere, camera, 1.0f, 1920.0f);
    EXPECT_NEAR(p.pixels, 19.2, 1e-6);
    EXPECT_NEAR(p.metres, 100.0, 1e-6);
    EXPECT_FALSE(p.inside);
    EXPECT_STREQ(kDrawCensusSizeNames[p.sizeRow], "16-32 px");
    EXPECT_STREQ(kDrawCensusDistanceNames[p.distanceRow], "100-200 m");
    // the view factor scales it: 1.5 makes 28.8 px
    EXPECT_NEAR(PlaceCensusDraw(sphere, camera, 1.5f, 1920.0f).pixels, 28.8, 1e-5);
}

TEST(DrawCensusRows, TheCameraWithinTheRadiusAndAHundredthIsInsideAndTheLargestSize)
{
    const float camera[3] = {0, 0, 0};
    struct Case {
        float distance;
        bool inside;
    };
    // radius 2: inside up to 2.01 m from the centre
    for (const Case c : {Case{0.0f, true}, Case{1.5f, true}, Case{2.0f, true}, Case{2.0095f, true}, Case{2.02f, false}}) {
        SCOPED_TRACE(c.distance);
        const float sphere[4] = {0, 0, c.distance, 2.0f};
        const DrawCensusPlace p = PlaceCensusDraw(sphere, camera, 1.0f, 640.0f);
        EXPECT_EQ(p.inside, c.inside);
        // By the same formula the outside case is 2 / 2.02 * 640, about 634 px, which belongs in
        // the last size row as well. The flag is what separates the cases, so size and row are
        // checked for the inside ones.
        if (c.inside) {
            EXPECT_EQ(p.pixels, kDrawCensusInsideSize);
            EXPECT_STREQ(kDrawCensusSizeNames[p.sizeRow], ">=128 px");
            EXPECT_STREQ(kDrawCensusDistanceNames[p.distanceRow], "<25 m");
        }
    }
}

TEST(DrawCensusRows, VehiclesAndCharactersMove)
{
    EXPECT_TRUE(IsMovingCensusClass("Vehicle"));
    EXPECT_TRUE(IsMovingCensusClass("Character"));
    // A longer name ending in Character counts, but one that merely begins with Vehicle does not.
    // Case matters, and an empty or null name is answered with false.
    EXPECT_TRUE(IsMovingCensusClass("PedCharacter"));
    EXPECT_FALSE(IsMovingCensusClass("VehiclePart"));
    EXPECT_FALSE(IsMovingCensusClass("StaticEntityDSG"));
    EXPECT_FALSE(IsMovingCensusClass("character"));
    EXPECT_FALSE(IsMovingCensusClass(""));
    EXPECT_FALSE(IsMovingCensusClass(nullptr));
}

const float kAt[3] = {10.0f, 2.0f, -4.0f};
const float kNear[3] = {10.5f, 2.0f, -4.0f};   // 0.5 away: squared 0.25, agrees
// The squared distance is 0.25 + 0.0001 = 0.2501, over the 0.25 that still agrees.
const float kFar[3] = {10.5f, 2.0f, -4.01f};   // just beyond

TEST(DrawCensusSelfCheck, FiveDisagreementsSwitchItOffAtOnceBeforeSixtyFourAreTested)
{
    DrawCensusSelfCheck c{};
    EXPECT_EQ(AddSelfCheck(c, kNear, kAt), SelfCheckStep::Counted);
    // After one agreement these bring the count to five tested and four disagreeing, which is
    // still tolerated, so the check goes on asking for samples.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(AddSelfCheck(c, kFar, kAt), SelfCheckStep::Counted) << i;
    EXPECT_TRUE(SelfCheckWants(c));
    EXPECT_EQ(AddSelfCheck(c, kAt, kAt), SelfCheckStep::Counted);
    // The fifth disagreement comes on the seventh sample and ends the check there, without waiting
    // for 64. An agreement in between does not reset the count.
    EXPECT_EQ(AddSelfCheck(c, kFar, kAt), SelfCheckStep::Failed);
    EXPECT_TRUE(c.off);
    EXPECT_EQ(c.tested, 7);
    EXPECT_EQ(c.disagreed, 5);
    EXPECT_FALSE(SelfCheckWants(c));
}

TEST(DrawCensusSelfCheck, FourDisagreementsPassAtTheSixtyFourthAndNothingIsTestedAfter)
{
    DrawCensusSelfCheck c{};
    // The remainder is 3 at i = 3, 19, 35 and 51, which gives exactly four disagreements in 63
    // samples, one short of failing.
    for (int i = 0; i < 63; ++i) EXPECT_EQ(AddSelfCheck(c, i % 16 == 3 ? kFar : kNear, kAt), SelfCheckStep::Counted) << i;
    EXPECT_EQ(c.disagreed, 4);
    EXPECT_EQ(AddSelfCheck(c, kNear, kAt), SelfCheckStep::Passed);
    EXPECT_FALSE(c.off);
    // No more samples are wanted after a pass either, so this answer alone does not tell a pass
    // from a failure; the off flag does.
    EXPECT_FALSE(SelfCheckWants(c));
}

TEST(DrawCensusFrames, AKeptFrameGoesIntoItsSetInMicrosecondsAndADroppedOneNowhere)
{
    DrawCensusFrame f{};
    DrawCensusTotals t{};
    const float camera[3] = {0, 0, 0};
    const float sphere[4] = {0, 0, 100, 1};
    // 19.2 px falls in size row 5, and a distance of exactly 100 falls in distance row 3, which is
    // why those two indices are read below.
    const DrawCensusPlace p = PlaceCensusDraw(sphere, camera, 1.0f, 1920.0f);
    BookCensusDraw(f, p, 1000);
    BookCensusDraw(f, p, 500);
    // The last argument is microseconds per tick: (1000 + 500) * 0.25 = 375. Draws are booked in
    // ticks, and the conversion takes place when the frame closes into the chosen set.
    CloseCensusFrame(f, t, kCensusSlow, true, 0.25);
    EXPECT_EQ(t.sizeDraws[kCensusSlow][5], 2.0);
    EXPECT_EQ(t.sizeUs[kCensusSlow][5], 375.0);
    EXPECT_EQ(t.distanceDraws[kCensusSlow][3], 2.0);
    EXPECT_EQ(t.distanceUs[kCensusSlow][3], 375.0);
    EXPECT_EQ(t.sizeDraws[kCensusFast][5], 0.0);
    EXPECT_EQ(f.sizeDraws[5], 0u) << "the frame's rows are zeroed";
    EXPECT_EQ(f.distanceTicks[3], 0u);

    // Had this frame been kept, it would have added one draw and 1000 us to the fast set. Its rows
    // must still be zeroed, or they would leak into the next frame.
    BookCensusDraw(f, p, 4000);
    CloseCensusFrame(f, t, kCensusFast, false, 0.25);
    EXPECT_EQ(t.sizeDraws[kCensusFast][5], 0.0);
    EXPECT_EQ(t.sizeDraws[kCensusSlow][5], 2.0);
    EXPECT_EQ(f.sizeTicks[5], 0u) << "a dropped frame's rows are zeroed too";
    EXPECT_EQ(f.distanceDraws[3], 0u);
}

// Per-frame figures and cumulative shares, worked from the totals by the test.
TEST(DrawCensusReport, EachSetIsPerItsOwnFramesWithCumulativeSharesFromTheFirstRow)
{
    DrawCensusTotals t{};
    // slow: 30 frames with 3 draws of row 2 (60 us each) and 1 of row 8 (300 us); fast: 270
    // frames with 1 draw of row 5 (10 us)
    t.sizeDraws[kCensusSlow][2] = 90, t.sizeUs[kCensusSlow][2] = 5400;
    t.sizeDraws[kCensusSlow][8] = 30, t.sizeUs[kCensusSlow][8] = 9000;
    t.sizeDraws[kCensusFast][5] = 270, t.sizeUs[kCensusFast][5] = 2700;
    // The distance rows describe the same draws as the size rows, so the sums agree: 90 + 30 = 120
    // draws and 5400 + 9000 = 14400 us.
    t.distanceDraws[kCensusSlow][0] = 120, t.distanceUs[kCensusSlow][0] = 14400;
    t.distanceDraws[kCensusFast][6] = 270, t.distanceUs[kCensusFast][6] = 2700;
    g_lines.clear();
    // The slow frame count comes before the fast one here, although the report prints fast first.
    FormatDrawCensusReport(DrawCensusReportInputs{&t, 30.0, 270.0, 1280.0f, 7, 2}, Collect);
    // One heading, nine size rows and seven distance rows: size row i is line i + 1 and distance
    // row i is line i + 10.
    ASSERT_EQ(g_lines.size(), 1u + 9u + 7u);
    EXPECT_EQ(g_lines[0],
              "[drawcensus] every drawn object by on-screen size (bounding-sphere diameter, px at the game's 1280 px width) and "
              "distance. draws/frame and us/frame, FAST frames | SLOW frames. 7 draws had no readable sphere, 2 were drawn "
              "with the camera inside their sphere (counted as the largest size).");
    EXPECT_EQ(g_lines[1], "[drawcensus]   <1 px      fast    0.0 draws      0 us (cum  0.0% /  0.0%)  |  slow    0.0 draws      0 "
                          "us (cum  0.0% /  0.0%)");
    // slow draws 90 of 120 (75%), time 5400 of 14400 (37.5%)
    EXPECT_EQ(g_lines[3], "[drawcensus]   2-4 px     fast    0.0 draws      0 us (cum  0.0% /  0.0%)  |  slow    3.0 draws    180 "
                          "us (cum 75.0% / 37.5%)");
    // Slow has no draws in this row, yet its cumulative shares stay at the 75.0% and 37.5% reached
    // in row 2, while fast reaches its whole total at once.
    EXPECT_EQ(g_lines[6], "[drawcensus]   16-32 px   fast    1.0 draws     10 us (cum 100.0% / 100.0%)  |  slow    0.0 draws      "
                          "0 us (cum 75.0% / 37.5%)");
    EXPECT_EQ(g_lines[9], "[drawcensus]   >=128 px   fast    0.0 draws      0 us (cum 100.0% / 100.0%)  |  slow    1.0 draws    "
                          "300 us (cum 100.0% / 100.0%)");
    // Distance rows carry no cumulative shares. Slow shows 120 / 30 = 4 draws and 14400 / 30 = 480
    // us.
    EXPECT_EQ(g_lines[10], "[drawcensus]   <25 m      fast    0.0 draws      0 us  |  slow    4.0 draws    480 us");
    EXPECT_EQ(g_lines[16], "[drawcensus]   >=800 m    fast    1.0 draws     10 us  |  slow    0.0 draws      0 us");
}

TEST(DrawCensusReport, ASetWithoutFramesIsDividedByOne)
{
    DrawCensusTotals t{};
    t.sizeDraws[kCensusFast][0] = 4, t.sizeUs[kCensusFast][0] = 8;
    g_lines.clear();
    // Zero slow frames must not divide by zero, and half a fast frame is raised to one as well: 4
    // draws stay 4.0 instead of becoming 8.0. The empty slow set prints shares of 0.0% even though
    // its total is zero.
    FormatDrawCensusReport(DrawCensusReportInputs{&t, 0.0, 0.5, 640.0f, 0, 0}, Collect);
    ASSERT_EQ(g_lines.size(), 17u);
    EXPECT_EQ(g_lines[1], "[drawcensus]   <1 px      fast    4.0 draws      8 us (cum 100.0% / 100.0%)  |  slow    0.0 draws      0 "
                          "us (cum  0.0% /  0.0%)");
}

}  // namespace
