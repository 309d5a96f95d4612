// Blob-shadow smoothing's arithmetic: the input's bounds, the seed and the slot takeover, the
// blend at the spread phase, the 10 m and 0.5 cuts, the time smoothing (k = 1 - exp(-dt/tau),
// 63 % after tau), its restart after 0.25 s, the camera car's kept x, z and direction, its scale.
#include <cmath>

#include <gtest/gtest.h>

#include "sim/interp_shadow_core.h"

namespace {

constexpr double kHz = 1000000.0;  // counter ticks a second in these cases

ShadowValues At(float x, float y, float z, float scale = 0.5f, Vec3 normal = {0, 1, 0}, Vec3 dir = {1, 0, 0})
{
    return {{x, y, z}, normal, dir, scale * 3.0f, scale};
}

ShadowTiming Plain()
{
    return {0, 0, kHz};
}

// Seeds the slot at step 1 with `a` and records `b` at step 2; the draw's result at `phase`.
bool TwoSteps(ShadowSlot& s, const ShadowValues& a, const ShadowValues& b, float phase, ShadowValues* out,
              ShadowTiming t = Plain(), bool camera = false)
{
    ShadowValues ignored;
    EXPECT_FALSE(ShadowBlend(s, 0x1230, a, 1, 0, camera, t, &ignored, nullptr)) << "first sight: the host's";
    return ShadowBlend(s, 0x1230, b, 2, phase, camera, t, out, nullptr);
}

TEST(ShadowInput, TheRulesBounds)
{
    struct Case {
        const char* name;
        ShadowValues v;
        bool usable;
    } const kCases[] = {
        {"plain", At(1, 2, 3), true},
        {"normal length 0.5", At(1, 2, 3, 0.5f, {0, 0.5f, 0}), true},
        {"normal length 2", At(1, 2, 3, 0.5f, {0, 2, 0}), true},
        {"normal length 0.49", At(1, 2, 3, 0.5f, {0, 0.49f, 0}), false},
        {"normal length 2.01", At(1, 2, 3, 0.5f, {0, 2.01f, 0}), false},
        {"ground NaN", At(std::nanf(""), 0, 0), false},
        {"ground far", At(2e9f, 0, 0), false},
        {"direction infinite", At(0, 0, 0, 0.5f, {0, 1, 0}, {INFINITY, 0, 0}), false},
        {"scale NaN", At(0, 0, 0, std::nanf("")), false},
    };
    for (const Case& c : kCases) EXPECT_EQ(ShadowInputUsable(c.v), c.usable) << c.name;
}

TEST(ShadowBlend, BetweenTheTwoStepsAtTheSpreadPhase)
{
    ShadowSlot s{};
    ShadowValues out;
    ASSERT_TRUE(TwoSteps(s, At(0, 1, 0, 0.4f, {0, 1, 0}), At(2, 3, 4, 0.8f, {0.6f, 0.8f, 0}), 0.25f, &out));
    EXPECT_FLOAT_EQ(out.ground.x, 0.5f);
    EXPECT_FLOAT_EQ(out.ground.y, 1.5f);
    EXPECT_FLOAT_EQ(out.ground.z, 1.0f);
    EXPECT_FLOAT_EQ(out.scale, 0.5f);
    EXPECT_FLOAT_EQ(out.size, 1.5f) << "the size keeps its ratio to the scale";
    const float nx = 0.15f, ny = 0.95f, l = std::sqrt(nx * nx + ny * ny);
    EXPECT_NEAR(out.normal.x, nx / l, 1e-6f);
    EXPECT_NEAR(out.normal.y, ny / l, 1e-6f);
    // Two steps apart (a draw missed): the phase spread over both.
    ShadowValues later;
    ASSERT_TRUE(ShadowBlend(s, 0x1230, At(6, 3, 4, 0.8f), 4, 0.5f, false, Plain(), &later, nullptr));
    EXPECT_FLOAT_EQ(later.ground.x, 2 + 4 * 0.75f);
}

TEST(ShadowBlend, JumpsAndTurnsAreCut)
{
    struct Case {
        const char* name;
        ShadowValues a, b;
        float x, nx, dx;
    } const kCases[] = {
        {"9.9 m: blended", At(0, 0, 0), At(9.9f, 0, 0), 4.95f, 0, 1},
        {"10.1 m: the latest", At(0, 0, 0), At(10.1f, 0, 0), 10.1f, 0, 1},
        {"normal turned 90 degrees: the latest", At(0, 0, 0), At(0, 0, 0, 0.5f, {1, 0, 0}), 0, 1, 1},
        {"direction turned 90 degrees: the latest", At(0, 0, 0), At(0, 0, 0, 0.5f, {0, 1, 0}, {0, 0, 1}), 0, 0, 0},
    };
    for (const Case& c : kCases) {
        ShadowSlot s{};
        ShadowValues out;
        ASSERT_TRUE(TwoSteps(s, c.a, c.b, 0.5f, &out)) << c.name;
        EXPECT_FLOAT_EQ(out.ground.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(out.normal.x, c.nx) << c.name;
        EXPECT_FLOAT_EQ(out.direction.x, c.dx) << c.name;
    }
}

TEST(ShadowSmoothing, SixtyThreePercentAfterTauAndARestartAfterAQuarterSecond)
{
    // A normal that turns by 40 degrees at one step (below the cut) and stays there.
    const float c40 = std::cos(40 * 3.14159265f / 180), s40 = std::sin(40 * 3.14159265f / 180);
    ShadowSlot s{};
    ShadowValues out;
    int64_t now = 1000;
    const auto draw = [&](uint32_t step, Vec3 n) {
        const ShadowTiming t{80, now, kHz};
        EXPECT_TRUE(ShadowBlend(s, 0x40, At(0, 0, 0, 0.5f, n), step, 1.0f, false, t, &out, nullptr));
    };
    ShadowValues seed;
    ShadowBlend(s, 0x40, At(0, 0, 0), 1, 0, false, ShadowTiming{80, now, kHz}, &seed, nullptr);
    draw(1, {0, 1, 0});  // the smoothing starts at the blend
    // 80 frames of 1 ms with the new normal: the angle goes 63 % of the way
    for (int i = 0; i < 80; ++i) {
        now += 1000;
        draw(2, {s40, c40, 0});
    }
    const double angle = std::atan2(out.normal.x, out.normal.y) * 180 / 3.14159265;
    EXPECT_NEAR(angle / 40.0, 1 - std::exp(-1.0), 0.02) << angle << " degrees of 40";
    // After a gap of more than 0.25 s the smoothing restarts at the blend.
    now += 260000;
    draw(3, {0, 1, 0});
    EXPECT_FLOAT_EQ(out.normal.y, 1.0f);
    // 0 turns it off: the plain blend.
    ShadowSlot p{};
    ShadowValues plain;
    ASSERT_TRUE(TwoSteps(p, At(0, 0, 0), At(0, 0, 0, 0.5f, {s40, c40, 0}), 1.0f, &plain));
    EXPECT_NEAR(plain.normal.x, s40, 1e-6f);
}

TEST(ShadowSlots, TwoOwnersInOneSlotAreSeededInTurnAndDrawnUnblended)
{
    EXPECT_EQ(ShadowSlotOf(0x1000), ShadowSlotOf(0x1400));
    EXPECT_NE(ShadowSlotOf(0x1000), ShadowSlotOf(0x1010));
    ShadowSlot s{};
    ShadowValues out;
    for (uint32_t step = 1; step < 6; ++step) {
        EXPECT_FALSE(ShadowBlend(s, 0x1000, At(float(step), 0, 0), step, 0.5f, false, Plain(), &out, nullptr));
        EXPECT_FALSE(ShadowBlend(s, 0x1400, At(float(step), 0, 0), step, 0.5f, false, Plain(), &out, nullptr));
    }
}

TEST(ShadowCameraCar, KeepsItsGivenXZAndDirectionAndLiftsItsScale)
{
    ShadowSlot s{};
    ShadowValues out;
    ASSERT_TRUE(TwoSteps(s, At(0, 1, 0, 0.5f, {0, 1, 0}, {1, 0, 0}), At(2, 3, 4, 0.5f, {0, 1, 0}, {0.8f, 0, 0.6f}), 0.5f,
                         &out, Plain(), true));
    EXPECT_FLOAT_EQ(out.ground.x, 2);
    EXPECT_FLOAT_EQ(out.ground.z, 4);
    EXPECT_FLOAT_EQ(out.ground.y, 2) << "the height is blended";
    EXPECT_FLOAT_EQ(out.direction.x, 0.8f);
    EXPECT_FLOAT_EQ(ShadowCameraScale(0.5f, 1.4f, 1.0f), 0.6f);
    EXPECT_FLOAT_EQ(ShadowCameraScale(0.9f, 3.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ShadowCameraScale(1.0f, 3.0f, 1.0f), 1.0f) << "only strictly between 0 and 1";
    EXPECT_FLOAT_EQ(ShadowCameraScale(0.0f, 3.0f, 1.0f), 0.0f);
}

}  // namespace
