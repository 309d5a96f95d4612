// The rate corrections' arithmetic: the 60 Hz beat over 240 Hz steps, the reset path, the gates
// and ratios against their installed flags, and the scaled host constants.
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_fake_host.h"
#include "sim/ratefix_core.h"

namespace {

// Base part alone: steps are corrected and the beat is kept, but no sub-fix is on, so betweenBeats
// is the only gate that can open and no host constant is written.
RateFixInstalled BaseOnly()
{
    RateFixInstalled in{};
    in.base = true;
    return in;
}

// Every flag on, so a gate that stays closed in a test does so because of the step itself and not
// because its sub-fix is absent.
RateFixInstalled Everything()
{
    RateFixInstalled in{};
    in.base = in.miscRate = in.quatSmall = true;
    in.restAll = in.reverseTime = in.huskSparks = in.hornBeat = in.skidBeat = in.restTypical = in.aiBeat = true;
    in.skarrowWindow = in.rpmGrid = in.bounceTime = in.jointInertia = in.reverseNudge = in.railStep = true;
    return in;
}

// Every gate and ratio at its closed value.
void ExpectClosed(const RateFixGates& g)
{
    // The closed value of a gate is 0. betweenBeats is checked too, so a caller that expects it
    // open has to clear it in a copy first.
    EXPECT_EQ(g.betweenBeats, 0);
    EXPECT_EQ(g.restAllSkip, 0);
    EXPECT_EQ(g.reverseHold, 0);
    EXPECT_EQ(g.huskSkip, 0);
    EXPECT_EQ(g.hornSkip, 0);
    EXPECT_EQ(g.skidSkip, 0);
    EXPECT_EQ(g.restTypicalGate, 0);
    EXPECT_EQ(g.aiGate, 0);
    EXPECT_EQ(g.pedHitGate, 0);
    EXPECT_EQ(g.rpmSkip, 0);
    // A closed gain or ratio is the full 60 Hz value, not zero: the gain stands at -0.003 and is
    // multiplied by k on a fast step, while the three ratios are neutral at 1.
    EXPECT_FLOAT_EQ(g.bounceGain, -0.003f);
    EXPECT_FLOAT_EQ(g.jointRatio, 1.0f);
    EXPECT_FLOAT_EQ(g.nudgeRatio, 1.0f);
    EXPECT_FLOAT_EQ(g.railRatio, 1.0f);
}

// Twelve whole-millisecond steps that add up to 17 + 17 + 16 = 50 ms, exactly three windows of
// 1000/60 ms. Repeating the pattern therefore never drifts against the 60 Hz windows.
constexpr uint32_t kPattern240[] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

// A step belongs to the window in which it starts, floor(start x 0.06): 12 ms gives 0.72 and
// window 0, 17 ms gives 1.02 and window 1. The step that starts at 12 ms runs 5 ms past the
// window's end at 16.67 ms, so its remainder is held at 0 instead of going negative.
TEST(StepBeat, The240HzPatternBeatsOnceInEachWindowOfFourSteps)
{
    struct Expected {
        double startMs;
        int32_t window;
        bool beat;
        uint32_t sinceBeat;
        float remaining;  // after the step: what is left of the window, in seconds
    };
    // From a reset: the starts and beats of the worked sequence; each remainder is the rest of
    // the step's window, e.g. 4 ms into window 0 leaves (1 - 0.24) / 60 s.
    const Expected table[] = {
        {0, 0, true, 0, 0.76f / 60},  {4, 0, false, 1, 0.52f / 60},  {8, 0, false, 2, 0.28f / 60},
        {12, 0, false, 3, 0},         {17, 1, true, 0, 0.74f / 60},  {21, 1, false, 1, 0.50f / 60},
        {25, 1, false, 2, 0.26f / 60}, {29, 1, false, 3, 0},         {34, 2, true, 0, 0.72f / 60},
        {38, 2, false, 1, 0.48f / 60}, {42, 2, false, 2, 0.24f / 60}, {46, 2, false, 3, 0},
        {50, 3, true, 0, 0.76f / 60},
    };
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = BaseOnly();
    BeatBeginStep(s, in, 17, false, host);  // a plain 60 Hz step: the reset path
    // Read after the reset step so that only the beats of the table are counted below.
    const uint32_t beatsBefore = s.beat.beatCount;
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Expected& e = table[i];
        // The clock is compared before the step begins because BeatBeginStep moves it on to the
        // step's end, while window and beat still describe the start.
        EXPECT_DOUBLE_EQ(s.beat.simMs, e.startMs);
        // The thirteenth row wraps to the first entry of the pattern. It starts at 50 ms, exactly
        // on the edge of window 3, and must count as a beat.
        BeatBeginStep(s, in, kPattern240[i % 12], true, host);
        EXPECT_EQ(s.beat.stepActive, 1);
        EXPECT_EQ(s.beat.windowIndex, e.window);
        EXPECT_EQ(s.beat.beat, e.beat ? 1 : 0);
        EXPECT_EQ(s.beat.stepsSinceBeat, e.sinceBeat);
        // Set on one step per window only, the one right after the beat, and not on the beat
        // itself.
        EXPECT_EQ(s.beat.firstAfterBeat, e.sinceBeat == 1 ? 1u : 0u);
        EXPECT_NEAR(s.beat.remainingSeconds, e.remaining, 1e-7);
        EXPECT_EQ(s.beat.inStep, 1);
        BeatEndStep(s);
    }
    // The beats are the steps that start at 0, 17, 34 and 50 ms.
    EXPECT_EQ(s.beat.beatCount, beatsBefore + 4);
    // One full pattern of 50 ms plus the 4 ms of the thirteenth step.
    EXPECT_DOUBLE_EQ(s.beat.fastMs, 54.0) << "every 240 Hz step is fast";
}

