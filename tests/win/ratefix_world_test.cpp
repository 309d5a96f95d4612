// The rate fix's beat gates, step-scaled sites and grids in the stand-in host with the real DLL:
// the stand-in's cars, traffic and the other host objects whose host code holds the sites
// (standin/host/car_world.cpp), over one simulated second at 60 Hz and at 240 Hz. The oracle is
// the stand-in's own rules at 60 Hz (the 60 Hz run's record) and the rate fix's worked numbers; with the
// sub-fixes' keys at 0 the 240 Hz run shows the host's errors.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_session.h"

namespace {

using rfw::Session;

const std::string k240 = "rate=240\nbounce_fix=1\n";
const std::string k60 = "rate=60\nbounce_fix=1\n";

// The three runs most tests compare, played once for the whole suite.
struct Runs {
    Session sixty, fixed, off;
};
const Runs& TheRuns()
{
    static const Runs* runs = [] {
        auto* r = new Runs;
        r->sixty = rfw::Play(k60);
        r->fixed = rfw::Play(k240);
        r->off = rfw::Play(std::string("rate=240\n") + rfw::kEveryKeyOff);
        return r;
    }();
    return *runs;
}

double MaxAbsDiff(const std::vector<double>& a, const std::vector<double>& b, size_t from = 0)
{
    double d = 0;
    for (size_t i = from; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

double MaxAbs(const std::vector<double>& a, size_t from = 0)
{
    double m = 0;
    for (size_t i = from; i < a.size(); ++i) m = std::max(m, std::fabs(a[i]));
    return m;
}

std::vector<double> Deltas(const std::vector<double>& a)
{
    std::vector<double> out;
    for (size_t i = 1; i < a.size(); ++i) out.push_back(a[i] - a[i - 1]);
    return out;
}

// ---- events: each window holds as many as the 60 Hz step of the same time

struct EventCase {
    const char* name;
    int car;  // -1: the world's
    const char* key;
};
const EventCase kEvents[] = {
    {"car rest tests", 0, "vrest"},     {"traffic rest tests", 1, "vrest"}, {"wreck rest tests", 2, "vrest"},
    {"prop rest tests", -1, "props"},   {"wreck sparks", 2, "sparks"},      {"skid passes 0", 0, "skids"},
    {"skid passes 2", 2, "skids"},      {"horns", 0, "horn"},               {"AI 0", 0, "ai"},
    {"AI 1", 1, "ai"},                  {"AI 2", 2, "ai"},                  {"revs 0", 0, "revs"},
    {"revs 1", 1, "revs"},              {"collision passes A", 0, "collA"}, {"collision passes B", 1, "collB"},
};

std::vector<double> Events(const Session& s, const EventCase& c)
{
    return c.car < 0 ? s.WorldPerWindow(c.key) : s.CarPerWindow(c.car, c.key);
}

TEST(RateFixWorld, EachEventHappensPerWindowAsOftenAsAt60Hz)
{
    const Runs& r = TheRuns();
    ASSERT_EQ(r.sixty.windows.size(), 60u);
    ASSERT_EQ(r.fixed.windows.size(), 60u);
    ASSERT_EQ(r.fixed.steps.size(), 240u);
    for (const EventCase& c : kEvents) {
        SCOPED_TRACE(c.name);
        const auto sixty = Events(r.sixty, c), fixed = Events(r.fixed, c), off = Events(r.off, c);
        ASSERT_GT(MaxAbs(sixty), 0) << "the scenario holds the event";
        EXPECT_EQ(fixed, sixty);
        EXPECT_GE(MaxAbsDiff(off, sixty), 2) << "as shipped a 240 Hz window holds more";
    }
    // The pedestrian under the car: one hit on the meter per window, 18 windows of it.
    const auto hits = [](const Session& s) { return Deltas(s.WorldAtWindowEnds("hits")); };
    EXPECT_EQ(hits(r.fixed), hits(r.sixty));
    EXPECT_EQ(r.sixty.World(r.sixty.windows.back().back(), "hits"), 18);
    EXPECT_GE(MaxAbsDiff(hits(r.off), hits(r.sixty)), 2);
}

// An AI thinks once per window, on the step after the beat, with a step of 1/60 s.
TEST(RateFixWorld, AnAiThinksOnTheStepAfterTheBeatWithASixtiethOfASecond)
{
    const Session& s = TheRuns().fixed;
    for (int car = 0; car < 3; ++car)
        for (const auto& w : s.windows) {
            ASSERT_EQ(w.size(), 4u);
            for (size_t i = 0; i < w.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "car " << car << " step " << w[i]);
                EXPECT_EQ(s.Car(w[i], car, "ai"), i == 1 ? 1 : 0);
                if (i == 1) {
                    EXPECT_FLOAT_EQ(static_cast<float>(s.Car(w[i], car, "aidt")), 1.0f / 60.0f);
                }
            }
        }
}

// ---- quantities: at the end of each window as at the end of the 60 Hz step, within the
// tolerance each states (1 % where the rule is exact; more where the 60 Hz pattern's steps of 16
// and 17 ms differ from the 1/60 s the fix scales to)

struct QuantityCase {
    const char* name;
    int car;  // -1: the world's
    const char* key;
    double tolerance;  // of `scale`
    double scale;      // 0: the 60 Hz run's largest value
    size_t from;       // the first window compared
};
const QuantityCase kQuantities[] = {
    {"seat bounce", 0, "seat", 0.01, 0, 0},
    {"loose part 0", 0, "swing", 0.05, 0, 0},  // 60 Hz: push x 17 or 16 ms; fixed: push / 60
    {"loose part 2", 2, "swing", 0.05, 0, 0},
    {"reverse side-step", -1, "side", 0.05, 0, 0},
    // Of one 60 Hz catch-up step: the sum runs by the clock, 60 Hz by 16 and 17 ms steps.
    {"rail catch-up", -1, "rail0", 0.05, 0.5, 0},
    {"rail catch-up fast", -1, "rail1", 0.05, 2.0, 0},
    {"rest thresholds", -1, "thr", 0.05, 0, 0},
    {"acceleration 1", 1, "accel", 0.07, 0, 1},    // 60 Hz divides by its own 16 or 17 ms step
    {"acceleration 2", 2, "accel", 0.07, 0, 1},
    {"look-back filter", -1, "filter", 0.01, 0, 0},
    {"rest test speed", 1, "filter", 0.01, 0, 0},
    {"rest test spin", 1, "spin", 0.01, 0, 0},
    {"upside-down speed", 2, "filter", 0.01, 0, 0},
    {"upside-down spin", 2, "spin", 0.01, 0, 0},
    {"revs", 0, "rpm", 0.01, 0, 0},
    {"suspension height", 0, "y", 0.01, 0.12, 0},  // of the car's bounce (its height moves over 0.12)
    {"suspension height 1", 1, "y", 0.01, 0.12, 0},
    {"traffic position", -1, "t0x", 0.01, 10.0 / 60, 0},  // of its 60 Hz step's way
    {"traffic speed", -1, "t0v", 0.01, 10.0, 2},
};

std::vector<double> Quantity(const Session& s, const QuantityCase& c)
{
    return c.car < 0 ? s.WorldAtWindowEnds(c.key) : s.CarAtWindowEnds(c.car, c.key);
}

TEST(RateFixWorld, EachQuantityEndsEachWindowAsAt60HzAndAsShippedItDoesNot)
{
    const Runs& r = TheRuns();
    for (const QuantityCase& c : kQuantities) {
        SCOPED_TRACE(c.name);
        const auto sixty = Quantity(r.sixty, c), fixed = Quantity(r.fixed, c), off = Quantity(r.off, c);
        ASSERT_EQ(sixty.size(), fixed.size());
        const double scale = c.scale > 0 ? c.scale : MaxAbs(sixty, c.from);
        ASSERT_GT(scale, 0);
        const double allowed = c.tolerance * scale;
        EXPECT_LE(MaxAbsDiff(fixed, sixty, c.from), allowed);
        EXPECT_GE(MaxAbsDiff(off, sixty, c.from), 2 * allowed) << "as shipped the error is far larger";
    }
}

// The rules' own numbers for the quantities scaled to 1/60 s.
TEST(RateFixWorld, TheScaledQuantitiesTakeTheirSixtiethOfASecondValues)
{
    const Session& s = TheRuns().fixed;
    for (const auto& w : s.windows) {
        const unsigned n = w.back();
        SCOPED_TRACE(n);
        for (int car = 0; car < 3; ++car) EXPECT_NEAR(s.Car(n, car, "swing"), (4.0 + car) / 60.0, 1e-6);  // push / 60
        EXPECT_NEAR(s.World(n, "side"), 9.0 * 6.0 / 60.0, 1e-6);  // backing speed x factor / 60
        EXPECT_NEAR(s.World(n, "thr"), 3.0 / 60.0, 1e-7);
        if (s.steps[n - 1].t >= 17 && s.steps[n - 1].t < 500) {  // from the second window
            EXPECT_NEAR(s.Car(n, 1, "accel"), -8.0, 0.01) << "the car slows by 8 m/s each second";
        }
    }
    // The rail's sum runs by the clock: 0.5 and 2 units per 1/60 s.
    const unsigned last = s.windows.back().back();
    EXPECT_NEAR(s.World(last, "rail0"), 30.0, 0.01);
    EXPECT_NEAR(s.World(last, "rail1"), 120.0, 0.04);
    // The icons advance by the time passed: 17, 17, 16 ms a window after the first.
    const auto icon = Deltas(s.WorldAtWindowEnds("icon0"));
    const auto icon60 = Deltas(TheRuns().sixty.WorldAtWindowEnds("icon0"));
    EXPECT_LE(MaxAbsDiff(icon, icon60), 1e-3);
    EXPECT_GE(MaxAbsDiff(Deltas(TheRuns().off.WorldAtWindowEnds("icon0")), icon60), 2 * 16.0);
    // A first advance is one 60 Hz frame: the first window's four steps 16.67 + 4 + 4 + 5.
    EXPECT_NEAR(s.World(s.windows[0].back(), "icon0"), 16.666666666666668 + 13, 1e-3);
}

// The crate's rebound off the wall: as deep as a 60 Hz step would have gone.
TEST(RateFixWorld, TheReboundIsTheOneA60HzStepGives)
{
    const auto rebound = [](const Session& s) {
        for (const auto& [n, e] : s.world)
            if (s.World(n, "rebound") != 0) return s.World(n, "rebound");
        return 0.0;
    };
    const Runs& r = TheRuns();
    const double sixty = rebound(r.sixty);
    // The crossing at 26.7 ms: the 60 Hz step at 34 ms finds it 22 mm deep, x 100.
    EXPECT_NEAR(sixty, 2.2, 1e-4);
    EXPECT_NEAR(rebound(r.fixed), sixty, 0.01 * sixty);
    EXPECT_LT(rebound(r.off), sixty / 2) << "a 240 Hz step finds it less deep";
}

// ---- the grip timeline

// The state each step's wheels saw, and the state after each window, against the 60 Hz game's:
// a change between 0 and 1 waits for the beat, one to or from 2 (a hit) passes at once.
TEST(RateFixWorld, GripChangesOnTheBeatButToAndFromTwoAtOnce)
{
    const Runs& r = TheRuns();
    const auto mismatches = [&](const Session& s, int car) {
        int n = 0;
        for (size_t w = 0; w < s.windows.size(); ++w) {
            const unsigned at60 = r.sixty.windows[w].front();
            for (unsigned step : s.windows[w]) {
                const unsigned t = s.steps[step - 1].t;
                const double expected = r.sixty.Car(at60, car, "gripw");
                // The hit's loosening ends at 500 ms: at 60 Hz the step at 500 still sees 2; at
                // 240 Hz the change from 2 passes at the step after.
                const bool fromTwo = car == 0 && t > 500 && t < 517;
                n += s.Car(step, car, "gripw") != (fromTwo ? 0 : expected);
            }
            n += s.Car(s.windows[w].back(), car, "grip") != r.sixty.Car(r.sixty.windows[w].back(), car, "grip");
        }
        return n;
    };
    for (int car : {0, 1}) {
        SCOPED_TRACE(car);
        EXPECT_EQ(mismatches(r.fixed, car), 0);
        EXPECT_GE(mismatches(r.off, car), 3) << "as shipped a change shows on the next 4 ms step";
    }
    // What the 60 Hz game does, by the script: 1 from the step after 100 ms to 300 ms, 2 from the
    // hit at 400 ms to 500 ms; car 1's AI loses control at 600 ms (seen at once, kept to 700 ms).
    const auto at = [&](int car, unsigned t) {
        for (const auto& st : r.sixty.steps)
            if (st.t == t) return r.sixty.Car(st.n, car, "gripw");
        return -1.0;
    };
    EXPECT_EQ(at(0, 100), 0);
    EXPECT_EQ(at(0, 117), 1);
    EXPECT_EQ(at(0, 317), 0);
    EXPECT_EQ(at(0, 400), 2);
    EXPECT_EQ(at(0, 517), 0);
    EXPECT_EQ(at(1, 600), 1);
    EXPECT_EQ(at(1, 717), 0);
}

// ---- the wheel hold: the ramp's contact, found by the collision pass on the beat, holds for
// the window

TEST(RateFixWorld, WheelsKeepTheRampBetweenBeats)
{
    const Runs& r = TheRuns();
    int onRamp = 0, lost = 0;
    for (size_t w = 0; w < r.fixed.windows.size(); ++w) {
        const double expected = r.sixty.Car(r.sixty.windows[w].front(), 0, "ramp");
        onRamp += expected > 0;
        for (unsigned step : r.fixed.windows[w]) lost += r.fixed.Car(step, 0, "ramp") != expected;
    }
    EXPECT_GE(onRamp, 12) << "car 0 drives up the ramp";
    EXPECT_EQ(lost, 0);
}

// ---- at 60 Hz and in mode off the host runs as without the fix, but for the roof (by the
// clock in every mode) and the traffic smoothing (every step of the fixed-step loop)

std::vector<std::string> HostLines(const Session& s)
{
    std::vector<std::string> out;
    for (const auto& e : s.events) {
        if (e.tag != "rf" && e.tag != "rfcar" && e.tag != "rfworld" && e.tag != "rftally" && e.tag != "rfsite") continue;
        std::string line = e.line;
        for (const char* drawn : {" t0x=", " t1x="}) {
            const size_t at = line.find(drawn);
            if (at == std::string::npos) continue;
            line.erase(at, line.find(' ', at + 1) - at);
        }
        out.push_back(line);
    }
    return out;
}

TEST(RateFixWorld, At60HzAndInModeOffTheHostRunsAsWithoutTheFix)
{
    struct Case {
        const char* name;
        std::string modeB, more;
    };
    const Case cases[] = {
        {"60 Hz", k60, ""},
        {"mode off", k240, "[mode]\nactive=off\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session with = rfw::Play(c.modeB, "", c.more);
        const Session without = rfw::Play(c.modeB + "rate_fix=0\n", "", c.more);
        ASSERT_EQ(with.steps.size(), 60u);
        const auto a = HostLines(with), b = HostLines(without);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]);
        // The roof by the clock, in every mode.
        ASSERT_FALSE(with.roofs.empty());
        EXPECT_EQ(without.roofs.back().Num("alpha"), 255u - 60u) << "one unit per drawn frame as shipped";
    }
}

// ---- what each site's caller saw around it

TEST(RateFixWorld, EverySiteLeavesRegistersFlagsStackAndX87AsTheHostExpects)
{
    const Runs& r = TheRuns();
    for (const Session* s : {&r.fixed, &r.sixty}) {
        EXPECT_GE(s->sites.size(), 30u);
        for (const auto& e : s->sites) {
            EXPECT_GT(e.Num("checks"), 0u) << e.line;
            EXPECT_EQ(e.Get("bad"), "0") << e.line;
        }
    }
}

// ---- the report's counters are the stand-in's own tallies

double Sum(const Session& s, int car, const char* key)
{
    double sum = 0;
    for (const auto& [n, cars] : s.cars)
        if (car < static_cast<int>(cars.size())) sum += s.Car(n, car, key);
    return sum;
}
double SumCars(const Session& s, const char* key, int cars)
{
    double sum = 0;
    for (int c = 0; c < cars; ++c) sum += Sum(s, c, key);
    return sum;
}

std::string N(double v)
{
    return std::to_string(static_cast<unsigned long>(v + 0.5));
}

TEST(RateFixWorld, TheReportsCountersAreTheStandInsTallies)
{
    const Session& s = TheRuns().fixed;
    const rec::Event& t = s.tally;
    const double steps = static_cast<double>(s.steps.size());
    const double restSkipped = (t.Num("props_issued") - t.Num("props_run")) + SumCars(s, "rest", 3) - SumCars(s, "vrest", 3);
    const double collRun = SumCars(s, "collA", 4) + SumCars(s, "collB", 4);
    const double collIssued = SumCars(s, "collAIssued", 4) + SumCars(s, "collBIssued", 4);
    // The rest samples held: the steps whose filters did not move.
    double held = 0;
    for (int car = 0; car < 3; ++car)
        for (unsigned n = 2; n <= s.steps.size(); ++n)
            held += s.Car(n, car, "filter") == s.Car(n - 1, car, "filter") && s.Car(n, car, "spin") == s.Car(n - 1, car, "spin");
    double leftToGame = 0;
    for (const auto& [n, e] : s.world) leftToGame += (s.World(n, "t0n") == 66) + (s.World(n, "t1n") == 66);
    const std::vector<std::string> rows = {
        "[ratefix] rest_time: " + N(3 * steps - held) + " rest-test samples taken, " + N(held) +
            " held between 60 Hz beats, 0 with no slot (should be 0).",
        "[ratefix] skarrow_window: " + N(t.Num("meter_hits")) + " pedestrian hits added to the meter, " +
            N(t.Num("skarrow_hit_calls") - t.Num("meter_hits")) + " repeat steps within a 60 Hz window dropped.",
        "[ratefix] reverse_nudge: " + N(t.Num("nudge")) +
            " reverse camera side-steps (every one passes through; scaled only on 240 Hz steps).",
        "[ratefix] joint_inertia: " + N(t.Num("joint")) +
            " loose-part updates (every one passes through; scaled only on 240 Hz steps).",
        "[ratefix] rest_all: " + N(restSkipped) + " prop / pedestrian / traffic rest tests skipped between 60 Hz beats.",
        "[ratefix] husk_sparks: " + N(Sum(s, 2, "sparksIssued") - Sum(s, 2, "sparks")) +
            " wreck spark bursts skipped between beats.",
        "[ratefix] rest_typical: " + N(t.Num("thresholds")) + " rest-threshold computations given a 60 Hz step.",
        "[ratefix] horn_beat: " + N(t.Num("horns")) + " horn events sent, " + N(Sum(s, 0, "hornIssued") - t.Num("horns")) +
            " skipped between 60 Hz beats.",
        "[ratefix] skid_beat: " + N(3 * steps - SumCars(s, "skids", 3)) + " skid mark passes skipped between 60 Hz beats.",
        "[ratefix] ai_beat: " + N(SumCars(s, "ai", 3)) + " AI driver updates run, " +
            N(SumCars(s, "aiIssued", 3) - SumCars(s, "ai", 3)) + " skipped.",
        "[ratefix] rail_step: " + N(t.Num("rail")) + " rail camera position calls with the step scaled.",
        "[ratefix] rpm_grid: " + N(SumCars(s, "revs", 3)) + " rev / gear updates run, " +
            N(SumCars(s, "revIssued", 3) - SumCars(s, "revs", 3)) + " skipped between 60 Hz beats.",
        "[ratefix] icon_time: " + N(t.Num("icon")) + " icon advances given their real elapsed time.",
        "[ratefix] coll_grid: " + N(collIssued - collRun) + " car-area collision passes skipped between beats, " +
            N(collRun) + " run.",
    };
    for (const auto& row : rows) EXPECT_TRUE(s.HasLine(row)) << row;
    // The traffic: every site call smoothed but those of a car still being placed.
    double calls = 0;
    for (const auto& [n, e] : s.world) calls += 1 + (s.steps[n - 1].t >= 300);
    EXPECT_TRUE(s.HasLine("[ratefix] traffic_smooth: " + N(calls - leftToGame) + " traffic-car positions smoothed, " +
                          N(leftToGame) + " left to the game (placement or refill)."));
    // The held suspension steps: the force calls that saw the held byte.
    const double heldSteps = SumCars(s, "held", 4);
    EXPECT_GT(heldSteps, 0);
    bool suspRow = false;
    for (const auto& l : s.log)
        suspRow = suspRow || l.find(", " + N(heldSteps) + " held steps; ") != std::string::npos;
    EXPECT_TRUE(suspRow) << "the suspension row counts " << heldSteps << " held steps";
}

// ---- a fault mended: the upside-down test's sampler follows its own sub-fix

// With rest_all on and rest_time off, the upside-down car's test still samples once per window:
// its verdicts and values are the 60 Hz game's, and the report's row counts held samples.
TEST(RateFixWorld, TheUpsideDownTestSamplesOncePerWindowWithoutRestTime)
{
    const Session s = rfw::Play(k240 + "rest_time=0\n");
    const Runs& r = TheRuns();
    for (const char* key : {"filter", "spin", "verdict"}) {
        SCOPED_TRACE(key);
        EXPECT_LE(MaxAbsDiff(s.CarAtWindowEnds(2, key), r.sixty.CarAtWindowEnds(2, key)), 1e-6);
    }
    EXPECT_GT(MaxAbs(r.sixty.CarAtWindowEnds(2, "verdict")), 0) << "the car comes to rest";
    // Car 1's own rest test is left to the host: it samples every step.
    EXPECT_GE(MaxAbsDiff(s.CarAtWindowEnds(1, "filter"), r.sixty.CarAtWindowEnds(1, "filter")), 0.02);
    // The upside-down car's 180 held samples, 60 taken.
    EXPECT_TRUE(s.HasLine("[ratefix] rest_time: 60 rest-test samples taken, 180 held between 60 Hz beats, 0 with no slot "
                          "(should be 0)."));
}

}  // namespace
