// The prop-skip draw test's rules: the still-camera cycle on a given clock, the session masks and
// the texts. The phase masks expected here are the bits of the classes each phase names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixes/propskip_core.h"

namespace {

struct Seen {
    PropSkipEvent event;
    int phase;
    uint8_t mask;
    uint32_t at;
};

// Runs the cycle one frame every `stepMs` from `start` to `end` with the camera `at(t)`.
template <typename Camera>
std::vector<Seen> Frames(PropSkipCycle& c, uint32_t start, uint32_t end, uint32_t stepMs, Camera at)
{
    std::vector<Seen> out;
    for (uint32_t t = start; t - start <= end - start; t += stepMs) {
        float p[3];
        const bool have = at(t, p);
        const PropSkipStep s = PropSkipCycleFrame(c, have ? p : nullptr, t);
        if (s.event != PropSkipEvent::None) out.push_back({s.event, s.phase, s.mask, t});
    }
    return out;
}

bool Still(uint32_t, float p[3])
{
    p[0] = 10, p[1] = 2, p[2] = -5;
    return true;
}

TEST(PropSkipStillCamera, AStillCameraRunsTheNinePhasesOnceAtTheirTimes)
{
    PropSkipCycle c;
    // frames every 100 ms from t = 5000: noted at 5000, phase 0 at 15000, then every 15 s
    const auto seen = Frames(c, 5000, 5000 + 10000 + 9 * 15000 + 60000, 100, Still);
    // the classes each phase leaves undrawn: none; InstStatPhysDSG; + InstDynaPhysDSG; +
    // StatePropDSG; none; StaticEntityDSG + InstStatEntityDSG; StaticPhysDSG; the two animated
    const uint8_t masks[9] = {0x00, 0x01, 0x03, 0x07, 0x00, 0x18, 0x80, 0x60, 0x00};
    ASSERT_EQ(seen.size(), 10u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(seen[k].event, PropSkipEvent::PhaseStart) << k;
        EXPECT_EQ(seen[k].phase, k);
        EXPECT_EQ(seen[k].mask, masks[k]) << k;
        EXPECT_EQ(seen[k].at, 15000u + 15000u * k) << k;
    }
    EXPECT_EQ(seen[9].event, PropSkipEvent::Complete);
    EXPECT_EQ(seen[9].mask, 0);
    EXPECT_EQ(seen[9].at, 15000u + 15000u * 9);
    // one cycle: nothing more, a move included
    float far[3] = {500, 0, 0};
    EXPECT_EQ(PropSkipCycleFrame(c, far, 400000).event, PropSkipEvent::None);
    EXPECT_EQ(c.phase, kPropSkipDone);
}

TEST(PropSkipStillCamera, AMoveInPhaseSixDrawsEverythingAndWaitsTenSecondsAgain)
{
    PropSkipCycle c;
    Frames(c, 0, 10000 + 6 * 15000 + 500, 100, Still);  // into phase 6
    ASSERT_EQ(c.phase, 6);
    float moved[3] = {10, 2, -3.5f};  // 1.5 units from the noted point
    const PropSkipStep s = PropSkipCycleFrame(c, moved, 101000);
    EXPECT_EQ(s.event, PropSkipEvent::Restart);
    EXPECT_EQ(s.phase, 6) << "the phase that was running";
    EXPECT_EQ(s.mask, 0);
    EXPECT_EQ(c.phase, kPropSkipWaiting);
    // still at the new point: phase 0 again exactly 10 s after the move, not before
    const auto seen = Frames(c, 101100, 131000, 100, [&](uint32_t, float p[3]) {
        for (int i = 0; i < 3; ++i) p[i] = moved[i];
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].event, PropSkipEvent::PhaseStart);
    EXPECT_EQ(seen[0].phase, 0);
    EXPECT_EQ(seen[0].at, 111000u);
}

// Straight-line distance from the noted point, the noted point kept across small moves.
TEST(PropSkipStillCamera, OnlyAMoveBeyondOneUnitOrNoCameraRestarts)
{
    struct Case {
        const char* name;
        float dx, dy, dz;
        bool camera;
        bool restarts;
    } cases[] = {
        {"one unit along x", 1.0f, 0, 0, true, false},
        {"0.6, 0.6, 0.5: 0.985", 0.6f, 0.6f, 0.5f, true, false},
        {"0.6, 0.6, 0.6: 1.039", 0.6f, 0.6f, 0.6f, true, true},
        {"1.01 along z", 0, 0, -1.01f, true, true},
        {"no camera", 0, 0, 0, false, true},
    };
    for (const Case& k : cases) {
        PropSkipCycle c;
        Frames(c, 0, 10000 + 15000 + 200, 100, Still);  // phase 1
        ASSERT_EQ(c.phase, 1) << k.name;
        float p[3] = {10 + k.dx, 2 + k.dy, -5 + k.dz};
        const PropSkipStep s = PropSkipCycleFrame(c, k.camera ? p : nullptr, 25300);
        EXPECT_EQ(s.event == PropSkipEvent::Restart, k.restarts) << k.name;
        if (k.restarts) continue;
        // the noted point stays where it was: a further small step the same way still counts
        // from it, and the phase goes on
        float q[3] = {10 + 2 * k.dx, 2 + 2 * k.dy, -5 + 2 * k.dz};
        EXPECT_EQ(PropSkipCycleFrame(c, q, 25400).event, PropSkipEvent::Restart) << k.name << ": twice the step";
    }
}

TEST(PropSkipStillCamera, WaitingMovesOnlyPutBackTheStillnessClock)
{
    PropSkipCycle c;
    // moving 2 units every frame for 20 s: never a phase, never a restart line
    const auto moving = Frames(c, 0, 20000, 100, [](uint32_t t, float p[3]) {
        p[0] = 0.02f * static_cast<float>(t), p[1] = 0, p[2] = 0;
        return true;
    });
    EXPECT_TRUE(moving.empty());
    // then still where the last move (t = 20000, x = 400) put it: phase 0 10 s after that move
    const auto seen = Frames(c, 20100, 40000, 100, [](uint32_t, float p[3]) {
        p[0] = 400, p[1] = 0, p[2] = 0;
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].at, 30000u);
}

TEST(PropSkipStillCamera, TheTickCountWrapsUnderneath)
{
    PropSkipCycle c;
    const uint32_t start = 0xFFFFF000u;
    const auto seen = Frames(c, start, start + 26000, 100, Still);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].at, start + 10000);
    EXPECT_EQ(seen[1].at, start + 25000);
    EXPECT_EQ(seen[1].phase, 1);
}

