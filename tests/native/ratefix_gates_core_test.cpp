// The rules of the beat gates' tables and decisions: each table's search and reclaim, the
// acceleration window against a hand-worked window, the pedestrian-hit window, the icon clock,
// the roof fade by the clock, the traffic smoothing and speed, and when an AI driver thinks.
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_fake_host.h"
#include "sim/ratefix_core.h"

namespace {

constexpr uint32_t kPattern240[] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

// A corrected step inside begin and end, with the given clocks.
StepBeat InStep(uint32_t beginCount, uint32_t beatCount = 1, double simMs = 0)
{
    StepBeat b;
    b.stepActive = 1;
    b.inStep = 1;
    b.beginCount = beginCount;
    b.beatCount = beatCount;
    b.simMs = simMs;
    return b;
}

// ---- the rest sampler: 64 keys, an entry free after more than 600 begins unused

TEST(RestSampler, SamplesOncePerBeatAndHoldsTheRestOfTheWindow)
{
    RestSampler r{};
    StepBeat b = InStep(1, 5);
    EXPECT_FALSE(RestSample(r, b, true, 0x1000)) << "a new key samples";
    b.beginCount = 2;
    EXPECT_TRUE(RestSample(r, b, true, 0x1000)) << "again in the same beat: held";
    EXPECT_FALSE(RestSample(r, b, true, 0x1001)) << "the upside-down test's key is its own";
    b.beginCount = 3;
    b.beatCount = 6;
    EXPECT_FALSE(RestSample(r, b, true, 0x1000)) << "the next beat samples";
    EXPECT_EQ(r.samples, 3u);
    EXPECT_EQ(r.held, 1u);
    // Not installed, outside a step or on an uncorrected step: the host's own sample, nothing counted.
    EXPECT_FALSE(RestSample(r, b, false, 0x1000));
    StepBeat outside = b;
    outside.inStep = 0;
    EXPECT_FALSE(RestSample(r, outside, true, 0x1000));
    StepBeat uncorrected = b;
    uncorrected.stepActive = 0;
    EXPECT_FALSE(RestSample(r, uncorrected, true, 0x1000));
    EXPECT_EQ(r.samples + r.held + r.noSlot, 4u);
}

TEST(RestSampler, AFullTableFreesAnEntryOnlyAfterMoreThan600Begins)
{
    RestSampler r{};
    StepBeat b = InStep(1, 2);
    for (uint32_t k = 1; k <= 64; ++k) RestSample(r, b, true, 0x1000 + k);
    b.beginCount = 601;  // 600 begins since the others' use
    EXPECT_FALSE(RestSample(r, b, true, 0x2000));
    EXPECT_EQ(r.noSlot, 1u);
    b.beginCount = 602;
    RestSample(r, b, true, 0x2000);
    EXPECT_EQ(r.noSlot, 1u);
    EXPECT_EQ(r.slots[0].key, 0x2000u) << "the first free entry in table order";
    // The reclaimed entry starts with beat 0: the same beat's second test is held.
    EXPECT_TRUE(RestSample(r, b, true, 0x2000));
}

// ---- the acceleration window: 40 cars, an entry free after more than 8 begins unused

struct AccelWorld {
    FakeHost host;
    RateFixState state;
    RateFixInstalled in{};
    AccelWorld(const std::vector<uint32_t>& cars)
    {
        in.base = in.accelWin = true;
        LayOutCentral(host, cars);
        for (uint32_t car : cars) {
            host.Set(car + kVehicleHeading, std::array<float, 3>{1, 0, 0});
            host.Set(car + kVehicleVelocity, std::array<float, 3>{1, 0, 0});
        }
    }
    void Speed(uint32_t car, float speed, bool forward = true)
    {
        host.Set(car + kVehicleSpeed, speed);
        host.Set(car + kVehicleVelocity, std::array<float, 3>{forward ? 1.0f : -1.0f, 0, 0});
    }
};

TEST(AccelWindow, TheSpeedBeforeMakesTheHostsReadingTheLastWindowsAcceleration)
{
    // Two cars slowing by 8 m/s each second, one of them backing (its speed counts negative).
    constexpr uint32_t kCar = 0x00710000, kBacking = 0x00720000;
    AccelWorld w({kCar, kBacking});
    BeatBeginStep(w.state, w.in, 17, false, w.host);  // from a reset
    BeatEndStep(w.state);
    double simMs = 0;
    std::vector<float> before, backing;
    for (int i = 0; i < 8; ++i) {
        const float speed = static_cast<float>(20 - 0.008 * simMs);
        w.Speed(kCar, speed);
        w.Speed(kBacking, speed, false);
        w.host.Set(kCar + kVehicleSpeedBefore, -1.0f);
        w.host.Set(kBacking + kVehicleSpeedBefore, -1.0f);
        BeatBeginStep(w.state, w.in, kPattern240[i], true, w.host);
        before.push_back(w.host.At<float>(kCar + kVehicleSpeedBefore));
        backing.push_back(w.host.At<float>(kBacking + kVehicleSpeedBefore));
        BeatEndStep(w.state);
        simMs += kPattern240[i];
    }
    // The first window has no window before it: the host's own reading stands.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], -1.0f) << i;
    // From the second beat (17 ms): the change over the first window, 20 -> 19.864 in 17 ms,
    // spread over this step: speed - (step / 17) x (-0.136).
    const double change = -0.136;
    const double starts[] = {17, 21, 25, 29};
    for (int i = 4; i < 8; ++i) {
        SCOPED_TRACE(i);
        const double speed = 20 - 0.008 * starts[i - 4];
        const double expected = speed - (kPattern240[i] / 17.0) * change;
        EXPECT_NEAR(before[i], expected, 2e-5);
        EXPECT_NEAR(backing[i], -expected, 2e-5);
        // What the host then reads over the step, its speed minus the speed before over the step
        // time: the last window's acceleration, -8 m/s each second.
        EXPECT_NEAR((speed - before[i]) / (kPattern240[i] / 1000.0), -8.0, 0.01);
    }
    EXPECT_EQ(w.state.accel.readings, 8u);
}

TEST(AccelWindow, AFullTableFreesAnEntryOnlyAfterMoreThan8Begins)
{
    std::vector<uint32_t> first, second;
    for (uint32_t i = 0; i < 30; ++i) first.push_back(0x00800000 + 0x1000 * i);
    for (uint32_t i = 0; i < 11; ++i) second.push_back(0x00900000 + 0x1000 * i);
    AccelWorld w(first);
    StepBeat b = InStep(1);
    RateFixAccelWalk(w.state.accel, b, w.host, 4, true);
    LayOutCentral(w.host, second);
    for (uint32_t car : second) w.host.Set(car + kVehicleHeading, std::array<float, 3>{1, 0, 0});
    b.beginCount = 9;  // 8 begins since the first 30 were seen
    RateFixAccelWalk(w.state.accel, b, w.host, 4, false);
    const uint32_t last = second.back();
    const auto has = [&](uint32_t car) {
        for (const AccelWindowSlot& s : w.state.accel.slots)
            if (s.car == car) return true;
        return false;
    };
    EXPECT_TRUE(has(second[9])) << "the 40th car fills the table";
    EXPECT_FALSE(has(last)) << "the 41st finds no free entry";
    b.beginCount = 10;
    RateFixAccelWalk(w.state.accel, b, w.host, 4, false);
    EXPECT_EQ(w.state.accel.slots[0].car, last) << "more than 8 begins: the first entry is free";
}

// ---- the pedestrian-hit window: a ring of 8

TEST(PedHitWindow, ARepeatWithin16MsOfFastTimeIsDroppedWhileTheGateIsOpen)
{
    PedHitWindow w{};
    RateFixGates open;
    open.pedHitGate = 1;
    StepBeat b = InStep(1);
    struct Case {
        double fastMs;
        bool counts;
    };
    // A first hit, one 12 ms later, one 16 ms after the first, one 15.9 ms after that.
    const Case cases[] = {{100, true}, {112, false}, {116, true}, {131.9, false}, {132, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fastMs);
        b.fastMs = c.fastMs;
        EXPECT_EQ(PedHitCounts(w, b, open, 0x5000), c.counts);
    }
    EXPECT_EQ(w.added, 3u);
    EXPECT_EQ(w.dropped, 2u);
    // Another pedestrian at the same moment counts; with the gate closed every hit counts.
    EXPECT_TRUE(PedHitCounts(w, b, open, 0x5001));
    EXPECT_TRUE(PedHitCounts(w, b, RateFixGates{}, 0x5000));
    EXPECT_TRUE(PedHitCounts(w, b, RateFixGates{}, 0x5000));
}

TEST(PedHitWindow, TheNinthPedestrianTakesTheOldestRingPosition)
{
    PedHitWindow w{};
    RateFixGates open;
    open.pedHitGate = 1;
    StepBeat b = InStep(1);
    b.fastMs = 50;
    for (uint32_t k = 1; k <= 9; ++k) EXPECT_TRUE(PedHitCounts(w, b, open, k));
    b.fastMs = 55;
    EXPECT_TRUE(PedHitCounts(w, b, open, 1)) << "its entry went to the ninth: a first hit again";
    EXPECT_FALSE(PedHitCounts(w, b, open, 9));
    EXPECT_FALSE(PedHitCounts(w, b, open, 3));
}

// ---- the icon clock: a ring of 64

TEST(IconClock, AnIconAdvancesByTheTimeSinceItsLastAdvance)
{
    IconClock c{};
    StepBeat b = InStep(1, 1, 50);
    struct Case {
        double simMs;
        float expected;
    };
    const Case cases[] = {
        {50, static_cast<float>(16.666666666666668)},   // first seen
        {67, 17.0f},                                     // 17 ms later
        {67, static_cast<float>(16.666666666666668)},   // no time passed
        {167, 100.0f},                                   // 100 ms: still its real time
        {268, static_cast<float>(16.666666666666668)},  // more than 100 ms
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.simMs);
        b.simMs = k.simMs;
        EXPECT_EQ(RateFixIconElapsed(c, b, true, 0x77, 3), k.expected);
    }
    EXPECT_EQ(c.advances, 5u);
    EXPECT_EQ(RateFixIconElapsed(c, b, false, 0x77, 3), 3.0f) << "not installed: the host's ms";
    b.inStep = 0;
    EXPECT_EQ(RateFixIconElapsed(c, b, true, 0x77, 3), 3.0f) << "outside a step";
    b.inStep = 1;
    b.stepActive = 0;
    EXPECT_EQ(RateFixIconElapsed(c, b, true, 0x77, 3), 3.0f) << "an uncorrected step";
    EXPECT_EQ(c.advances, 5u);
}

