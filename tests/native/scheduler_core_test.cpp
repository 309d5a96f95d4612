// The scheduler's arithmetic: step patterns and the accumulator, the render clock and phase,
// frame-time statistics, and the detector's lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/hitch.h"
#include "sim/scheduler_core.h"
#include "step_cases.h"

namespace {

// Plays hand-computed frames through the scheduler's state structs and compares both the returned
// values and the state left behind. RunFrame keeps the call order the step loop needs: begin the
// frame, then take a step and end it, until the next length is 0. The log tests replace the output
// with a vector of strings and the counters with plain fields, so exact text can be compared.
// Detector state carries over between calls, so the order of frames within a test is part of the
// case.
std::vector<int32_t> RunFrame(StepLoop& loop, uint32_t ms, bool use240, int32_t forced = 0)
{
    StepLoopBeginFrame(loop, ms, use240, forced);
    std::vector<int32_t> steps;
    // A length of 0 means that no further step fits, so 0 cannot serve as a step length.
    while (int32_t len = StepLoopNext(loop)) {
        steps.push_back(len);
        StepLoopEndStep(loop, len);
    }
    return steps;
}

class StepLoopCases : public testing::TestWithParam<stepcases::Case> {};

TEST_P(StepLoopCases, RunTheStepsWorkedOutForEachFrame)
{
    const auto& c = GetParam();
    StepLoop loop;
    double frames = 0, stepped = 0;
    uint32_t count = 0;
    // The expected lastStepMs of a loop that has run no step yet; it stands if no frame of the
    // case fits one.
    int32_t last = 17;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        const auto& f = c.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        // One loop runs through all frames of a case, so time left over in one frame counts
        // towards the next.
        const auto steps = RunFrame(loop, f.ms, f.use240, f.forcedMs);
        EXPECT_EQ(steps, f.steps);
        EXPECT_EQ(loop.stepsThisFrame, static_cast<int32_t>(f.steps.size()));
        frames += f.ms;
        // The totals are summed from the table's steps, not from what the loop returned, so the
        // checks below stay independent of it.
        for (int32_t len : f.steps) stepped += len, last = len, ++count;
    }
    EXPECT_DOUBLE_EQ(loop.accumulatorMs, c.accumulatorAfterMs);
    EXPECT_DOUBLE_EQ(loop.simulationMs, stepped);
    EXPECT_DOUBLE_EQ(frames, stepped + c.accumulatorAfterMs) << "nothing dropped, nothing made up";
    EXPECT_EQ(loop.totalSteps, count);
    EXPECT_EQ(loop.lastStepMs, last);
}

// GoogleTest needs unique names of letters, digits and underscores here, so each case's name must
// keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, StepLoopCases, testing::ValuesIn(stepcases::kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StepLoop, EachStepIsTakenFromTheAccumulatorAndAddedToTheSimulatedTime)
{
    StepLoop loop;
    StepLoopBeginFrame(loop, 40, false, 0);
    // A value no step can start at, so the check for 0.0 fails if StepLoopNext leaves it
    // unwritten.
    double before = -1;
    EXPECT_EQ(StepLoopNext(loop, &before), 17);
    EXPECT_DOUBLE_EQ(before, 0.0);
    EXPECT_DOUBLE_EQ(loop.accumulatorMs, 23.0);
    StepLoopEndStep(loop, 17);
    EXPECT_EQ(StepLoopNext(loop, &before), 17);
    EXPECT_DOUBLE_EQ(before, 17.0);
    // Both steps are already in the simulated time although StepLoopEndStep has not run for the
    // second: StepLoopNext moves the time, 40 - 17 - 17 = 6 left and 17 + 17 = 34 simulated.
    EXPECT_DOUBLE_EQ(loop.simulationMs, 34.0);
    StepLoopEndStep(loop, 17);
    EXPECT_EQ(StepLoopNext(loop, &before), 0) << "16 ms do not fit in 6";
    EXPECT_DOUBLE_EQ(loop.accumulatorMs, 6.0);
    // The refused 16 ms step does not advance the pattern, so it is still the next one due in the
    // following frame.
    EXPECT_EQ(loop.patternPos, 2);
    StepLoopResetPattern(loop);
    EXPECT_EQ(loop.patternPos, 0);
    EXPECT_DOUBLE_EQ(NominalStepMs(false, 8), 8.0) << "a forced length is the nominal step";
}