// A length of 0 resets even though the caller passes true for a step that is not plain 60 Hz.
// Clock, window, gates and constants go back to their start, while the running totals are kept.
TEST(StepBeat, AZeroLengthStepTakesTheResetPath)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    for (uint32_t ms : {4u, 4u}) BeatBeginStep(s, in, ms, true, host);  // mid-window, gates open
    ASSERT_EQ(s.gates.betweenBeats, 1);
    // A copy, since the counters are checked against their values from before the reset.
    const StepBeat before = s.beat;

    BeatBeginStep(s, in, 0, true, host);
    EXPECT_EQ(s.beat.stepActive, 0);
    EXPECT_DOUBLE_EQ(s.beat.simMs, 0.0);
    EXPECT_EQ(s.beat.windowIndex, 0);
    EXPECT_EQ(s.beat.beat, 1);
    EXPECT_EQ(s.beat.stepsSinceBeat, 0u);
    EXPECT_EQ(s.beat.remainingSeconds, 0.0f);
    EXPECT_EQ(s.beat.walkCount, before.walkCount + 2);
    EXPECT_EQ(s.beat.beginCount, before.beginCount + 1);
    EXPECT_EQ(s.beat.beatCount, before.beatCount) << "the reset path counts no beat";
    EXPECT_DOUBLE_EQ(s.beat.fastMs, before.fastMs);
    EXPECT_EQ(s.beat.stepSeconds, 0.0f);
    ExpectClosed(s.gates);
    // Compared exactly, not within a tolerance: the reset has to restore the very same float,
    // which dividing the scaled value by k again might miss by a rounding error.
    EXPECT_EQ(host.memory[kJointRecoveryRateAt], 0.01f) << "the retail values are back";
    EXPECT_EQ(host.memory[kJointSpeedCapAt], 0.5f);
    EXPECT_EQ(host.memory[kSmallestRotationAt], 0.0001f);
}

TEST(StepBeat, Plain60HzStepsAreAllBeatsWithEveryGateClosed)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        // Lengths of 17, 17 and 16 ms, as a 60 Hz clock in whole milliseconds gives. The false
        // argument decides here, not the length: the same 16 ms passed with true is a corrected,
        // fast step.
        BeatBeginStep(s, in, (i % 3 == 2) ? 16u : 17u, false, host);
        EXPECT_EQ(s.beat.beat, 1);
        EXPECT_EQ(s.beat.stepActive, 0);
        EXPECT_DOUBLE_EQ(s.beat.simMs, 0.0);
        ExpectClosed(s.gates);
        BeatEndStep(s);
    }
    EXPECT_TRUE(host.writes.empty()) << "the retail values stand: nothing to write";
    EXPECT_DOUBLE_EQ(s.beat.fastMs, 0.0) << "no step was corrected, not even the 16 ms ones";
}

