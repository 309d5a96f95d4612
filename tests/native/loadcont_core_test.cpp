// The Continue prompt's rules: which switch attempts are held, how a hold ends (a press after
// arming, the no-draw limit, an attempt that no longer fits), the style rule, the picture's
// place, size and pulse, and the texture sizes.
#include <gtest/gtest.h>

#include "gameplay/loadcont_core.h"

namespace {

// The defaults describe an attempt that may be held: from 8 to 9, switched on and no bonus warp.
// Tests change only what they are about.
LoadContAttempt Attempt(uint32_t now, uint32_t draws = 0, int32_t current = 8, int32_t next = 9)
{
    return {current, next, true, false, now, draws};
}

// One held attempt with the inputs read: true while the switch waits.
bool Step(LoadContHold& h, uint32_t now, bool pressed, uint32_t draws = 1, bool* went = nullptr)
{
    // draws defaults to 1 here but to 0 in Attempt, so a hold started with the defaults counts as
    // drawn in these steps. Otherwise the no-draw limit would end the longer tests after 2000 ms.
    const LoadContAnswer a = LoadContBeforeInputs(h, Attempt(now, draws));
    // Only ReadInputs leads on to the second half. Started means the switch waits; Go and GaveUp
    // let it through, and went is then left untouched.
    if (a != LoadContAnswer::ReadInputs) return a == LoadContAnswer::Started;
    bool pressedGo = false;
    uint32_t held = 0;
    const bool wait = LoadContAfterInputs(h, now, pressed, &pressedGo, &held);
    if (went) *went = pressedGo;
    return wait;
}

TEST(LoadContCore, OnlyTheLoadingContextToALevelIsHeld)
{
    // A load begins on entering 8 from another context, so 8 to 8 is none. Of the pairs here, only
    // 8 to 9 and 8 to 10 can be held.
    struct Case {
        int32_t current, next;
        bool begins, holdable;
    } cases[] = {
        {2, 8, true, false}, {9, 8, true, false},   {8, 8, false, false}, {8, 9, false, true}, {8, 10, false, true},
        {8, 11, false, false}, {8, 2, false, false}, {7, 9, false, false}, {10, 9, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadContLoadBegins(c.current, c.next), c.begins) << c.current << "->" << c.next;
        EXPECT_EQ(LoadContAttemptHoldable(c.current, c.next), c.holdable) << c.current << "->" << c.next;
        // A fresh hold for each pair, so Started can't be left over from the row before.
        LoadContHold h;
        const LoadContAnswer a = LoadContBeforeInputs(h, Attempt(1000, 0, c.current, c.next));
        EXPECT_EQ(a, c.holdable ? LoadContAnswer::Started : LoadContAnswer::Go) << c.current << "->" << c.next;
    }
}

TEST(LoadContCore, OffOrAWarpLetsTheSwitchGoAndEndsAHold)
{
    // Variant 0 switches the feature off, variant 1 sets the bonus warp. Each comes after a hold
    // has started, so it must end one as well as prevent one.
    for (int variant = 0; variant < 2; ++variant) {
        LoadContHold h;
        ASSERT_EQ(LoadContBeforeInputs(h, Attempt(100)), LoadContAnswer::Started);
        LoadContAttempt a = Attempt(200);
        (variant ? a.bonusWarp : a.enabled) = variant == 0 ? false : true;
        EXPECT_EQ(LoadContBeforeInputs(h, a), LoadContAnswer::Go) << variant;
        EXPECT_FALSE(h.holding) << variant;
    }
    // Another next context ends the hold too.
    LoadContHold h;
    ASSERT_EQ(LoadContBeforeInputs(h, Attempt(100)), LoadContAnswer::Started);
    EXPECT_EQ(LoadContBeforeInputs(h, Attempt(150, 0, 8, 3)), LoadContAnswer::Go);
    EXPECT_FALSE(h.holding);
}

TEST(LoadContCore, APressAfterArmingStartsTheLevel)
{
    LoadContHold h;
    ASSERT_EQ(LoadContBeforeInputs(h, Attempt(5000, 7)), LoadContAnswer::Started);
    EXPECT_EQ(h.holdStartMs, 5000u);
    EXPECT_EQ(h.drawsAtStart, 7u);
    // The 8 draws differ from the 7 at the start, which keeps the no-draw limit out of this test.
    EXPECT_TRUE(Step(h, 5100, false, 8));
    EXPECT_TRUE(Step(h, 5400, false, 8)) << "400 ms is not above 400";
    EXPECT_FALSE(h.armed);
    // 401 ms with nothing pressed arms the hold; from then on a press counts.
    EXPECT_TRUE(Step(h, 5401, false, 8));
    EXPECT_TRUE(h.armed);
    EXPECT_TRUE(Step(h, 5500, false, 8));
    bool went = false;
    uint32_t held = 0;
    // The two halves are called directly because Step keeps the held time to itself.
    ASSERT_EQ(LoadContBeforeInputs(h, Attempt(5600, 9)), LoadContAnswer::ReadInputs);
    EXPECT_FALSE(LoadContAfterInputs(h, 5600, true, &went, &held));
    EXPECT_TRUE(went);
    // Counted from the start of the hold, 5600 - 5000, not from the arming at 5401.
    EXPECT_EQ(held, 600u);
    EXPECT_FALSE(h.holding);
}

TEST(LoadContCore, AKeyHeldSinceTheStartMustBeLetGoFirst)
{
    LoadContHold h;
    ASSERT_EQ(LoadContBeforeInputs(h, Attempt(0)), LoadContAnswer::Started);
    // The key is down well past 400 ms, yet time alone doesn't arm: a step without a press is
    // needed too.
    for (uint32_t t = 16; t < 3000; t += 16) ASSERT_TRUE(Step(h, t, true)) << t;
    EXPECT_FALSE(h.armed);
    EXPECT_TRUE(Step(h, 3000, false));
    EXPECT_TRUE(h.armed);
    bool went = false;
    EXPECT_FALSE(Step(h, 3016, true, 1, &went));
    EXPECT_TRUE(went);
    // A release before 400 ms does not arm: the press after it is ignored.
    LoadContHold early;
    ASSERT_EQ(LoadContBeforeInputs(early, Attempt(0)), LoadContAnswer::Started);
    EXPECT_TRUE(Step(early, 100, false));
    // The release at 100 ms came too early to count, so this press is treated like a key held
    // since the start, and the switch goes on waiting.
    EXPECT_TRUE(Step(early, 500, true));
    EXPECT_FALSE(early.armed);
}

TEST(LoadContCore, NoDrawFor2000MsGivesUp)
{
    LoadContHold h;
    // The start lies 256 ms before the tick count wraps, so 2000 ms later the clock reads 1744.
    // Only the unsigned difference between now and the start still gives 2000.
    ASSERT_EQ(LoadContBeforeInputs(h, Attempt(0xFFFFFF00u, 3)), LoadContAnswer::Started);
    // Across the tick count's wrap: 2000 ms is not above 2000.
    EXPECT_EQ(LoadContBeforeInputs(h, Attempt(0xFFFFFF00u + 2000u, 3)), LoadContAnswer::ReadInputs);
    EXPECT_EQ(LoadContBeforeInputs(h, Attempt(0xFFFFFF00u + 2001u, 3)), LoadContAnswer::GaveUp);
    EXPECT_FALSE(h.holding);
    // One draw in the hold keeps it however long it lasts.
    LoadContHold drawn;
    ASSERT_EQ(LoadContBeforeInputs(drawn, Attempt(0, 3)), LoadContAnswer::Started);
    // 4 draws against 3 at the start: a single one lifts the limit even after 60 seconds.
    EXPECT_EQ(LoadContBeforeInputs(drawn, Attempt(60000, 4)), LoadContAnswer::ReadInputs);
}

TEST(LoadContCore, StylesOutsideTheFourBecomeOne)
{
    const struct {
        int32_t in;
        int out;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {7, 1}, {-1, 1}, {INT32_MIN, 1}};
    // The result stays within 0 to 3, the range of the four prompt pictures, for negative values
    // as well.
    for (const auto& c : cases) EXPECT_EQ(LoadContPromptStyle(c.in), c.out) << c.in;
}

TEST(LoadContCore, PowersOfTwo)
{
    // A power of two stays as it is, one more goes to the next, and 0 gives 1. 612 x 96 becomes
    // the 1024 x 128 texture used in the next test.
    const uint32_t cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {96, 128}, {112, 128}, {448, 512}, {460, 512}, {612, 1024},
                                 {1024, 1024}, {1025, 2048}};
    for (const auto& c : cases) EXPECT_EQ(LoadContPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(LoadContCore, TheKeyboardPictureOnA1080LineScreen)
{
    const LoadContPromptPicture& k = LoadContPromptStyles[0];
    const LoadContGeometry g = LoadContPlace(1920, 1080, k.width, k.height, 1024, 128);
    // Sizes scale with the screen's height over 480: 1080 / 480 = 2.25, so 153 x 24 becomes 344.25
    // x 54, and the margin of 14 becomes 31.5.
    EXPECT_FLOAT_EQ(g.w, 344.25f);
    EXPECT_FLOAT_EQ(g.h, 54.0f);
    EXPECT_FLOAT_EQ(1080.0f - (g.y + g.h), 31.5f) << "31.5 above the bottom";
    EXPECT_FLOAT_EQ(g.x, (1920.0f - 344.25f) / 2.0f);
    // The corner drops the fraction and then goes back half a pixel: x is 787.875 and gives 786.5,
    // y is 994.5 and gives 993.5.
    EXPECT_FLOAT_EQ(g.x0, 787.0f - 0.5f);
    EXPECT_FLOAT_EQ(g.y0, 994.0f - 0.5f);
    // The picture fills only part of its texture, so the coordinates must stop at its edge, or the
    // unused rest would be drawn too.
    EXPECT_FLOAT_EQ(g.umax, 612.0f / 1024.0f);
    EXPECT_FLOAT_EQ(g.vmax, 96.0f / 128.0f);
}

TEST(LoadContCore, ThePicturesAreFourTimesTheirSize)
{
    const uint32_t png[kLoadContStyleCount][2] = {{612, 96}, {448, 112}, {460, 112}, {460, 112}};
    for (int s = 0; s < kLoadContStyleCount; ++s) {
        EXPECT_EQ(LoadContPromptStyles[s].width * 4, png[s][0]) << s;
        EXPECT_EQ(LoadContPromptStyles[s].height * 4, png[s][1]) << s;
    }
    // The Xbox picture on a 480-line screen is its own size, centred 14 above the bottom.
    const LoadContGeometry g = LoadContPlace(640, 480, 112, 28, 512, 128);
    // 480 lines make the scale 1, and (640 - 112) / 2 = 264.
    EXPECT_FLOAT_EQ(g.w, 112.0f);
    EXPECT_FLOAT_EQ(g.x, 264.0f);
    EXPECT_FLOAT_EQ(g.y, 480.0f - 28.0f - 14.0f);
}

TEST(LoadContCore, ThePulseSwingsOnceEvery1200Ms)
{
    // The middle is 0.825 and the swing 0.175 either way: up to 1.0 at a quarter of the period,
    // down to 0.65 at three quarters. 1500 is 300 one period later.
    EXPECT_NEAR(LoadContPulse(0), 0.825f, 1e-6);
    EXPECT_NEAR(LoadContPulse(300), 1.0f, 1e-6);
    EXPECT_NEAR(LoadContPulse(600), 0.825f, 1e-5);
    EXPECT_NEAR(LoadContPulse(900), 0.65f, 1e-6);
    EXPECT_NEAR(LoadContPulse(1500), 1.0f, 1e-5);
    // Steps of 7 don't divide 1200, so each of the four periods is met at other points.
    for (uint32_t t = 0; t < 5000; t += 7) {
        EXPECT_GE(LoadContPulse(t), 0.65f - 1e-6f) << t;
        EXPECT_LE(LoadContPulse(t), 1.0f + 1e-6f) << t;
    }
    // Only the top byte follows the pulse; the other three stay FF. 165 is A5 and 210 is D2.
    EXPECT_EQ(LoadContPulseColour(300), 0xFFFFFFFFu);
    EXPECT_EQ(LoadContPulseColour(900), 0xA5FFFFFFu) << "0.65 x 255 = 165.75, truncated";
    EXPECT_EQ(LoadContPulseColour(0), 0xD2FFFFFFu) << "0.825 x 255 = 210.375";
}

}  // namespace