TEST(IconClock, TheSixtyFifthIconTakesTheFirstOnesPlace)
{
    IconClock c{};
    StepBeat b = InStep(1, 1, 10);
    for (uint32_t k = 1; k <= 65; ++k) RateFixIconElapsed(c, b, true, k, 0);
    b.simMs = 14;
    EXPECT_EQ(RateFixIconElapsed(c, b, true, 2, 0), 4.0f);
    EXPECT_EQ(RateFixIconElapsed(c, b, true, 1, 0), static_cast<float>(16.666666666666668)) << "forgotten";
}

// ---- the roof fade: 64 entries by address, taken over by another object

TEST(RoofFade, SixtyUnitsASecondAtAnyFrameRate)
{
    for (int fps : {30, 60, 144, 240}) {
        SCOPED_TRACE(fps);
        RoofFade f{};
        int32_t alpha = 255;
        int moves = 0;
        for (int frame = 0; frame <= fps; ++frame) {
            const int32_t next = RoofFadeStep(f, false, 0x4000, alpha, 0, frame / static_cast<double>(fps));
            EXPECT_LE(alpha - next, 60 / fps + 1) << "frame " << frame;
            moves += next != alpha;
            alpha = next;
        }
        EXPECT_NEAR(255 - alpha, 61, 1) << "one unit on the first frame, 60 in the second after it";
        if (fps == 240) {
            EXPECT_NEAR(moves, 61, 1) << "about every fourth frame";
        }
    }
}

