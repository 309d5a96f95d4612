// The physics bench's rules: the residual, the offset check's test and its 54-of-60 verdict, the
// velocity learning on a simulated car in memory (a decoy, its rejection, the 30 confirmations),
// the wheel-array scan, the hop test's windows, kicks and gaps, and the CSV's header and rows.
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench_fake_memory.h"
#include "diag/bench_core.h"

namespace {

// Feeds the bench's rules with made-up numbers and a car built in fake memory, and compares the
// verdicts, offsets, kicks and text that come back. Log lines go to a collector that stores them
// as strings, so a test can check both their wording and that they appear only once. The offset
// check, the velocity learner and the hop test each keep their state in a struct passed in at
// every step, so those tests are sequences in which each step builds on the ones before. The CSV
// test fills one row and looks its cells up by header name.
class Lines : public BenchLines {
public:
    std::vector<std::string> lines;
    void Line(const char* text) override { lines.emplace_back(text); }
};

TEST(BenchResidual, IsTheMovementTheMeanVelocityDoesNotExplain)
{
    // 0.5 s at a mean of 3 m/s up explains 1.5 m; the car rose 1.6 m.
    const BenchVec r = BenchResidual({1, 1.6f, 2}, {0, 0, 0}, {2, 2, 4}, {2, 4, 4}, 0.5);
    // The mean of (2, 2, 4) and (2, 4, 4) is (2, 3, 4), which over 0.5 s explains (1, 1.5, 2).
    // Taking one end's velocity instead of the mean would leave 0.6 or -0.4 on y.
    EXPECT_NEAR(r.x, 0.0f, 1e-6);
    EXPECT_NEAR(r.y, 0.1f, 1e-6);
    EXPECT_NEAR(r.z, 0.0f, 1e-6);
}

TEST(BenchOffsetCheck, ConsistencyAtItsBounds)
{
    const BenchVec f{1, 0, 0}, u{0, 1, 0};
    struct Case {
        BenchVec vel;
        float speed;
        BenchVec facing, up;
        BenchVec moved;
        bool consistent;
        const char* why;
    } cases[] = {
        {{10, 0, 0}, 10, f, u, {0.1f, 0, 0}, true, "all agree"},
        {{10, 0, 0}, 11.4f, f, u, {0.1f, 0, 0}, true, "speed within 0.1 x 11.4 + 0.5"},
        {{10, 0, 0}, 11.7f, f, u, {0.1f, 0, 0}, false, "speed off by more than 0.1 x mSpeed + 0.5"},
        {{10, 0, 0}, 10, {1.03f, 0, 0}, u, {0.1f, 0, 0}, false, "facing not a unit vector"},
        {{10, 0, 0}, 10, f, {0, 0.97f, 0}, {0.1f, 0, 0}, false, "up not a unit vector"},
        {{10, 0, 0}, 10, f, u, {0.14f, 0, 0}, true, "0.04 off is below 0.25 x 0.1 + 0.02"},
        {{10, 0, 0}, 10, f, u, {0.15f, 0, 0}, false, "0.05 off is beyond 0.045"},
        {{10, 0, 0}, 10, f, u, {0.05f, 0, 0}, false, "half the way"},
    };
    // At 10 m/s a step of 0.01 s should move the car 0.1 m. For a speed of 11.4 the allowance is
    // 1.64 against a difference of 1.4; for 11.7 it is 1.67 against 1.7, so that row just fails.
    for (const Case& c : cases)
        EXPECT_EQ(BenchStepConsistent(c.vel, c.speed, c.facing, c.up, c.moved, 0.01), c.consistent) << c.why;
}

TEST(BenchOffsetCheck, FiftyFourOfSixtyKeepTheBenchFiftyThreeTurnItOff)
{
    for (int bad : {6, 7}) {
        BenchOffsetCheck c;
        Lines out;
        BenchVerdict v = BenchVerdict::Pending;
        for (int i = 0; i < 60; ++i) {
            // The verdict stays Pending until the 60th step, even when seven bad steps at the
            // start have already settled it.
            ASSERT_EQ(v, BenchVerdict::Pending) << i;
            // The bad steps come first: with 6 of them 54 are consistent and the bench stays on,
            // with 7 only 53 are and it goes off.
            v = BenchOffsetCheckStep(c, i >= bad, out);
        }
        ASSERT_EQ(out.lines.size(), 1u);
        const std::string verdict = bad == 6 ? "offsets GOOD, logging" : "offsets WRONG, bench off";
        EXPECT_EQ(out.lines[0], "[bench] offset check: " + std::to_string(60 - bad) +
                                    " of 60 moving steps consistent (|velCM| vs mSpeed, unit facing/up, velocity "
                                    "explains movement) - " + verdict + ".");
        EXPECT_EQ(v, bad == 6 ? BenchVerdict::Good : BenchVerdict::Wrong);
        // A step after the verdict must change nothing: no second line, and the count stays at 60.
        BenchOffsetCheckStep(c, false, out);
        EXPECT_EQ(out.lines.size(), 1u) << "once per run";
        EXPECT_EQ(c.checked, 60);
    }
}

// A car in memory: the Vehicle (a pointer to itself at +0x100), a decoy object at +0x104 holding a copy of some velocity, the
// body at +0x300 with its velocity at +0x40.
struct SimCar : testing::Test {
    FakeMemory m;
    Lines out;
    BenchLearn learn;
    static constexpr uint32_t kVehicle = 0x100000, kBody = 0x200000, kDecoy = 0x300000;
    void SetUp() override
    {
        m.Block(kVehicle, 0x1400);
        m.Block(kBody, 512);
        m.Block(kDecoy, 512);
        // The body's pointer lies at a higher offset than the decoy's at +0x104, so an upward scan
        // meets the decoy first.
        m.Put(kVehicle + 0x300, kBody);
        m.Put(kVehicle + 0x100, kVehicle);  // a pointer to the car itself is never a body
        m.Put(kVehicle + 0x104, kDecoy);
    }
    void Body(const BenchVec& v) { m.Put3(kBody + 0x40, v); }
    void Decoy(const BenchVec& v) { m.Put3(kDecoy + 0x20, v); }
    // The Vehicle's own velCM holds the velocity too.
    void Step(const BenchVec& v, float speed)
    {
        // The car's own velocity is written before the learner runs, so memory and the `v` passed
        // in agree on each step.
        m.Put3(kVehicle + kBenchVelCM, v);
        BenchLearnVelocity(learn, m, kVehicle, v, speed, out);
    }
};

TEST_F(SimCar, ADecoyThatStopsMatchingIsRejectedAndTheBodyConfirmedOnThirtySteps)
{
    // The length of (6, 0, 8) is 10, the speed passed to Step; the later (6.6, 0, 8.8) has length
    // 11.
    BenchVec v{6, 0, 8};
    Body(v);
    Decoy(v);
    Step(v, 10);
    EXPECT_EQ(learn.bodyOff, 0x104u) << "the first pointer whose window matches";
    EXPECT_EQ(learn.velOff, 0x20u);
    EXPECT_EQ(learn.confirmations, 1);
    // The speed changes; the decoy keeps the old value.
    v = {6.6f, 0, 8.8f};
    Body(v);
    Step(v, 11);
    // The step that rejects a candidate does not also look for a new one. The body already holds
    // the right velocity here, yet the count stays at 0 until the next step.
    EXPECT_EQ(learn.confirmations, 0);
    ASSERT_EQ(learn.rejectedCount, 1);
    EXPECT_EQ(learn.rejected[0][0], 0x104u);
    // The decoy matches again, but its pair is rejected: the body is taken.
    Decoy(v);
    Step(v, 11);
    EXPECT_EQ(learn.bodyOff, 0x300u);
    EXPECT_EQ(learn.velOff, 0x40u);
    // Starts at 1 because the step that found the body was its first confirmation; 29 more make
    // 30. The check before each step shows that 29 are not enough.
    for (int i = 1; i < 30; ++i) {
        EXPECT_FALSE(BenchVelocityConfirmed(learn));
        Step(v, 11);
    }
    EXPECT_TRUE(BenchVelocityConfirmed(learn));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], "[bench] physics body velocity at [Vehicle+0x300]+0x40 (confirmed on 30 steps)");
    // The body no longer matches, but once confirmed the pair is not given up.
    Body({0, 0, 0});
    Step(v, 11);
    EXPECT_TRUE(BenchVelocityConfirmed(learn)) << "confirmed for the run";
}

