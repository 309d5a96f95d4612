// The scripted trials' rules: the trial and slot tables, the level boxes' probe points, the
// crash target's predicates, the controls that pause a run, the 60 Hz boundary of the kicks,
// the state machine on a simulated car (the spot search and its rejections, the 28 runs of
// mode 1 at their slots' rates, the pauses and what they give back, the crash, ramp and slope
// modes), the prop modes' governor, tracking and flips, and the three CSVs' rows.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/bench_trials_core.h"

namespace {

// The fake address the tests pass as the player's own car. The other cars use addresses such as
// 0x2000, so a target search that picked the player itself would show up.
constexpr uint32_t kPlayer = 0x01000000;
// The one vtable value in these tests that the target search accepts as a Vehicle; the target
// cases use 0x600000 as one it must refuse.
constexpr uint32_t kVehicleVtable = 0x60832C;

// Matches by substring, so a test can wait for a stable fragment of a line and leave out times
// that vary.
bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Counts the lines that contain the text, not its occurrences; a line holding it twice still adds
// one.
int Count(const std::vector<std::string>& lines, const std::string& text)
{
    int n = 0;
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) n += 1;
    return n;
}

// What the floor under a placed spot does to the car.
enum class Floor { Flat, Tilted, Bumpy, None };

// A car on a world of floors, driven by what the script asks; every host call it receives is
// kept for the tests.
class SimCar : public TrialHost {
public:
    // the world
    std::function<Floor(const BenchTransform&)> floorAt = [](const BenchTransform&) { return Floor::Flat; };
    // Level 1 has a box with probe points. Setting 0 leaves the search without candidates.
    int level = 1;
    // All ready by default, so a test goes from the search straight to settling. Clearing
    // confirmed also makes both velocity writes below fail.
    bool hooks = true, confirmed = true, probesTried = true, split = true;
    std::vector<BenchCarSeen> cars;
    BenchRealControls real{};
    // the car
    BenchTransform t = BenchTransformOf(10, 2, 20, 0, 1);
    // floorY equals the starting height, so the car stands on its floor before anything places it.
    float speed = 0, vy = 0, floorY = 2;
    Floor floor = Floor::Flat;
    // what the script did
    bool inControl = false;
    BenchTrialInputs inputs{};
    std::vector<BenchTransform> placed;
    std::vector<float> kicks;
    // Parallel to kicks: entry i is the run clock at kick i.
    std::vector<double> kickRunMs;
    std::vector<std::pair<float, float>> launches;
    std::vector<std::string> lines, notices;
    std::vector<std::pair<uint32_t, BenchTransform>> carsPlaced;
    int armed = 0, resets = 0;
    std::vector<int32_t> beats;
    // Starts at a value no test expects, so a hold the script never set can't pass for 0 or 3.5.
    float hold = -1;
    // The corrections start on, so a test that finds one off has seen the script switch it.
    bool susp = true, bounce = true, coll = true, slip = true, cam = true;
    double runClock = 0;  // kept by the test driver

    bool HookInputs() override { return hooks; }
    // The inputs act on the next Move, because the driver moves the world before it steps the
    // script.
    void SetControl(bool on, const BenchTrialInputs& in) override { inControl = on, inputs = in; }
    BenchRealControls RealControls() override { return real; }
    // The floor lies 1 m under the requested height, so the car drops after each placement: a
    // probe placed at 24 comes to rest at 23. Assigning the whole transform first clears an
    // earlier tilt, and only then does a tilted floor set up.y to 0.99.
    bool Place(const BenchTransform& to) override
    {
        placed.push_back(to);
        t = to;
        speed = 0, vy = 0;
        floor = floorAt(to);
        floorY = to.m[13] - 1.0f;
        if (floor == Floor::Tilted) t.m[5] = 0.99f;
        return true;
    }
    // A refused write records nothing, so kicks holds just those that reached the body.
    bool SetBodyVelocityY(float v) override
    {
        if (!confirmed) return false;
        kicks.push_back(v);
        kickRunMs.push_back(runClock);
        vy = v;
        return true;
    }
    // Keeps only the magnitude as speed. Move applies it along the facing, so the direction asked
    // for can be checked in launches alone.
    bool SetBodyVelocityXZ(float x, float z) override
    {
        if (!confirmed) return false;
        launches.push_back({x, z});
        speed = std::sqrt(x * x + z * z);
        return true;
    }
    bool VelocityConfirmed() override { return confirmed; }
    bool ProbesTried() override { return probesTried; }
    bool ForceSplitOn() override { return split; }
    int Level() override { return level; }
    int Cars(BenchCarSeen* out, int max) override
    {
        int n = 0;
        for (const auto& c : cars)
            if (n < max) out[n++] = c;
        return n;
    }
    // Records the request without moving the entry in cars, so a target stays where the test put
    // it.
    bool PlaceCar(uint32_t car, const BenchTransform& to) override
    {
        carsPlaced.push_back({car, to});
        return true;
    }
    // The position comes from cars and the heading is a fixed 45 degrees. Once a test removes the
    // car from the list the read fails, which is how a target leaves the world.
    bool ReadCarTransform(uint32_t car, BenchTransform* out) override
    {
        for (const auto& c : cars)
            if (c.address == car) {
                *out = BenchTransformOf(c.x, c.y, c.z, 45, 1);
                return true;
            }
        return false;
    }
    void ArmContactLogs() override { armed += 1; }
    void SetLiftoffHoldMs(float ms) override { hold = ms; }
    // Returns the state just set, so switching off returns false. The switches below do the same.
    bool SetSuspGrid(bool on) override { return susp = on; }
    bool SuspGridOn() override { return susp; }
    bool SetBounceFix(bool on) override { return bounce = on; }
    bool SetCollGrid(bool on) override { return coll = on; }
    bool SetSlipGrid(bool on) override { return slip = on; }
    bool SetCamFix(bool on) override { return cam = on; }
    void ResetStepPattern() override { resets += 1; }
    void SetBeatPhase(int32_t phase) override { beats.push_back(phase); }
    void Notice(const char* title, const char* text) override { notices.push_back(std::string(title) + " / " + text); }
    void Line(const char* text) override { lines.push_back(text); }

