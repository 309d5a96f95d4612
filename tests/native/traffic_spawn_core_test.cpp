// The spawn gate's rules: the radii of each step and ring, the behind test and the circles, every
// branch of the per-point decision, the sampler's motion and turns, the car-ahead test, the near
// top-up's machine, and the time fade's alpha; worked numbers throughout.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "population/traffic_spawn_core.h"

namespace {

// The Enhanced preset's cells (radius scale 1.54): base inner 75.075, second 100.1, far 115.5.
SpawnRadii Enhanced()
{
    const float cells[5] = {145.175f, 75.075f, 100.1f, 115.5f, 154.0f};
    SpawnRadii r;
    SpawnRadiiBaseFromCells(r, cells);
    return r;
}

TEST(SpawnRadii, EachStepMovesTheOuterEdgeFromTheScaledDistanceToTheHostsOwn)
{
    const struct {
        int32_t step;
        float outer, inner, farReach;
    } cases[] = {
        {0, 175.175f, 110.175f, 150.6f},   // the full distance: 65 m of second, the rest inner
        {1, 147.105f, 82.105f, 122.53f},   // (175.175 - 105) x 0.6 + 105
        {2, 122.544f, 57.544f, 133.031f},  // x 0.25
        {3, 105.0f, 40.0f, 150.575f},      // the host's own sphere
        {7, 105.0f, 40.0f, 150.575f},      // beyond 3 is 3
    };
    for (const auto& c : cases) {
        SpawnRadii r = Enhanced();
        SpawnRadiiForStep(r, c.step, true);
        EXPECT_NEAR(r.outer, c.outer, 0.01) << c.step;
        EXPECT_NEAR(r.inner, c.inner, 0.01) << c.step;
        EXPECT_FLOAT_EQ(r.second, 65.0f) << c.step;
        EXPECT_NEAR(r.farReach, 115.5f + std::fabs(75.075f - c.inner), 0.01) << c.step;
    }
    // off, or a base of 110 m or less (Vanilla's 40 + 65), is the base
    SpawnRadii r = Enhanced();
    SpawnRadiiForStep(r, 3, false);
    EXPECT_FLOAT_EQ(r.inner, 75.075f);
    EXPECT_FLOAT_EQ(r.second, 100.1f);
    EXPECT_FLOAT_EQ(r.farReach, 115.5f);
    EXPECT_NEAR(r.outer, 175.175f, 0.001);
    SpawnRadii vanilla;
    SpawnRadiiForStep(vanilla, 1, true);
    EXPECT_FLOAT_EQ(vanilla.inner, 40.0f);
    EXPECT_FLOAT_EQ(vanilla.outer, 105.0f);
}

TEST(SpawnRadii, TheRingsPlantOnTheirSpheresAndTheFarReachGrowsByWhatInnerGaveUp)
{
    SpawnRadii r = Enhanced();
    SpawnRadiiForRing(r, 1);
    EXPECT_FLOAT_EQ(r.inner, 63.375f);
    EXPECT_FLOAT_EQ(r.second, 84.5f);
    EXPECT_NEAR(r.outer, 147.875f, 0.001);
    EXPECT_NEAR(r.farReach, 127.2f, 0.001);  // 115.5 + (75.075 - 63.375)
    SpawnRadiiForRing(r, 0);
    EXPECT_FLOAT_EQ(r.inner, 40.0f);
    EXPECT_FLOAT_EQ(r.second, 65.0f);
    EXPECT_FLOAT_EQ(r.outer, 105.0f);
    EXPECT_NEAR(r.farReach, 150.575f, 0.001);
    SpawnRadiiForRing(r, 2);
    EXPECT_FLOAT_EQ(r.inner, 75.075f);
    EXPECT_FLOAT_EQ(r.farReach, 115.5f);
    // a bigger inner radius than the base grows the far reach too
    SpawnRadiiSet(r, 90.0f, 50.0f);
    EXPECT_NEAR(r.farReach, 130.425f, 0.001);
}

TEST(SpawnGeometry, BehindTheCirclesEdgesAndTheProjection)
{
    const SpawnDir north{0.0f, 1.0f};
    const AlongLateral a = SpawnProject(3.0f, 14.0f, 1.0f, 4.0f, north);
    EXPECT_FLOAT_EQ(a.along, 10.0f);
    EXPECT_FLOAT_EQ(a.lateral, 2.0f);
    EXPECT_FLOAT_EQ(SpawnProject(-1.0f, 14.0f, 1.0f, 4.0f, north).lateral, 2.0f) << "only its size";
    const struct {
        float along, speed;
        bool behind;
    } behind[] = {
        {-40.0f, 30.0f, true},   // (30 - 16) x 1.5 + 40 = 61 > 35
        {-14.0f, 30.0f, false},  // 21 + 14 = 35 is not above
        {-15.0f, 30.0f, true},   {-35.0f, 10.0f, false},  {-35.5f, 10.0f, true},
        {-30.0f, 16.0f, false},  {5.0f, 80.0f, false},  // ahead is never behind
    };
    for (const auto& c : behind) EXPECT_EQ(SpawnPointBehind(c.along, c.speed), c.behind) << c.along << " at " << c.speed;
    // 77 m round a point 40 m ahead; 96.5 m round one 63.375 m ahead
    EXPECT_TRUE(InsideInnerCircle({40.0f, 77.0f}));
    EXPECT_FALSE(InsideInnerCircle({40.0f, 77.01f}));
    EXPECT_TRUE(InsideInnerCircle({-37.0f, 0.0f}));
    EXPECT_FALSE(InsideInnerCircle({117.1f, 0.0f}));
    EXPECT_TRUE(InsideMiddleCircle({63.375f, 96.5f}));
    EXPECT_FALSE(InsideMiddleCircle({63.375f, 96.51f}));
    EXPECT_TRUE(InsideMiddleCircle({159.875f, 0.0f}));
    EXPECT_FALSE(InsideMiddleCircle({159.9f, 0.0f}));
}

// A state whose player stands at the origin looking and driving north at `speed`.
SpawnState Driving(float speed)
{
    SpawnState s;
    s.sample.sampled = true;
    s.sample.speed = speed;
    s.sample.move = {0.0f, 1.0f};
    s.sample.camera = {0.0f, 1.0f};
    return s;
}

GateIn Point(int32_t cap, int32_t n, float x, float z, bool read = true)
{
    return {cap, n, read, x, z, 100000, false};
}

TEST(SpawnGate, TheBandsRingsCountTheirPointsAndPassOverThoseBehind)
{
    const SpawnRadii r = Enhanced();
    SpawnState s = Driving(30.0f);
    s.bands = {true, 1, 1, 0, 2, 6};  // the middle ring, two short of its target at 6 cars
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 6, 0, 80)));
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 7, 0, 80)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 8, 0, 80))) << "the deficit is planted";
    // a point 40 m behind a player at 30 m/s is passed over, one 10 m behind is not
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 6, 3, -40)));
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 6, 3, -10)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 6, 0, 80, false))) << "an unreadable point is skipped";
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(0, 0, 0, 80))) << "no cap, no car";
    const BandStats& st = s.bandStats[1];
    EXPECT_EQ(st.taken[1], 3u);
    EXPECT_EQ(st.behind, 1u);
    EXPECT_EQ(st.takenFull, 0u);
    // the inner ring may go past the cap by its target, at most to 15
    s.bands = {true, 1, 0, 3, 4, 10};
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 12, 0, 50)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 13, 0, 50))) << "cap 10 + target 3";
    EXPECT_EQ(st.takenFull, 1u) << "the one taken with the count already full";
    s.bands = {true, 1, 0, 9, 20, 10};
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 14, 0, 50)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 15, 0, 50))) << "never beyond 15";
    EXPECT_EQ(st.taken[0], 2u);
    // the outer ring is the host's own test: anywhere while below the cap
    s.bands = {true, 1, 2, 0, 0, 10};
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 9, 3, -40)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 10, 0, 80)));
    EXPECT_EQ(st.taken[2], 1u);
}