TEST_F(SimCar, BelowThreeMetresASecondNothingIsLearnedAndNoMatchIsLoggedOnce)
{
    // The body holds exactly the velocity passed in, so only the speed of 2.9 keeps it from being
    // learned. Near standstill, zeroed memory would match too.
    Body({1, 0, 2});
    Step({1, 0, 2}, 2.9f);
    EXPECT_EQ(learn.confirmations, 0);
    EXPECT_TRUE(out.lines.empty());
    // The body still holds (1, 0, 2). The car's own velCM does hold (5, 5, 5), but it must not be
    // taken for the body, so the search finds nothing.
    Step({5, 5, 5}, 8.7f);
    Step({5, 5, 5}, 8.7f);
    EXPECT_EQ(out.lines, std::vector<std::string>{"[bench] physics body velocity not found yet"});
    // Within 0.01 per axis matches, 0.01 off does not.
    const float near[3] = {5.009f, 4.991f, 5}, off[3] = {5.011f, 5, 5};
    EXPECT_TRUE(BenchVelocityMatches(near, {5, 5, 5}));
    EXPECT_FALSE(BenchVelocityMatches(off, {5, 5, 5}));
}

TEST_F(SimCar, TheRejectedListKeepsSixteenPairs)
{
    // Twenty candidates in turn, each in a window of its own, each gone at the next step.
    for (uint32_t i = 0; i < 20; ++i) {
        // Starts at 4 m/s to stay above the learning limit, and differs for each candidate.
        const BenchVec v{4.0f + static_cast<float>(i), 0, 0};
        // A vector takes 12 bytes, so the candidates do not overlap. All share the pointer at
        // +0x104, which shows that pairs of pointer and velocity offset are rejected, not the
        // whole object.
        m.Put3(kDecoy + 12 * i, v);
        Step(v, v.x);
        ASSERT_EQ(learn.bodyOff, 0x104u);
        ASSERT_EQ(learn.velOff, 12 * i);
        // Clearing the match makes the next step reject this pair.
        m.Put3(kDecoy + 12 * i, {0, 0, 0});
        Step(v, v.x);
    }
    // Rejections 17 to 20 find the list full: the count stops at its limit and learning goes on.
    // Entry 15 still holds the 16th pair, at offset 180.
    EXPECT_EQ(learn.rejectedCount, kBenchRejectedMax);
    EXPECT_EQ(learn.rejected[15][1], 12u * 15);
}

