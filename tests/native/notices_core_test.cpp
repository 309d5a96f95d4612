// The notices' rules natively, under the sanitizers: scales, the hop, the fades, the in-frame
// timing, when a notice box closes, the panels' sizes and places, the floppy-disk icon and the
// per-pixel shading. Expected values are worked out by hand from the rules, not taken from
// the code.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/notices_core.h"
#include "ui/panel_core.h"

namespace {

// These tests pin the arithmetic of the notices: scaling, timing, dismissal, text copying, layout,
// placement and pixel colours. Times are passed in as plain numbers, so no test waits or reads a
// clock. Most tests walk a table of inputs and expected results, with the values around a limit
// side by side. The shading tests chain two steps: a layout function gives the panel's size and
// places, then the shader fills a buffer of exactly that size. Argb packs the expected pixels with
// alpha in the top byte; its callers pass colour already multiplied by alpha.
uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}

TEST(NoticeScales, FollowTheGameWindowHeightWithinTheirBounds)
{
    // The scale is height / 1080, held between 0.6 and 3: 648 lines give exactly 0.6, 300 would
    // give 0.28 and is raised to it, and 5000 would give 4.63 and is cut to 3. A height of zero or
    // less means no usable window and gives 1, not the lower bound.
    struct Case {
        int height;
        float scale;
    } cases[] = {{1080, 1.0f}, {2160, 2.0f}, {300, 0.6f}, {648, 0.6f}, {700, 700.0f / 1080}, {3240, 3.0f},
                 {5000, 3.0f}, {0, 1.0f},    {-5, 1.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(OverlayScale(c.height), c.scale) << c.height;

    // The result is base x height / 1080, rounded to the nearest and then clamped. 64 at 1063
    // lines is 62.99 and must give 63, which cutting off the fraction would fail; 64 at 1000 is
    // 59.26 and gives 59. With no valid height the base itself comes back.
    struct Sized {
        int base, height, lo, hi, expected;
    } sized[] = {
        {64, 1080, 40, 256, 64},  {64, 2160, 40, 256, 128}, {64, 300, 40, 256, 40},  {64, 0, 40, 256, 64},
        {64, -1, 40, 256, 64},    {64, 5000, 40, 256, 256}, {64, 1000, 40, 256, 59}, {64, 1063, 40, 256, 63},
        {40, 1080, 16, 160, 40},  {40, 4320, 16, 160, 160}, {40, 300, 16, 160, 16},  {40, 600, 16, 160, 22},
        {8, 1080, 4, 32, 8},      {8, 300, 4, 32, 4},
    };
    for (const Sized& c : sized)
        EXPECT_EQ(ScaleByHeight(c.base, c.height, c.lo, c.hi), c.expected) << c.base << " at " << c.height;

    EXPECT_EQ(ScaledPixels(30, 0.6f), 18);
    EXPECT_EQ(ScaledPixels(22, 0.6f), 13);
    EXPECT_EQ(ScaledPixels(520, 2.0f), 1040);
    // The height is negative, which in a Windows font request asks for the character height rather
    // than the cell height.
    EXPECT_EQ(FontCharHeight(19, 1.0f), -19);
    EXPECT_EQ(FontCharHeight(13, 0.6f), -8);  // -0.5 - 7.8
}

TEST(IconBounce, HopsUpByAHalfSineEvery620Milliseconds)
{
    // The offset is the hop's height times sin(pi x t / 620), negated because y grows downwards.
    // At 155 ms that is 8 x 0.707 = 5.66, rounded to -6; 930 ms is 310 into the second hop, so it
    // is at the top again. The height of 8 scales with the window between 4 and 32, hence -4 at
    // 300 lines and -32 at 5000.
    struct Case {
        uint64_t t;
        int height, offset;
    } cases[] = {
        {0, 1080, 0},    {310, 1080, -8},  {155, 1080, -6}, {620, 1080, 0},  {930, 1080, -8},
        {1240, 1080, 0}, {310, 2160, -16}, {310, 300, -4},  {310, 5000, -32}, {310, 0, -8},
    };
    for (const Case& c : cases) EXPECT_EQ(IconBounceOffset(c.t, c.height), c.offset) << c.t << " at " << c.height;
    for (uint64_t t = 0; t < 2000; ++t) {
        // Every millisecond of more than three hops is checked, so a wrong sign or an overshoot
        // between the sampled times above would show.
        const int o = IconBounceOffset(t, 1080);
        ASSERT_LE(o, 0) << t;
        ASSERT_GE(o, -8) << t;
    }
}

TEST(ToastFade, InOver160HeldThenOutOver320AndGone)
{
    // The end is where the holding stops, not where the toast disappears: the 320 ms fade out
    // comes after it, so this toast lasts until 3980. The true flag selects the shorter hold of
    // 1520 ms.
    const uint64_t start = 1000, end = ToastEnd(start, false);
    EXPECT_EQ(end, 1000u + 160 + 2500);
    EXPECT_EQ(ToastEnd(start, true), 1000u + 160 + 1520);
    // The two kinds of invisible differ: 0 means the toast is still running, -1 that it is over.
    // Fractions are cut off: 1080 is halfway in, 127.5 gives 127, and 3979 has 1/320 left, 0.8
    // gives 0. A time before the start, such as 990, must give 0 although the unsigned difference
    // would wrap to a huge age.
    struct Case {
        uint64_t now;
        int alpha;
    } cases[] = {{990, 0},    {1000, 0},   {1080, 127}, {1159, 253}, {1160, 255}, {3659, 255}, {3660, 255},
                 {3740, 191}, {3979, 0},   {3980, -1},  {9000, -1}};
    for (const Case& c : cases) EXPECT_EQ(ToastAlpha(c.now, start, end), c.alpha) << c.now;
}

TEST(InFrameIcon, FadesOverItsTwoSecondsAndIsActiveOnlyThen)
{
    // Here both fades lie inside the 2000 ms, the second starting at 1680. The factor is rounded,
    // unlike the toast's alpha: half gives 128, and at 1999 ms 255 / 320 = 0.8 gives 1.
    struct Case {
        uint32_t age;
        float alpha;
        uint8_t factor;
    } cases[] = {{0, 0, 0},         {80, 0.5f, 128},  {160, 1, 255},           {1000, 1, 255},
                 {1680, 1, 255},    {1840, 0.5f, 128}, {1999, 1.0f / 320, 1}, {2000, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(InFrameIconAlpha(c.age), c.alpha) << c.age;
        EXPECT_EQ(InFrameIconFactor(c.age), c.factor) << c.age;
    }
    EXPECT_EQ(InFrameStamp(1000), 1001u);
    EXPECT_EQ(InFrameStamp(0), 1u);
    // A stamp of 0 means that nothing was requested. Stamps have their lowest bit set, so a
    // request made at tick 0 becomes 1 and cannot be mistaken for none.
    EXPECT_FALSE(InFrameStampActive(0, 5000));
    EXPECT_TRUE(InFrameStampActive(1001, 1001));
    EXPECT_TRUE(InFrameStampActive(1001, 2999));
    EXPECT_FALSE(InFrameStampActive(1001, 3000));
    EXPECT_TRUE(InFrameStampActive(0xFFFFFF01u, 0x100u)) << "across the tick count's wrap";
    // A request at an even tick carries the next odd number; a frame in that same millisecond
    // must see it as new, not as a stamp 2^32 - 1 ms old.
    EXPECT_TRUE(InFrameStampActive(InFrameStamp(1000), 1000));
    // The age counts from the even tick just below the stamp. For stamp 1001 that is 1000, so the
    // age is 0 at 1000 and 1999 at 2999. A request really made at 1001 gets the same stamp and
    // therefore reads one millisecond old at once.
    EXPECT_EQ(InFrameStampAge(InFrameStamp(1000), 1000), 0u);
    EXPECT_EQ(InFrameStampAge(InFrameStamp(1000), 1001), 1u);
    EXPECT_EQ(InFrameStampAge(InFrameStamp(1001), 1001), 1u) << "at most a millisecond more than it is";
    EXPECT_EQ(InFrameStampAge(InFrameStamp(1000), 2999), 1999u);
    EXPECT_FALSE(InFrameStampActive(InFrameStamp(1000), 3000));
}

TEST(SaveIconRoute, InTheFrameOnlyWhileFramesArePresentedAndTheFrameIconWorks)
{
    // The arguments are the icon style, the current tick, the tick of the last presented frame and
    // whether the frame icon has failed. The frame's age must stay under 1000 ms: 4001 is 999 old
    // and passes, 4000 does not.
    EXPECT_TRUE(UseInFrameIcon(1, 5000, 4500, false));
    EXPECT_TRUE(UseInFrameIcon(1, 5000, 4001, false));
    EXPECT_FALSE(UseInFrameIcon(1, 5000, 4000, false)) << "a second without a frame";
    EXPECT_FALSE(UseInFrameIcon(1, 5000, 0, false)) << "no frame presented yet";
    EXPECT_FALSE(UseInFrameIcon(2, 5000, 4500, false)) << "only a save draws in the frame";
    EXPECT_FALSE(UseInFrameIcon(1, 5000, 4500, true)) << "after the frame icon failed, the icon toast";
    // Unsigned subtraction carries the age over the wrap: 0x10 - 0xFFFFFF00 is 0x110, or 272 ms.
    // Comparing the two ticks directly would take the last frame to be in the future.
    EXPECT_TRUE(UseInFrameIcon(1, 0x10u, 0xFFFFFF00u, false)) << "across the wrap";
}

// One look at the input while the box is open: the time, whether a key is down, and whether a
// click was seen.
struct Pass {
    uint64_t now;
    bool pressed, clicked;
};
// The pass (from 0) at which the box closes, -1 when none does.
int ClosingPass(const std::vector<Pass>& passes, uint64_t guardUntil)
{
    // The box opens as if a key were already down, so a release has to be seen before a press
    // counts. The flag lives across the passes because NoticeBoxCloses updates it through the
    // pointer.
    bool needsRelease = true;
    for (size_t i = 0; i < passes.size(); ++i)
        if (NoticeBoxCloses(&needsRelease, passes[i].now, guardUntil, passes[i].pressed, passes[i].clicked))
            return static_cast<int>(i);
    return -1;
}

TEST(NoticeBoxDismissal, NeedsAFreshPressAfterTheGuardOrAClick)
{
    // The guard ends at 1250 inclusive: the click at exactly 1250 closes the box. A release during
    // the guard does not count either, so a key press needs one released pass after it and then a
    // pressed one. Clicks skip the release rule but not the guard.
    const uint64_t guard = 1250;  // shown at 1000
    struct Case {
        const char* what;
        std::vector<Pass> passes;
        int closes;
    } cases[] = {
        {"a key held since before it opened, then let go and pressed again",
         {{1000, true, false}, {1260, true, false}, {1290, false, false}, {1320, true, false}}, 3},
        {"a key still held never closes it",
         {{1030, true, false}, {1260, true, false}, {1290, true, false}, {1900, true, false}}, -1},
        {"a press in the first 250 ms is ignored",
         {{1100, true, false}, {1130, false, false}, {1240, true, false}, {1260, false, false}, {1290, false, false}}, -1},
        {"the first pass after the guard only sees the keys released",
         {{1260, false, false}, {1290, true, false}}, 1},
        {"a click closes it even while a key is held",
         {{1260, true, false}, {1290, true, true}}, 1},
        {"a click in the guard acts once the guard is over",
         {{1100, false, true}, {1200, false, true}, {1250, false, true}}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ClosingPass(c.passes, guard), c.closes) << c.what;

    bool released = false;
    EXPECT_TRUE(NoticeBoxCloses(&released, 2000, 1250, true, false)) << "once released, a press closes it";
    // A request is still good when it is exactly 2000 ms old and expires one millisecond later.
    EXPECT_FALSE(NoticeRequestExpired(3000, 1000));
    EXPECT_TRUE(NoticeRequestExpired(3001, 1000));
}

TEST(NoticeTexts, AreCutToTheirSizesAndNullIsEmpty)
{
    char out[kToastTitleSize];
    // The filler leaves no terminator in the buffer, so the empty result below can only come from
    // the copy itself.
    memset(out, 'z', sizeof out);
    CopyNoticeText(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    const std::string longer(300, 'a');
    CopyNoticeText(out, sizeof out, longer.c_str());
    // The size counts the terminator: 64 bytes hold 63 characters, and 256 hold 255.
    EXPECT_EQ(std::string(out), std::string(63, 'a'));
    char notice[kNoticeTextSize];
    CopyNoticeText(notice, sizeof notice, longer.c_str());
    EXPECT_EQ(strlen(notice), 255u);
    // A hex escape in a string runs on for as long as hex digits follow. Each one here is ended by
    // a space, an o or the closing quote; a letter from a to f directly behind it would become
    // part of the number.
    CopyNoticeText(out, sizeof out, "Caf\xE9 \x80 \x93ok\x94");
    EXPECT_STREQ(out, "Caf\xE9 \x80 \x93ok\x94") << "code page 1252 bytes pass as they are";
    // With room for the terminator alone, nothing of the text is copied and the result is an empty
    // string.
    char one[1] = {'x'};
    CopyNoticeText(one, sizeof one, "abc");
    EXPECT_EQ(one[0], '\0');
    EXPECT_STREQ(NoticeTitleOrDefault(nullptr), "Notice");
    EXPECT_STREQ(NoticeTitleOrDefault(""), "Notice");
    EXPECT_STREQ(NoticeTitleOrDefault("Saved"), "Saved");
}

TEST(ToastLayoutSizes, AreWorkedFromThePadsTheBarAndTheMeasuredTexts)
{
    // Across, the toast is a pad of 16, the bar of 3, a gap of 11, the wider text and a pad of 16,
    // giving 146. Down, it is 11, the title, a gap of 3, the text and 11, giving 67. The bar runs
    // from 11 to 56, between the vertical pads.
    ToastLayout L = LayoutToast(1.0f, {100, 25}, {80, 17}, true, 0);
    EXPECT_EQ(L.textLeft, 3 + 11 + 16);
    EXPECT_EQ(L.width, 30 + 100 + 16);
    EXPECT_EQ(L.height, 2 * 11 + 25 + 3 + 17);
    EXPECT_EQ(L.titleTop, (67 - 45) / 2);
    EXPECT_EQ(L.textTop, 11 + 25 + 3);
    EXPECT_EQ(L.barLeft, 16);
    EXPECT_EQ(L.barRight, 19);
    EXPECT_EQ(L.barTop, 11);
    EXPECT_EQ(L.barBottom, 67 - 11);
    EXPECT_FLOAT_EQ(L.radius, 9.0f);
    EXPECT_FLOAT_EQ(L.borderWidth, 1.6f);

    L = LayoutToast(2.0f, {200, 50}, {160, 34}, true, 0);
    EXPECT_EQ(L.textLeft, 6 + 22 + 32);
    EXPECT_EQ(L.width, 60 + 200 + 32);
    EXPECT_EQ(L.height, 44 + 50 + 6 + 34);

    L = LayoutToast(1.0f, {100, 25}, {180, 17}, true, 0);
    EXPECT_EQ(L.width, 30 + 180 + 16) << "the wider of title and text";
    // Without a text the gap of 3 goes as well as the text's height, leaving 22 + 25 = 47.
    L = LayoutToast(1.0f, {100, 25}, {0, 0}, false, 0);
    EXPECT_EQ(L.height, 22 + 25);
    EXPECT_EQ(L.titleTop, 11);
    L = LayoutToast(1.0f, {100, 25}, {0, 0}, false, 1);
    EXPECT_EQ(L.textLeft, 30 + 11 + 16) << "the icon's width in the bar's place";
    EXPECT_EQ(L.height, 30 + 22) << "at least the icon and its pads";
    EXPECT_EQ(L.iconTop, (52 - 30) / 2);
}

TEST(NoticeLayoutSizes, AreWorkedFromThePadsGapsAndTheMeasuredTexts)
{
    // The box is as wide as the widest of title, text and hint plus a pad of 30 on each side.
    // Downwards come a pad of 22, the title, 12, the text, 16, the hint and 22. Without a text its
    // gap of 12 disappears too.
    NoticeLayout L = LayoutNotice(1.0f, {200, 30}, {400, 44}, {250, 18}, true);
    EXPECT_EQ(L.pad, 30);
    EXPECT_EQ(L.width, 400 + 60);
    EXPECT_EQ(L.height, 2 * 22 + 30 + 16 + 18 + 12 + 44);
    EXPECT_EQ(L.titleTop, 22);
    EXPECT_EQ(L.textTop, 22 + 30 + 12);
    EXPECT_EQ(L.hintTop, 22 + 30 + 12 + 44 + 16);
    EXPECT_FLOAT_EQ(L.radius, 12.0f);
    EXPECT_FLOAT_EQ(L.borderWidth, 2.2f);
    L = LayoutNotice(1.0f, {200, 30}, {0, 0}, {250, 18}, false);
    EXPECT_EQ(L.width, 250 + 60) << "the hint may be the widest";
    EXPECT_EQ(L.height, 44 + 30 + 16 + 18);
    EXPECT_EQ(L.hintTop, 22 + 30 + 16);
    L = LayoutNotice(0.6f, {100, 20}, {0, 0}, {150, 10}, false);
    EXPECT_EQ(L.pad, 18);
    // Each measure is rounded by itself before the sum: 22 x 0.6 = 13.2 gives 13, and the 16 above
    // the hint is 9.6 and gives 10. Scaling the finished total instead could differ by a pixel.
    EXPECT_EQ(L.height, 2 * 13 + 20 + 10 + 10);
    EXPECT_EQ(NoticeWrapWidth(1.0f), 520);
    EXPECT_EQ(NoticeWrapWidth(0.6f), 312);
}

TEST(NoticePlaces, FollowTheGameWindow)
{
    // The rectangle is left, top, right, bottom, so the window is 800 x 600 with its middle at
    // (500, 350). Its origin is off zero so that a place that forgets to add it fails.
    const ScreenRect game{100, 50, 900, 650};
    const ScreenPoint toast = ToastPosition(game, 200, 60);
    EXPECT_EQ(toast.x, 900 - 200 - 24);
    EXPECT_EQ(toast.y, 50 + 24);
    // 600 lines: margin 40 x 600 / 1080 = 22.2
    ScreenPoint icon = IconToastPosition(game, 64, 64, 0);
    EXPECT_EQ(icon.x, 900 - 22 - 64);
    EXPECT_EQ(icon.y, 650 - 22 - 64);
    icon = IconToastPosition(game, 64, 64, -8);
    EXPECT_EQ(icon.y, 650 - 8 - 22 - 64);
    const ScreenPoint box = NoticePosition(game, 400, 200);
    EXPECT_EQ(box.x, 500 - 200);
    EXPECT_EQ(box.y, 350 - 100);
    // Centring alone would give x = 500 - 500 = 0 and y = 350 - 400 = -50; both are held at the
    // window's left and top edges. The box may then run over the right and bottom ones.
    const ScreenPoint big = NoticePosition(game, 1000, 800);
    EXPECT_EQ(big.x, 100) << "never left of the game window";
    EXPECT_EQ(big.y, 50) << "never above it";

    // The in-frame spot takes the time and works out the hop itself, while the icon toast is
    // handed a finished offset. Both coordinates are also moved by half a pixel to the left and
    // up.
    IconSpot at = InFrameIconSpot(1920, 1080, 64, 0);
    EXPECT_FLOAT_EQ(at.x, 1920 - 64 - 40 - 0.5f);
    EXPECT_FLOAT_EQ(at.y, 1080 - 64 - 40 - 0.5f);
    at = InFrameIconSpot(1920, 1080, 64, 310);
    EXPECT_FLOAT_EQ(at.y, 1080 - 8 - 64 - 40 - 0.5f);
}

TEST(RoundedRect, DistanceIsToTheNearestEdgeOrCornerArc)
{
    // The distance is positive inside and negative outside. In a corner it is the radius less the
    // distance to the arc's centre: (3, 3) is 7 from (10, 10) on both axes, 9.90 in all, so it
    // lies 0.10 inside although both straight edges are 3 away.
    EXPECT_FLOAT_EQ(RoundedRectDistance(50, 25, 100, 50, 10), 25);
    EXPECT_FLOAT_EQ(RoundedRectDistance(5, 25, 100, 50, 10), 5);
    EXPECT_FLOAT_EQ(RoundedRectDistance(0, 25, 100, 50, 10), 0);
    EXPECT_FLOAT_EQ(RoundedRectDistance(-2, 25, 100, 50, 10), -2);
    EXPECT_FLOAT_EQ(RoundedRectDistance(97, 25, 100, 50, 10), 3);
    EXPECT_FLOAT_EQ(RoundedRectDistance(50, 48, 100, 50, 10), 2);
    EXPECT_NEAR(RoundedRectDistance(0, 0, 100, 50, 10), 10 - std::sqrt(200.0f), 1e-5);
    EXPECT_NEAR(RoundedRectDistance(3, 3, 100, 50, 10), 10 - std::sqrt(98.0f), 1e-5);
    EXPECT_NEAR(RoundedRectDistance(97, 47, 100, 50, 10), 10 - std::sqrt(98.0f), 1e-5);
    EXPECT_FLOAT_EQ(RoundedRectDistance(10, 10, 100, 50, 10), 10);
    EXPECT_FLOAT_EQ(RoundedRectDistance(50, 25, 100, 50, 100), 25) << "the radius is at most half the shorter side";
    EXPECT_NEAR(RoundedRectDistance(0, 0, 100, 50, 100), 25 - std::sqrt(2 * 25.0f * 25.0f), 1e-4);
}

struct Colour {
    float r, g, b;
};
// The colour is compared before any multiplication by coverage, on a 0 to 255 scale. The tolerance
// of 0.01 accepts no blend, so a sample point must lie wholly within one part of the disk.
void ExpectColour(const IconPixel& p, Rgb c, const char* what)
{
    EXPECT_NEAR(p.r, c.r, 0.01) << what;
    EXPECT_NEAR(p.g, c.g, 0.01) << what;
    EXPECT_NEAR(p.b, c.b, 0.01) << what;
    EXPECT_NEAR(p.coverage, 1.0f, 1e-6) << what;
}

// Pixel centres worked out by turning disk coordinates back into the square (size 64: disk
// edge 55.04, turned by cos 0.99263 / sin 0.121).
TEST(SaveIcon, IsAFloppyDiskTurnedSevenDegrees)
{
    ExpectColour(SaveIconPixel(32, 32, 64), kIconBlue, "the middle of the body");
    ExpectColour(SaveIconPixel(30.5f, 20.5f, 64), kIconCream, "the shutter (U 0.45, V 0.30)");
    ExpectColour(SaveIconPixel(38.5f, 21.5f, 64), kIconBlue, "its slot (U 0.594, V 0.296)");
    ExpectColour(SaveIconPixel(30.5f, 41.5f, 64), kIconDark, "a line on the label (U 0.494, V 0.675)");
    ExpectColour(SaveIconPixel(30.5f, 38.5f, 64), kIconCream, "the label between its lines");
    ExpectColour(SaveIconPixel(6.5f, 28.5f, 64), kIconDark, "the rim outside the body (U 0.032)");
    EXPECT_EQ(SaveIconPixel(0.5f, 0.5f, 64).coverage, 0) << "the corner of the square";
    EXPECT_EQ(SaveIconPixel(63.5f, 32, 64).coverage, 0) << "past the disk's right edge";
    // Turned: near the top edge the left side is inside, its mirror on the right outside.
    EXPECT_EQ(SaveIconPixel(12.5f, 5.5f, 64).coverage, 1.0f);
    // In disk coordinates the left point has V of about 0.065 and this one about -0.021, just
    // above the top edge. An icon drawn upright or turned the other way would fail this pair.
    EXPECT_EQ(SaveIconPixel(51.5f, 5.5f, 64).coverage, 0);
    // The disk's area: d^2 less the four corners' (4 - pi) r^2, with the sample coverage's
    // eighth of a pixel inside each edge: 3029.4 - 58.6 - 27.5.
    float total = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) total += SaveIconPixel(x + 0.5f, y + 0.5f, 64).coverage;
    EXPECT_NEAR(total, 2943.0f, 12.0f);
}

TEST(SaveIcon, PixelsArePremultiplied)
{
    // Rows are 70 pixels apart but only 64 are drawn, so the last six of each row must keep the
    // filler.
    std::vector<uint32_t> px(64 * 70, 0xDEADBEEF);
    SaveIconPixels(px.data(), 64, 70);
    EXPECT_EQ(px[32 * 70 + 32], Argb(255, 104, 120, 248));
    EXPECT_EQ(px[0], 0u);
    EXPECT_EQ(px[64], 0xDEADBEEFu) << "the stride is kept";
    for (size_t i = 0; i < px.size(); ++i) {
        // The filler is not premultiplied: its blue 0xEF exceeds its alpha 0xDE, so the columns
        // past the icon have to be left out.
        if (static_cast<int>(i % 70) >= 64) continue;
        const uint32_t p = px[i], a = p >> 24;
        ASSERT_LE((p >> 16) & 0xFF, a) << i;
        ASSERT_LE((p >> 8) & 0xFF, a) << i;
        ASSERT_LE(p & 0xFF, a) << i;
    }
    // An edge pixel, partly covered: colour times coverage.
    const IconPixel edge = SaveIconPixel(12.5f, 2.5f, 64);
    // These bounds make sure that the pixel is really a partial one; at full or no coverage the
    // products below would prove nothing.
    ASSERT_GT(edge.coverage, 0.05f);
    ASSERT_LT(edge.coverage, 0.95f);
    const uint32_t p = px[2 * 70 + 12];
    EXPECT_EQ(p >> 24, static_cast<uint32_t>(edge.coverage * 255 + 0.5f));
    EXPECT_EQ(p & 0xFF, static_cast<uint32_t>(edge.b * edge.coverage + 0.5f));
}

TEST(PanelShading, ToastPixelsAreWorkedFromThePanelTheTextTheBarAndTheBorder)
{
    const ToastLayout L = LayoutToast(1.0f, {100, 25}, {80, 17}, true, 0);
    std::vector<uint32_t> px(static_cast<size_t>(L.width * L.height), 0);
    const int mid = L.height / 2;
    // The text arrives as grey levels with zero alpha, and the shader reads them as coverage. The
    // two pixels lie to the right of textLeft at 30, clear of the bar.
    px[static_cast<size_t>(mid * L.width + 60)] = 0x00FFFFFF;  // text, fully covered
    px[static_cast<size_t>(mid * L.width + 61)] = 0x00808080;  // text, half covered
    ShadeToast(px.data(), L);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * L.width + x)]; };
    // panel (12, 14, 20) at 210/255: 9.88, 11.53, 16.47
    EXPECT_EQ(at(80, mid), Argb(210, 10, 12, 16));
    EXPECT_EQ(at(60, mid), Argb(255, 255, 255, 255));
    // 128 + panel x (1 - 0.502); alpha 0.502 + 0.8235 x 0.498
    EXPECT_EQ(at(61, mid), Argb(233, 133, 134, 136));
    // gold at 92 % over the panel
    EXPECT_EQ(at(17, mid), Argb(251, 235, 200, 1));
    // the left edge: centre 0.5 from it, border 0.55 x clamp(1.6 - 0.5)
    EXPECT_EQ(at(0, mid), Argb(235, 145, 124, 7));
    EXPECT_EQ(at(0, 0), 0u) << "the round corner cuts the pixel out";
    EXPECT_EQ(at(L.width - 1, L.height - 1), 0u);
    EXPECT_EQ(at(40, 0) >> 24, 235u) << "the top edge has the same border";
}

TEST(PanelShading, NoticeBoxPixelsAreWorkedFromThePanelAndTheBorder)
{
    const NoticeLayout L = LayoutNotice(1.0f, {200, 30}, {400, 44}, {250, 18}, true);
    std::vector<uint32_t> px(static_cast<size_t>(L.width * L.height), 0);
    ShadeNoticeBox(px.data(), L);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y * L.width + x)]; };
    const int mid = L.height / 2;
    // panel at 232/255: 10.92, 12.74, 18.2
    EXPECT_EQ(at(L.width / 2, mid), Argb(232, 11, 13, 18));
    // border 0.85 at the edge
    EXPECT_EQ(at(0, mid), Argb(252, 218, 186, 3));
    // The centre of column 2 is 2.5 from the edge, beyond the 2.2 of the border, so the plain
    // panel colour must return.
    EXPECT_EQ(at(2, mid), at(L.width / 2, mid)) << "the border is 2.2 pixels wide";
    EXPECT_EQ(at(0, 0), 0u);
}

TEST(PanelShading, AToastWithAStyleCarriesTheIconInTheBarsPlace)
{
    const ToastLayout L = LayoutToast(1.0f, {100, 25}, {0, 0}, false, 1);
    std::vector<uint32_t> px(static_cast<size_t>(L.width * L.height), 0);
    ShadeToast(px.data(), L);
    // The icon is 30 pixels wide, so 15 in from its left and top is its middle.
    const uint32_t middle = px[static_cast<size_t>((L.iconTop + 15) * L.width + L.iconLeft + 15)];
    EXPECT_EQ(middle, Argb(255, 104, 120, 248)) << "the disk's blue body";
    const uint32_t barPlace = px[static_cast<size_t>((L.iconTop + 1) * L.width + L.iconLeft + 1)];
    EXPECT_EQ(barPlace, Argb(210, 10, 12, 16)) << "no bar: the icon's transparent corner shows the panel";
}

}  // namespace