TEST(StepLoop, NominalLengthsAreThePatternMeans)
{
    EXPECT_DOUBLE_EQ(NominalStepMs(true, 0), 4.166666666666667);
    EXPECT_DOUBLE_EQ(NominalStepMs(false, 0), 16.666666666666668);
    auto sum = [](StepPatternView p) {
        int32_t s = 0;
        for (int32_t i = 0; i < p.length; ++i) s += p.steps[i];
        return s;
    };
    // Both patterns span 50 ms, so the nominal lengths are 50 / 3 = 16.67 and 50 / 12 = 4.17, and
    // the two rates use up the same time over a whole pattern.
    EXPECT_EQ(sum(StepPattern(false)), 50);
    EXPECT_EQ(sum(StepPattern(true)), 50);
}

// One call of RenderClockAdvance: the clock before it, its input and the state expected after it.
// The counters start at 0 for each row, so snaps and pulls are 0 or 1.
struct ClockCase {
    const char* name;
    bool set;             // the clock has been set before
    double offset;        // its offset then
    double nowMs;         // counter time of this frame
    uint32_t elapsedMs;   // this frame
    double physicsBefore; // physics clock before the frame
    double expectOffset;
    double expectSmoothed;  // with 5 ms in the accumulator
    uint32_t snaps, pulls;
};

