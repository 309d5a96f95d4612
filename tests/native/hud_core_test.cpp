// The widescreen HUD layout's arithmetic by the worked numbers of its behaviour.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixes/hud_core.h"

namespace {

// The width is taken in units of a 480-high screen, w x 480 / h, and the edge is half of what
// exceeds 640, rounded by floor(x + 0.5): 2560x1080 is 1137.78 units, so 248.89 becomes 249. In
// the rows with an edge, mapRight is the edge plus 40 and itemRight the edge plus 5. With edge 0
// both are 0 too, not 40 and 5, and a zero width or height ends the same way.
TEST(HudMeasure, GivesTheExtraUnitsOnEachSide)
{
    struct Row {
        int32_t w, h, edge, mapRight, itemRight;
    } rows[] = {
        {1920, 1080, 107, 147, 112},  // 853.33 units
        {1280, 720, 107, 147, 112},
        {2560, 1080, 249, 289, 254},  // 21:9
        {1680, 720, 240, 280, 245},
        {640, 480, 0, 0, 0},
        {1024, 768, 0, 0, 0},
        {960, 720, 0, 0, 0},
        {1280, 1024, 0, 0, 0},  // 5:4 is narrower than the HUD: no negative edge
        {642, 480, 1, 41, 6},   // one unit each side: floor(1 + 0.5)
        {641, 480, 1, 41, 6},   // floor(0.5 + 0.5)
        {0, 1080, 0, 0, 0},
        {1920, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const HudMeasure m = MeasureHud(r.w, r.h);
        EXPECT_EQ(m.edge, r.edge) << r.w << "x" << r.h;
        EXPECT_EQ(m.mapRight, r.mapRight) << r.w << "x" << r.h;
        EXPECT_EQ(m.itemRight, r.itemRight) << r.w << "x" << r.h;
    }
}

// The result is a new x on the 640-wide screen, and 0 stands for "leave the coin alone", so a
// caller must not take 0 as a position. The last argument is the coin's base x.
TEST(HudCoin, MovesRightByTheWindowAndStopsShortOfTheEdgeUnlessTheReachIsExtended)
{
    const HudMeasure wide = MeasureHud(1920, 1080), wxga = MeasureHud(1366, 768), square = MeasureHud(1280, 960);
    // (853.33 x 0.5 - 76) / 320 = 1.096, held at 0.99: floor((0.99 x 0.5625 + 0.5) x 640 + 0.5)
    EXPECT_EQ(HudCoinTargetX(wide, true, false, 500), 676);
    // (853.75 x 0.5 - 76) / 320 = 1.0965: floor((1.0965 x 0.5625 + 0.5) x 640 + 0.5)
    EXPECT_EQ(HudCoinTargetX(wxga, true, true, 500), 715);
    // Without the extended reach the 1.0965 of this window is held at 0.99 as well, which gives
    // the 676 of the 1920x1080 window instead of 715.
    EXPECT_EQ(HudCoinTargetX(wxga, true, false, 500), 676);
    EXPECT_EQ(HudCoinTargetX(wide, true, false, 676), 0) << "not right of the base";
    // The target has to lie strictly right of the base: 676 against 675 still moves the coin, 676
    // against 676 does not.
    EXPECT_EQ(HudCoinTargetX(wide, true, false, 675), 676);
    EXPECT_EQ(HudCoinTargetX(wide, false, false, 500), 0) << "the layout off";
    EXPECT_EQ(HudCoinTargetX(square, true, false, 500), 0) << "edge 0";
    EXPECT_EQ(HudCoinTargetX(MeasureHud(0, 0), true, false, 500), 0);
    // 1360x768 (850 units): u = 1.090625; extended: floor((u x 0.5625 + 0.5) x 640 + 0.5)
    EXPECT_EQ(HudCoinTargetX(MeasureHud(1360, 768), true, true, 500), 713);
}

// The count is shifted by the way the coin travelled, brought from the 640 screen to wide units by
// 320 x 16/9 / 640, less the itemRight of 112 that MeasureHud gives for this window.
TEST(HudCoin, CountFollowsTheCoin)
{
    const HudMeasure wide = MeasureHud(1920, 1080);
    // (676 - 500) x 320 x 16/9 / 640 = 156.44; floor(156.44 - 112 + 0.5) - 6
    EXPECT_EQ(HudCountFollowsCoinOffset(wide, true, false, true, 500), 38);
    // The flag decides here, not the 500 passed beside it: without a base the offset is -5, not 0.
    // The edge is checked before the flag, since a 4:3 window with the same flag gives 0.
    EXPECT_EQ(HudCountFollowsCoinOffset(wide, true, false, false, 500), -5) << "no base yet";
    EXPECT_EQ(HudCountFollowsCoinOffset(wide, true, false, true, 700), 0) << "the coin stays";
    EXPECT_EQ(HudCountFollowsCoinOffset(MeasureHud(1024, 768), true, false, false, 500), 0) << "edge 0";
}

// An x equal to the third argument is no new base, or a coin that was already moved to 676 would
// be moved again from there. Once a base is known, a differing x counts when it is 500 or 555,
// while 520 is ignored.
TEST(HudCoin, ABaseIsTakenFirstAndWhenTheHostLaysItsOwnCoinOutAgain)
{
    EXPECT_TRUE(HudCoinXIsNewBase(false, 676, 0));
    EXPECT_FALSE(HudCoinXIsNewBase(true, 676, 676));
    EXPECT_TRUE(HudCoinXIsNewBase(true, 500, 676));
    EXPECT_TRUE(HudCoinXIsNewBase(true, 555, 676));
    EXPECT_FALSE(HudCoinXIsNewBase(true, 520, 676)) << "not one of the host's own";
    EXPECT_FALSE(HudCoinXIsNewBase(true, 500, 500));
}

// The scale is (4/3) / (w/h), held between the least scale passed in and 1. The shift takes (1 -
// last argument) x mapRight, here 0.108 x 147 = 15.876, from a term that is 15 at scale 0.75 and
// vanishes at scale 1.
TEST(HudRadar, ScalesByTheAspectAndShiftsWithTheMapRoundingHalvesAwayFromZero)
{
    const HudMeasure wide = MeasureHud(1920, 1080);
    // e = 0.75; 15 - 0.108 x 147 = -0.876
    HudRadar r = HudRadarAlignment(wide, true, 147, 0.75f, 0.892f);
    EXPECT_FLOAT_EQ(r.scale, 0.75f);
    EXPECT_EQ(r.shift, -1);
    EXPECT_EQ(r.viewX, 146);
    // scale held at 1: -(1 - 0.5) x 147 = -73.5
    r = HudRadarAlignment(wide, true, 147, 1.0f, 0.5f);
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.shift, -74);
    // viewX is mapRight plus the rounded shift, 147 - 74 = 73, so the rounding of the half reaches
    // it as well.
    EXPECT_EQ(r.viewX, 73);
    r = HudRadarAlignment(wide, true, 147, 1.0f, 1.5f);
    EXPECT_EQ(r.shift, 74) << "+73.5";
    // 21:9: e = 0.5625 below the least scale
    r = HudRadarAlignment(MeasureHud(2560, 1080), true, 289, 0.75f, 0.892f);
    EXPECT_FLOAT_EQ(r.scale, 0.75f);
    EXPECT_EQ(r.shift, RoundHalfAwayFromZero(15.0 - 0.108 * 289));
    EXPECT_EQ(r.shift, -16);
    // the least scale's own floor is 0.25
    EXPECT_FLOAT_EQ(HudRadarAlignment(MeasureHud(4000, 480), true, 1000, 0.25f, 1.0f).scale, 0.25f);
    // 4:3 and off: as the host has it
    r = HudRadarAlignment(MeasureHud(1024, 768), true, 0, 0.75f, 0.892f);
    // Exactly 1 and 0 are expected, without a float tolerance, because an uncorrected radar must
    // keep the host's numbers.
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.shift, 0);
    EXPECT_EQ(r.viewX, 0);
    r = HudRadarAlignment(wide, false, 0, 0.75f, 0.892f);
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.viewX, 0);
}