TEST(PropSkipRules, TestsOneAndTwoLeaveOutTheStaticAndThePhysicsProps)
{
    EXPECT_EQ(PropSkipSessionMask(0), 0);
    EXPECT_EQ(PropSkipSessionMask(1), 0x01);  // InstStatPhysDSG
    EXPECT_EQ(PropSkipSessionMask(2), 0x03);  // and InstDynaPhysDSG
    EXPECT_EQ(PropSkipSessionMask(3), 0) << "the cycle's masks only";
    EXPECT_STREQ(kPropSkipClasses[0].name, "InstStatPhysDSG");
    EXPECT_STREQ(kPropSkipClasses[1].name, "InstDynaPhysDSG");
}

TEST(PropSkipRules, Texts)
{
    char line[256];
    const float at[3] = {12.34f, -0.06f, 100.0f};
    FormatPropSkipPhase(line, sizeof line, 0, at);
    EXPECT_STREQ(line, "[propskip] PHASE 0 at camera (12.3, -0.1, 100.0): baseline - everything drawn");
    FormatPropSkipPhase(line, sizeof line, 5, at);
    EXPECT_STREQ(line, "[propskip] PHASE 5: world geometry (StaticEntityDSG + InstStatEntityDSG) not drawn");
    FormatPropSkipInvalid(line, sizeof line, "StaticEntityDSG", 0x801234, 0x4A5630);
    EXPECT_STREQ(line, "[propskip] StaticEntityDSG Display slot holds 00801234, expected 004A5630 - never skipped.");
    FormatPropSkipRestart(line, sizeof line, 6);
    EXPECT_STREQ(line,
                 "[propskip] camera moved during phase 6 - everything drawn again; the cycle restarts once the camera is "
                 "still for 10 s.");
    FormatPropSkipSession(line, sizeof line, "InstDynaPhysDSG");
    EXPECT_STREQ(line, "[propskip] TEST: InstDynaPhysDSG is NOT DRAWN this session (upper-bound test for prop batching).");
}

}  // namespace