// A wheel array at +0x414: each wheel points back at the car, holds its index and its radius.
struct SimWheels : SimCar {
    static constexpr uint32_t kWheels = 0x400000;
    void SetUp() override
    {
        // Runs first because it creates the car's block that the wheel pointers go into. Creating
        // a block also zeroes it, so calling SetUp again wipes earlier changes to the memory.
        SimCar::SetUp();
        m.Block(kWheels, 4 * 0x100);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t w = kWheels + i * 0x100;
            m.Put(kVehicle + 0x414 + 4 * i, w);
            m.Put(w, kVehicle);
            m.Put(w + 8, i);
            m.Put(w + 12, 0.35f);
            // Values differ from wheel to wheel, so a column read from the wrong wheel or field
            // shows up.
            m.Put(w + 0x10, 0.1f * (i + 1));
            m.Put(w + 0x14, -0.5f * (i + 1));
            // Put copies as many bytes as the value's type has, so the casts keep these fields one
            // byte wide.
            m.Put(w + 0x34, static_cast<uint8_t>(1));
            m.Put(w + 0x35, static_cast<uint8_t>(i + 4));
            m.Put(w + 36, 0.25f);
            m.Put(w + 40, 30000.0f);
            m.Put(w + 44, 2500.0f);
            m.Put(kVehicle + 0x414 - 244 + i, static_cast<uint8_t>(20 + i));
            // Four 12-byte vectors that end 4 bytes before the pointer array. Only the middle
            // component is wanted; the nines would show if another one were read.
            m.Put3(kVehicle + 0x414 - 4 - 48 + 12 * i, {9, 0.5f * (i + 1), 9});
        }
    }
};