    // One step of the simulated world.
    void Move(uint32_t ms)
    {
        // Positions below advance with the speeds held at the start of the step, and gravity
        // changes vy afterwards. There is no steering and no drag: a speed stays until the brake,
        // a launch or a placement changes it.
        const float dt = ms / 1000.0f;
        // With no floor the car sinks at a constant 30 m/s and does nothing else. A 17 ms step
        // loses 0.51 m, so a 10 m fall takes about 20 steps.
        if (floor == Floor::None) {
            t.m[13] -= 30.0f * dt;
            return;
        }
        // Pedals count only while the script has control. Full gas adds 5 m/s each second, so 2 s
        // from rest reach 10 m/s.
        if (inControl) speed += (inputs.gas - inputs.brake) * 5 * dt;
        if (speed < 0) speed = 0;
        t.m[12] += t.m[8] * speed * dt;
        t.m[14] += t.m[10] * speed * dt;
        // The vy test lets a kick lift a car that stands exactly on the floor, where the height
        // test alone is false. A kick of 12 raises it 0.204 m in a 17 ms step.
        if (vy != 0 || t.m[13] > floorY) {
            t.m[13] += vy * dt;
            vy -= 9.81f * dt;
            // Landing clamps to the exact floor height and clears vy, so WheelsDown holds again
            // and the next step doesn't sink.
            if (t.m[13] <= floorY) t.m[13] = floorY, vy = 0;
        }
    }
    // A bumpy floor carries the car but never reports its wheels down; that is what keeps it from
    // settling.
    bool WheelsDown() const { return floor != Floor::Bumpy && floor != Floor::None && t.m[13] <= floorY; }
};

// Drives the state machine step by step at the rate the script asks, as the fixed-step loop would.
struct Driver {
    SimCar car;
    BenchTrialState s;
    double simMs = 0;
    // Positions in the two step patterns of NextLength.
    int pattern60 = 0, pattern240 = 0;
    // Step lengths seen while each run was on, indexed by the zero-based run number.
    std::vector<uint32_t> stepsOfRun[64];

    // The mode argument overrides whatever mode the config carries. The config is a copy, so one
    // can serve several drivers.
    explicit Driver(int mode, BenchTrialConfig config = {})
    {
        config.mode = mode;
        BenchTrialsReset(s, config);
        car.floorY = car.t.m[13];
    }
    uint32_t NextLength()
    {
        // Whole milliseconds that add up to 50, exactly three 60 Hz frames.
        static const uint32_t k60[] = {17, 17, 16};
        // Twelve steps that also add up to 50 ms. Each group of four sums to 17, 17 and 16, so
        // both rates meet at 17, 34 and 50 ms.
        static const uint32_t k240[] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};
        // A forced length wins over any rate. It leaves both pattern positions alone.
        if (const int32_t forced = BenchTrialsForcedStepMs(s)) return static_cast<uint32_t>(forced);
        if (BenchTrialsStepRate(s) == 240) {
            // Leaving a rate rewinds its pattern, so coming back to it starts with its first
            // length.
            pattern60 = 0;
            return k240[pattern240++ % 12];
        }
        pattern240 = 0;
        return k60[pattern60++ % 3];
    }
    void Step()
    {
        // The order matters: the length comes from the state the last step left, the world moves
        // by it, and only then does the script see the result.
        const uint32_t ms = NextLength();
        car.Move(ms);
        simMs += ms;
        // Set ahead of the script's step, as the time this step reaches, so a kick made inside it
        // is stamped with that time and not with the previous one.
        if (s.state == kTrialRunning) car.runClock = s.runMs + ms;
        const int before = car.resets;
        BenchTrialsStep(s, BenchTrialCar{kPlayer, "Bench Car", car.speed, ms, car.t, car.WheelsDown(), simMs}, car);
        // Each reset makes the following steps begin at the head of the pattern, so repeated runs
        // at one rate get the same sequence of lengths.
        if (car.resets != before) pattern60 = pattern240 = 0;  // the scheduler restarts its pattern
        // Read after the step: the step that brings the START counts for the run, and the one that
        // leaves the running state doesn't. The slot's rate must therefore be in force before the
        // START.
        if (s.state == kTrialRunning && s.run < 64) stepsOfRun[s.run].push_back(ms);
    }
    // Steps until `done` holds; false after `limit` steps.
    bool Until(const std::function<bool()>& done, int limit = 200000)
    {
        // The condition is tested before each step, so one that already holds takes no step. The
        // limit keeps a script that never gets there from looping forever; 200000 steps at 60 Hz
        // are about 55 simulated minutes.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Step();
        }
        return done();
    }
    bool UntilLine(const std::string& text, int limit = 200000)
    {
        // The lines are never cleared, so a text that was already logged returns at once. Wait for
        // something unique, such as a numbered run.
        return Until([&] { return Has(car.lines, text); }, limit);
    }
    bool UntilRunning(int run)
    {
        // Runs count from 0 here and from 1 in the script's messages: run 5 is logged as "run 6".
        return Until([&] { return s.state == kTrialRunning && s.run == run; });
    }
};

