// The camera corrections' arithmetic: the power of the smoothing matrix against repeated
// products and its limits, the hold and the whole step for a big lag, the snap, aiming ahead,
// the reseed, the window cubic, the stick gain, the filter table full, the fall test's mean, the
// wall push and the ease-in clock, and the report.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/camfix_core.h"

namespace {

CamFixState Installed(int level = 2)
{
    CamFixState s;
    s.on.installed = s.on.live = 1;
    s.clock.level = level;
    return s;
}

// One host step of the smoothing, as the host's routine does it: the matrix at t.
void HostStep(double t, double* x, double* v)
{
    const CamCoefficients m = CamCoefficientsAt(t);
    const double nx = m.a * *x + m.b * *v, nv = m.c * *x + m.d * *v;
    *x = nx, *v = nv;
}

TEST(CamFixPower, OneWholeStepIsTheHostsAndPowersAdd)
{
    for (double t : {0.05, 0.08, 0.2, 0.4, 0.6}) {
        SCOPED_TRACE(t);
        double k1, k0;
        CamPowerFactors(t, 1, &k1, &k0);
        EXPECT_NEAR(k1, 1, 1e-12);
        EXPECT_NEAR(k0, 0, 1e-12);
        // M^a M^b = M^(a+b), and four quarter steps make the host's one.
        for (auto [a, b] : {std::pair<double, double>{0.25, 0.75}, {0.3, 0.45}, {1.5, 0.5}}) {
            double x1 = 1.3, v1 = -0.4, x2 = 1.3, v2 = -0.4;
            CamPowerStep(t, a, &x1, &v1);
            CamPowerStep(t, b, &x1, &v1);
            CamPowerStep(t, a + b, &x2, &v2);
            EXPECT_NEAR(x1, x2, 1e-9);
            EXPECT_NEAR(v1, v2, 1e-9);
        }
        double x = 2, v = 0.5, hx = 2, hv = 0.5;
        for (int i = 0; i < 4; ++i) CamPowerStep(t, 0.25, &x, &v);
        HostStep(t, &hx, &hv);
        EXPECT_NEAR(x, hx, 1e-9);
        EXPECT_NEAR(v, hv, 1e-9);
    }
}

TEST(CamFixPower, TheDegenerateBranchIsTheLimitAsOmegaGoesToZero)
{
    // omega = sqrt(2 - 2t - t^2) t / (1 - t) falls below 1e-9 for the smallest lags: the factors
    // on either side of the switch agree, and both tend to those of the identity's power.
    for (double r : {0.25, 0.5, 1.5}) {
        SCOPED_TRACE(r);
        double k1, k0, n1, n0;
        CamPowerFactors(6e-10, r, &k1, &k0);  // omega 8.5e-10: the limit
        CamPowerFactors(8e-10, r, &n1, &n0);  // omega 1.1e-9: the general form
        EXPECT_NEAR(k1, n1, 1e-6);
        EXPECT_NEAR(k0, n0, 1e-6);
        EXPECT_NEAR(k1, r, 1e-6);
        EXPECT_NEAR(k0, 1 - r, 1e-6);
    }
}

void Step(CamFixState& s, uint32_t ms)
{
    CamEndStep(s);
    CamBeginStep(s, ms, true);
}

CamCall Listed(float value, float velocity, float desired, float lag, uint32_t ret = 0x42072B + 5)
{
    return CamCall{ret, true, 0x1000, value, velocity, desired, lag, 0};
}

TEST(CamFixSmooth, ABigLagHoldsBetweenBeatsAndTakesAWholeStepOnTheWindowsLast)
{
    CamFixState s = Installed(1);
    float value = 1, velocity = 0;
    std::vector<std::pair<float, float>> seen;
    for (uint32_t ms : {4, 4, 4, 5}) {
        Step(s, ms);
        CamCall call = Listed(value, velocity, 0, static_cast<float>(0.7 * s.clock.ratio));
        ASSERT_TRUE(CamSmooth(s, call));
        value = call.value, velocity = call.velocity;
        seen.push_back({value, velocity});
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], std::make_pair(1.0f, 0.0f)) << i;
    double x = 1, v = 0;
    HostStep(0.7, &x, &v);
    EXPECT_NEAR(seen[3].first, x, 1e-6);
    EXPECT_NEAR(seen[3].second, v, 1e-6);
    EXPECT_EQ(s.n.held, 3u);
    EXPECT_EQ(s.n.bigLagAudit, 4u);
    // A lag of r or more snaps to the desired value with no velocity.
    Step(s, 4);
    CamCall snap = Listed(3, 2, 7, static_cast<float>(1.5 * s.clock.ratio));
    ASSERT_TRUE(CamSmooth(s, snap));
    EXPECT_EQ(snap.value, 7);
    EXPECT_EQ(snap.velocity, 0);
}