// The negative halves tell this rule from floor(x + 0.5), which turns -1.5 into -1, and 2.5 tells
// it from rounding to even, which gives 2.
TEST(HudRadar, RoundsHalvesAwayFromZero)
{
    struct Row {
        double in;
        int32_t out;
    } rows[] = {{0.5, 1}, {-0.5, -1}, {1.5, 2}, {-1.5, -2}, {2.5, 3}, {-2.5, -3}, {0.49, 0}, {-0.49, 0}, {-0.876, -1}};
    for (const Row& r : rows) EXPECT_EQ(RoundHalfAwayFromZero(r.in), r.out) << r.in;
}

TEST(HudSparkle, CorrectsLeftAndWidthByTheMode)
{
    const HudMeasure wide = MeasureHud(1920, 1080);
    struct Row {
        int32_t mode;
        float left, width;  // for the host's 0.3 and 0.1
        float nudgeY;
    } rows[] = {
        // nudge x = 1080 x -16 / (1920 x 480) = -0.01875; nudge y = -10 / 480
        {0, 0.3f, 0.1f, 0.0f},
        {1, (0.3f - 0.5f) * 0.75f + 0.5f - 0.01875f, 0.075f, -10.0f / 480.0f},
        {2, 0.3f - 0.01875f, 0.075f, -10.0f / 480.0f},
        {3, (0.3f - 0.5f) * 0.75f + 0.5f - 0.01875f, 0.1f, -10.0f / 480.0f},
    };
    for (const Row& r : rows) {
        const HudSparkle s = HudSparkleCorrection(wide, true, r.mode, 0.75f, -16.0f, 10.0f);
        EXPECT_FLOAT_EQ(s.scale, 0.75f);
        EXPECT_FLOAT_EQ(HudSparkleLeft(s, 0.3f), r.left) << "mode " << r.mode;
        EXPECT_FLOAT_EQ(HudSparkleWidth(s, 0.1f), r.width) << "mode " << r.mode;
        EXPECT_FLOAT_EQ(s.nudgeY, r.nudgeY) << "mode " << r.mode;
    }
    const HudSparkle square = HudSparkleCorrection(MeasureHud(1024, 768), true, 1, 0.75f, -16.0f, 10.0f);
    EXPECT_EQ(square.scale, 1.0f);
    // Switched off, the result has scale 1 and no nudges, so HudSparkleLeft hands back the very
    // 0.3 it was given.
    const HudSparkle off = HudSparkleCorrection(wide, false, 1, 0.75f, -16.0f, 10.0f);
    EXPECT_EQ(off.scale, 1.0f);
    EXPECT_EQ(off.nudgeX, 0.0f);
    EXPECT_EQ(off.nudgeY, 0.0f);
    EXPECT_EQ(HudSparkleLeft(off, 0.3f), 0.3f);
    // 21:9 with a least scale of 0.5: 1080 x 4/3 / 2560
    EXPECT_FLOAT_EQ(HudSparkleCorrection(MeasureHud(2560, 1080), true, 1, 0.5f, 0, 0).scale, 0.5625f);
}

