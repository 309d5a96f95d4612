// The on-foot corrections' arithmetic: the scaled constants by the worked numbers, the foot
// clock's beat over 240 Hz windows, a constant the host changes itself, the jump's arc and a
// running jump's take-off against the 60 Hz integration, the kick and the get-in counter, and
// the report.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_fake_host.h"
#include "sim/footfix_core.h"

namespace {

constexpr uint32_t kRateAt = 0x6C83D8, kAirTurnAt = 0x6C83DC, kWalkSpeedAt = 0x6C83AC, kWalkTurnAt = 0x6C83EC;

FootFixState Installed()
{
    FootFixState s;
    s.installed = s.live = 1;
    return s;
}

FakeHost FootHost()
{
    FakeHost h;
    h.memory = {{kRateAt, 0.5f}, {kAirTurnAt, 30.0f}, {kWalkSpeedAt, 12.0f}, {kWalkTurnAt, 90.0f}};
    return h;
}

TEST(FootFixConstants, WorkedValues)
{
    struct Case {
        FootConstantKind kind;
        float m, seconds, expected, tolerance;
    } const cases[] = {
        {FootConstantKind::Blend, 30, 0.004f, 38.31f, 0.01f},
        {FootConstantKind::Blend, 60, 0.004f, 60, 0},   // a whole step's blend: left at m
        {FootConstantKind::Blend, 90, 0.004f, 90, 0},
        {FootConstantKind::Rate, 2, 0.005f, 0.6f, 1e-6f},
        {FootConstantKind::Rate, 0.5f, 0.004f, 0.12f, 1e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        EXPECT_NEAR(FootScaledConstant(c.kind, c.m, c.seconds), c.expected, c.tolerance);
    }
    // The blend over a window of 4, 4, 4, 5 ms leaves what one 60 Hz step of 1/60 s leaves.
    double left = 1;
    for (int ms : {4, 4, 4, 5}) left *= 1 - FootScaledConstant(FootConstantKind::Blend, 30, ms * 0.001f) * ms * 0.001;
    EXPECT_NEAR(left, std::pow(0.5, 17 / (1000.0 / 60)), 1e-6);
}

TEST(FootFixConstants, WrittenOnFastStepsPutBackOtherwiseAndTheHostsOwnChangeIsTheNewBase)
{
    FootFixState s = Installed();
    FakeHost h = FootHost();
    FootBeginStep(s, 4, true, h);
    EXPECT_NEAR(h.memory[kRateAt], 0.12f, 1e-6f);
    EXPECT_NEAR(h.memory[kAirTurnAt], 38.31f, 0.01f);
    FootBeginStep(s, 4, true, h);  // the same value: not written again
    EXPECT_EQ(h.writes.size(), 3u) << "90 stays at 90";
    FootBeginStep(s, 5, true, h);
    EXPECT_NEAR(h.memory[kRateAt], 0.15f, 1e-6f) << "the base, not the value written";
    // The host sets its own value between steps: that is the base from now on.
    h.memory[kRateAt] = 1.0f;
    FootBeginStep(s, 4, true, h);
    EXPECT_NEAR(h.memory[kRateAt], 0.24f, 1e-6f);
    // A plain step puts back the base where our value still stands, and only there.
    h.memory[kWalkTurnAt] = 45.0f;
    FootBeginStep(s, 17, false, h);
    EXPECT_EQ(h.memory[kRateAt], 1.0f);
    EXPECT_EQ(h.memory[kAirTurnAt], 30.0f);
    EXPECT_EQ(h.memory[kWalkSpeedAt], 12.0f);
    EXPECT_EQ(h.memory[kWalkTurnAt], 45.0f);
    for (const auto& row : s.constants) EXPECT_FALSE(row.isWritten);
    // Outside 0..1000 a constant is never scaled.
    h.memory[kRateAt] = 1000.0f;
    h.memory[kAirTurnAt] = -3.0f;
    FootBeginStep(s, 4, true, h);
    EXPECT_EQ(h.memory[kRateAt], 1000.0f);
    EXPECT_EQ(h.memory[kAirTurnAt], -3.0f);
    // Live off: a fast step is not fast, the values go back.
    s.live = 0;
    FootBeginStep(s, 4, true, h);
    EXPECT_EQ(h.memory[kWalkSpeedAt], 12.0f);
    EXPECT_EQ(s.clock.footBeat, 1);
}

TEST(FootFixClock, OneBeatPerWindowOnCorrectedFastStepsEveryStepOtherwise)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> steps;
        bool notPlain60, live;
        std::vector<int> beats;
    } const cases[] = {
        {"240 Hz", {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4}, true, true, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"plain 60", {17, 17, 16}, false, true, {1, 1, 1}},
        {"60 Hz corrected", {17, 17, 16}, true, true, {1, 1, 1}},
        {"live off", {4, 4, 4, 5}, true, false, {1, 1, 1, 1}},
        {"zero length", {0, 0}, true, true, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FootFixState s = Installed();
        s.live = c.live;
        FakeHost h = FootHost();
        std::vector<int> beats;
        for (uint32_t ms : c.steps) {
            FootBeginStep(s, ms, c.notPlain60, h);
            beats.push_back(s.clock.footBeat);
        }
        EXPECT_EQ(beats, c.beats);
    }
    // Not installed: nothing moves.
    FootFixState off;
    FakeHost h = FootHost();
    FootBeginStep(off, 4, true, h);
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(off.clock.corrected, 0);
}

// The host's jump step: the position moves by the speed it had, then gravity acts.
struct Arc {
    double apex = 0, airtime = 0;
};
Arc Fly(const std::vector<float>& pattern, bool fix, float takeoffAccel, float v0)
{
    FootFixState s = Installed();
    FakeHost h = FootHost();
    const float g = -20.0f;
    float speed = v0, y = 0;
    bool takingOff = takeoffAccel > 0;
    double t = 0, lastT = 0, lastY = 0;
    Arc a;
    for (int i = 0; i < 10000; ++i) {
        const float dt = pattern[i % pattern.size()];
        FootBeginStep(s, dt > 0.0167f ? 17 : static_cast<uint32_t>(dt * 1000 + 0.5f), fix, h);
        if (takingOff) {
            const float before = speed;
            speed += takeoffAccel * dt;
            if (FootJumpCorrects(s, dt)) speed = FootTakeoffSpeed(before, speed, dt);
            takingOff = false;
            t = 0;
            continue;
        }
        const float corr = FootJumpCorrects(s, dt) ? FootArcCorrection(g, dt) : 0.0f;
        speed += corr;
        lastY = y;
        lastT = t;
        y += speed * dt;
        speed += g * dt;
        speed -= corr;
        t += dt;
        a.apex = std::max(a.apex, static_cast<double>(y));
        if (y <= 0) {
            a.airtime = lastT + (t - lastT) * lastY / (lastY - y);
            return a;
        }
    }
    return a;
}

TEST(FootFixJump, ArcAndTakeoffAt240HzAsAt60Hz)
{
    EXPECT_NEAR(FootArcCorrection(-20, 0.004f), (1 / 60.0 - 0.004) * 10, 1e-6);
    EXPECT_NEAR(FootTakeoffSpeed(0, 1.6f, 0.004f), 6.6666667f, 1e-5f);
    EXPECT_EQ(FootTakeoffSpeed(2, 2, 0.004f), 2.0f) << "no change, nothing scaled";
    // The 60 Hz game: steps of 1/60 s.
    const std::vector<float> sixty = {1.0f / 60}, fast = {0.004f, 0.004f, 0.004f, 0.005f};
    struct Case {
        const char* name;
        float accel, v0;
    } const cases[] = {{"standing", 0, 6}, {"running take-off", 400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Arc base = Fly(sixty, false, c.accel, c.v0);
        const Arc fixed = Fly(fast, true, c.accel, c.v0);
        const Arc raw = Fly(fast, false, c.accel, c.v0);
        EXPECT_NEAR(fixed.apex, base.apex, base.apex * 0.01);
        EXPECT_NEAR(fixed.airtime, base.airtime, base.airtime * 0.01);
        EXPECT_GT(std::fabs(raw.apex - base.apex), base.apex * 0.02) << "the test would pass without the fix";
    }
}

TEST(FootFixKick, HeldBetweenBeatsGivenOnTheBeatComparedOtherwise)
{
    FootFixState s = Installed();
    s.clock.footBeat = 1;
    EXPECT_EQ(FootKickFor(s, 1), FootKick::Compare);
    EXPECT_EQ(FootKickFor(s, 2), FootKick::Give);
    s.clock.footBeat = 0;
    EXPECT_EQ(FootKickFor(s, 2), FootKick::Hold);
    EXPECT_EQ(FootKickFor(s, 0), FootKick::Compare);
    EXPECT_EQ(s.counters.kicksGiven, 1u);
    EXPECT_EQ(s.counters.kicksHeld, 1u);
}

TEST(FootFixGetIn, TheLowBitsCountDownOnlyOnTheBeat)
{
    FootFixState s = Installed();
    // The host's own: eax = ((eax - 1) ^ ecx) & 7, then eax ^= ecx keeps ecx's high bits.
    s.clock.footBeat = 1;
    EXPECT_EQ(FootGetIn(s, 0x1D, 0x1D) ^ 0x1D, 0x1Cu);
    s.clock.footBeat = 0;
    EXPECT_EQ(FootGetIn(s, 0x1D, 0x1D) ^ 0x1D, 0x1Du);
    EXPECT_EQ(s.counters.getInRuns, 2u);
}

TEST(FootFixReport, TheLineWithAndWithoutTheTrafficHitSite)
{
    FootFixState s = Installed();
    s.counters = {1, 2, 3, 4, 5, 6};
    char line[400];
    FootReportText(s, line, sizeof line);
    EXPECT_STREQ(line,
                 "[footfix] this session: 1 jump steps and 2 take-off steps corrected; surf counter ran 3 times, "
                 "get-in counter 4; traffic-hit kicks: 5 given, 6 held for the 60 Hz beat (site not installed).");
    s.trafficHit = 1;
    FootReportText(s, line, sizeof line);
    const std::string given = line;
    EXPECT_EQ(given.substr(given.size() - 24), "held for the 60 Hz beat.");
    s.installed = 0;
    FootReportText(s, line, sizeof line);
    EXPECT_STREQ(line, "");
}

}  // namespace