TEST_F(SimWheels, FoundAtItsOffsetWithTheLineAndTheColumns)
{
    EXPECT_EQ(BenchFindWheelArray(m, kVehicle), 0x414u);
    BenchWheelLine(m, kVehicle, 0x414, out);
    EXPECT_EQ(out.lines, std::vector<std::string>{"[bench] wheels at Vehicle+0x414: radius 0.350, limit 0.250, k 30000, c 2500"});
    BenchWheels w;
    ASSERT_TRUE(BenchReadWheels(m, kVehicle, 0x414, &w));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(w.r[i], 0.1f * (i + 1));
        EXPECT_FLOAT_EQ(w.y[i], -0.5f * (i + 1));
        EXPECT_EQ(w.c[i], 1u);
        EXPECT_EQ(w.b[i], static_cast<uint32_t>(i + 4));
        EXPECT_EQ(w.n[i], static_cast<uint32_t>(20 + i));
        EXPECT_FLOAT_EQ(w.sv[i], 0.5f * (i + 1));
    }
}

TEST_F(SimWheels, EachConditionOfAWheelRefusesTheArray)
{
    struct Case {
        uint32_t offset;
        float radius;
        uint32_t value;
        bool isFloat;
        const char* why;
    } cases[] = {
        {12, 0.1f, 0, true, "a radius of 0.1 is not above it"},
        {12, 1.5f, 0, true, "a radius of 1.5 is not below it"},
        {8, 0, 3, false, "wheel 2 says it is wheel 3"},
        {0, 0, kBody, false, "wheel 2 belongs to another object"},
    };
    for (const Case& c : cases) {
        // Rebuilds good wheels, so that each case has only its own fault.
        SetUp();
        // The fault is put on wheel 2, so a scan that checked only the first wheel or two would
        // still accept the array.
        const uint32_t w = kWheels + 2 * 0x100 + c.offset;
        if (c.isFloat) m.Put(w, c.radius);
        else m.Put(w, c.value);
        EXPECT_EQ(BenchFindWheelArray(m, kVehicle), 0u) << c.why;
    }
    SetUp();
    m.Put(kVehicle + 0x414 + 8, 0x8000u);
    EXPECT_EQ(BenchFindWheelArray(m, kVehicle), 0u) << "a pointer at or below 0x10000";
}

// The hop test on steps of 10 ms at a steady speed.
std::vector<std::pair<double, float>> Hops(float speed, double untilMs, float upY = 1, float velY = 0)
{
    // The hop state starts fresh on each call, so times count from 0. The result holds only the
    // steps that gave a kick, each as its time and size.
    BenchHop h;
    std::vector<std::pair<double, float>> kicks;
    for (double t = 10; t <= untilMs; t += 10) {
        const float k = BenchHopStep(h, BenchHopInput{t, 10, speed, upY, true, velY});
        if (k > 0) kicks.emplace_back(t, k);
    }
    return kicks;
}

TEST(BenchHopTest, LowKicksInTurnFourSecondsApart)
{
    const auto kicks = Hops(4, 20010);
    // The fifth kick starts the round of four again at 6.
    const std::vector<std::pair<double, float>> expected = {{4000, 6}, {8000, 9}, {12000, 12}, {16000, 15}, {20000, 6}};
    EXPECT_EQ(kicks, expected);
}

TEST(BenchHopTest, HighKicksAlternate)
{
    const auto kicks = Hops(20, 12010);
    const std::vector<std::pair<double, float>> expected = {{4000, 5}, {8000, 8}, {12000, 5}};
    EXPECT_EQ(kicks, expected);
}

TEST(BenchHopTest, SteadyNeedsItsWindowAndItsTime)
{
    EXPECT_TRUE(Hops(0.9f, 9000).empty()) << "below the low window";
    EXPECT_TRUE(Hops(10, 9000).empty()) << "between the windows";
    EXPECT_TRUE(Hops(31, 9000).empty()) << "above the high window";
    EXPECT_TRUE(Hops(4, 9000, 0.997f).empty()) << "tilted for the low window";
    // The run ends at 4000 ms, the earliest time for a kick, so exactly one is expected.
    EXPECT_EQ(Hops(20, 4000, 0.997f).size(), 1u) << "0.997 is level enough at speed";
    EXPECT_TRUE(Hops(4, 9000, 1, 0.31f).empty()) << "moving up";
    // Steady time restarts on an unsteady step: 1499 ms of it are not enough.
    BenchHop h;
    for (double t = 10; t <= 5000; t += 10) {
        // One step without the wheels restarts the steady time. Steps 3520 to 5000 give 1490 ms,
        // and the one at 5010 completes 1500. The four-second gap has passed by then, so only the
        // steady time holds the kick back.
        const bool wheels = t != 3510;
        EXPECT_EQ(BenchHopStep(h, BenchHopInput{t, 10, 4, 1, wheels, 0}), 0.0f) << t;
    }
    EXPECT_EQ(BenchHopStep(h, BenchHopInput{5010, 10, 4, 1, true, 0}), 6.0f);
}