// k is 16 x 0.06 = 0.96, just below 1, so the step counts as fast. The second step starts at 16
// ms, short of the window's end at 16.67 ms, and so falls between beats.
TEST(StepBeat, AForced16MsStepIsFastWithKOf0_96)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    BeatBeginStep(s, in, 16, true, host);  // a beat: simMs 0
    BeatEndStep(s);
    BeatBeginStep(s, in, 16, true, host);  // 16 ms: still window 0, between beats
    EXPECT_EQ(s.beat.stepActive, 1);
    EXPECT_EQ(s.beat.beat, 0);
    EXPECT_FLOAT_EQ(RateFixConstantScale(s.beat), 0.96f);
    EXPECT_FLOAT_EQ(host.memory[kJointRecoveryRateAt], 0.0096f);
    EXPECT_FLOAT_EQ(host.memory[kJointSpeedCapAt], 0.48f);
    EXPECT_FLOAT_EQ(host.memory[kSmallestRotationAt], 0.000096f);
    const RateFixGates& g = s.gates;
    EXPECT_EQ(g.betweenBeats, 1);
    EXPECT_EQ(g.restAllSkip, 1);
    EXPECT_EQ(g.rpmSkip, 1);
    EXPECT_FLOAT_EQ(g.bounceGain, -0.00288f);
    EXPECT_FLOAT_EQ(g.jointRatio, 1.0f / 0.96f);
    EXPECT_FLOAT_EQ(g.nudgeRatio, 1.0f / 0.96f);
    EXPECT_FLOAT_EQ(g.railRatio, 0.96f);
    // Both 16 ms steps count, the beat as well as the one after it.
    EXPECT_DOUBLE_EQ(s.beat.fastMs, 32.0);
}

// 17 x 0.06 would be 1.02, but k is capped at 1, so nothing is scaled and the step is not fast. A
// gate that depends on a fast step stays closed here although the step lies between beats.
TEST(StepBeat, AForced17MsStepIsCorrectedButNotFastAndOnlyTheRevGateFollowsTheBeat)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    // 17 ms steps from 0 open a new window every time; from 9 ms the first one does not.
    BeatSetPhase(s.beat, 2);
    BeatBeginStep(s, in, 17, true, host);
    EXPECT_EQ(s.beat.stepActive, 1);
    EXPECT_EQ(s.beat.beat, 0);
    EXPECT_FLOAT_EQ(RateFixConstantScale(s.beat), 1.0f);
    EXPECT_EQ(s.gates.rpmSkip, 1) << "the rev gate consults the beat, not the length";
    // The rev gate is cleared in a copy so that one call can check that everything else,
    // betweenBeats included, is closed.
    RateFixGates others = s.gates;
    others.rpmSkip = 0;
    ExpectClosed(others);
    // With k = 1 the scaled constants equal the retail values already in memory, so there is
    // nothing to write.
    EXPECT_TRUE(host.writes.empty());
    BeatEndStep(s);

    BeatBeginStep(s, in, 17, true, host);  // 26 ms: window 1, a beat
    EXPECT_EQ(s.beat.beat, 1);
    ExpectClosed(s.gates);
    EXPECT_DOUBLE_EQ(s.beat.fastMs, 0.0);
}

