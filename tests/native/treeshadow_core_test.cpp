// Terrain-conforming shadows' fit: worked planes through the 3 x 3 grid, the tilt limit, the
// cases that fall back, and the matrix built around a normal.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "render/fixes/treeshadow_core.h"

namespace {

constexpr TreeShadowSettings kDefaults{2.5f, 2.0f, 0.57735027f, 0.0f};  // tan 30 degrees

struct Grid {
    float dh[kShadowSamples] = {};
    bool valid[kShadowSamples] = {true, true, true, true, true, true, true, true, true};
};

// dh = a dx + b dz + c at every grid point.
Grid Plane(float a, float b, float c = 0)
{
    Grid g;
    for (int k = 0; k < kShadowSamples; ++k)
        g.dh[k] = k == kShadowCentre ? 0 : a * SampleOffsetX(k, 2.5f) + b * SampleOffsetZ(k, 2.5f) + c;
    return g;
}

TEST(TreeShadowFit, GridOffsetsRunAlongXByRowAndZByColumn)
{
    EXPECT_EQ(SampleOffsetX(0, 2.5f), -2.5f);
    EXPECT_EQ(SampleOffsetZ(0, 2.5f), -2.5f);
    EXPECT_EQ(SampleOffsetX(5, 2.5f), 0.0f);
    EXPECT_EQ(SampleOffsetZ(5, 2.5f), 2.5f);
    EXPECT_EQ(SampleOffsetX(7, 1.0f), 1.0f);
    EXPECT_EQ(SampleOffsetZ(7, 1.0f), 0.0f);
    EXPECT_NEAR(TiltLimitTangent(30), 0.57735, 1e-5);
    EXPECT_EQ(TiltLimitTangent(0), 0.0f);
    EXPECT_EQ(TiltLimitTangent(-5), 0.0f);
}

TEST(TreeShadowFit, ClassifiesSamplesByTheStepFromTheTrunk)
{
    struct Row {
        bool found;
        float height;
        ShadowSample kind;
    } rows[] = {
        {true, 11.9f, ShadowSample::Valid},   {true, 8.0f, ShadowSample::Valid},  {true, 12.01f, ShadowSample::Outlier},
        {true, 7.5f, ShadowSample::Outlier},  {false, 10.0f, ShadowSample::Nothing},
        {true, std::numeric_limits<float>::quiet_NaN(), ShadowSample::Nothing},
        {true, 1.5e18f, ShadowSample::Nothing}, {true, -2e18f, ShadowSample::Nothing},
    };
    for (const Row& r : rows) {
        float dh = -1;
        EXPECT_EQ(ClassifyShadowSample(r.found, r.height, 10.0f, 2.0f, &dh), r.kind) << r.height;
    }
    float dh = 0;
    ClassifyShadowSample(true, 11.5f, 10.0f, 2.0f, &dh);
    EXPECT_FLOAT_EQ(dh, 1.5f);
    // a trunk height that is not a number makes every sample an outlier
    EXPECT_EQ(ClassifyShadowSample(true, 3.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, &dh), ShadowSample::Outlier);
}

TEST(TreeShadowFit, AWorkedPlaneGivesItsUnitNormalAndHeight)
{
    // dh = 0.2 dx - 0.1 dz + 0.05: normal (-0.2, 1, 0.1) / sqrt(1.05)
    const Grid g = Plane(0.2f, -0.1f, 0.05f);
    Grid off = g;
    off.dh[kShadowCentre] = 0;  // the trunk is 0 by definition; the fit's c takes up the rest
    const ShadowFit fit = FitTreeShadow(off.dh, off.valid, 10, 3, 20, {2.5f, 2.0f, 0.57735027f, 0.25f});
    ASSERT_EQ(fit.outcome, ShadowOutcome::Conformed);
    EXPECT_FALSE(fit.clamped);
    const double len = std::sqrt(1.05);
    EXPECT_NEAR(fit.matrix[4], -0.2 / len, 1e-5);
    EXPECT_NEAR(fit.matrix[5], 1 / len, 1e-5);
    EXPECT_NEAR(fit.matrix[6], 0.1 / len, 1e-5);
    // eight points at +0.05 and the trunk at 0: the least-squares c is 0.4 / 9
    EXPECT_NEAR(fit.matrix[13], 3 + 0.4 / 9 + 0.25, 1e-5);
    EXPECT_EQ(fit.matrix[12], 10);
    EXPECT_EQ(fit.matrix[14], 20);
    EXPECT_EQ(fit.matrix[15], 1);
    EXPECT_NEAR(fit.tiltDeg, std::atan(std::sqrt(0.05)) * 57.2957795, 1e-4);
    // row 0 lies in the plane x-y and row 2 across it: V = (0, -Nz, Ny)
    EXPECT_NEAR(fit.matrix[8], 0, 1e-6);
    EXPECT_NEAR(fit.matrix[9] * fit.matrix[5] + fit.matrix[10] * fit.matrix[6], 0, 1e-6);
}

TEST(TreeShadowFit, FallsBackOrClampsByTheRules)
{
    struct Case {
        const char* name;
        Grid grid;
        TreeShadowSettings settings;
        ShadowOutcome outcome;
        bool clamped;
    };
    Grid three = Plane(0.3f, 0);
    for (int k : {0, 1, 2, 3, 5, 6}) three.valid[k] = false;  // centre, 7 and 8 left
    Grid flat = Plane(0, 0);
    flat.dh[2] = 0.00009f;
    Case cases[] = {
        {"three valid", three, kDefaults, ShadowOutcome::TooFewSamples, false},
        {"all flat", flat, kDefaults, ShadowOutcome::AllFlat, false},
        {"steep", Plane(1.0f, 0.0f), kDefaults, ShadowOutcome::Conformed, true},
        {"tilt 0", Plane(0.1f, 0.1f), {2.5f, 2.0f, 0.0f, 0.0f}, ShadowOutcome::Conformed, true},
        {"on the limit", Plane(0.57735f, 0), kDefaults, ShadowOutcome::Conformed, false},
    };
    for (const Case& c : cases) {
        const ShadowFit fit = FitTreeShadow(c.grid.dh, c.grid.valid, 0, 0, 0, c.settings);
        EXPECT_EQ(fit.outcome, c.outcome) << c.name;
        EXPECT_EQ(fit.clamped, c.clamped) << c.name;
    }
    // the column dz 0 holds three points (the trunk among them): too few; one more off it is a plane
    Grid onLine = Plane(0.3f, 0);
    for (int k = 0; k < kShadowSamples; ++k) onLine.valid[k] = k % 3 == 1;
    EXPECT_EQ(FitTreeShadow(onLine.dh, onLine.valid, 0, 0, 0, kDefaults).outcome, ShadowOutcome::TooFewSamples)
        << "three on the line";
    onLine.valid[2] = false;
    Grid four = onLine;
    four.valid[3] = true;  // dx 0, dz -2.5: off the line, a plane again
    EXPECT_EQ(FitTreeShadow(four.dh, four.valid, 0, 0, 0, kDefaults).outcome, ShadowOutcome::Conformed);
    // steep clamped to exactly the limit
    const ShadowFit steep = FitTreeShadow(Plane(1.0f, 0).dh, Grid().valid, 0, 0, 0, kDefaults);
    EXPECT_NEAR(std::acos(steep.matrix[5]) * 57.2957795, 30.0, 1e-3);
    EXPECT_NEAR(steep.tiltDeg, 30.0, 1e-3);
    // a tilt limit of 0 leaves the normal straight up but keeps the fitted height
    const ShadowFit up = FitTreeShadow(Plane(0.1f, 0.1f, 0.9f).dh, Grid().valid, 0, 5, 0, {2.5f, 2.0f, 0.0f, 0.5f});
    EXPECT_NEAR(up.matrix[5], 1, 1e-6);
    EXPECT_NEAR(up.matrix[13], 5 + 0.9 * 8 / 9 + 0.5, 1e-5);
}

TEST(TreeShadowFit, TheMatrixNeedsANormalThatIsNotAlongX)
{
    float m[16];
    const float q[3] = {1, 2, 3};
    const float along[3] = {1, 0, 0};
    EXPECT_FALSE(BuildConformMatrix(along, q, m));
    const float up[3] = {0, 1, 0};
    ASSERT_TRUE(BuildConformMatrix(up, q, m));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], identity[i], 1e-6) << i;
}

}  // namespace
