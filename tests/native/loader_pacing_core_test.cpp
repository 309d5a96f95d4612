// Loader pacing's rules without Windows, by tables: the menu's rounding, the quantum law at
// worked frames, the sweep's steps, the tick's writes and lines, and the menu's off staying off.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "world/loader_pacing_core.h"

namespace {

// A state starts unarmed, and an unarmed one writes nothing to the host, so tests of the writes
// begin here.
LoaderPacingState Armed()
{
    LoaderPacingState s;
    s.armed = true;
    return s;
}

TEST(LoaderPacingRules, MenuPercentRoundsToFivesBetweenOffAndHalf)
{
    // Rounding goes to the nearest five, so 7 gives 5 and 8 gives 10. 4 is the exception: though
    // nearer to 5 it becomes 0, since anything below 5 means off. Above 50 the value is held at
    // 50.
    const struct {
        int32_t in, out;
    } cases[] = {
        {-7, 0}, {0, 0}, {4, 0}, {5, 5}, {7, 5}, {8, 10}, {23, 25}, {47, 45}, {48, 50}, {50, 50}, {51, 50}, {80, 50},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundLoaderYieldPct(c.in), c.out) << c.in;
}

TEST(LoaderPacingRules, QuantumFollowsTheLawAtWorkedFrames)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The linear law takes the share of the frame: 30 % of 4000 us is 1200. The square-root law
    // takes it of sqrt(frame x 4167): at 16667 us the root is about 8333, giving 2500. Results are
    // cut to whole microseconds, raised to minUs and held at 10000. Frames below 1 us or not a
    // number write nothing; as comparisons with a NaN are false, a bare "less than 1 us" test
    // would let it through.
    const struct {
        const char* why;
        int32_t share;
        double frameMs;
        int32_t minUs;
        bool sqrtLaw;
        bool written;
        uint32_t quantum;
    } cases[] = {
        {"30 % linear of 4 ms", 30, 4.0, 150, false, true, 1200},
        {"30 % sqrt of 4 ms: 0.3 x sqrt(4000 x 4167)", 30, 4.0, 150, true, true, 1224},
        {"8 % linear of 1 ms is 80: the floor", 8, 1.0, 150, false, true, 150},
        {"a lower floor lets it through", 8, 1.0, 25, false, true, 80},
        {"60 Hz at 30 % sqrt: 2500 rather than 5000", 30, 16.667, 150, true, true, 2500},
        {"60 Hz at 30 % linear", 30, 16.667, 150, false, true, 5000},
        {"the reference frame: both laws agree", 30, 4.167, 150, true, true, 1250},
        {"the reference frame, linear", 30, 4.167, 150, false, true, 1250},
        {"capped at the vanilla quantum", 100, 40.0, 150, false, true, 10000},
        {"an endless frame is capped too", 50, inf, 150, true, true, 10000},
        {"a frame of 1 us is enough", 50, 0.001, 150, false, true, 150},
        {"below 1 us: left as it is", 50, 0.0009, 150, true, false, 0},
        {"no frame yet", 50, 0.0, 150, true, false, 0},
        {"a frame that is not a number", 50, nan, 150, true, false, 0},
    };
    for (const auto& c : cases) {
        uint32_t q = 0;
        EXPECT_EQ(ComputeYieldQuantum(c.share, c.frameMs, c.minUs, c.sqrtLaw, &q), c.written) << c.why;
        // With nothing written there is no quantum to compare.
        if (c.written) {
            EXPECT_EQ(q, c.quantum) << c.why;
        }
    }
}