TEST(CamFixSmooth, AWindowOfFastStepsMovesAsOne60HzStep)
{
    CamFixState s = Installed(1);
    float value = 1, velocity = 0.2f;
    for (uint32_t ms : {4, 4, 4, 5}) {
        Step(s, ms);
        CamCall call = Listed(value, velocity, 0, static_cast<float>(0.1 * s.clock.ratio));
        ASSERT_TRUE(CamSmooth(s, call));
        value = call.value, velocity = call.velocity;
    }
    // The callers' lags are step-scaled: lag / ratio is 0.1 on every step; 17 ms is 1.02 steps.
    double x = 1, v = 0.2;
    CamPowerStep(0.1, 1.02, &x, &v);
    EXPECT_NEAR(value, x, 1e-5);
    EXPECT_NEAR(velocity, v, 1e-5);
    // Not corrected: the host's own.
    CamBeginStep(s, 17, false);
    CamCall plain = Listed(value, velocity, 0, 0.1f);
    EXPECT_TRUE(CamSmooth(s, plain));
    double hx = value, hv = velocity;
    HostStep(0.1, &hx, &hv);
    EXPECT_NEAR(plain.value, hx, 1e-6);
}

TEST(CamFixSmooth, AMovingTargetIsAimedAheadOnlyAtASteadyRate)
{
    CamFixState s = Installed(1);
    const uint32_t aimed = 0x4234BB;
    std::vector<float> aims;
    float desired = 0;
    for (int i = 0; i < 8; ++i) {
        Step(s, 4);
        desired += 0.4f;  // 0.4 a 4 ms step: 1.6 a 60 Hz step at r = 0.24
        CamCall call = Listed(0, 0, desired, 0.05f, aimed);
        ASSERT_TRUE(CamSmooth(s, call));
        aims.push_back(call.aimedDesired - desired);
    }
    // The first call has no rate, the second no earlier rate to agree with.
    EXPECT_EQ(aims[0], 0);
    EXPECT_EQ(aims[1], 0);
    for (int i = 2; i < 8; ++i) {
        const double expected = 0.4 / 0.24 * s.clock.remaining;
        if (i == 7) {
            EXPECT_NEAR(aims[i], expected, 1e-4);
        }
        EXPECT_GE(aims[i], 0) << i;
    }
    EXPECT_GT(s.n.aimed, 3u);
    // A step without a call makes the rate stale: the next two calls learn it again.
    Step(s, 4);
    desired += 0.4f;
    for (int i = 0; i < 2; ++i) {
        Step(s, 4);
        desired += 0.4f;
        CamCall again = Listed(0, 0, desired, 0.05f, aimed);
        CamSmooth(s, again);
        EXPECT_EQ(again.aimedDesired, desired) << i;
    }
    // A jump in the rate (more than half) is not aimed at.
    Step(s, 4);
    CamCall jump = Listed(0, 0, desired + 5, 0.05f, aimed);
    CamSmooth(s, jump);
    EXPECT_EQ(jump.aimedDesired, desired + 5);
    // Other callers are never aimed.
    Step(s, 4);
    CamCall other = Listed(0, 0, desired + 9, 0.05f);
    CamSmooth(s, other);
    EXPECT_EQ(other.aimedDesired, desired + 9);
}