TEST(SpawnGate, TheNearTopUpPlantsOneFarAheadOnTheRoad)
{
    const SpawnRadii r = Enhanced();
    SpawnState s = Driving(20.0f);
    s.topUp.active = true;
    s.topUp.startCount = 10;
    const struct {
        int32_t cap, n;
        float x, z;
        bool read, skip;
    } cases[] = {
        {10, 10, 0, 90, true, false},   // one past the full count
        {10, 11, 0, 90, true, true},    // then no more
        {10, 10, 0, 59, true, true},    // nearer than 60 m
        {10, 10, 23, 90, true, true},   // off the road: |lateral| > max(15, 22.5)
        {10, 10, 22, 90, true, false},  // within it
        {10, 10, 14, 60, true, false},  // within 15 m
        {10, 10, 0, 90, false, true},   // unreadable
        {0, 0, 0, 90, true, true},      // no cap
    };
    for (const auto& c : cases) EXPECT_EQ(SpawnGateSkip(s, r, Point(c.cap, c.n, c.x, c.z, c.read)), c.skip) << c.x << "," << c.z;
    EXPECT_EQ(s.topUp.takenFull, 3u);
    s.topUp.startCount = 3;
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 3, 0, 90)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 4, 0, 90))) << "one more than at the start";
    s.topUp.startCount = 20;
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(15, 14, 0, 90)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(15, 15, 0, 90))) << "never beyond 15";
}