// The horizontal nudge does not depend on the scale being below 1: a 4:3 window keeps its scale of
// 1 and is still nudged by -16 / 640 = -0.025.
TEST(HudSparkle, ScaleAndNudgesFollowTheWindow)
{
    struct Row {
        int32_t w, h;
        float minScale;
        float scale, nudgeX;
    } rows[] = {
        {640, 480, 0.75f, 1.0f, -0.025f},                   // 4:3: 480 x -16 / (640 x 480)
        {1280, 720, 0.75f, 0.75f, -0.01875f},               // 720 x 4/3 / 1280
        {1260, 540, 0.75f, 0.75f, -540.0f * 16 / (1260.0f * 480)},  // 0.5714 held at the least
        {1260, 540, 0.5f, 720.0f / 1260, -540.0f * 16 / (1260.0f * 480)},
        {1280, 1024, 0.75f, 1.0f, -1024.0f * 16 / (1280.0f * 480)},  // 5:4: never above 1
        {0, 720, 0.75f, 1.0f, 0.0f},                        // the window unknown: nothing moves
    };
    for (const Row& r : rows) {
        const HudSparkle s = HudSparkleCorrection(MeasureHud(r.w, r.h), true, 1, r.minScale, -16.0f, 10.0f);
        EXPECT_FLOAT_EQ(s.scale, r.scale) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(s.leftScale, r.scale) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(s.widthScale, r.scale) << r.w << "x" << r.h;
        EXPECT_FLOAT_EQ(s.nudgeX, r.nudgeX) << r.w << "x" << r.h;
        // The vertical nudge is the last argument negated over 480, whatever the window's size,
        // unless the width is 0.
        EXPECT_FLOAT_EQ(s.nudgeY, r.w ? -10.0f / 480.0f : 0.0f) << r.w << "x" << r.h;
    }
    // 1280x720, the host's left 10/640 and width 620/640: (0.015625 - 0.5) x 0.75 + 0.5 - 0.01875
    const HudSparkle wide = HudSparkleCorrection(MeasureHud(1280, 720), true, 1, 0.75f, -16.0f, 10.0f);
    EXPECT_FLOAT_EQ(HudSparkleLeft(wide, 10.0f / 640), 0.11796875f);
    EXPECT_FLOAT_EQ(HudSparkleWidth(wide, 620.0f / 640), 0.7265625f);
}