TEST(LoaderPacingRules, SweepStepsThroughTheTableEverySLoads)
{
    // The share is entry loads / sweep of seven, starting over after the last: 15 loads at sweep 1
    // are entry 15 - 14 = 1, so 12; 20 at sweep 3 are entry 6, so 75. Negative loads give the
    // first entry, since a remainder below 0 would index before the table.
    const struct {
        long loads;
        int32_t sweep, share;
    } cases[] = {
        {0, 1, 8}, {1, 1, 12}, {2, 1, 18}, {3, 1, 25}, {4, 1, 35}, {5, 1, 50}, {6, 1, 75}, {7, 1, 8}, {15, 1, 12},
        {0, 3, 8}, {2, 3, 8}, {3, 3, 12}, {20, 3, 75}, {21, 3, 8}, {-5, 1, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(SweepShare(c.loads, c.sweep), c.share) << c.loads << "/" << c.sweep;
}

// One frame of a tick sequence and what it must do.
struct Frame {
    long loads;
    double frameMs;
    bool write;
    // Looked at only where write is true; the 0 in the other rows is not an expected quantum.
    uint32_t quantum;
    bool logQuantum;
    bool logSweep;
};

// One state runs through all the frames, so each row depends on those before it, and reordering a
// table changes its meaning.
void RunFrames(LoaderPacingState& s, const LoaderPacingConfig& c, const Frame* frames, size_t n, const char* why)
{
    for (size_t i = 0; i < n; ++i) {
        const Frame& f = frames[i];
        const PacingTickResult r = PacingTick(s, c, f.loads, f.frameMs);
        EXPECT_EQ(r.write, f.write) << why << " frame " << i;
        if (f.write) {
            EXPECT_EQ(r.quantum, f.quantum) << why << " frame " << i;
        }
        EXPECT_EQ(r.logQuantum, f.logQuantum) << why << " frame " << i;
        EXPECT_EQ(r.logSweep, f.logSweep) << why << " frame " << i;
    }
}

TEST(LoaderPacingTick, WritesOnlyMovesAndLogsOnlyThoseAboveOneHundredMicroseconds)
{
    LoaderPacingConfig c;
    c.pct = 50;
    c.sqrtLaw = false;
    LoaderPacingState s = Armed();
    // Half the frame gives the quantum, so 2.4 ms is 1200 us. The jump that decides on a line is
    // taken from the last value written, not the last one logged: 1350 is 150 above the logged
    // 1200 but only 100 above 1250, so it stays silent.
    const Frame frames[] = {
        {0, 2.4, true, 1200, true, false},    // the first write has its line
        {0, 2.4, false, 0, false, false},     // the same quantum is not written again
        {0, 2.5, true, 1250, false, false},   // a 50 us move: written, unlogged
        {0, 2.7, true, 1350, false, false},   // 100 us: still unlogged
        {0, 2.91, true, 1455, true, false},   // 105 us: logged
        {0, 0.0, false, 0, false, false},     // no typical frame: the host keeps 1455
        {0, 2.8, true, 1400, false, false},   // 55 us down from 1455
    };
    RunFrames(s, c, frames, sizeof frames / sizeof frames[0], "share 50 linear");
    // The frame without a typical time wrote nothing and left 1455 in place as the value to
    // compare with.
    EXPECT_EQ(s.lastWritten, 1400u);
}

TEST(LoaderPacingTick, FixedQuantumSweepAndUnarmed)
{
    {
        LoaderPacingConfig c;
        // With a share of 0 the fixed quantum takes over. It needs no frame time, and since it
        // doesn't change it is written only once.
        c.pct = 0;
        c.fixedUs = 2000;
        LoaderPacingState s = Armed();
        const Frame frames[] = {
            {0, 4.0, true, 2000, true, false},
            {0, 16.0, false, 0, false, false},
            {0, 0.0, false, 0, false, false},
        };
        RunFrames(s, c, frames, 3, "pct 0, us 2000: 2000 whatever the frame");
    }
    {
        LoaderPacingConfig c;
        c.pct = 0;
        LoaderPacingState s = Armed();
        const Frame frames[] = {{0, 4.0, false, 0, false, false}};
        RunFrames(s, c, frames, 1, "pct 0, us 0: the host keeps its value");
    }
    {
        LoaderPacingConfig c;
        LoaderPacingState s;  // the install found another value there
        // The default config would ask for a quantum at 4 ms; only the missing arming holds the
        // writes back, whatever the loads.
        const Frame frames[] = {{0, 4.0, false, 0, false, false}, {3, 4.0, false, 0, false, false}};
        RunFrames(s, c, frames, 2, "unarmed");
    }
    {
        LoaderPacingConfig c;
        c.pct = 40;  // the sweep overrides the share
        c.sweep = 1;
        c.sqrtLaw = false;
        c.minUs = 25;
        LoaderPacingState s = Armed();
        // Each share is taken of 10000 us, so 8 % is 800. The sweep line appears when the share
        // changes, not at each load: 9 loads are entry 9 - 7 = 2, the 18 % already in force.
        const Frame frames[] = {
            {0, 10.0, true, 800, true, true},     // 8 %
            {0, 10.0, false, 0, false, false},
            {1, 10.0, true, 1200, true, true},    // 12 %
            {2, 10.0, true, 1800, true, true},    // 18 %
            {2, 10.0, false, 0, false, false},
            {9, 10.0, false, 0, false, false},    // 9 loads: 18 % again, already written
            {7, 10.0, true, 800, true, true},     // 7 loads: back round to 8 %
        };
        RunFrames(s, c, frames, 7, "sweep 1");
        EXPECT_EQ(s.inForce, 8);
    }
}

TEST(LoaderPacingMenu, SettersRoundSwitchAndRestoreVanilla)
{
    LoaderPacingConfig c;  // pct 30
    LoaderPacingState s = Armed();
    EXPECT_TRUE(PacingIsOn(s, c));
    // The live share has been taken from the config's pct; from here on the menu changes the
    // state, not the config.
    EXPECT_EQ(s.liveShare, 30);

    // The rounded value is compared with the live share, so setting what is already in force
    // reports no change and asks for no write.
    PacingSetResult r = PacingSetPct(s, c, 30);
    EXPECT_FALSE(r.changed) << "the same share does nothing";

    r = PacingSetPct(s, c, 23);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.on);
    EXPECT_FALSE(r.writeVanilla);
    EXPECT_EQ(s.liveShare, 25);

    // This tick puts a quantum of the pacing's own in force, so that switching off has something
    // to undo.
    ASSERT_TRUE(PacingTick(s, c, 0, 4.0).write);
    // 4 rounds to 0, so a low percentage switches off just as the switch does.
    r = PacingSetPct(s, c, 4);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.on);
    EXPECT_TRUE(r.writeVanilla) << "off writes 10000 at once";
    EXPECT_EQ(s.inForce, 0);
    EXPECT_FALSE(PacingIsOn(s, c));

    // On again takes the last non-zero share the switch saw; with none, 25.
    LoaderPacingState t = Armed();
    LoaderPacingConfig zero;
    zero.pct = 0;
    // The config's share is 0 and no earlier one is known, so on has to supply a share itself.
    r = PacingSetOn(t, zero, true);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(t.liveShare, 25);
    // Set directly to stand for an earlier choice. Off must remember the 45 before it clears the
    // live share, or on would come back with 25.
    t.liveShare = 45;
    PacingSetOn(t, zero, false);
    EXPECT_EQ(t.liveShare, 0);
    PacingSetOn(t, zero, true);
    EXPECT_EQ(t.liveShare, 45);

    // Unarmed, off changes the share but leaves the host alone.
    LoaderPacingState u;
    // The host's value was never taken over here, so off must not put 10000 in its place.
    r = PacingSetPct(u, c, 0);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.writeVanilla);
}