TEST(RoofFade, AGapOfAQuarterSecondMovesOneUnitAndASolidRoofGoesTo255)
{
    RoofFade f{};
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 200, 0, 10.0), 199) << "first: 1/60 s";
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 199, 0, 10.25), 198) << "0.25 s: 1/60 s";
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 198, 0, 10.49), 184) << "0.24 s: 14.4 units";
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 184, 0, 10.0), 183) << "back in time: 1/60 s";
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 3, 0, 10.2), 0) << "not past the target";
    EXPECT_EQ(RoofFadeStep(f, false, 0x4000, 100, 120, 10.4), 112) << "up toward a higher target";
    EXPECT_EQ(RoofFadeStep(f, true, 0x4000, 100, 0, 10.6), 112) << "solid: toward 255";
    const uint32_t updates = f.updates;
    EXPECT_EQ(RoofFadeStep(f, true, 0x4000, 255, 0, 11.0), 255);
    EXPECT_EQ(f.updates, updates) << "at the target: no update";
}

TEST(RoofFade, TwoObjectsOfOneEntryTakeItFromEachOther)
{
    RoofFade f{};
    // 0x1000 and 0x1400 share entry 0; each call restarts with 1/60 s.
    int32_t a = 255, b = 255;
    for (int i = 0; i < 5; ++i) {
        a = RoofFadeStep(f, false, 0x1000, a, 0, 0.1 * i);
        b = RoofFadeStep(f, false, 0x1400, b, 0, 0.1 * i + 0.05);
    }
    EXPECT_EQ(a, 250);
    EXPECT_EQ(b, 250);
    // An object of another entry keeps its clock.
    int32_t c = RoofFadeStep(f, false, 0x1010, 255, 0, 1.0);
    c = RoofFadeStep(f, false, 0x1010, c, 0, 1.1);
    EXPECT_EQ(c, 248);
}