TEST(RenderClock, SnapsPullsAndDriftsByTheSizeOfItsError)
{
    // With base 984, errors of 2 and -3 are under 3.33 and move the offset by a hundredth: 982 +
    // 0.02 = 982.02. Errors of 5 and -5 lie between the limits and move it by a tenth: 979 + 0.5 =
    // 979.5. Errors of 14 and -16 are past 10 and set it to 984 at once.
    const double nominal = 50.0 / 3.0;  // 0.2 x = 3.33, 0.6 x = 10
    // base = now - physics clock after the frame (here 1017 - 33 = 984, or 1000 - 16 at the
    // first frame); error = base - offset; smoothed = now - offset - physics clock + 5.
    const ClockCase cases[] = {
        {"FirstFrameSnaps", false, 0, 1000, 16, 0, 984, 5, 1, 0},
        {"NoErrorStays", true, 984, 1017, 17, 16, 984, 5, 0, 0},
        {"SmallErrorMovesOnePercent", true, 982, 1017, 17, 16, 982.02, 6.98, 0, 0},
        {"SmallNegativeErrorMovesOnePercent", true, 987, 1017, 17, 16, 986.97, 2.03, 0, 0},
        {"MediumErrorPullsATenth", true, 979, 1017, 17, 16, 979.5, 9.5, 0, 1},
        {"MediumNegativeErrorPullsATenth", true, 989, 1017, 17, 16, 988.5, 0.5, 0, 1},
        {"BigErrorSnaps", true, 970, 1017, 17, 16, 984, 5, 1, 0},
        {"BigNegativeErrorSnaps", true, 1000, 1017, 17, 16, 984, 5, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderClock clock;
        clock.set = c.set;
        clock.offsetMs = c.offset;
        clock.physicsClockMs = c.physicsBefore;
        const double smoothed = RenderClockAdvance(clock, c.elapsedMs, true, c.nowMs, nominal, 5.0);
        EXPECT_NEAR(clock.offsetMs, c.expectOffset, 1e-9);
        EXPECT_NEAR(clock.physicsClockMs, c.physicsBefore + c.elapsedMs, 1e-9);
        EXPECT_TRUE(clock.set);
        EXPECT_EQ(clock.snaps, c.snaps);
        EXPECT_EQ(clock.pulls, c.pulls);
        EXPECT_NEAR(smoothed, c.expectSmoothed, 1e-9);
    }
}

TEST(RenderClock, WithoutAFrequencyThePhaseUsesTheRawAccumulator)
{
    RenderClock clock;
    // Without a frequency the counter time 123456 has no influence and the accumulator comes back
    // as it is. The physics clock still advances, and the clock stays unset, so a later call with
    // a frequency starts with a snap as in the first row above.
    EXPECT_DOUBLE_EQ(RenderClockAdvance(clock, 16, false, 123456.0, 16.0, 7.5), 7.5);
    EXPECT_DOUBLE_EQ(clock.physicsClockMs, 16.0);
    EXPECT_FALSE(clock.set);
}

TEST(RenderPhase, IsTheShareOfTheLatestStepClampedALittleBeyond)
{
    const struct {
        double acc, nominal, last, phase;
    } cases[] = {
        {16.666666666666668, 16.666666666666668, 17, 1.0},
        {0, 16.666666666666668, 16.666666666666668, 0.0},
        {8.5, 17, 17, 0.5},
        {-10, 17, 17, -0.25},
        {40, 17, 17, 1.25},
        {-4.25, 17, 17, -0.25},
        {21.25, 17, 17, 1.25},
    };
    // Only the first row has different nominal and last lengths: a full nominal step must give
    // exactly 1.0, where 16.67 / 17 would give 0.98. The limits are -0.25 and 1.25, so 40 / 17 =
    // 2.35 is cut while 21.25 / 17 = 1.25 just passes.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(RenderPhase(c.acc, c.nominal, c.last), c.phase) << c.acc;
}

TEST(FrameTimeStats, TypicalIsTheLowerQuarterOfTheRing)
{
    FrameTimeStats stats;
    EXPECT_DOUBLE_EQ(stats.typicalMs, 16.0);
    for (int i = 0; i < 256; ++i) FrameTimeStatsAdd(stats, 33);
    EXPECT_DOUBLE_EQ(stats.typicalMs, 33.0);
    // 64 of 256 entries are exactly a quarter, just enough to bring the typical time down to 16
    // while 192 frames of 33 ms remain.
    for (int i = 0; i < 64; ++i) FrameTimeStatsAdd(stats, 16);
    EXPECT_DOUBLE_EQ(stats.typicalMs, 16.0);
    EXPECT_EQ(stats.count, 256);
    // The sum stays at 256 after 320 frames, so an entry pushed out of the ring must also leave
    // the histogram.
    EXPECT_EQ(stats.histogram[33] + stats.histogram[16], 256u);
}

TEST(FrameTimeStats, LongFramesCountAs255AndTheTypicalTimeStaysAtMost100)
{
    FrameTimeStats stats;
    for (int i = 0; i < 10; ++i) FrameTimeStatsAdd(stats, 300);
    EXPECT_EQ(stats.histogram[255], 10u);
    EXPECT_EQ(stats.ring[0], 255);
    // Two limits act in turn: 300 is stored as 255, and the typical time taken from that is then
    // held at 100.
    EXPECT_DOUBLE_EQ(stats.typicalMs, 100.0);
}

TEST(PhysicsMode, NamesAndMenuValues)
{
    EXPECT_STREQ(PhysicsModeName(0), "Off (vanilla)");
    EXPECT_STREQ(PhysicsModeName(7), "Off (vanilla)");
    EXPECT_STREQ(PhysicsModeName(1), "Boosted");
    EXPECT_STREQ(PhysicsModeName(2), "On");
    // The flag decides between 1 and 2 only for a first argument of 2; the other values tried here
    // give 0.
    EXPECT_EQ(PhysicsModeFor(2, true), 1);
    EXPECT_EQ(PhysicsModeFor(2, false), 2);
    EXPECT_EQ(PhysicsModeFor(1, true), 0);
    EXPECT_EQ(PhysicsModeFor(0, false), 0);
}

// Copies each line into a string, so the caller may reuse its buffer after the call.
struct Lines : LineSink {
    std::vector<std::string> lines;
    void Line(const char* text) override { lines.push_back(text); }
};

// The three totals are raised by hand between frames, since the detector logs differences between
// readings. The ped count of -1 shows that a negative count is printed unchanged.
struct FixedReadings : HitchReadings {
    long loads = 0, textures = 0, buffers = 0;
    long ZoneLoads() override { return loads; }
    long TextureCreations() override { return textures; }
    long BufferCreations() override { return buffers; }
    int TrafficCount() override { return 12; }
    int PedCount() override { return -1; }
};

HitchFrame Frame(double ms, uint32_t n)
{
    return HitchFrame{ms, n, {0, 0, 0, 0}, 0, 0.0};
}

TEST(HitchDetector, ARunOfSlowFramesLogsItsFirstFrameAndThenTheRest)
{
    HitchDetector d;
    d.thresholdMs = 50;
    FixedReadings r;
    Lines out;
    uint32_t n = 0;
    for (int i = 0; i < 5; ++i) {
        // Two loads per frame give loads=+2 in the first line and 4 x 2 = +8 in the summary, which
        // leaves out the frame already logged.
        r.loads += 2;
        HitchOnFrame(d, Frame(80, ++n), r, out);
    }
    // Raised only before the fast frame, yet the summary shows tex=+7: the readings of the frame
    // that ends the run are included.
    r.textures = 7;
    HitchOnFrame(d, Frame(16, ++n), r, out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0],
              "[hitch] 80.0 ms  frame=1  bufsF=0 (0.00 ms)  loads=+2 tex=+0 bufs=+0  cars=12 peds=-1  (run: 1 hitches, 80 ms lost)");
    EXPECT_EQ(out.lines[1], "[hitch]   ^ sustained: 4 more slow frames, 320 ms total, worst 80.0 ms, loads=+8 tex=+7 bufs=+0");
    EXPECT_EQ(d.totalHitches, 5u);
    // The lost time is the whole length of the slow frames, 5 x 80 = 400, not the part above the
    // threshold.
    EXPECT_DOUBLE_EQ(d.totalLostMs, 400.0);
}

