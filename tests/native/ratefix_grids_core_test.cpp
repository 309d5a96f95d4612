// The rules of the suspension, grip and collision grids: the shared suspension table's reclaim,
// the suspension replay between beats, the grip walk, the collision skips, the lift-off hold,
// the held wheel's depth and the rebound depth.
#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_fake_host.h"
#include "sim/ratefix_core.h"

namespace {

constexpr uint32_t kPattern240[] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

// ---- the suspension table: 40 entries, free when the car was last seen more than 8 beats back

TEST(SuspGridTable, AFullTableFreesAnEntryOnlyAfterMoreThan8BeatsAndSaysSoOnce)
{
    SuspGrid grid{};
    StepBeat b;
    b.beatCount = 1;
    for (uint32_t k = 1; k <= 40; ++k) ASSERT_NE(FindSuspGridSlot(grid, b, 0x1000 * k, true, nullptr), nullptr);
    EXPECT_EQ(FindSuspGridSlot(grid, b, 0x1000, false, nullptr), &grid.slots[0]) << "found by its key";
    b.beatCount = 9;
    bool full = false;
    EXPECT_EQ(FindSuspGridSlot(grid, b, 0x99000, true, &full), nullptr);
    EXPECT_TRUE(full);
    full = false;
    EXPECT_EQ(FindSuspGridSlot(grid, b, 0x99000, true, &full), nullptr);
    EXPECT_FALSE(full) << "once per process";
    EXPECT_EQ(FindSuspGridSlot(grid, b, 0x99000, false, nullptr), nullptr) << "no entry without create";
    b.beatCount = 10;
    SuspGridSlot* s = FindSuspGridSlot(grid, b, 0x99000, true, nullptr);
    ASSERT_EQ(s, &grid.slots[0]);
    EXPECT_EQ(s->lastBeat, 10u);
    EXPECT_EQ(s->body, 0u) << "everything else starts at 0";
}

// ---- the suspension replay

constexpr uint32_t kKey = 0x00740000, kBody = 0x00750000, kVehicle = 0x00760000;

struct SuspWorld {
    FakeHost host;
    RateFixState state;
    RateFixInstalled in{};
    SuspWorld()
    {
        in.base = in.suspGrid = true;
        state.live.suspGrid = 1;
        host.Object(kKey, 0x200);
        host.Object(kBody, 0x200);
        host.Set(kBody, kBodyVtable);
    }
    std::array<float, 6> Forces() { return host.At<std::array<float, 6>>(kBody + kBodyForces); }
    // One host step of the car: the suspension call, which adds `push` to each of the six floats
    // when it runs, then the integration site (as in the host's car step). Answers whether the
    // suspension ran.
    bool Step(uint32_t ms, float push, uint32_t body = kBody)
    {
        BeatBeginStep(state, in, ms, true, host);
        const bool runs = SuspGridBefore(state.susp, state.beat, state.live.suspGrid, host, kKey) == SuspStep::Run;
        if (runs) {
            auto f = Forces();
            for (float& v : f) v += push;
            host.Set(kBody + kBodyForces, f);
            SuspGridAfter(state.susp, state.beat, host, kKey);
        }
        SuspGridIntegration(state.susp, state.beat, in.suspGrid, kKey, body, nullptr);
        BeatEndStep(state);
        return runs;
    }
};

TEST(SuspGrid, TheBeatsChangeIsReplayedOnTheStepsBetweenBeats)
{
    SuspWorld w;
    BeatBeginStep(w.state, w.in, 17, false, w.host);
    BeatEndStep(w.state);
    // The host's suspension pushes by a different amount every step. The car joins on the first
    // beat: it runs its own suspension until the next beat samples it; then the beat's push is put
    // back on the steps between.
    std::vector<bool> ran;
    std::vector<float> first;
    for (int i = 0; i < 12; ++i) {
        ran.push_back(w.Step(kPattern240[i], 1.0f + i));
        first.push_back(w.Forces()[0]);
    }
    EXPECT_EQ(ran, (std::vector<bool>{true, true, true, true, true, false, false, false, true, false, false, false}));
    const std::vector<float> expected = {1, 3, 6, 10, 15, 20, 25, 30, 39, 48, 57, 66};  // beats push 5 and 9
    EXPECT_EQ(first, expected);
    EXPECT_EQ(w.host.At<uint8_t>(kBody + kBodyHeld), 1) << "held forces applied";
    EXPECT_EQ(w.state.susp.samples, 2u);
    EXPECT_EQ(w.state.susp.heldSteps, 6u);
    EXPECT_EQ(w.state.susp.noSample, 3u);
}

TEST(SuspGrid, ANewBodyForTheCarDropsItsSample)
{
    SuspWorld w;
    BeatBeginStep(w.state, w.in, 17, false, w.host);
    BeatEndStep(w.state);
    constexpr uint32_t kOther = kBody + 0x400;
    w.host.Object(kOther, 0x200);
    w.host.Set(kOther, kBodyVtable);
    for (int i = 0; i < 4; ++i) w.Step(kPattern240[i], 1.0f);
    EXPECT_TRUE(w.Step(kPattern240[4], 1.0f, kOther)) << "the beat samples, then the car has another body";
    EXPECT_TRUE(w.Step(kPattern240[5], 1.0f, kOther)) << "no sample of that body";
    EXPECT_EQ(w.state.susp.heldSteps, 0u);
}

TEST(SuspGrid, ACarMissingForAStepRunsItsOwnOnTheStepAfter)
{
    SuspWorld w;
    BeatBeginStep(w.state, w.in, 17, false, w.host);
    BeatEndStep(w.state);
    for (int i = 0; i < 5; ++i) w.Step(kPattern240[i], 1.0f);  // sampled on the second beat
    BeatBeginStep(w.state, w.in, kPattern240[5], true, w.host);  // a step without the car
    BeatEndStep(w.state);
    EXPECT_TRUE(w.Step(kPattern240[6], 1.0f)) << "not seen on the step before: no replay";
    EXPECT_FALSE(w.Step(kPattern240[7], 1.0f)) << "seen again on the step before: the beat's sample is replayed";
}

TEST(SuspGrid, UncorrectedStepsAndAnotherVtableLetTheHostRun)
{
    SuspWorld w;
    for (int i = 0; i < 4; ++i) {
        BeatBeginStep(w.state, w.in, 17, false, w.host);
        SuspGridIntegration(w.state.susp, w.state.beat, true, kKey, kBody, nullptr);
        EXPECT_EQ(SuspGridBefore(w.state.susp, w.state.beat, true, w.host, kKey), SuspStep::Run);
        BeatEndStep(w.state);
    }
    EXPECT_EQ(w.state.susp.slots[0].key, 0u) << "nothing seen at 60 Hz";
    SuspWorld v;
    v.host.Set(kBody, 0x5F3B68u);
    BeatBeginStep(v.state, v.in, 17, false, v.host);
    BeatEndStep(v.state);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(v.Step(kPattern240[i], 1.0f));
    EXPECT_EQ(v.state.susp.heldSteps, 0u);
}

// ---- the grip walk

constexpr uint32_t kCar = 0x00780000;

struct GripWorld {
    FakeHost host;
    RateFixState state;
    RateFixInstalled in{};
    GripWorld()
    {
        in.base = true;
        state.live.slipGrid = 1;
        LayOutCentral(host, {kCar});
        BeatBeginStep(state, in, 17, false, host);
        BeatEndStep(state);
    }
    int32_t Grip() { return host.At<int32_t>(kCar + kVehicleGrip); }
    // A corrected step: the walk, then the host sets the grip state (-1: leaves it).
    int32_t Step(uint32_t ms, int32_t hostSets = -1)
    {
        BeatBeginStep(state, in, ms, true, host);
        const int32_t seen = Grip();
        if (hostSets >= 0) host.Set(kCar + kVehicleGrip, hostSets);
        BeatEndStep(state);
        return seen;
    }
};

TEST(GripGrid, AChangeBetweenZeroAndOneWaitsForTheNextBeat)
{
    GripWorld w;
    // The host changes 0 -> 1 during the beat step; the walk puts 0 back until the next beat,
    // 1/60 s after the change, as at 60 Hz.
    const int32_t sets[] = {1, -1, -1, -1, -1, -1, -1, -1};
    std::vector<int32_t> seen;
    for (int i = 0; i < 8; ++i) seen.push_back(w.Step(kPattern240[i], sets[i]));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(w.state.grip.heldChanges, 1u);
}

TEST(GripGrid, AChangeToOrFromTwoPassesAtOnce)
{
    GripWorld w;
    const int32_t sets[] = {-1, 2, -1, -1, -1, 0, -1, -1};
    std::vector<int32_t> seen;
    for (int i = 0; i < 8; ++i) seen.push_back(w.Step(kPattern240[i], sets[i]));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 2, 2, 2, 2, 0, 0}));
    EXPECT_EQ(w.state.grip.heldChanges, 0u);
}