// ---- traffic smoothing and speed

constexpr uint32_t kTraffic = 0x00730000;

struct TrafficCar {
    FakeHost host;
    StepBeat beat = InStep(1);
    TrafficSmoothing counts{};
    TrafficCar()
    {
        host.Object(kTraffic, 0xA00);
        host.Set(kTraffic + kTrafficPosition, std::array<float, 3>{100, 5, -20});
    }
    void Entry(uint32_t n, float x)
    {
        host.Set(kTraffic + kTrafficHistory + 12 * n, std::array<float, 3>{x, 0, 0});
    }
};

TEST(TrafficSmoothing, ThePositionTakesThePartOfTheStepTheWholeEntriesLeaveOut)
{
    struct Case {
        const char* name;
        uint32_t count;
        float entryTime;
        float point;  // the stack's x
        bool smoothed;
        float x;  // the result's x
    };
    // cur = entry n at x 1.32, prev = entry n - 1 at 0 (entry 65 for n = 0);
    // d = ((prev - cur) f + (p - prev)) / 66.
    const Case cases[] = {
        {"HalfAnEntry", 10, 0.0025f, 0, true, 100 - 0.01f},
        {"PastTheEntryCountsAsAWhole", 10, 0.009f, 0, true, 100 - 0.02f},
        {"TheFirstEntryFollowsTheLast", 0, 0.0025f, 0, true, 100 - 0.01f},
        {"TheLastEntry", 65, 0, 6.6f, true, 100.1f},
        {"AStepOfAQuarterIsTheGames", 10, 0, 16.5f, false, 0},
        // Entry "66" would be the base itself, which the history leaves still: a count of 66 read
        // as an entry would smooth by nothing.
        {"ACountAbove65IsTheGames", 66, 0.0025f, 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficCar t;
        t.host.Set(kTraffic + kTrafficHistoryCount, c.count);
        t.host.Set(kTraffic + kTrafficEntryTime, c.entryTime);
        t.Entry(c.count <= 65 ? c.count : 0, 1.32f);
        t.Entry(c.count == 0 ? 65 : (c.count <= 65 ? c.count - 1 : 0), 0);
        float point[3] = {c.point, 0, 0};
        if (c.count > 65) {
            t.host.Set(kTraffic + kTrafficHistory + 12 * 65, std::array<float, 3>{100, 5, -20});
            point[1] = 5;
            point[2] = -20;
        }
        float out[3] = {};
        EXPECT_EQ(TrafficSmoothPosition(t.counts, t.beat, true, true, t.host, kTraffic, point, out), c.smoothed);
        EXPECT_EQ(t.counts.smoothed, c.smoothed ? 1u : 0u);
        EXPECT_EQ(t.counts.leftToGame, c.smoothed ? 0u : 1u);
        if (!c.smoothed) continue;
        EXPECT_NEAR(out[0], c.x, 3e-5);
        EXPECT_EQ(out[1], 5.0f);
        EXPECT_EQ(out[2], -20.0f);
    }
    // Not installed, outside the loop or outside a step: the host's own, nothing counted.
    TrafficCar t;
    const float point[3] = {};
    float out[3];
    EXPECT_FALSE(TrafficSmoothPosition(t.counts, t.beat, false, true, t.host, kTraffic, point, out));
    EXPECT_FALSE(TrafficSmoothPosition(t.counts, t.beat, true, false, t.host, kTraffic, point, out));
    t.beat.inStep = 0;
    EXPECT_FALSE(TrafficSmoothPosition(t.counts, t.beat, true, true, t.host, kTraffic, point, out));
    EXPECT_EQ(t.counts.smoothed + t.counts.leftToGame, 0u);
}

TEST(TrafficSpeed, TheSpeedIsTakenOverTheLastFourSteps)
{
    TrafficSpeeds s{};
    StepBeat b = InStep(1);
    struct Step {
        float distance, time, speed;
    };
    // A car that moves a whole entry on some steps only: 0.05 m in 5 ms, then nothing in 4 ms...
    const Step steps[] = {
        {0.05f, 0.005f, 10.0f},
        {0, 0.004f, 0.05f / 0.009f},
        {0.04f, 0.004f, 0.09f / 0.013f},
        {0.05f, 0.005f, 0.14f / 0.018f},
        {0, 0.004f, 0.09f / 0.017f},  // the first step left the four
    };
    for (const Step& st : steps) {
        EXPECT_NEAR(TrafficSpeed(s, b, true, kTraffic, st.distance, st.time), st.speed, 1e-3);
        ++b.beginCount;
    }
    EXPECT_EQ(s.speeds, 5u);
    EXPECT_EQ(s.notMoved, 2u);
    // Three begins without it: it starts again from this step.
    b.beginCount += 2;
    EXPECT_NEAR(TrafficSpeed(s, b, true, kTraffic, 0.02f, 0.004f), 5.0f, 1e-4);
    // Not installed or uncorrected: the host's quotient, 0 for no time.
    EXPECT_EQ(TrafficSpeed(s, b, false, kTraffic, 0.02f, 0.004f), 0.02f / 0.004f);
    b.stepActive = 0;
    EXPECT_EQ(TrafficSpeed(s, b, true, kTraffic, 0.02f, 0), 0.0f);
}

TEST(TrafficSpeed, AFullTableFreesAnEntryOnlyAfterMoreThan240Begins)
{
    TrafficSpeeds s{};
    StepBeat b = InStep(1);
    for (uint32_t car = 1; car <= 48; ++car) TrafficSpeed(s, b, true, 0x10000 * car, 0.05f, 0.005f);
    for (int i = 0; i < 3; ++i) TrafficSpeed(s, b, true, 0x10000, 0.05f, 0.005f);  // car 1 four steps in
    b.beginCount = 241;
    EXPECT_EQ(TrafficSpeed(s, b, true, 0x990000, 0.01f, 0.005f), 2.0f) << "no entry: the host's quotient";
    EXPECT_EQ(s.speeds, 51u);
    b.beginCount = 242;
    TrafficSpeed(s, b, true, 0x990000, 0.01f, 0.005f);
    EXPECT_EQ(s.slots[0].car, 0x990000u);
    EXPECT_EQ(s.slots[0].count, 1u) << "the reclaimed entry starts with this step alone";
}

// ---- AI drivers: once per 60 Hz window with the gate open

// Runs steps of the given lengths and answers, for each window, the steps the AI thought on
// (their place in the window).
std::map<int32_t, std::vector<uint32_t>> AiRuns(const std::vector<uint32_t>& steps)
{
    RateFixState s;
    RateFixInstalled in{};
    in.base = in.aiBeat = true;
    FakeHost host;
    BeatBeginStep(s, in, 17, false, host);
    BeatEndStep(s);
    std::map<int32_t, std::vector<uint32_t>> runs;
    for (uint32_t ms : steps) {
        BeatBeginStep(s, in, ms, true, host);
        const AiStep a = RateFixAiStep(s.beat, s.gates);
        EXPECT_NE(a, AiStep::Run) << "the gate is open on every fast step";
        runs[s.beat.windowIndex];
        if (a == AiStep::RunSixtieth) runs[s.beat.windowIndex].push_back(s.beat.stepsSinceBeat);
        BeatEndStep(s);
    }
    return runs;
}

TEST(AiBeat, AnAiThinksOncePerWindowOnTheStepAfterTheBeatOrOnABeatThatEndsItsWindow)
{
    struct Case {
        const char* name;
        uint32_t ms;
    };
    for (const Case& c : {Case{"Forced16Ms", 16}, Case{"Forced12Ms", 12}}) {
        SCOPED_TRACE(c.name);
        const auto runs = AiRuns(std::vector<uint32_t>(100, c.ms));
        ASSERT_GE(runs.size(), 60u);
        for (const auto& [window, at] : runs) {
            if (window == runs.rbegin()->first) continue;  // the last may not have ended
            EXPECT_EQ(at.size(), 1u) << "window " << window;
        }
    }
    // The 240 Hz pattern: one run per window, on its second step.
    std::vector<uint32_t> pattern;
    for (int i = 0; i < 48; ++i) pattern.push_back(kPattern240[i % 12]);
    for (const auto& [window, at] : AiRuns(pattern)) EXPECT_EQ(at, std::vector<uint32_t>{1}) << "window " << window;
    // With the gate closed the host's update runs as it is.
    EXPECT_EQ(RateFixAiStep(InStep(1), RateFixGates{}), AiStep::Run);
}

}  // namespace
