// The phone-booth 3D cars' maths: the base scale at worked radii, the fit search against the
// test's own view check (in double precision, written from the rules), the cases that skip the
// search, the placement's offsets and the style's clamp.
#include "gameplay/booth3d_core.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "../support/booth_view.h"

namespace {

using namespace booth3d;

using boothview::Fits;

TEST(Booth3DScale, TheBaseScaleAtWorkedRadii)
{
    EXPECT_NEAR(BaseScale(2.95f), 3.6 / 2.95, 1e-5);
    // 3.6 x (10 / 2.95)^0.4 = 5.87, above the 4.6 cap
    EXPECT_NEAR(BaseScale(10.0f), 0.46, 1e-5);
    // 3.6 x (1 / 2.95)^0.4 = 2.34, below the 2.6 floor
    EXPECT_NEAR(BaseScale(1.0f), 2.6, 1e-5);
    EXPECT_NEAR(BaseScale(5.0f), 3.6 * std::pow(5.0 / 2.95, 0.4) / 5.0, 1e-5);
}

TEST(Booth3DScale, ACarThatWouldLeaveTheViewIsShrunkToTheLargestScaleThatFits)
{
    const float radius = 2.95f, dx = 2.0f, dy = 1.4f, dz = 9.0f;
    const double base = 3.6 / 2.95;
    ASSERT_FALSE(Fits(base, dx, dy, dz)) << "the case needs a box the base scale does not fit";
    const Scale s = CarScale(radius, true, true, dx, dy, dz, 5.0f);
    EXPECT_TRUE(s.shrunk);
    EXPECT_LT(s.value, base * 0.999);
    EXPECT_TRUE(Fits(s.value, dx, dy, dz));
    // 24 halvings of the base: nothing a thousandth larger fits
    EXPECT_FALSE(Fits(s.value * 1.001, dx, dy, dz));
}

TEST(Booth3DScale, ACarThatFitsKeepsItsBaseScale)
{
    const Scale s = CarScale(2.95f, true, true, 1.8f, 1.4f, 4.2f, 5.0f);
    ASSERT_TRUE(Fits(3.6 / 2.95, 1.8, 1.4, 4.2));
    EXPECT_NEAR(s.value, 3.6 / 2.95, 1e-5);
    EXPECT_FALSE(s.shrunk);
}

TEST(Booth3DScale, TheSearchIsSkippedForAZeroSideAnotherObjectOrAnotherKind)
{
    // the box that would be shrunk, with no height: the base
    EXPECT_NEAR(CarScale(2.95f, true, true, 2.0f, 0.0f, 9.0f, 5.0f).value, 3.6 / 2.95, 1e-5);
    // a car other than the one just placed: the base without the search
    EXPECT_NEAR(CarScale(2.95f, true, false, 2.0f, 1.4f, 9.0f, 5.0f).value, 3.6 / 2.95, 1e-5);
    // not a car: the host's constant over the radius
    EXPECT_NEAR(CarScale(2.5f, false, true, 2.0f, 1.4f, 9.0f, 5.0f).value, 2.0, 1e-5);
    // no radius: 1
    EXPECT_EQ(CarScale(0.0f, true, true, 2.0f, 1.4f, 9.0f, 5.0f).value, 1.0f);
    EXPECT_EQ(CarScale(-1.0f, false, false, 0, 0, 0, 5.0f).value, 1.0f);
}

TEST(Booth3DPlace, ACarIsCentredOnXAndZAndEveryObjectStandsOnItsBox)
{
    const Box box{-1.0f, 0.25f, -2.0f, 3.0f, 1.5f, 4.0f};
    const Offsets car = PlaceOffsets(box, true);
    EXPECT_FLOAT_EQ(car.x, -1.0f);
    EXPECT_FLOAT_EQ(car.y, -0.25f);
    EXPECT_FLOAT_EQ(car.z, -1.0f);
    const Offsets other = PlaceOffsets(box, false);
    EXPECT_FLOAT_EQ(other.x, 0.0f);
    EXPECT_FLOAT_EQ(other.y, -0.25f);
    EXPECT_FLOAT_EQ(other.z, 0.0f);
}

TEST(Booth3DStyle, BelowZeroIsZeroAndThreeOrMoreIsTwo)
{
    EXPECT_EQ(ClampStyle(-5), 0);
    EXPECT_EQ(ClampStyle(0), 0);
    EXPECT_EQ(ClampStyle(1), 1);
    EXPECT_EQ(ClampStyle(2), 2);
    EXPECT_EQ(ClampStyle(3), 2);
    EXPECT_EQ(ClampStyle(99), 2);
}

// A car takes the picture path unless it carries a window; every other kind the model path.
TEST(Booth3DPath, OnlyACarWithoutAWindowTakesThePicturePath)
{
    const struct {
        int kind;
        bool window, model;
    } kCases[] = {{46, true, true}, {46, false, false}, {45, false, true}, {47, false, true}, {0, true, true}};
    for (const auto& c : kCases) EXPECT_EQ(TakesModelPath(c.kind, c.window), c.model) << c.kind << " " << c.window;
}

TEST(Booth3DDrawables, TheVirtualBaseOffsetIsFollowedWithin256EitherWay)
{
    for (int32_t d : {-256, -4, 0, 0x0C, 256}) EXPECT_TRUE(VirtualBaseOffsetOk(d)) << d;
    for (int32_t d : {-257, 257, 0x2DA0, INT32_MIN, INT32_MAX}) EXPECT_FALSE(VirtualBaseOffsetOk(d)) << d;
}

// The update's verdict by the screen's state and its value at +0xA0.
TEST(Booth3DUpdate, TheSidesFollowTheStateAndTheWindowTheValueAtA0)
{
    const struct {
        int32_t state, a0;
        bool sides;
        WindowStep window;
    } kCases[] = {
        {2, 0, true, WindowStep::Show},   {2, 1, true, WindowStep::Show},   {2, 2, true, WindowStep::Leave},
        {2, -1, true, WindowStep::Leave}, {3, 0, false, WindowStep::Hide},  {1, 1, false, WindowStep::Hide},
        {0, 5, false, WindowStep::Hide},
    };
    for (const auto& c : kCases) {
        const UpdateStep s = DecideUpdate(c.state, c.a0);
        EXPECT_EQ(s.showSides, c.sides) << c.state << " " << c.a0;
        EXPECT_EQ(s.window, c.window) << c.state << " " << c.a0;
    }
}

TEST(Booth3DStyle, TheInstallLineNamesTheStyle)
{
    EXPECT_STREQ(StyleWords(2), "ON");
    EXPECT_STREQ(StyleWords(1), "off - [gameplay] booth_style = 1, enhanced pictures");
    EXPECT_STREQ(StyleWords(0), "off - [gameplay] booth_style = 0");
}

}  // namespace