// Phases 1 to 3 restart the clock at 17 - 4 x phase ms, so the step that starts at 17 ms, the
// first in window 1, is the one with that number. Only the low two bits count: 6 acts as 2 and -1
// as 3.
TEST(StepBeat, TheBeatPhaseChoosesWhichOf4MsStepsBeats)
{
    // phase & 3: the start time after the restart and the step (from 0) that beats.
    struct Case {
        int32_t phase;
        double startMs;
        int beatOn;
    };
    const Case cases[] = {{0, 0, 0}, {1, 13, 1}, {2, 9, 2}, {3, 5, 3}, {6, 9, 2}, {-1, 5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        RateFixState s;
        FakeHost host;
        // Moves the clock to 12 ms first, to show that BeatSetPhase sets the start time outright
        // and does not add to what was there.
        for (int i = 0; i < 3; ++i) BeatBeginStep(s, BaseOnly(), 4, true, host);  // the clock elsewhere
        BeatSetPhase(s.beat, c.phase);
        EXPECT_DOUBLE_EQ(s.beat.simMs, c.startMs);
        std::vector<int> beats;
        for (int step = 0; step < 4; ++step) {
            BeatBeginStep(s, BaseOnly(), 4, true, host);
            if (s.beat.beat) beats.push_back(step);
            BeatEndStep(s);
        }
        // The whole list is compared, so a second beat or a missing one fails as well as a beat on
        // the wrong step.
        EXPECT_EQ(beats, std::vector<int>{c.beatOn});
    }
}

// The steps before and after the reset both lie in window 0. Comparing window numbers alone would
// find no change and lose the beat, so the reset itself has to make the next corrected step one.
TEST(StepBeat, TheFirstCorrectedStepAfterAResetIsABeat)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = BaseOnly();
    for (uint32_t ms : {4u, 4u, 4u}) BeatBeginStep(s, in, ms, true, host);
    ASSERT_EQ(s.beat.beat, 0);
    BeatBeginStep(s, in, 17, false, host);  // a plain 60 Hz step
    BeatBeginStep(s, in, 4, true, host);
    EXPECT_EQ(s.beat.beat, 1);
    EXPECT_EQ(s.beat.windowIndex, 0);
    EXPECT_DOUBLE_EQ(s.beat.simMs, 4.0);
}

// The base flag governs all the others: with it off, every step takes the reset path even though
// each sub-fix is marked as installed.
TEST(StepBeat, WithoutTheBasePartNoStepIsCorrected)
{
    RateFixState s;
    FakeHost host;
    RateFixInstalled in = Everything();
    in.base = false;
    for (uint32_t ms : {4u, 4u, 4u, 5u}) {
        BeatBeginStep(s, in, ms, true, host);
        EXPECT_EQ(s.beat.stepActive, 0);
        EXPECT_EQ(s.beat.beat, 1);
        ExpectClosed(s.gates);
    }
    EXPECT_EQ(s.beat.beginCount, 4u) << "it still counts every call";
    // The walk counter goes up by two for each call, here 4 x 2, also on the reset path.
    EXPECT_EQ(s.beat.walkCount, 8u);
    EXPECT_TRUE(host.writes.empty());
}

// Only the in-step mark, firstAfterBeat and the gates are cleared. The clock has to survive, since
// the next step finds its window from it, and the constants stay scaled until a later
// BeatBeginStep changes them.
TEST(StepBeat, TheEndOfAStepClosesTheGatesAndLeavesClockAndConstants)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    BeatBeginStep(s, in, 4, true, host);
    BeatBeginStep(s, in, 4, true, host);
    ASSERT_EQ(s.beat.firstAfterBeat, 1u);
    const StepBeat clock = s.beat;
    // The count is kept to show that ending a step writes nothing to the host, not even the same
    // values again.
    const size_t writes = host.writes.size();

    BeatEndStep(s);
    EXPECT_EQ(s.beat.inStep, 0);
    EXPECT_EQ(s.beat.firstAfterBeat, 0u);
    ExpectClosed(s.gates);
    EXPECT_DOUBLE_EQ(s.beat.simMs, clock.simMs);
    EXPECT_EQ(s.beat.windowIndex, clock.windowIndex);
    EXPECT_EQ(s.beat.beat, clock.beat);
    EXPECT_EQ(s.beat.stepsSinceBeat, clock.stepsSinceBeat);
    EXPECT_EQ(s.beat.remainingSeconds, clock.remainingSeconds);
    EXPECT_EQ(host.writes.size(), writes);
    EXPECT_FLOAT_EQ(host.memory[kJointRecoveryRateAt], 0.0024f) << "the last step's value stays";
}