TEST(GripGrid, AResetPathStepBreaksTheCarsContinuity)
{
    GripWorld w;
    w.Step(4, 1);
    EXPECT_EQ(w.Step(4), 0) << "held back";
    BeatBeginStep(w.state, w.in, 17, false, w.host);  // a plain 60 Hz step: walks + 2
    BeatEndStep(w.state);
    // The next corrected step is a beat: without continuity the pending 1 is not applied.
    EXPECT_EQ(w.Step(4), 0);
    EXPECT_EQ(w.Step(4), 0);
    EXPECT_EQ(w.state.grip.heldChanges, 1u);
}

TEST(GripGrid, AFullTableFreesAnEntryOnlyAfterMoreThan8Walks)
{
    FakeHost host;
    std::vector<uint32_t> first, second;
    for (uint32_t i = 0; i < 30; ++i) first.push_back(0x00800000 + 0x1000 * i);
    for (uint32_t i = 0; i < 3; ++i) second.push_back(0x00900000 + 0x1000 * i);
    LayOutCentral(host, first);
    GripGrid grid{};
    StepBeat b;
    RateFixGripWalk(grid, b, host, true);
    LayOutCentral(host, second);
    for (int walk = 2; walk <= 9; ++walk) RateFixGripWalk(grid, b, host, false);
    EXPECT_EQ(grid.noSlot, 8u) << "the 33rd car, walks 2 to 9";
    RateFixGripWalk(grid, b, host, false);
    EXPECT_EQ(grid.noSlot, 8u);
    EXPECT_EQ(grid.slots[0].vehicle, second[2]);
    // A state outside 0..2 is not the walk's.
    host.Set(second[0] + kVehicleGrip, 3);
    const uint32_t walks = b.walkCount;
    RateFixGripWalk(grid, b, host, false);
    EXPECT_EQ(b.walkCount, walks + 1);
    EXPECT_EQ(host.At<int32_t>(second[0] + kVehicleGrip), 3);
}