TEST(HitchDetector, ASingleSlowFrameGivesOnlyItsFirstLine)
{
    HitchDetector d;
    d.thresholdMs = 50;
    FixedReadings r;
    Lines out;
    HitchOnFrame(d, Frame(16, 1), r, out);
    // A frame exactly at the threshold is a hitch. With no second slow frame, the fast frames
    // after it produce no summary.
    HitchOnFrame(d, Frame(50, 2), r, out);
    HitchOnFrame(d, Frame(16, 3), r, out);
    HitchOnFrame(d, Frame(16, 4), r, out);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0].substr(0, 26), "[hitch] 50.0 ms  frame=2  ");
}

TEST(HitchDetector, WithTheLoadProfileTheLinesCarryTheStreamingCounters)
{
    HitchDetector d;
    d.thresholdMs = 30;
    d.loadProfile = true;
    FixedReadings r;
    Lines out;
    // With loadProfile the four counters come from the frame itself and take the place of the
    // loads difference. The summary shows 10, 20, 30 and 40, without the first frame's 1 to 4. The
    // 2500.0 is in microseconds and prints as 2.50 ms.
    HitchOnFrame(d, HitchFrame{40, 9, {1, 2, 3, 4}, 5, 2500.0}, r, out);
    HitchOnFrame(d, HitchFrame{35, 10, {10, 20, 30, 40}, 0, 0}, r, out);
    HitchOnFrame(d, HitchFrame{10, 11, {0, 0, 0, 0}, 0, 0}, r, out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "[hitch] 40.0 ms  frame=9  bufsF=5 (2.50 ms)  chunks=1 guts=2 ws=3 req=4  tex=+0 bufs=+0  "
                            "cars=12 peds=-1  (run: 1 hitches, 40 ms lost)");
    EXPECT_EQ(out.lines[1], "[hitch]   ^ sustained: 1 more slow frames, 35 ms total, worst 35.0 ms, chunks=10 guts=20 "
                            "ws=30 req=40 tex=+0 bufs=+0");
}