TEST(CamFixSmooth, AVelocityTheHostZeroesTwiceInARowIsReseeded)
{
    CamFixState s = Installed(2);
    float value = 1;
    std::vector<uint32_t> reseeds;
    for (int i = 0; i < 5; ++i) {
        Step(s, 4);
        CamCall call = Listed(value, 0, 0, static_cast<float>(0.2 * s.clock.ratio));  // the host zeroes it
        ASSERT_TRUE(CamSmooth(s, call));
        value = call.value;
        reseeds.push_back(s.n.reseeded);
    }
    EXPECT_EQ(reseeds, (std::vector<uint32_t>{0, 0, 1, 2, 3}));
    // The reseed: value = A^r x, velocity r C x.
    Step(s, 4);
    CamCall call = Listed(value, 0, 0, static_cast<float>(0.2 * s.clock.ratio));
    CamSmooth(s, call);
    const CamCoefficients m = CamCoefficientsAt(0.2);
    EXPECT_NEAR(call.value, std::pow(m.a, 0.24) * value, 1e-6);
    EXPECT_NEAR(call.velocity, 0.24 * m.c * value, 1e-6);
    // A nonzero velocity ends it.
    Step(s, 4);
    CamCall given = Listed(value, 0.3f, 0, static_cast<float>(0.2 * s.clock.ratio));
    CamSmooth(s, given);
    EXPECT_EQ(s.n.reseeded, 4u);
}

TEST(CamFixLevelTwo, OtherCallersFollowOneCubicPerWindowAndAFullTableFallsBack)
{
    // A filter passing a lag scaled to the step, and the zoom (back at 0x4277CD), whose lag is the
    // host's own whatever the step: both take one cubic at 0.2 over the window.
    struct Case {
        uint32_t returnAddress;
        bool scaled;
    } const cases[] = {{0x4277ED, true}, {0x4277CD, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.returnAddress);
        CamFixState s = Installed(2);
        float value = 2, velocity = 0;
        std::vector<float> values;
        for (uint32_t ms : {4, 4, 4, 5}) {
            Step(s, ms);
            const float lag = static_cast<float>(k.scaled ? 0.2 * s.clock.ratio : 0.2);
            CamCall call{k.returnAddress, false, 0x2000, value, velocity, 0, lag, 0};
            ASSERT_TRUE(CamSmooth(s, call));
            value = call.value, velocity = call.velocity;
            values.push_back(value);
        }
        // The window's last step ends the one cubic at the lag, from where the window started:
        // what the host's one 60 Hz step gives.
        double x = 2, v = 0;
        HostStep(0.2, &x, &v);
        EXPECT_NEAR(value, x, 1e-6);
        EXPECT_NEAR(velocity, v, 1e-6);
        EXPECT_GT(values[0], values[1]);
        EXPECT_GT(values[1], values[2]);
        EXPECT_GT(values[2], value);
        EXPECT_EQ(s.n.windowCubic, 4u);
    }
    // 96 keys fill the table; the 97th goes to the host and the report says so.
    CamFixState full = Installed(2);
    Step(full, 4);
    int handled = 0;
    for (uintptr_t key = 1; key <= 97; ++key) {
        CamCall call{0x4277CD, false, key * 16, 1, 0, 0, 0.3f, 0};
        handled += CamSmooth(full, call);
    }
    EXPECT_EQ(handled, 96);
    EXPECT_EQ(full.n.overflows, 1u);
    EXPECT_EQ(full.n.leftToGame, 1u);
    char lines[8][400];
    const int n = CamReportLines(full, lines, 8);
    std::vector<std::string> all(lines, lines + n);
    EXPECT_NE(all.at(1).find("ease-in clock steps - TABLE FULL, some calls fell back to the game's code."),
              std::string::npos);
    EXPECT_EQ(all.at(2), "[camfix] WARNING: the 96-entry filter table overflowed 1 times.");
    // At level 1 other callers stay the host's.
    CamFixState one = Installed(1);
    Step(one, 4);
    CamCall call{0x4277CD, false, 0x2000, 1, 0, 0, 0.3f, 0};
    EXPECT_FALSE(CamSmooth(one, call));
}