TEST(LoaderPacingMenu, OffFromTheMenuStaysOffUntilOnAgain)
{
    // These two sources don't get their quantum from the live share, so a share of 0 alone would
    // not stop them; the tick has to respect the menu's off itself.
    const struct {
        const char* why;
        int32_t fixedUs, sweep;
    } cases[] = {
        {"fixed quantum", 2000, 0},
        {"sweep", 0, 1},
        {"both", 2000, 1},
    };
    for (const auto& k : cases) {
        LoaderPacingConfig c;
        c.fixedUs = k.fixedUs;
        c.sweep = k.sweep;
        LoaderPacingState s = Armed();
        ASSERT_TRUE(PacingTick(s, c, 0, 4.0).write) << k.why;
        ASSERT_TRUE(PacingSetOn(s, c, false).writeVanilla) << k.why;
        // The frame number also serves as the load count, so a sweep of 1 would pick a new share
        // each time and has ten chances to write over the vanilla value.
        for (int frame = 0; frame < 10; ++frame)
            EXPECT_FALSE(PacingTick(s, c, frame, 4.0).write) << k.why << ": 10000 overwritten at frame " << frame;
        ASSERT_TRUE(PacingSetOn(s, c, true).changed) << k.why;
        // The fixed quantum is again the 2000 written before off. If off left that as the last
        // value written, this tick would skip it as a repeat and the host would stay at 10000.
        const PacingTickResult r = PacingTick(s, c, 10, 4.0);
        EXPECT_TRUE(r.write) << k.why << ": on again writes at the next tick";
        EXPECT_TRUE(r.logQuantum) << k.why;
    }
}