TEST(StatusLine, CarriesTheWindowWhenArmedAndRestartsIt)
{
    HitchDetector d;
    d.thresholdMs = 50;
    FixedReadings r;
    Lines out;
    HitchOnFrame(d, Frame(20, 1), r, out);
    HitchOnFrame(d, Frame(60, 2), r, out);
    r.loads = 3;
    // The window holds 20 and 60 ms: mean 40, 1000 / 40 = 25 fps, worst 60, one hitch. The hitch
    // itself took out.lines[0], so the status lines follow at 1 and 2.
    StatusLine(d, true, StatusFigures{120, 16, 1, 3.5, 200}, r, out);
    StatusLine(d, false, StatusFigures{240, 17, 2, 0.25, 400}, r, out);
    ASSERT_EQ(out.lines.size(), 3u);
    EXPECT_EQ(out.lines[1], "modeB: frame=120 inMs=16 steps_this_frame=1 accum=3.50 totalSteps=200 cars=12 peds=-1 "
                            "meanMs=40.00 fps=25 worstMs=60.0 hitches=1 loads=+3 tex=+0");
    EXPECT_EQ(out.lines[2], "modeB: frame=240 inMs=17 steps_this_frame=2 accum=0.25 totalSteps=400 cars=12 peds=-1");
    EXPECT_EQ(d.windowCount, 0u);
    // The armed line moves the base to the current total, so the next window counts loads from 3.
    EXPECT_EQ(d.windowBaseLoads, 3);
}

TEST(PhysicsStatsLine, ReportsTheWindow)
{
    Lines out;
    // 600 steps in 10 s are 60 per second, 30000 us / 600 = 50 us per step, and 30 ms over 10 s
    // are 3 ms per second, or 0.3%. The second window has no steps and must print zeros instead of
    // dividing by 0.
    PhysicsStatsLine(PhysicsWindow{"60 Hz", 10000.0, 600, 30000.0, 1, 4}, out);
    PhysicsStatsLine(PhysicsWindow{"bench", 10000.0, 0, 0.0, 0, 0}, out);
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0], "[physics] 60 Hz: 60 steps/s, 50.0 us per step, 3.0 ms of physics per second (0.3%); "
                            "render clock: 1 snaps, 4 frames pulled fast");
    EXPECT_EQ(out.lines[1], "[physics] bench: 0 steps/s, 0.0 us per step, 0.0 ms of physics per second (0.0%); "
                            "render clock: 0 snaps, 0 frames pulled fast");
}

TEST(FrameTrace, RowsFollowTheHeader)
{
    // Filled by position, so the order of the struct's fields has to match the columns of the row.
    FrameTraceRow row{7, 16.5, 1, 2, 3, 4, 5, 6, 70, 3, 1234, 12, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    char line[512];
    FormatFrameTraceRow(line, sizeof line, row);
    EXPECT_STREQ(line, "7,16.500,1,2,3,4,5,6,70,3,1234,12,-1,1,2,3,4,5,6,7,8,9,10,11,12,13\n");
    std::string header = kFrameTraceHeader;
    // Equal comma counts mean equal column counts; a column added to only one of header and row
    // fails here.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(line, line + strlen(line), ','));
}

}  // namespace