std::vector<std::string> Split(const std::string& s)
{
    // getline yields nothing for an empty cell at the very end, so a row that ended in one would
    // come out a cell short and fail the size check.
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

TEST(BenchCsv, HeaderAndRowHaveTheColumnsInOrderAndEndInALineFeed)
{
    const std::string header = kBenchHeader;
    ASSERT_EQ(header.back(), '\n');
    EXPECT_EQ(header.find('\r'), std::string::npos);
    // The line feed is cut off first; otherwise it would stay on the last name and the lookup of
    // that column would fail.
    const auto names = Split(header.substr(0, header.size() - 1));
    ASSERT_EQ(names.size(), static_cast<size_t>(kBenchColumns));
    // Starts from zeros; the fields set below are mostly values that show a column's rounding or
    // sign, such as 1999.6, printed as 2000.
    BenchRow r{};
    r.tMs = 1234.56;
    r.stepMs = 17;
    r.mode = 'B';
    r.vehicle = 0x00ABCDEF;
    r.pos = {1.5f, -2.25f, 3};
    r.vel = {0.123456f, 0, 0};
    r.speedKmh = 36.0f;
    r.res = {0, 0.012344f, 0};
    r.wheels.c[3] = 1;
    r.wheels.n[0] = 255;
    r.hop = 9;
    r.sf[1] = 1999.6f;
    r.steer = -0.25f;
    r.vstate = -1;
    r.ctrl = 255;
    r.rest = 255;
    r.forces[17] = -12.4f;
    r.torques[0] = 7.6f;
    r.lift = 0.5f;
    r.liftScale = 1;
    char line[2048];
    const int n = FormatBenchRow(line, sizeof line, r);
    ASSERT_GT(n, 0);
    const std::string row(line, static_cast<size_t>(n));
    ASSERT_EQ(row.back(), '\n');
    const auto cells = Split(row.substr(0, row.size() - 1));
    ASSERT_EQ(cells.size(), names.size());
    const auto cell = [&](const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return cells[i];
        // An unknown name fails the test but still returns an empty string, so the remaining
        // columns are checked as well.
        ADD_FAILURE() << name;
        return std::string();
    };
    EXPECT_EQ(names[0], "t_ms");
    EXPECT_EQ(names[114], "lift_scale");
    EXPECT_EQ(cell("t_ms"), "1234.6");
    EXPECT_EQ(cell("step_ms"), "17");
    EXPECT_EQ(cell("mode"), "B");
    EXPECT_EQ(cell("veh"), "00ABCDEF");
    EXPECT_EQ(cell("py"), "-2.2500");
    EXPECT_EQ(cell("vx"), "0.1235");
    EXPECT_EQ(cell("speed_kmh"), "36.000");
    EXPECT_EQ(cell("res_y"), "0.01234");
    EXPECT_EQ(cell("c3"), "1");
    EXPECT_EQ(cell("n0"), "255");
    EXPECT_EQ(cell("hop"), "9.0");
    EXPECT_EQ(cell("sf1"), "2000");
    EXPECT_EQ(cell("steer"), "-0.2500");
    EXPECT_EQ(cell("vstate"), "-1");
    EXPECT_EQ(cell("ctrl"), "255");
    EXPECT_EQ(cell("rest"), "255");
    EXPECT_EQ(cell("Frst_u"), "-12");
    EXPECT_EQ(cell("Tsus_p"), "8");
    EXPECT_EQ(cell("lift"), "0.5000");
    EXPECT_EQ(cell("lift_scale"), "1.000");
    // A row too long for the buffer is reported as -1 and not as a shortened length, so a caller
    // can tell it from a complete row.
    EXPECT_EQ(FormatBenchRow(line, 100, r), -1) << "a row that does not fit";
}

}  // namespace