TEST(LoaderPacingLines, TextsAsTheSystemWritesThem)
{
    char line[512];
    LoaderPacingConfig c;
    // The default config shows here as the square-root law at 30 %. The whole text is compared
    // once; the linear variant below checks only the part that differs.
    FormatPacingArmed(c, line, sizeof line);
    EXPECT_STREQ(line,
                 "loader yield quantum ARMED (vanilla 10000 us). This is how long the streaming loader holds the main "
                 "thread's mutex before handing it back - i.e. the stutter, in microseconds. Scaling: sqrt(frame) - "
                 "frame-rate invariant (30% at the 240 fps reference).");
    c.sqrtLaw = false;
    c.pct = 12;
    FormatPacingArmed(c, line, sizeof line);
    EXPECT_NE(strstr(line, "Scaling: linear in frame time (legacy) (12% at the 240 fps reference)."), nullptr) << line;
    // The address is printed as eight hex digits without a prefix, the value found there in
    // decimal.
    FormatPacingRefused(0x646680, 5000, line, sizeof line);
    EXPECT_STREQ(line, "gYieldTime at 00646680 is 5000, expected 10000 - NOT touching it.");
    // The numbers agree with the law's table above: 30 % by the square root at 4 ms is 1224.
    FormatPacingQuantum(1224, 4.0, 30, true, line, sizeof line);
    EXPECT_STREQ(line, "quantum -> 1224 us (frame 4.00 ms, 30%, sqrt law)");
    FormatPacingSweep(18, line, sizeof line);
    EXPECT_STREQ(line, "SWEEP -> 18% of frame");
    FormatPacingSwitched(false, line, sizeof line);
    EXPECT_STREQ(line, "load smoothing -> OFF (vanilla quantum)");
    FormatPacingSwitched(true, line, sizeof line);
    EXPECT_STREQ(line, "load smoothing -> on");
}

TEST(LoaderPacingRules, ArmedOnlyWhenTheKeysAskForIt)
{
    LoaderPacingConfig c;
    EXPECT_TRUE(LoaderPacingWanted(c));
    // A share of 0 with no fixed quantum leaves nothing to do. A fixed quantum is enough by
    // itself, as the next check shows.
    c.pct = 0;
    EXPECT_FALSE(LoaderPacingWanted(c));
    c.fixedUs = 500;
    EXPECT_TRUE(LoaderPacingWanted(c));
}

}  // namespace