// Each gate opens for its own sub-fix only: on a fast step between beats, with one flag set.
TEST(StepBeat, EachGateFollowsItsInstalledFlag)
{
    struct Case {
        const char* name;
        bool RateFixInstalled::*flag;
        uint8_t RateFixGates::*gate;  // or null: a ratio
        float RateFixGates::*ratio;
        float open;  // the ratio's value on a 4 ms step
    };
    // Gains and ratios are given for k = 4 x 0.06 = 0.24. The bounce gain is -0.003 x 0.24 =
    // -0.00072; the joint and nudge ratios are 1 / k, about 4.17, and the rail ratio is k itself.
    const Case cases[] = {
        {"rest_all", &RateFixInstalled::restAll, &RateFixGates::restAllSkip, nullptr, 0},
        {"reverse_time", &RateFixInstalled::reverseTime, &RateFixGates::reverseHold, nullptr, 0},
        {"husk_sparks", &RateFixInstalled::huskSparks, &RateFixGates::huskSkip, nullptr, 0},
        {"horn_beat", &RateFixInstalled::hornBeat, &RateFixGates::hornSkip, nullptr, 0},
        {"skid_beat", &RateFixInstalled::skidBeat, &RateFixGates::skidSkip, nullptr, 0},
        {"rest_typical", &RateFixInstalled::restTypical, &RateFixGates::restTypicalGate, nullptr, 0},
        {"ai_beat", &RateFixInstalled::aiBeat, &RateFixGates::aiGate, nullptr, 0},
        {"skarrow_window", &RateFixInstalled::skarrowWindow, &RateFixGates::pedHitGate, nullptr, 0},
        {"rpm_grid", &RateFixInstalled::rpmGrid, &RateFixGates::rpmSkip, nullptr, 0},
        {"bounce_time", &RateFixInstalled::bounceTime, nullptr, &RateFixGates::bounceGain, -0.00072f},
        {"joint_inertia", &RateFixInstalled::jointInertia, nullptr, &RateFixGates::jointRatio, 1.0f / 0.24f},
        {"reverse_nudge", &RateFixInstalled::reverseNudge, nullptr, &RateFixGates::nudgeRatio, 1.0f / 0.24f},
        {"rail_step", &RateFixInstalled::railStep, nullptr, &RateFixGates::railRatio, 0.24f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateFixState s;
        FakeHost host;
        RateFixInstalled in = BaseOnly();
        in.*c.flag = true;
        BeatBeginStep(s, in, 4, true, host);  // the beat
        BeatEndStep(s);
        BeatBeginStep(s, in, 4, true, host);  // between beats
        ASSERT_EQ(s.gates.betweenBeats, 1);
        // Each expected opening is undone in this copy, so the ExpectClosed below proves that the
        // flag opened nothing else.
        RateFixGates rest = s.gates;
        rest.betweenBeats = 0;
        if (c.gate) {
            EXPECT_EQ(s.gates.*c.gate, 1);
            rest.*c.gate = 0;
        } else {
            // The tolerance is relative, because the open values range from under 0.001 to above
            // 4.
            EXPECT_NEAR(s.gates.*c.ratio, c.open, 1e-6f * std::fabs(c.open));
            // A default-built RateFixGates supplies the closed value of whichever ratio this row
            // names.
            rest.*c.ratio = RateFixGates{}.*c.ratio;
        }
        ExpectClosed(rest);

        // Without the flag the same step opens nothing but the basis.
        RateFixState bare;
        BeatBeginStep(bare, BaseOnly(), 4, true, host);
        BeatEndStep(bare);
        BeatBeginStep(bare, BaseOnly(), 4, true, host);
        RateFixGates basis = bare.gates;
        EXPECT_EQ(basis.betweenBeats, 1);
        basis.betweenBeats = 0;
        ExpectClosed(basis);
    }
}

// The skip gates hold work back between beats and so stay closed on the beat. The three gates
// checked to be 1 and the rail ratio depend only on the step being fast, so they are open on the
// beat too.
TEST(StepBeat, OnABeatOnlyTheGatesOfFastStepsOpen)
{
    RateFixState s;
    FakeHost host;
    BeatBeginStep(s, Everything(), 4, true, host);
    ASSERT_EQ(s.beat.beat, 1);
    const RateFixGates& g = s.gates;
    EXPECT_EQ(g.betweenBeats, 0);
    // The gates are unsigned bytes, so the sum is 0 only when each of them is 0.
    EXPECT_EQ(g.restAllSkip + g.reverseHold + g.huskSkip + g.hornSkip + g.skidSkip + g.rpmSkip, 0);
    EXPECT_EQ(g.restTypicalGate, 1);
    EXPECT_EQ(g.aiGate, 1);
    EXPECT_EQ(g.pedHitGate, 1);
    EXPECT_FLOAT_EQ(g.railRatio, 0.24f);
}

TEST(HostConstants, CorrectedStepsScaleThemToTheStepAndResetStepsPutTheRetailValuesBack)
{
    RateFixState s;
    FakeHost host;
    const RateFixInstalled in = Everything();
    struct Step {
        uint32_t ms;
        bool notPlain60;
        float rate, cap, smallest;  // 0.01 k, 0.5 k, 0.0001 k with k = ms x 0.06, or the retail values
    };
    const Step steps[] = {
        {4, true, 0.0024f, 0.12f, 0.000024f}, {4, true, 0.0024f, 0.12f, 0.000024f},
        {5, true, 0.003f, 0.15f, 0.00003f},   {17, true, 0.01f, 0.5f, 0.0001f},
        {4, true, 0.0024f, 0.12f, 0.000024f}, {17, false, 0.01f, 0.5f, 0.0001f},
    };
    // Running totals, three writes per change of k: the second 4 ms step adds none, 5 ms adds
    // three, and 17 ms adds three to bring k back to 1. The last step adds three by the reset
    // path.
    const size_t expectedWrites[] = {3, 3, 6, 9, 12, 15};
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(i);
        const Step& st = steps[i];
        BeatBeginStep(s, in, st.ms, st.notPlain60, host);
        EXPECT_NEAR(host.memory[kJointRecoveryRateAt], st.rate, st.rate * 1e-6f);
        EXPECT_NEAR(host.memory[kJointSpeedCapAt], st.cap, st.cap * 1e-6f);
        EXPECT_NEAR(host.memory[kSmallestRotationAt], st.smallest, st.smallest * 1e-6f);
        EXPECT_EQ(host.writes.size(), expectedWrites[i]) << "a value already in place is not written again";
        BeatEndStep(s);
    }
}