// The coin's x becomes a position from the centre, (x / 640 - 0.5) x 16/9 + edge / 320. For 600
// and edge 107 that is 0.778 + 0.334 = 1.112, which is held at 0.99 unless the reach is extended.
TEST(HudBooth, CoinAndBonusPrompts)
{
    EXPECT_FLOAT_EQ(HudBoothCoinPosition(500, 0, false), 0.5f);
    EXPECT_FLOAT_EQ(HudBoothCoinPosition(500, 107, false), 0.5f + 107.0f / 320.0f);
    EXPECT_FLOAT_EQ(HudBoothCoinPosition(600, 107, false), 0.99f);
    EXPECT_FLOAT_EQ(HudBoothCoinPosition(600, 107, true), (600.0f / 640.0f - 0.5f) * 16.0f / 9.0f + 107.0f / 320.0f);
    // The prompt's offset is not the edge itself in narrower windows: 107 gives 144 and 40 gives
    // 130, while 249 stays 249. An edge of 0 or less gives 0.
    EXPECT_EQ(HudBonusPromptOffset(107), 144);
    EXPECT_EQ(HudBonusPromptOffset(249), 249);
    EXPECT_EQ(HudBonusPromptOffset(40), 130);
    EXPECT_EQ(HudBonusPromptOffset(0), 0);
    EXPECT_EQ(HudBonusPromptOffset(-3), 0);
}

// Appends an x86 near jump to the head: E9 and a signed 32-bit distance, low byte first, counted
// from the end of the jump.
std::vector<uint8_t> Thunk(std::vector<uint8_t> head, int32_t rel)
{
    head.push_back(0xE9);
    uint8_t b[4];
    memcpy(b, &rel, 4);
    head.insert(head.end(), b, b + 4);
    return head;
}

TEST(HudThunk, ResolvesBothAdjustmentFormsAndNothingElse)
{
    // sub ecx,[ecx-4], then sub ecx with an 8-bit constant: 3 + 3 bytes and 5 for the jump, so the
    // distance counts from offset 11.
    const std::vector<uint8_t> short8 = Thunk({0x2B, 0x49, 0xFC, 0x83, 0xE9, 0x04}, 0x100);
    EXPECT_EQ(ResolveVtordispThunk(0x541000, short8.data(), short8.size()), 0x541000u + 11 + 0x100);
    // The same with a 32-bit constant is 3 + 6 + 5 = 14 bytes. The constant, 0x108 here, plays no
    // part in the target, and the distance may be negative.
    const std::vector<uint8_t> long32 = Thunk({0x2B, 0x49, 0xFC, 0x81, 0xE9, 0x08, 0x01, 0x00, 0x00}, -0x1000);
    EXPECT_EQ(ResolveVtordispThunk(0x545000, long32.data(), long32.size()), 0x545000u + 14 - 0x1000);
    // a thunk that adjusts nothing more jumps at once: not these
    const std::vector<uint8_t> plain = Thunk({0x2B, 0x49, 0xFC}, 0x10);
    EXPECT_EQ(ResolveVtordispThunk(0x541000, plain.data(), plain.size()), 0u);
    // Each copy differs from the accepted thunk in one byte, so every part of the pattern is
    // checked by itself; 0 means "not such a thunk".
    std::vector<uint8_t> foreign = short8;
    foreign[2] = 0xF8;
    EXPECT_EQ(ResolveVtordispThunk(0x541000, foreign.data(), foreign.size()), 0u);
    foreign = short8;
    foreign[6] = 0xE8;  // a call, not a jump
    EXPECT_EQ(ResolveVtordispThunk(0x541000, foreign.data(), foreign.size()), 0u);
    foreign = short8;
    foreign[4] = 0xE8;  // sub eax
    EXPECT_EQ(ResolveVtordispThunk(0x541000, foreign.data(), foreign.size()), 0u);
    EXPECT_EQ(ResolveVtordispThunk(0x541000, short8.data(), short8.size() - 1), 0u) << "cut short";
    const uint8_t ret[] = {0xC3};
    EXPECT_EQ(ResolveVtordispThunk(0x541000, ret, sizeof ret), 0u);
}

}  // namespace