TEST(CamFixStick, TheGainForTheWalkersLag)
{
    const double g = SolveStickTurnGain(0.08, 0.25);
    EXPECT_GT(g, 1);
    EXPECT_LE(g, 8);
    for (auto [a, r] : {std::pair<double, double>{0, 0.25}, {1, 0.25}, {0.08, 0}, {0.08, 1}, {-0.1, 0.5}})
        EXPECT_EQ(SolveStickTurnGain(a, r), 1) << a << " " << r;
}

TEST(CamFixWallPush, AWindowPushesAsOne60HzStep)
{
    // The inverse smoothstep round trip.
    for (double v : {0.02, 0.1, 0.3, 0.6}) {
        const double p = CamWallPushValue(v, 0.25);
        EXPECT_NEAR(1 - CamSmoothstep(p), std::pow(1 - CamSmoothstep(v), 0.25), 1e-9) << v;
    }
    // The host's constant (0.1 at 0x617BE8) over a window of four 240 Hz steps.
    CamFixState s = Installed(2);
    double left = 1;
    for (int i = 0; i < 4; ++i) {
        CamEndStep(s);
        CamBeginStep(s, 4, true);
        s.clock.ratio = 0.25;  // a quarter of a 60 Hz step each
        left *= 1 - CamSmoothstep(CamWallPush(s, 0.1f));
    }
    EXPECT_NEAR(1 - left, CamSmoothstep(0.1), CamSmoothstep(0.1) * 0.02);
    EXPECT_EQ(s.n.wallPush, 4u);
    CamEndStep(s);
    EXPECT_EQ(CamWallPush(s, 0.1f), 0.1f) << "between steps, the host's";
}

TEST(CamFixEaseIn, TheFractionsCarryWithinAWindow)
{
    CamFixState s = Installed(2);
    std::vector<int32_t> got;
    for (uint32_t ms : {4, 4, 4, 5}) {
        Step(s, ms);
        bool handled;
        got.push_back(CamEaseIn(s, 4.4, &handled));
        EXPECT_TRUE(handled);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{4, 4, 5, 4}));  // 4.4, 4.8, 5.2 (0.2 carried), and the beat drops it
    EXPECT_EQ(s.easeCarry, 0);
    CamEndStep(s);
    bool handled;
    CamEaseIn(s, 1.5, &handled);
    EXPECT_FALSE(handled);
}

TEST(CamFixFallLag, TheDropIsTheWindowsMean)
{
    CamFixState s = Installed(2);
    std::vector<double> seen;
    for (double drop : {-0.5, -0.5, -0.5, -2.5}) {
        Step(s, 4);
        seen.push_back(CamFallLag(s, drop));
    }
    // 0.24 each: after the fourth, all four count (0.96, then the fifth would pass 0.99).
    EXPECT_NEAR(seen[3], (-0.5 * 3 - 2.5) / 4, 1e-12);
    EXPECT_EQ(s.n.fallDiffer, 1u);
    // A gap in the steps starts the mean again.
    s.clock.camSteps += 5;
    EXPECT_EQ(CamFallLag(s, -3), -3);
    CamEndStep(s);
    EXPECT_EQ(CamFallLag(s, -0.25), -0.25);
}

TEST(CamFixClock, TheBeatAndTheWindowsShare)
{
    CamFixState s = Installed(2);
    std::vector<int> beats;
    std::vector<double> accum;
    for (uint32_t ms : {4, 4, 4, 5, 4, 4, 4, 5}) {
        Step(s, ms);
        beats.push_back(s.clock.camBeat);
        accum.push_back(s.clock.accum);
    }
    EXPECT_EQ(beats, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_NEAR(accum[0], 0.24, 1e-12);
    EXPECT_EQ(accum[3], 1);
    EXPECT_EQ(s.clock.windowCount, 2u);
    CamBeginStep(s, 17, false);
    EXPECT_EQ(s.clock.stepActive, 0);
    EXPECT_EQ(s.clock.ratio, 1);
}

}  // namespace