TEST(BenchTrialTables, RunsRatesAndNamesByMode)
{
    // The run count is trials times four slots: mode 1 has 7 trials, so 28. Modes 0 and 9 fall
    // back to the same numbers as mode 1.
    struct Case {
        int mode, runs;
        int32_t slot2;
    } cases[] = {{1, 28, 2}, {2, 16, 240}, {3, 24, 240}, {4, 8, 240}, {7, 8, 240}, {8, 4, 240}, {9, 28, 2}, {0, 28, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(BenchRunsOf(c.mode), c.runs) << c.mode;
        // Slot rates mix two units: 0 stands for 60 Hz, 240 is a rate, and a small number is a
        // step length in milliseconds. Slot 2 of mode 1 is 2, that is 500 Hz.
        EXPECT_EQ(BenchSlotRate(c.mode, 0), 0) << c.mode;
        EXPECT_EQ(BenchSlotRate(c.mode, 1), 240) << c.mode;
        EXPECT_EQ(BenchSlotRate(c.mode, 2), c.slot2) << c.mode;
        EXPECT_EQ(BenchSlotRate(c.mode, 3), 0) << c.mode;
    }
    // Modes 5 and 6 have no numbered runs.
    EXPECT_EQ(BenchRunsOf(5), 0);
    EXPECT_EQ(BenchRunsOf(6), 0);
    EXPECT_STREQ(BenchRateName(0), "60 Hz");
    EXPECT_STREQ(BenchRateName(240), "240 Hz");
    // A small value is a step length, named by its frequency: 1000 / 8 = 125.
    EXPECT_STREQ(BenchRateName(8), "125 Hz");
    EXPECT_STREQ(BenchRateName(4), "250 Hz");
    EXPECT_STREQ(BenchRateName(2), "500 Hz");
    // Mode 1's list: names in order and each trial's total length.
    const BenchTrialList list = BenchTrialsOf(1);
    const char* names[] = {"launch", "fullturn", "turn-in", "hop", "hopfast", "hopturn", "handbrake"};
    const int totals[] = {2000, 3000, 3000, 2500, 3000, 3000, 3300};
    // Fatal on a mismatch, because the loop indexes seven trials.
    ASSERT_EQ(list.count, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(list.trials[i].name, names[i]);
        int total = 0;
        for (int p = 0; p < list.trials[i].phaseCount; ++p) total += list.trials[i].phases[p].durationMs;
        EXPECT_EQ(total, totals[i]) << names[i];
    }
    EXPECT_EQ(list.trials[3].phases[0].kick, 12.0f);
    EXPECT_EQ(list.trials[6].phases[1].handbrake, 1.0f);
    EXPECT_EQ(BenchTrialsOf(3).trials[2].phaseCount, 3);
    EXPECT_EQ(BenchTrialsOf(3).trials[2].phases[2].steer, -0.6f);
    // Compares addresses: the list points at the global table itself, so a duration changed there
    // is what the runs use.
    EXPECT_EQ(BenchTrialsOf(4).trials, g_benchRampTrials);
    EXPECT_EQ(BenchTrialsOf(4).count, 2);
}

TEST(BenchTrialTables, ProbePointsPastEachSideOfTheBox)
{
    const BenchLevelBox* box = BenchLevelBoxOf(1);
    // Fatal, since the box is dereferenced below.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(BenchLevelBoxOf(0), nullptr);
    EXPECT_EQ(BenchLevelBoxOf(8), nullptr);
    // Level 1: x -419..441, z -665..583, high y 9; centres x 11, z -41; y 24.
    struct Case {
        int k;
        float x, z, heading;
    } cases[] = {{0, 641, -41, 90},  {1, -619, -41, -90}, {2, 11, 783, 0},    {3, 11, -865, 180},
                 {4, 591, -41, 90},  {5, -569, -41, -90}, {6, 11, 733, 0},    {7, 11, -815, 180},
                 {8, 741, -41, 90},  {9, -719, -41, -90}, {10, 11, 883, 0},   {11, 11, -965, 180}};
    // The index runs through the sides +x, -x, +z, -z at 200 m, then at 150 m, then at 300 m. For
    // k = 5 that is -419 - 150 = -569, at the centre z of -41. The height is 15 above the high y
    // of 9.
    for (const auto& c : cases) {
        const BenchSpot p = BenchProbeSpot(*box, c.k);
        EXPECT_FLOAT_EQ(p.x, c.x) << c.k;
        EXPECT_FLOAT_EQ(p.y, 24) << c.k;
        EXPECT_FLOAT_EQ(p.z, c.z) << c.k;
        EXPECT_FLOAT_EQ(p.headingDeg, c.heading) << c.k;
    }
    EXPECT_FLOAT_EQ(BenchLevelBoxOf(7)->xMin, -109);
    EXPECT_FLOAT_EQ(BenchLevelBoxOf(4)->yHigh, 21);
    EXPECT_FLOAT_EQ(BenchLevelBoxOf(3)->straightY, -68.5f);
}

TEST(BenchTrialTables, TransformsHeadingsAndHandedness)
{
    // Heading 90 turns the facing from +z to +x, so a swapped sine and cosine or a wrong sign
    // shows in one of the entries below.
    const BenchTransform t = BenchTransformOf(1, 2, 3, 90, 1);
    EXPECT_NEAR(t.m[8], 1, 1e-6);   // facing (sin h, 0, cos h)
    EXPECT_NEAR(t.m[10], 0, 1e-6);
    EXPECT_NEAR(t.m[0], 0, 1e-6);   // right (cos h, 0, -sin h)
    EXPECT_NEAR(t.m[2], -1, 1e-6);
    EXPECT_EQ(t.m[5], 1);
    EXPECT_EQ(t.m[12], 1);
    EXPECT_EQ(t.m[13], 2);
    EXPECT_EQ(t.m[14], 3);
    // An angle past -90 needs the signs of both facing components to come back right, and it
    // returns as -150, not as 210.
    EXPECT_NEAR(BenchHeadingOf(BenchTransformOf(0, 0, 0, -150, 1)), -150, 1e-4);
    EXPECT_EQ(BenchHandedness(BenchTransformOf(0, 0, 0, 30, 1)), 1);
    // The last argument mirrors the matrix, and the handedness reads that sign back whatever the
    // heading.
    EXPECT_EQ(BenchHandedness(BenchTransformOf(0, 0, 0, 30, -1)), -1);
}

TEST(BenchTrialRules, TheCrashTargetIsTheNearestCarAheadWithin60m)
{
    // At the origin facing +z, a car's z is simply how far ahead it is.
    const BenchTransform from = BenchTransformOf(0, 0, 0, 0, 1);  // facing +z
    struct Case {
        std::vector<BenchCarSeen> cars;
        // An index into the list of cars, or -1 when none qualifies.
        int expected;
        const char* why;
    } cases[] = {
        {{{0x2000, kVehicleVtable, 0, 0, 20}}, 0, "ahead"},
        {{{0x2000, kVehicleVtable, 0, 0, -20}}, -1, "behind"},
        {{{kPlayer, kVehicleVtable, 0, 0, 20}}, -1, "the player's own car"},
        {{{0x2000, 0x600000, 0, 0, 20}}, -1, "not a Vehicle"},
        {{{0x2000, kVehicleVtable, 0, 0, 60}}, -1, "at 60 m"},
        {{{0x2000, kVehicleVtable, 0, 0, 59.9f}}, 0, "just inside 60 m"},
        {{{0x2000, kVehicleVtable, 0, 0, 40}, {0x3000, kVehicleVtable, 5, 0, 10}, {0x4000, kVehicleVtable, 0, 0, -5}},
         1,
         "the nearest of those ahead"},
    };
    // The limit is strict: 60 is out and 59.9 is in. In the last row the car at (5, 10) is about
    // 11.2 m off and beats the one at 40 m, while the one 5 m behind is nearer but doesn't count.
    for (const auto& c : cases)
        EXPECT_EQ(BenchFindTarget(c.cars.data(), static_cast<int>(c.cars.size()), kPlayer, from), c.expected) << c.why;
    // Only the distance on the ground counts, with a limit of 5 m: (3, 3.9) is 4.92 m away in
    // spite of 40 m of height, and (3, 4.1) is 5.08 m.
    EXPECT_TRUE(BenchTooCloseToWall(from, BenchTransformOf(3, 40, 3.9f, 0, 1)));
    EXPECT_FALSE(BenchTooCloseToWall(from, BenchTransformOf(3, 0, 4.1f, 0, 1)));
}

TEST(BenchTrialRules, ControlsThatPauseAndTheSixtyHzBoundary)
{
    struct Case {
        // The rows set one field at a time. The first six count once they pass a strict limit, 0.1
        // or, for the fourth, 0.2; the negative rows show that the second and fourth work in both
        // directions. The seventh never pauses a run, even at 1.
        BenchRealControls c;
        bool moved;
    } cases[] = {
        {{0.1f, 0, 0, 0, 0, 0, 0}, false}, {{0.11f, 0, 0, 0, 0, 0, 0}, true}, {{0, 0.11f, 0, 0, 0, 0, 0}, true},
        {{0, -0.11f, 0, 0, 0, 0, 0}, true}, {{0, 0, 0.11f, 0, 0, 0, 0}, true}, {{0, 0, 0, 0.2f, 0, 0, 0}, false},
        {{0, 0, 0, -0.21f, 0, 0, 0}, true}, {{0, 0, 0, 0, 0.11f, 0, 0}, true}, {{0, 0, 0, 0, 0, 0.11f, 0}, true},
        {{0, 0, 0, 0, 0, 0, 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(BenchControlMoved(c.c), c.moved);
    EXPECT_TRUE(BenchOnSixtyHzBoundary(17));    // 60 and 240 Hz both reach 17 ms
    EXPECT_TRUE(BenchOnSixtyHzBoundary(16.1));  // within 0.6 ms
    // The first boundary is 16.667 ms, so 16 is 0.667 short and 18 is 1.333 over. Near the second,
    // 33.333, a 2 ms clock passes 32 and 34, which miss as well.
    EXPECT_FALSE(BenchOnSixtyHzBoundary(16));   // 2 ms steps miss the first boundaries...
    EXPECT_FALSE(BenchOnSixtyHzBoundary(18));
    EXPECT_TRUE(BenchOnSixtyHzBoundary(50));  // ...and meet the third
    EXPECT_FALSE(BenchOnSixtyHzBoundary(8));
    // Seconds become milliseconds, held between 1000 and 30000.
    EXPECT_EQ(BenchRunUpMs(0.5f), 1000);
    EXPECT_EQ(BenchRunUpMs(8), 8000);
    EXPECT_EQ(BenchRunUpMs(45), 30000);
    // Below 5 m/s the speed isn't used and the target is 15; from 5 upwards it is kept.
    EXPECT_EQ(BenchPropTargetSpeed(4.9f), 15);
    EXPECT_EQ(BenchPropTargetSpeed(5), 5);
}

// The search: probes 1-3 fall, 4 is tilted, 5 never settles, 6 holds.
TEST(BenchTrialMachine, TheSpotSearchRejectsEachCandidateByItsFloor)
{
    Driver d(1);
    // SimCar asks for the floor once per placement, so this equals the number of the probe being
    // dropped.
    int placedProbe = 0;
    d.car.floorAt = [&](const BenchTransform&) {
        placedProbe += 1;
        return placedProbe <= 3 ? Floor::None : placedProbe == 4 ? Floor::Tilted : placedProbe == 5 ? Floor::Bumpy : Floor::Flat;
    };
    ASSERT_TRUE(d.UntilLine("holds the car"));
    EXPECT_TRUE(Has(d.car.lines, "[script] ready - car \"Bench Car\" (matrix handedness +1)."));
    EXPECT_EQ(Count(d.car.lines, "rejected: fell through"), 3);
    // The 23.0 is the drop height of 24 less the 1 m to the floor; 0.990 is the tilt Place gives
    // the car.
    EXPECT_EQ(Count(d.car.lines, "rejected: not level (y 23.0, up.y 0.990)"), 1);
    EXPECT_EQ(Count(d.car.lines, "rejected: never settled"), 1);
    EXPECT_TRUE(Has(d.car.lines, "[script] probe 6/12: dropped at (-569, 24, -41), 150 m past the roads"));
    EXPECT_TRUE(Has(d.car.lines, "[script] floor outside the map holds the car: test spot (-569.0, 23.0, -41.0), up.y 1.0000"));
    // The step that logs the found spot also places the car for the first run, so seven placements
    // are there as soon as the wait ends.
    ASSERT_EQ(d.car.placed.size(), 7u) << "six probes and the first run's start";
    // the probes were dropped where the box puts them, the run starts on the floor that held
    const BenchSpot p0 = BenchProbeSpot(*BenchLevelBoxOf(1), 0);
    EXPECT_EQ(d.car.placed[0].m[12], p0.x);
    EXPECT_EQ(d.car.placed[0].m[14], p0.z);
    EXPECT_EQ(d.car.placed[6].m[12], -569);
    EXPECT_EQ(d.s.state, kTrialSettling) << "instruments ready: no warm-up";
}

TEST(BenchTrialMachine, TimingsOfTheRejectionsAndTheFallbacks)
{
    // Tilted: rejected once more than 4 s in the state; bumpy after 9 s; all falling: the
    // straight, then where the player stopped.
    Driver d(1);
    d.car.floorAt = [](const BenchTransform&) { return Floor::None; };
    ASSERT_TRUE(d.UntilLine("no floor outside the map - fallback: the level's longest flat straight (-328.7, -0.4, 280.5)"));
    // The wait stops as the fallback is announced, before the straight has been tried, so these
    // are the box's twelve probes alone.
    EXPECT_EQ(Count(d.car.lines, "rejected: fell through"), 12);
    d.car.floorAt = [](const BenchTransform&) { return Floor::None; };
    ASSERT_TRUE(d.UntilLine("[script] no candidate held the car - running where the player stopped"));
    // The straight was the last candidate. When it fails too, the car goes back to its starting
    // place.
    EXPECT_EQ(d.car.placed.back().m[12], 10) << "the runs start where the player stopped";
    EXPECT_EQ(d.car.placed.back().m[14], 20);

    for (Floor f : {Floor::Tilted, Floor::Bumpy}) {
        // Mode 7 goes through the same search as mode 1.
        Driver e(7);
        e.car.floorAt = [f](const BenchTransform&) { return f; };
        ASSERT_TRUE(e.Until([&] { return e.s.state == kTrialProbing; }));
        // Taken just after the step that entered the state, so the difference below is the time
        // spent in it.
        const double enteredMs = e.simMs;
        ASSERT_TRUE(e.UntilLine("rejected:"));
        const double took = e.simMs - enteredMs;
        // The script can act only on whole steps of at most 17 ms, so the rejection comes on the
        // first step past the limit, inside a 20 ms margin.
        if (f == Floor::Tilted) EXPECT_TRUE(took > 4000 && took < 4020) << took;
        else EXPECT_TRUE(took > 9000 && took < 9020) << took;
    }
    // Without a level there are no candidates at all.
    Driver n(1);
    // Level 0 has no box, so there is nothing to probe.
    n.car.level = 0;
    ASSERT_TRUE(n.UntilLine("running where the player stopped"));
    EXPECT_FALSE(Has(n.car.lines, "probe 1/12"));
}

TEST(BenchTrialMachine, WarmUpWhenTheInstrumentsAreNotReady)
{
    Driver d(1);
    // One missing instrument is enough to bring the warm-up in after the search.
    d.car.confirmed = false;
    ASSERT_TRUE(d.UntilLine("holds the car"));
    EXPECT_EQ(d.s.state, kTrialWarmingUp);
    EXPECT_TRUE(Has(d.car.notices, "Bench: warming up the instruments / Hands off"));
    ASSERT_TRUE(d.UntilLine("warm-up done"));
    // The body is still unconfirmed here: the warm-up ends after its time and reports what is
    // missing instead of waiting for it.
    EXPECT_TRUE(Has(d.car.lines, "[script] warm-up done after 6.0 s: physics body NOT found, probes found, force split found"));
}

// Mode 1 whole: 28 runs at their slots' rates, START and END for each, the kicks on a 60 Hz
// boundary of the run clock, and the car back where the player stopped.
TEST(BenchTrialMachine, ModeOneRunsTwentyEightRunsAtTheirSlotsRates)
{
    Driver d(1);
    ASSERT_TRUE(d.UntilLine("[script] all 28 runs done"));
    EXPECT_EQ(Count(d.car.lines, " START at t="), 28);
    EXPECT_EQ(Count(d.car.lines, " END at t="), 28);
    EXPECT_TRUE(Has(d.car.lines, "[script] run 3/28 launch @ 500 Hz START"));
    EXPECT_TRUE(Has(d.car.lines, "[script] run 28/28 handbrake @ 60 Hz END"));
    // One pattern restart per run, which gives each run a fresh sequence of step lengths.
    EXPECT_EQ(d.car.resets, 28);
    for (int run = 0; run < 28; ++run) {
        // Runs go trial by trial through the four slots: run 14 is trial 3, the hop, at slot 2.
        // Slots 0 and 3 are both 60 Hz.
        const int slot = run % 4;
        const auto& steps = d.stepsOfRun[run];
        ASSERT_FALSE(steps.empty()) << run;
        for (uint32_t ms : steps) {
            if (slot == 2) ASSERT_EQ(ms, 2u) << run;
            else if (slot == 1) ASSERT_TRUE(ms == 4 || ms == 5) << run;
            else ASSERT_TRUE(ms == 16 || ms == 17) << run;
        }
    }
    // Kicks: hop 12, hopfast 8, hopturn 8, each at four slots.
    ASSERT_EQ(d.car.kicks.size(), 12u);
    for (size_t i = 0; i < d.car.kicks.size(); ++i) {
        EXPECT_EQ(d.car.kicks[i], i < 4 ? 12.0f : 8.0f);
        // k is the 60 Hz boundary nearest to the kick, and 0.6 ms is the tolerance
        // BenchOnSixtyHzBoundary allows. A kick at 17 ms lies 0.333 from its boundary.
        const double t = d.car.kickRunMs[i], k = std::round(t / (50.0 / 3.0)) * (50.0 / 3.0);
        EXPECT_LE(std::fabs(t - k), 0.6) << t;
    }
    // hop at 500 Hz (run 15, slot 2): the first 2 ms boundary is 50 ms.
    EXPECT_DOUBLE_EQ(d.car.kickRunMs[2], 50);
    EXPECT_EQ(d.car.placed.back().m[12], 10) << "back where the player stopped";
    EXPECT_EQ(d.car.placed.back().m[14], 20);
    EXPECT_FALSE(d.car.inControl);
    EXPECT_EQ(BenchTrialsStepRate(d.s), 0);
    EXPECT_TRUE(Has(d.car.notices, "Bench script finished / All trials done - you're back where you started"));
    EXPECT_TRUE(Has(d.car.notices, "Bench 1/28: launch @ 60 Hz / Automatic - touch any control to pause"));
}

TEST(BenchTrialMachine, TheScriptsInputsAreThePhasesAndTheRatesAreAskedOnlyInControl)
{
    Driver d(1);
    EXPECT_EQ(BenchTrialsStepRate(d.s), 0);
    ASSERT_TRUE(d.UntilRunning(2));  // fullturn... no: run 2 is launch at slot 2
    // 500 Hz goes out as a forced step length, so the rate itself reads 0, meaning none requested.
    EXPECT_EQ(BenchTrialsForcedStepMs(d.s), 2);
    EXPECT_EQ(BenchTrialsStepRate(d.s), 0);
    // UntilRunning stops on the step that starts the run; this one lies wholly inside it.
    d.Step();
    EXPECT_EQ(d.car.inputs.gas, 1.0f);
    ASSERT_TRUE(d.UntilRunning(5));  // fullturn at 240 Hz
    d.Step();
    EXPECT_EQ(BenchTrialsStepRate(d.s), 240);
    EXPECT_EQ(d.car.inputs.steer, 1.0f);
    EXPECT_EQ(d.car.inputs.gas, 1.0f);
    ASSERT_TRUE(d.UntilRunning(24));  // handbrake, second phase
    ASSERT_TRUE(d.Until([&] { return d.s.phase == 1; }));
    d.Step();
    EXPECT_EQ(d.car.inputs.handbrake, 1.0f);
    EXPECT_EQ(d.car.inputs.gas, 0.0f);
    // Slot 0 is 0 in the slot table but asks for 60 outright while the script has control. Outside
    // control the answer is 0, no request.
    EXPECT_EQ(BenchTrialsStepRate(d.s), 60);
}

TEST(BenchTrialMachine, AMovedControlPausesAndThreeStillSecondsRestartTheSameRun)
{
    Driver d(1);
    ASSERT_TRUE(d.UntilRunning(5));
    d.Step();
    d.car.real.steer = 0.5f;
    d.Step();
    EXPECT_EQ(d.s.state, kTrialWaiting);
    // Run index 5 is trial 1 at slot 1, hence "6/28 fullturn @ 240 Hz".
    EXPECT_TRUE(Has(d.car.lines, "[script] run 6/28 fullturn @ 240 Hz paused: input at t="));
    EXPECT_TRUE(Has(d.car.notices, "Bench paused / Let go and tap handbrake to continue"));
    EXPECT_FALSE(d.car.inControl);
    EXPECT_EQ(BenchTrialsStepRate(d.s), 0);
    // Held: never restarts.
    for (int i = 0; i < 400; ++i) d.Step();
    // The 400 steps above last about 6.7 s, twice the 3 s a restart needs, so the held control is
    // what keeps it waiting.
    EXPECT_EQ(d.s.state, kTrialWaiting);
    const size_t placedBefore = d.car.placed.size();
    d.car.real.steer = 0;
    ASSERT_TRUE(d.Until([&] { return d.s.state != kTrialWaiting; }));
    EXPECT_EQ(d.s.run, 5) << "the same run";
    // Exactly one new placement: the restart puts the car straight back, with no new search.
    ASSERT_EQ(d.car.placed.size(), placedBefore + 1);
    EXPECT_EQ(d.car.placed.back().m[12], d.s.start.m[12]) << "at the saved spot";
    EXPECT_TRUE(Has(d.car.notices, "Bench 6/28 paused / Stop, let go - starts in 3 s"));
}

// The run's corrections come back on a pause, as at the end of the runs.
TEST(BenchTrialMachine, APauseGivesBackTheRunsCorrections)
{
    // These stand for the player's own settings, and a pause has to restore them.
    BenchTrialConfig config;
    config.liftoffHoldMs = 3.5f;
    config.suspGrid = true;
    {
        Driver d(4, config);
        d.car.cars = {{0x2000, kVehicleVtable, 10, 2, 70}};
        // wall spot, then a car spot 20 m on
        ASSERT_TRUE(d.UntilLine("wall spot saved"));
        // Far enough from the wall spot to count as a new place; the car at z 70 is then 30 m
        // ahead, inside the 60 m reach.
        d.car.t.m[14] += 20;
        ASSERT_TRUE(d.UntilRunning(1));
        EXPECT_FALSE(d.car.bounce);
        EXPECT_FALSE(d.car.coll);
        EXPECT_FALSE(d.car.slip);
        EXPECT_TRUE(Has(d.car.lines, "[script] run 2: bounce_fix off, coll_grid off, slip_grid off"));
        // The player's own pedal, not the script's input, so it counts as a moved control.
        d.car.real.gas = 1;
        d.Step();
        EXPECT_EQ(d.s.state, kTrialWaiting);
        EXPECT_TRUE(d.car.bounce);
        EXPECT_TRUE(d.car.coll);
        EXPECT_TRUE(d.car.slip);
        // The hold returns to the configured 3.5, not to the value SimCar started with.
        EXPECT_EQ(d.car.hold, 3.5f);
    }
    {
        Driver d(3);
        ASSERT_TRUE(d.UntilRunning(1));
        EXPECT_FALSE(d.car.cam);
        // A pause can also come from outside the step, with its own reason in the log. It has to
        // restore the same things as a moved control.
        BenchTrialsPause(d.s, "physics fix turned off", d.car);
        EXPECT_TRUE(d.car.cam);
        EXPECT_TRUE(Has(d.car.lines, "paused: physics fix turned off at t="));
    }
    {
        // Now off in the config, while SimCar starts with it on: the restored value must come from
        // the config and not from the state found at the start.
        config.suspGrid = false;
        Driver d(2, config);
        ASSERT_TRUE(d.UntilRunning(2));
        EXPECT_TRUE(d.car.susp) << "susp_grid on in slot 2";
        EXPECT_EQ(d.car.hold, 0.0f);
        d.car.real.brake = 1;
        d.Step();
        EXPECT_FALSE(d.car.susp) << "back to [modeB] susp_grid";
        EXPECT_EQ(d.car.hold, 3.5f);
    }
    {
        // A fall in mode 3 slot 1 starts a new search with the camera fix back on.
        Driver d(3);
        ASSERT_TRUE(d.UntilRunning(1));
        ASSERT_FALSE(d.car.cam);
        // Takes the floor away in the middle of a run without a placement. The next probe asks
        // floorAt again and finds flat ground.
        d.car.floor = Floor::None;
        ASSERT_TRUE(d.UntilLine("fell 10 m below the spot - finding another spot"));
        EXPECT_EQ(d.s.state, kTrialProbing);
        EXPECT_TRUE(d.car.cam);
    }
}

TEST(BenchTrialMachine, ModeFourSpotsTargetsAndCrashRuns)
{
    Driver d(4);
    ASSERT_TRUE(d.UntilLine("[script] crash mode: wall spot saved at (10.0, 2.0, 20.0)"));
    EXPECT_EQ(d.car.armed, 1);
    // A stop within 5 m of it repeats the notice; a stop with no car ahead asks for one.
    const size_t walls = static_cast<size_t>(Count(d.car.notices, "Wall spot saved"));
    // From z 20 to 24, 4 m from the wall spot, so it still counts as the same stop.
    d.car.t.m[14] += 4;
    ASSERT_TRUE(d.Until([&] { return static_cast<size_t>(Count(d.car.notices, "Wall spot saved")) > walls; }));
    d.car.t.m[14] += 10;
    ASSERT_TRUE(d.Until([&] { return Has(d.car.notices, "No car found within 60 m ahead / Park facing a parked car and stop"); }));
    // The car is now at z 34: the one at 60 is 26 m ahead, the one at 0 is behind and must not be
    // chosen.
    d.car.cars = {{0x2000, kVehicleVtable, 10, 2, 60}, {0x3000, kVehicleVtable, 10, 2, 0}};
    ASSERT_TRUE(d.UntilLine("[script] crash mode: car spot saved at (10.0, 2.0, 34.0), target 00002000 26.0 m ahead"));
    ASSERT_TRUE(d.UntilRunning(0));
    EXPECT_EQ(d.car.placed.back().m[14], 20) << "even trials at the wall spot";
    // Run 5 is the first of the second trial, index 1, which uses the car spot.
    ASSERT_TRUE(d.UntilLine("[script] run 5: crash into the parked car"));
    EXPECT_EQ(d.car.placed.back().m[14], 34) << "odd trials at the car spot";
    ASSERT_FALSE(d.car.carsPlaced.empty());
    EXPECT_EQ(d.car.carsPlaced.back().first, 0x2000u) << "the target put back";
    // Cleared while run 5 is under way, so the next run finds its target gone. It is logged and
    // still goes ahead, so all 8 runs finish.
    d.car.cars.clear();
    ASSERT_TRUE(d.UntilLine("[script] run 6: the target car is no longer in the world - this run has nothing to hit"));
    ASSERT_TRUE(d.UntilLine("[script] all 8 runs done"));
    EXPECT_EQ(Count(d.car.lines, "crash into the wall"), 4);
}

TEST(BenchTrialMachine, ModeTwoIniSpotsRunUpAndLaunch)
{
    BenchTrialConfig config;
    config.rampS = 8;
    // A spot is x, y, z, heading in degrees and launch speed in m/s.
    const float a[5] = {100, 5, 200, 90, 12};
    const float b[5] = {-50, 6, 70, 0, 20};
    memcpy(config.spot1, a, sizeof a);
    memcpy(config.spot2, b, sizeof b);
    config.spot1Complete = config.spot2Complete = true;
    Driver d(2, config);
    ASSERT_TRUE(d.UntilLine(
        "[script] ramp mode: run-up starts at (100.0, 5.0, 200.0) (from the ini), launch speed 12.0 m/s, full throttle for 8.0 s"));
    // The run-up length is written into the global trial table, not into the driver's state, so
    // drivers share it.
    for (const BenchTrial& t : g_benchRampTrials) EXPECT_EQ(t.phases[0].durationMs, 8000);
    ASSERT_TRUE(d.UntilRunning(0));
    EXPECT_TRUE(Has(d.car.lines, "[script] run 1: ramp A, lift-off hold 0.00 ms, launch speed 12.0"));
    d.Step();
    ASSERT_EQ(d.car.launches.size(), 1u);
    // Heading 90 faces +x, so a speed of 12 gives x 12 and z 0.
    EXPECT_NEAR(d.car.launches[0].first, 12, 1e-4) << "along the facing (heading 90)";
    EXPECT_NEAR(d.car.launches[0].second, 0, 1e-4);
    ASSERT_TRUE(d.UntilRunning(4));
    EXPECT_TRUE(Has(d.car.lines, "[script] run 5: ramp B, lift-off hold 0.00 ms, launch speed 20.0"));
    EXPECT_EQ(d.car.placed.back().m[12], -50);
    // Run index 6 is trial 1 at slot 2.
    ASSERT_TRUE(d.UntilRunning(6));
    EXPECT_EQ(d.car.beats.back(), 1) << "slot 2 of trial 1: beat phase 1";
    EXPECT_TRUE(Has(d.car.lines, "[script] run 7: pattern restarted, grid ON phase 1"));
}

// Settling: an ini spot waits 700 ms in the state, a parked start 1500 ms and a standstill; the
// settle timer then counts 600 ms before the START.
TEST(BenchTrialMachine, SettlingTimesByHowTheStartWasFound)
{
    BenchTrialConfig ini;
    // The launch speed is 0 here, as only the waiting before the START matters.
    const float a[5] = {100, 5, 200, 90, 0};
    memcpy(ini.spot1, a, sizeof a);
    ini.spot1Complete = true;
    struct Case {
        // Each window starts at the sum of the two waits and leaves 40 ms over, since each wait
        // can overrun by up to one 17 ms step.
        BenchTrialConfig config;
        int mode;
        double minMs, maxMs;
        const char* why;
    } cases[] = {
        {ini, 2, 1300, 1340, "ramp from the ini: 700 + 600 ms"},
        {BenchTrialConfig{}, 2, 2100, 2140, "ramp where the player parked: 1500 + 600 ms"},
        {BenchTrialConfig{}, 1, 2100, 2140, "a found spot: 1500 + 600 ms"},
    };
    for (const auto& c : cases) {
        Driver d(c.mode, c.config);
        ASSERT_TRUE(d.Until([&] { return d.s.state == kTrialSettling; })) << c.why;
        // The 1 m drop after the placement takes about 0.45 s, shorter than even the 700 ms wait,
        // so the landing doesn't lengthen the settling.
        const double from = d.simMs;
        ASSERT_TRUE(d.UntilRunning(0)) << c.why;
        EXPECT_GE(d.simMs - from, c.minMs) << c.why;
        EXPECT_LE(d.simMs - from, c.maxMs) << c.why;
    }
    Driver parked(2);
    ASSERT_TRUE(parked.UntilLine(
        "[script] ramp mode: run-up starts at (10.0, 2.0, 20.0) (where you parked), launch speed 0.0 m/s, full throttle for 6.0 s"));
    ASSERT_TRUE(parked.UntilRunning(0));
    // About 1.7 s into the run-up, long enough for a launch to have shown.
    for (int i = 0; i < 100; ++i) parked.Step();
    EXPECT_TRUE(parked.car.launches.empty()) << "no launch without an ini spot";
}

// Mode 4 from the ini: both spots built from it, the target the nearest car ahead of the car
// spot; without one the player is asked to drive closer.
TEST(BenchTrialMachine, ModeFourSpotsFromTheIni)
{
    BenchTrialConfig config;
    const float wall[5] = {0, 2, 0, 0, 10};
    // Faces +x from (50, 50), so what is ahead depends on x: the car at 40 is behind it and the
    // one at 80 is 30 m in front.
    const float car[5] = {50, 2, 50, 90, 14};
    memcpy(config.spot1, wall, sizeof wall);
    memcpy(config.spot2, car, sizeof car);
    config.spot1Complete = config.spot2Complete = true;
    Driver d(4, config);
    d.car.cars = {{0x5000, kVehicleVtable, 40, 2, 50}};  // behind the car spot (facing +x)
    ASSERT_TRUE(d.Until([&] { return Has(d.car.notices, "No car in front of the saved car spot / Drive closer to it and stop"); }));
    d.car.cars.push_back({0x6000, kVehicleVtable, 80, 2, 50});
    ASSERT_TRUE(d.UntilLine("[script] crash mode: saved spots from the ini, target 00006000 at (80.0, 2.0, 50.0)"));
    ASSERT_TRUE(d.UntilRunning(0));
    EXPECT_EQ(d.car.placed.back().m[12], 0) << "the wall spot";
    d.Step();
    ASSERT_EQ(d.car.launches.size(), 1u);
    EXPECT_NEAR(d.car.launches[0].second, 10, 1e-4) << "the wall spot's launch speed along its facing";
    // Run index 4 opens the second trial, the one at the car spot.
    ASSERT_TRUE(d.UntilRunning(4));
    EXPECT_EQ(d.car.placed.back().m[12], 50) << "the car spot";
    d.Step();
    // One launch for each of runs 0 to 4, so the fifth entry is the first from the car spot, with
    // its 14 m/s along +x.
    ASSERT_EQ(d.car.launches.size(), 5u);
    EXPECT_NEAR(d.car.launches[4].first, 14, 1e-4);
}

TEST(BenchTrialMachine, ModeEightNeverStartsOnLevelGroundAndResetsOnAPause)
{
    Driver d(8);
    // Some 33 s of standing still on level ground, well past the settling times of the other
    // modes.
    for (int i = 0; i < 2000; ++i) d.Step();
    EXPECT_FALSE(Has(d.car.lines, "slope mode")) << "level ground";
    d.car.t.m[5] = 0.99f;  // a hill
    ASSERT_TRUE(d.UntilLine("[script] slope mode: spot (10.00, 2.00, 20.00), up.y 0.9900"));
    ASSERT_TRUE(d.UntilRunning(1));
    d.car.real.gas = 1;
    d.Step();
    EXPECT_TRUE(Has(d.car.notices, "Slope trial reset / Let go on a hill - starts in 3 s"));
    // Unlike the other modes' pause, which keeps the run and its spot, this one goes back to the
    // first run and forgets the spot, so the player may choose another hill.
    EXPECT_EQ(d.s.run, 0);
    EXPECT_FALSE(d.s.spotKnown);
}

TEST(BenchTrialMachine, NoGetterHooksNoScript)
{
    Driver d(1);
    // Without the input hooks the script couldn't drive the car, so it must neither log, place nor
    // take control during these 16.7 s.
    d.car.hooks = false;
    for (int i = 0; i < 1000; ++i) d.Step();
    EXPECT_TRUE(d.car.lines.empty());
    EXPECT_TRUE(d.car.placed.empty());
    EXPECT_FALSE(d.car.inControl);
}

TEST(BenchPropModes, GovernorTrackingAndFlips)
{
    EXPECT_FLOAT_EQ(BenchPropGasCap(15, 10), 1);
    // The gas cap falls as the speed nears the target: full at 5 m/s below, 0.55 at 0.5 below,
    // nothing above it.
    EXPECT_FLOAT_EQ(BenchPropGasCap(15, 14.5f), 0.55f);
    EXPECT_FLOAT_EQ(BenchPropGasCap(15, 20), 0);
    // Up to 1.5 m/s over the target the car coasts; beyond that a minimum brake of 0.3 applies.
    EXPECT_EQ(BenchPropMinBrake(15, 16.5f), 0);
    EXPECT_EQ(BenchPropMinBrake(15, 16.6f), 0.3f);
    // The first two arguments are times, and their difference is the age. With 5 as the third
    // argument it may reach 5000 ms, with 6 it may reach 9000, both limits included.
    EXPECT_TRUE(BenchPropKept(1000, 6000, 5, 7, 7, true));
    EXPECT_FALSE(BenchPropKept(1000, 6001, 5, 7, 7, true));
    EXPECT_TRUE(BenchPropKept(1000, 10000, 6, 7, 7, true));
    EXPECT_FALSE(BenchPropKept(1000, 10001, 6, 7, 7, true));
    EXPECT_FALSE(BenchPropKept(1000, 1000, 5, 7, 8, true)) << "a changed table";
    EXPECT_FALSE(BenchPropKept(1000, 1000, 5, 7, 7, false)) << "unreadable";
    BenchPropFlip f;
    EXPECT_FALSE(BenchPropFlipStep(f, 2999, false));
    EXPECT_TRUE(BenchPropFlipStep(f, 3000, false));
    EXPECT_EQ(f.rate, 240);
    // The refused flip isn't used up: the same time with nothing tracked flips at once.
    EXPECT_FALSE(BenchPropFlipStep(f, 9000, true)) << "not while something is tracked";
    EXPECT_TRUE(BenchPropFlipStep(f, 9000, false));
    EXPECT_EQ(f.rate, 60);
}

TEST(BenchPropModes, ThePropRowSavesItsSpotAndAlternatesRates)
{
    SimCar car;
    BenchPropRowState s;
    double sim = 0;
    int ended = 0;
    // Drives the row directly, without Driver, in fixed 17 ms steps with the wheels always down. A
    // true result marks the end of a run.
    const auto step = [&] {
        car.Move(17);
        sim += 17;
        if (BenchPropRowAdvance(s, BenchTrialCar{kPlayer, "", car.speed, 17, car.t, true, sim}, 15, car)) ended += 1;
    };
    while (!ended) step();
    EXPECT_TRUE(Has(car.lines, "[script] prop row: spot saved at (10.00, 2.00, 20.00), heading 0.00 deg"));
    EXPECT_TRUE(Has(car.notices, "Prop row 1 @ 60 Hz / Automatic - hands off"));
    EXPECT_TRUE(Has(car.lines, "[script] prop row run 1 @ 60 Hz START at t="));
    EXPECT_TRUE(Has(car.lines, "(launched at speed)"));
    EXPECT_TRUE(Has(car.lines, "[script] prop row run 1 @ 60 Hz END"));
    EXPECT_TRUE(Has(car.notices, "Prop row run 1 done / Reload the level, then stop near the spot again"));
    EXPECT_FALSE(car.inControl);
    ASSERT_EQ(car.launches.size(), 1u);
    EXPECT_NEAR(car.launches[0].second, 15, 1e-4);
    // Far away: refused; near: the second run at 240 Hz.
    car.t.m[14] += 200;
    // SimCar has no drag, so without this the car would roll on and never count as stopped.
    car.speed = 0;
    while (!Has(car.notices, "Prop row: too far from the saved spot / Stop within 80 m of it")) step();
    // 10 m from the saved z of 20, near enough; the script then moves the car onto the spot
    // itself.
    car.t.m[14] = 30;
    car.speed = 0;
    while (s.state == 0) step();
    EXPECT_EQ(s.rate, 240);
    EXPECT_EQ(car.placed.back().m[14], 20);
}

TEST(BenchTrialCsv, HeadersAndRows)
{
    EXPECT_STREQ(kBenchCrashHeader, "t_ms,step_ms,run,slot,state,run_ms,x,y,z,fx,fz,uy,speed,tx,ty,tz,tfx,tfz,tuy\n");
    EXPECT_STREQ(kBenchPropHeader, "t_ms,step_ms,rate,run,ss,ai,age_ms,x,y,z,vx,vy,vz,ctrl,car_speed,car_x,car_z\n");
    EXPECT_STREQ(kBenchCamHeader,
                 "t_ms,step_ms,run,slot,state,phase,run_ms,x,y,z,fx,fz,speed,cx,cy,cz,tx,ty,tz,fov,fix\n");
    char line[512];
    // 250.25 is exact in binary, so one decimal is a tie, and it rounds to the even digit: 250.2.
    const BenchCrashRow c{1234.5, 4, 3, 1, 2, 250.25, 1.5f, 2, 3, 0.6f, 0.8f, 1, 12.5f, 0, 0, 0, 0, 0, 0};
    ASSERT_GT(FormatBenchCrashRow(line, sizeof line, c), 0);
    EXPECT_STREQ(line,
                 "1234.5,4,3,1,2,250.2,1.5000,2.0000,3.0000,0.6000,0.8000,1.0000,12.5000,0.0000,0.0000,0.0000,0.0000,0.0000,"
                 "0.0000\n");
    // The address is printed as eight upper-case hex digits with leading zeros, and the age
    // without decimals, so 1500.4 becomes 1500.
    const BenchPropRow p{100, 17, 240, 2, 0x00ABCDEF, 5, 1500.4, 1, 2, 3, 4, 5, 6, 9, 14.25f, -3, 7};
    ASSERT_GT(FormatBenchPropRow(line, sizeof line, p), 0);
    EXPECT_STREQ(line, "100.0,17,240,2,00ABCDEF,5,1500,1.0000,2.0000,3.0000,4.0000,5.0000,6.0000,9,14.250,-3.000,7.000\n");
    const BenchCamRow r{50, 2, 6, 2, 2, 1, 40, 1, 2, 3, 0, 1, 9, 4, 5, 6, 7, 8, 9, 1.04719f, 1};
    ASSERT_GT(FormatBenchCamRow(line, sizeof line, r), 0);
    EXPECT_STREQ(line,
                 "50.0,2,6,2,2,1,40.0,1.0000,2.0000,3.0000,0.0000,1.0000,9.0000,4.0000,5.0000,6.0000,7.0000,8.0000,"
                 "9.0000,1.04719,1\n");
    // A row that doesn't fit gives a negative result, so a caller can tell it from a complete one
    // and not write a cut line.
    EXPECT_LT(FormatBenchCamRow(line, 20, r), 0);
}

}  // namespace