// ---- the collision grid

TEST(CollisionGrid, OnlyPresentCarsSkipTheirPassBetweenBeats)
{
    FakeHost host;
    LayOutCentral(host, {kCar, kCar + 0x1000});
    host.Set(kCar + kVehicleIndex, 5);
    host.Set(kCar + 0x1000 + kVehicleIndex, 64);  // not an index the table holds
    CollisionGrid grid{};
    RebuildCarPresent(grid, host);
    StepBeat between;
    between.stepActive = 1;
    between.beat = 0;
    StepBeat onBeat = between;
    onBeat.beat = 1;
    StepBeat uncorrected = between;
    uncorrected.stepActive = 0;
    struct Case {
        const char* name;
        const StepBeat& beat;
        bool live;
        int32_t index;
        bool skipped;
    };
    const Case cases[] = {
        {"PresentBetweenBeats", between, true, 5, true}, {"OnTheBeat", onBeat, true, 5, false},
        {"SwitchedOff", between, false, 5, false},       {"Uncorrected", uncorrected, true, 5, false},
        {"NotPresent", between, true, 6, false},         {"OutOfRange", between, true, 64, false},
        {"Negative", between, true, -1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CollisionSkip(grid, c.beat, c.live, c.index), c.skipped) << c.name;
    EXPECT_EQ(grid.skipped, 1u);
    EXPECT_EQ(grid.run, 6u);
}

// ---- the lift-off hold

struct LiftWorld : BodyForce {
    FakeHost host;
    LiftoffHold hold{};
    std::vector<std::array<float, 3>> pulls;
    uint32_t wheels[4] = {0x00790000, 0x00790100, 0x00790200, 0x00790300};
    LiftWorld()
    {
        host.Object(kKey, 0x200);
        host.Object(kBody, 0x10);
        host.Set(kBody, kBodyVtable);
        host.Object(kVehicle, 0x500);
        host.Set(kKey + kKeyVehicle, kVehicle);
        for (int i = 0; i < 4; ++i) {
            host.Object(wheels[i], 0x40);
            host.Set(wheels[i] + kWheelVehicle, kVehicle);
            host.Set(wheels[i] + kWheelIndex, i);
            host.Set(wheels[i] + kWheelContactA, uint8_t{1});
            host.Set(kVehicle + kVehicleWheels + 4 * i, wheels[i]);
            host.Set(kKey + kKeyWheelDirections + 12 * i, std::array<float, 3>{0, 1, 0});
        }
        host.Set(kKey + kKeySuspension, std::array<float, 4>{-20, 5, 0, 0});  // wheel 0 pulls
    }
    void AddForce(uint32_t body, const float force[3], const float[3]) override
    {
        EXPECT_EQ(body, kBody);
        pulls.push_back({force[0], force[1], force[2]});
    }
    LiftoffNote Step(float stepMs, float holdMs = 10)
    {
        StepBeat b;
        b.stepActive = 1;
        b.stepSeconds = stepMs / 1000;
        return ApplyLiftoffHold(hold, b, holdMs, host, *this, kKey, kBody);
    }
};

TEST(LiftoffHold, TenMsAt4MsStepsGiveTwoWholePullsAndAHalf)
{
    LiftWorld w;
    w.Step(4);  // on the ground, pulling
    EXPECT_TRUE(w.pulls.empty());
    w.host.Set(w.wheels[0] + kWheelContactA, uint8_t{0});  // wheel 0 leaves the ground
    w.host.Set(w.wheels[1] + kWheelContactA, uint8_t{0});  // wheel 1 was pushing, not pulling
    for (int i = 0; i < 5; ++i) w.Step(4);
    ASSERT_EQ(w.pulls.size(), 3u);
    EXPECT_EQ(w.pulls[0], (std::array<float, 3>{0, -20, 0}));
    EXPECT_EQ(w.pulls[1], (std::array<float, 3>{0, -20, 0}));
    EXPECT_EQ(w.pulls[2], (std::array<float, 3>{0, -10, 0}));
    EXPECT_EQ(w.hold.pulls, 3u);
}

TEST(LiftoffHold, AWrongWheelLayoutSaysSoOnceAndAFullTableOnce)
{
    LiftWorld w;
    w.host.Set(w.wheels[2] + kWheelIndex, 1);
    EXPECT_EQ(w.Step(4), LiftoffNote::Layout);
    EXPECT_EQ(w.Step(4), LiftoffNote::None);
    EXPECT_TRUE(w.pulls.empty());

    LiftWorld full;
    for (uint32_t k = 0; k < 32; ++k) full.hold.slots[k] = LiftoffHoldSlot{0x1000 + k, {5, 0, 0, 0}, {}};
    EXPECT_EQ(full.Step(4), LiftoffNote::Full);
    EXPECT_EQ(full.Step(4), LiftoffNote::None);
    full.hold.slots[7].hold[0] = 0;  // all four times spent: free
    EXPECT_EQ(full.Step(4), LiftoffNote::None);
    EXPECT_EQ(full.hold.slots[7].key, kKey);
}

// ---- the held wheel and the rebound

TEST(WheelHold, AHeldWheelsDepthFollowsTheBodyWithinTwiceItsTravel)
{
    const float dir[3] = {0, 1, 0};
    const float snap[3] = {0, 0.5f, 0};
    struct Case {
        float pointY, c, expected;
    };
    // depth 0.2, travel 0.3: the move along the direction over c, clamped to 0..0.6.
    const Case cases[] = {{0.5f, 1, 0.2f}, {0.4f, 1, 0.3f}, {0.45f, 0.5f, 0.3f}, {0.0f, 1, 0.6f}, {0.9f, 1, 0.0f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pointY);
        const float point[3] = {0, k.pointY, 0};
        EXPECT_NEAR(HeldWheelDepth(0.2f, snap, point, dir, k.c, 0.3f), k.expected, 1e-6);
    }
}

TEST(Rebound, TheDepthIsTheOneA60HzStepReaches)
{
    StepBeat b;
    b.stepActive = 1;
    b.beat = 0;
    b.stepSeconds = 0.004f;
    b.remainingSeconds = 0.008f;
    struct Case {
        const char* name;
        float depth, velocity, expected;
    };
    // depth + min(1, |v| - 0.5) x |v| x (remaining + step).
    const Case cases[] = {
        {"Fast", 1.0f, 1.5f, 1.0f + 1.5f * 0.012f},
        {"SlowShare", 1.0f, -1.0f, 1.0f + 0.5f * 0.012f},
        {"DepthOf5", 5.0f, 2.0f, 5.0f},
        {"SpeedOfHalf", 1.0f, 0.5f, 1.0f},
        {"NoDepth", 0.0f, 2.0f, 0.0f},
    };
    Rebound r{};
    for (const Case& c : cases) EXPECT_NEAR(ReboundDepth(r, b, true, c.depth, c.velocity), c.expected, 1e-6) << c.name;
    EXPECT_EQ(r.rescaled, 2u);
    StepBeat beat = b;
    beat.beat = 1;
    EXPECT_EQ(ReboundDepth(r, beat, true, 1.0f, 2.0f), 1.0f) << "on the beat";
    EXPECT_EQ(ReboundDepth(r, b, false, 1.0f, 2.0f), 1.0f) << "switched off";
    StepBeat slow = b;
    slow.stepSeconds = kSixtiethSecond;
    EXPECT_EQ(ReboundDepth(r, slow, true, 1.0f, 2.0f), 1.0f) << "a 1/60 s step";
    EXPECT_EQ(r.rescaled, 2u);
}

}  // namespace