TEST(SpawnGate, TheTurnHoldPassesOverPointsJustAheadWhileTurning)
{
    const SpawnRadii r = Enhanced();
    SpawnState s = Driving(20.0f);
    s.sample.camera = {1.0f, 0.0f};  // the camera looks east while the car drives north
    s.sample.turnSeen = true;
    s.sample.turnTick = 99000;
    GateIn in = Point(10, 5, 0, 50);
    in.turnHoldOn = true;
    EXPECT_TRUE(SpawnGateSkip(s, r, in)) << "ahead by the movement";
    in.x = 60, in.z = 20;
    EXPECT_TRUE(SpawnGateSkip(s, r, in)) << "ahead by the camera: 20 <= 0.7 x 60 + 8";
    in.x = -60, in.z = 20;
    EXPECT_FALSE(SpawnGateSkip(s, r, in)) << "behind the camera and beside the way";
    in.x = 0, in.z = 111;
    EXPECT_FALSE(SpawnGateSkip(s, r, in)) << "beyond 110 m";
    in.x = 0, in.z = 50;
    in.now = 101500;
    EXPECT_FALSE(SpawnGateSkip(s, r, in)) << "2.5 s after the turn";
    in.now = 100000;
    in.turnHoldOn = false;
    EXPECT_FALSE(SpawnGateSkip(s, r, in));
    EXPECT_EQ(s.turn.passed, 2u);
    EXPECT_EQ(s.adaptive.notJudged, 4u) << "the ones not passed over, taken unjudged";
}

TEST(SpawnGate, TheAdaptiveStepsTakePointsBeyondTheThresholdAndStepThreeOnlyPassesOverBehind)
{
    SpawnRadii r = Enhanced();
    SpawnState s = Driving(10.0f);
    s.step = {1, true};
    SpawnRadiiForStep(r, 1, true);  // outer 147.105: the threshold is 47.105... raised to 60
    const struct {
        float x, z;
        bool read, skip;
    } step1[] = {
        {0, 61, true, false},   {0, 59, true, true},    // the threshold
        {28, 61, true, false},  // |lateral| <= max(15, 0.47 x 61 = 28.67)
        {29, 61, true, true},   {0, 59, false, false},  // unreadable: taken, not counted
    };
    for (const auto& c : step1) EXPECT_EQ(SpawnGateSkip(s, r, Point(10, 3, c.x, c.z, c.read)), c.skip) << c.x << "," << c.z;
    EXPECT_EQ(s.adaptive.taken[1], 2u);
    EXPECT_EQ(s.adaptive.passed, 2u);
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 10, 0, 80))) << "the count full";
    // at step 0 the full outer edge 175.175 puts the threshold at 75.175
    s.step = {0, true};
    SpawnRadiiForStep(r, 0, true);
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 3, 0, 75)));
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 3, 0, 75.2f)));
    // the camera's direction is asked too
    s.sample.camera = {1.0f, 0.0f};
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 3, 80, 0)));
    EXPECT_EQ(s.adaptive.taken[0], 2u);
    // step 3: the host's own sphere, points behind passed over
    s.step = {3, true};
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 3, 0, -36)));
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 3, 0, -34)));
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 3, 0, -36, false)));
    EXPECT_EQ(s.adaptive.taken[3], 2u);
    // no strategy: the host's own test, every point taken unjudged
    s.step = {0, false};
    EXPECT_FALSE(SpawnGateSkip(s, r, Point(10, 9, 0, -60)));
    EXPECT_TRUE(SpawnGateSkip(s, r, Point(10, 10, 0, 60)));
    EXPECT_EQ(s.adaptive.notJudged, 1u);
}