TEST(HostConstants, EachSubFixWritesOnlyItsOwnConstants)
{
    struct Case {
        bool misc, quat;
        std::set<uint32_t> written;
    };
    const Case cases[] = {
        {true, false, {kJointRecoveryRateAt, kJointSpeedCapAt}},
        {false, true, {kSmallestRotationAt}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.misc << c.quat);
        RateFixState s;
        FakeHost host;
        RateFixInstalled in = BaseOnly();
        in.miscRate = c.misc;
        in.quatSmall = c.quat;
        BeatBeginStep(s, in, 4, true, host);
        // A set of addresses, so the check is about which constants were touched and not how often
        // or in what order.
        std::set<uint32_t> written;
        for (const auto& w : host.writes) written.insert(w.first);
        EXPECT_EQ(written, c.written);
    }
}

// A constant is read before it is written, so a failed read leaves it alone just as a refused
// write does. Either failure is confined to that constant: the first one is still scaled and the
// step still counts as corrected.
TEST(HostConstants, AnUnreadableOrUnwritableConstantSkipsOnlyThatOne)
{
    RateFixState s;
    FakeHost host;
    host.unreadable.insert(kJointSpeedCapAt);
    host.unwritable.insert(kSmallestRotationAt);
    BeatBeginStep(s, Everything(), 4, true, host);
    EXPECT_FLOAT_EQ(host.memory[kJointRecoveryRateAt], 0.0024f);
    EXPECT_EQ(host.memory[kJointSpeedCapAt], 0.5f);
    EXPECT_EQ(host.memory[kSmallestRotationAt], 0.0001f);
    EXPECT_EQ(s.beat.stepActive, 1) << "the step itself is corrected";

    // Only the read failure is lifted. The cap is still at 0.5 and gets scaled on the next step,
    // so one failure does not rule a constant out for good.
    host.unreadable.clear();  // the next step finds it again
    BeatBeginStep(s, Everything(), 4, true, host);
    EXPECT_FLOAT_EQ(host.memory[kJointSpeedCapAt], 0.12f);
}

// NaN compares unequal to everything, so the test for a value already in place must treat it as
// different and write. The reset path does this even on a fresh state, with no corrected step
// before it.
TEST(HostConstants, AValueThatIsNotANumberIsWrittenOver)
{
    RateFixState s;
    FakeHost host;
    host.memory[kJointRecoveryRateAt] = std::numeric_limits<float>::quiet_NaN();
    BeatBeginStep(s, Everything(), 17, false, host);
    EXPECT_EQ(host.memory[kJointRecoveryRateAt], 0.01f);
    // The other two constants already hold their retail values and are left alone, which makes
    // this the only write.
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].first, kJointRecoveryRateAt);
}

}  // namespace