TEST(SpawnBands, TheRingIsTheFirstCircleShortOfItsTarget)
{
    const struct {
        const char* name;
        int32_t max;
        float near, mid;
        int32_t inner, middle;
        int32_t ring, deficit, innerTarget;
    } cases[] = {
        // defaults: near 0, Enhanced's middle share 0.5 of 10 cars
        {"four in the middle", 10, 0.0f, 0.5f, 9, 4, 1, 1, 0},
        {"five in the middle", 10, 0.0f, 0.5f, 0, 5, 2, 0, 0},
        {"none", 10, 0.0f, 0.5f, 0, 0, 1, 5, 0},
        {"a near share", 10, 0.25f, 0.5f, 2, 2, 0, 1, 3},   // trunc(2.5 + 0.5)
        {"a tiny near share", 10, 0.01f, 0.0f, 0, 0, 0, 1, 1},
        {"the middle never beyond the count", 4, 0.0f, 2.0f, 0, 3, 1, 1, 0},
        {"a near share as big as the middle", 10, 0.6f, 0.3f, 6, 5, 1, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BandChoice b = ChooseBandRing(c.max, c.near, c.mid, c.inner, c.middle);
        EXPECT_EQ(b.ring, c.ring);
        EXPECT_EQ(b.deficit, c.deficit);
        EXPECT_EQ(b.innerTarget, c.innerTarget);
    }
}

TEST(SpawnSampler, TheSpeedTheWayAndAJumpOfTwoHundredMetres)
{
    SpawnSample s;
    EXPECT_FALSE(SampleSpawnMotion(s, {0, 0, true, 0, -6, true, 1000})) << "the first sample only starts";
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_FALSE(SampleSpawnMotion(s, {0, 5, true, 0, -1, true, 1200})) << "within 250 ms";
    EXPECT_FLOAT_EQ(s.camera.z, 1.0f);
    // 7.5 m in 250 ms: 30 m/s north
    EXPECT_TRUE(SampleSpawnMotion(s, {0, 7.5f, true, 0, 1.5f, true, 1250}));
    EXPECT_FLOAT_EQ(s.speed, 30.0f);
    EXPECT_FLOAT_EQ(s.move.z, 1.0f);
    // on foot the speed is 0 and the ring empties
    EXPECT_FALSE(SampleSpawnMotion(s, {0, 15, true, 0, 9, false, 1500}));
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_EQ(s.ringCount, 0);
    // a jump of 200 m or more is no speed, and does not turn the way
    SampleSpawnMotion(s, {3, 15, true, 0, 9, true, 1750});
    SampleSpawnMotion(s, {203, 15, true, 197, 15, true, 2000});
    EXPECT_EQ(s.speed, 0.0f);
    EXPECT_FLOAT_EQ(s.move.x, 1.0f) << "the 3 m before it";
    // a camera nearer than 1 m or farther than 80 m leaves its direction as it was
    SampleSpawnMotion(s, {203, 15, true, 203, 15.5f, true, 2100});
    EXPECT_FLOAT_EQ(s.camera.x, 1.0f);
}

// Heading samples every 250 ms at 20 m/s, turning by `degrees` between samples four apart.
bool TurnsAfter(double degrees)
{
    SpawnSample s;
    double x = 0, z = 0, heading = 0;
    uint32_t t = 1000;
    SampleSpawnMotion(s, {0, 0, false, 0, 0, true, t});
    bool turned = false;
    for (int i = 0; i < 8; ++i) {
        if (i >= 4) heading += degrees / 4 * 3.14159265358979 / 180;
        x += 5 * std::sin(heading);
        z += 5 * std::cos(heading);
        t += 250;
        SampleSpawnMotion(s, {static_cast<float>(x), static_cast<float>(z), false, 0, 0, true, t});
        turned = turned || s.turnSeen;
    }
    return turned;
}

TEST(SpawnSampler, ATurnIsADotProductBelowPointNineFourWithTheSampleFourBack)
{
    // no camera seen: its unknown direction is no turn
    EXPECT_FALSE(TurnsAfter(0));
    EXPECT_FALSE(TurnsAfter(19.0));  // cos 19 = 0.9455
    EXPECT_TRUE(TurnsAfter(21.0));   // cos 21 = 0.9336
    SpawnSample s;
    s.turnSeen = true;
    s.turnTick = 5000;
    EXPECT_TRUE(RecentlyTurning(s, 7499));
    EXPECT_FALSE(RecentlyTurning(s, 7500));
}

TEST(SpawnCarAhead, ACarAheadWithinAHundredMetresOrClosingWithinFourSeconds)
{
    const SpawnDir north{0.0f, 1.0f};
    {
        AheadMemo memo[kSpawnSlots];
        const SpawnCar near[] = {{2, 0x1000, 5.0f, 90.0f}};
        EXPECT_TRUE(CarAheadSoon(memo, near, 1, 0, 0, north, 1000));
        const SpawnCar beside[] = {{2, 0x1000, 30.0f, 90.0f}};  // |lateral| > max(15, 22.5)
        EXPECT_FALSE(CarAheadSoon(memo, beside, 1, 0, 0, north, 1100));
        const SpawnCar behind[] = {{2, 0x1000, 0.0f, -20.0f}};
        EXPECT_FALSE(CarAheadSoon(memo, behind, 1, 0, 0, north, 1200));
    }
    const struct {
        const char* name;
        float first, second;  // along at the two calls, 400 ms apart
        bool soon;
    } closing[] = {
        {"reaches the 100 m line in 4 s", 155.0f, 150.0f, true},   // 12.5 m/s, 50 m to go
        {"in 4.08 s", 156.0f, 151.0f, false},
        {"too slow to count", 130.0f, 129.5f, false},             // 1.25 m/s
        {"drawing away", 150.0f, 155.0f, false},
    };
    for (const auto& c : closing) {
        SCOPED_TRACE(c.name);
        AheadMemo memo[kSpawnSlots];
        const SpawnCar a[] = {{7, 0x2000, 0.0f, c.first}};
        EXPECT_FALSE(CarAheadSoon(memo, a, 1, 0, 0, north, 1000)) << "the first sight only remembers";
        const SpawnCar b[] = {{7, 0x2000, 0.0f, c.second}};
        EXPECT_EQ(CarAheadSoon(memo, b, 1, 0, 0, north, 1400), c.soon);
    }
    // another car in the slot has no closing speed yet
    AheadMemo memo[kSpawnSlots];
    const SpawnCar a[] = {{7, 0x2000, 0.0f, 155.0f}};
    CarAheadSoon(memo, a, 1, 0, 0, north, 1000);
    const SpawnCar other[] = {{7, 0x3000, 0.0f, 150.0f}};
    EXPECT_FALSE(CarAheadSoon(memo, other, 1, 0, 0, north, 1400));
}

TEST(SpawnTopUp, WaitsForAnEmptyRoadTriesOnceAndEndsThreeWays)
{
    TopUpState t;
    auto step = [&](uint32_t now, bool ahead, int32_t n) { return StepTopUp(t, {now, ahead, true, n, 2.0f}); };
    EXPECT_EQ(step(10000, true, 10), TopUpAction::None);
    EXPECT_EQ(step(11900, false, 10), TopUpAction::None) << "1.9 s of empty road";
    EXPECT_EQ(step(12000, false, 10), TopUpAction::Start) << "2 s";
    EXPECT_EQ(t.tries, 1u);
    EXPECT_EQ(t.startCount, 10);
    EXPECT_EQ(step(12100, false, 10), TopUpAction::None);
    EXPECT_EQ(step(12200, false, 11), TopUpAction::End) << "a car planted at the host's distance";
    EXPECT_EQ(t.planted, 1u);
    EXPECT_EQ(step(15000, false, 11), TopUpAction::None) << "4 s after the last end";
    EXPECT_EQ(step(16200, false, 11), TopUpAction::Start);
    EXPECT_EQ(step(16300, true, 11), TopUpAction::End) << "a far car came first";
    EXPECT_EQ(t.farFirst, 1u);
    EXPECT_EQ(step(18300, false, 11), TopUpAction::None) << "2 s of empty road, but 4 s from the last end";
    EXPECT_EQ(step(20300, false, 11), TopUpAction::Start);
    EXPECT_EQ(step(21700, false, 11), TopUpAction::None);
    EXPECT_EQ(step(21800, false, 11), TopUpAction::End) << "1.5 s: no place";
    EXPECT_EQ(t.noPlace, 1u);
    EXPECT_EQ(t.lastEnd, 19300u) << "dated 2.5 s back";
    EXPECT_EQ(step(23200, false, 11), TopUpAction::None);
    EXPECT_EQ(step(23300, false, 11), TopUpAction::Start) << "so the next try comes 1.5 s later";
    EXPECT_EQ(StepTopUp(t, {23400, false, false, 0, 2.0f}), TopUpAction::None) << "no manager: wait";
}

TEST(SpawnTimeFade, ACarPlantedThreeHundredMillisecondsAgoHasAtMostAlpha109)
{
    const struct {
        int32_t alpha;
        uint32_t age;
        int32_t out;
    } cases[] = {{255, 300, 109}, {255, 0, 0}, {255, 699, 254}, {255, 700, 255}, {80, 300, 80}, {200, 5000, 200}};
    for (const auto& c : cases) EXPECT_EQ(TimeFadeAlphaFor(c.alpha, c.age), c.out) << c.alpha << " at " << c.age;
}

}  // namespace
