// The zone trigger lead's rules: presets and steps, the rotated box's coordinates and gaps, the
// latch key and the scan's choice over an approach (the interior rule is tested with the map-mod
// scan's rules, whose it is).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "world/zone_lead_core.h"

namespace {

// Builds a box whose axes are the world's own unit axes. The zero-initialisation matters: only the
// diagonal of the axes is set here, so the other components must already be 0. Tests that need a
// turned or broken box overwrite an axis or a half extent afterwards.
TriggerBox AxisBox(float cx, float cy, float cz, float hx, float hy, float hz)
{
    TriggerBox b{};
    b.centre[0] = cx, b.centre[1] = cy, b.centre[2] = cz;
    b.axes[0][0] = b.axes[1][1] = b.axes[2][2] = 1.0f;
    b.half[0] = hx, b.half[1] = hy, b.half[2] = hz;
    return b;
}

// The half metre is inclusive and counts both ways: 39.5 is exactly 0.5 from 40 and still takes
// its name, while 119.4 is 0.6 short of 120 and gets none. Not-a-number gets null as well.
TEST(ZoneLeadPresets, NamesWithinHalfAMetre)
{
    struct Case {
        float metres;
        const char* name;
    } cases[] = {{0.0f, "Vanilla"}, {40.4f, "Vanilla+"}, {39.5f, "Vanilla+"}, {60.0f, nullptr}, {80.0f, "Enhanced"},
                 {120.0f, "Enhanced+"}, {119.4f, nullptr}, {std::nanf(""), nullptr}};
    for (const Case& c : cases) {
        const char* got = ZoneLeadPresetName(c.metres);
        if (!c.name) {
            EXPECT_EQ(got, nullptr) << c.metres;
        } else {
            ASSERT_NE(got, nullptr) << c.metres;
            EXPECT_STREQ(got, c.name) << c.metres;
        }
    }
}

// A shell close enough to bear a preset's name steps on from that preset, so 40.3 goes up to 80
// and down to 0, never to 40. A shell of 119 is a whole metre off, so its next step up is 120.
// Direction 0 steps down like -1. At either end the function returns false, and the output is not
// checked then.
TEST(ZoneLeadPresets, StepsToTheNextPresetEitherWay)
{
    struct Case {
        float shell;
        int direction;
        bool moves;
        float to;
    } cases[] = {{45.0f, 1, true, 80.0f},  {45.0f, -1, true, 40.0f}, {0.0f, -1, false, 0.0f},
                 {40.3f, 1, true, 80.0f},  {40.3f, 0, true, 0.0f},   {120.0f, 1, false, 0.0f},
                 {119.0f, 1, true, 120.0f}, {60.0f, -1, true, 40.0f}};
    for (const Case& c : cases) {
        float to = -1.0f;
        EXPECT_EQ(StepZoneLeadPreset(c.shell, c.direction, &to), c.moves) << c.shell << " " << c.direction;
        if (c.moves) {
            EXPECT_EQ(to, c.to) << c.shell << " " << c.direction;
        }
    }
}

TEST(ZoneLeadPresets, ClampAndTheSettingNotANumber)
{
    float out = -1.0f;
    EXPECT_TRUE(ClampZoneLeadShell(130.0f, &out));
    EXPECT_EQ(out, 120.0f);
    EXPECT_TRUE(ClampZoneLeadShell(-5.0f, &out));
    EXPECT_EQ(out, 0.0f);
    // A value that neither clamp above produces, so an output left alone can be told from one
    // written as 0 or 120.
    out = 7.0f;
    EXPECT_FALSE(ClampZoneLeadShell(std::nanf(""), &out));
    EXPECT_EQ(out, 7.0f) << "a shell not a number changes nothing";
    EXPECT_EQ(ZoneLeadShellFromSetting(std::nanf("")), 0.0f);
    EXPECT_EQ(ZoneLeadShellFromSetting(45.0f), 45.0f);
}

// The metres are rounded for display while the name follows the preset: 80.2 reads "Enhanced (80
// m)". Without a preset only the metres appear, a shell of 0 shows its name alone, and an
// unavailable lead hides the shell whatever its value.
TEST(ZoneLeadPresets, RowTexts)
{
    struct Case {
        bool available;
        float shell;
        const char* text;
    } cases[] = {{false, 40.0f, "n/a (restart)"}, {true, 0.0f, "Vanilla"}, {true, 40.0f, "Vanilla+ (40 m)"},
                 {true, 80.2f, "Enhanced (80 m)"}, {true, 60.0f, "60 m"}, {true, 120.0f, "Enhanced+ (120 m)"}};
    for (const Case& c : cases) {
        char out[48];
        FormatZoneLeadRow(c.available, c.shell, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.shell;
    }
    // The slider is not the plain share of the 120 m ceiling, which would put 40 m at 0.33.
    EXPECT_FLOAT_EQ(ZoneLeadSlider(40.0f), 0.5f);
}

TEST(ZoneLeadBox, RotatedBoxCoordinates)
{
    // A box turned 30 degrees about the vertical: its first axis (cos, 0, -sin), its third
    // (sin, 0, cos); a point 10 m along the first axis and 3 m along the third from the centre.
    const float a = 30.0f * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    TriggerBox b = AxisBox(100.0f, 5.0f, -50.0f, 4.0f, 6.0f, 2.0f);
    const float axes[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    std::memcpy(b.axes, axes, sizeof axes);
    // The centre plus 10 times the first axis and 3 times the third. The height is 7 against the
    // centre's 5, which gives the 2 expected on the second axis.
    const float p[3] = {100.0f + 10.0f * c + 3.0f * s, 7.0f, -50.0f - 10.0f * s + 3.0f * c};
    float coords[3], half[3];
    ASSERT_TRUE(BoxLocalCoords(b, p, coords, half));
    EXPECT_NEAR(coords[0], 10.0f, 1e-3);
    EXPECT_NEAR(coords[1], 2.0f, 1e-3);
    EXPECT_NEAR(coords[2], 3.0f, 1e-3);
    EXPECT_EQ(half[2], 2.0f);
    float h = 0, v = 0;
    ASSERT_TRUE(BoxGaps(b, p, &h, &v));
    EXPECT_NEAR(h, 6.0f, 1e-3) << "max(10 - 4, 3 - 2)";
    EXPECT_NEAR(v, -4.0f, 1e-3) << "2 - 6: within the box's height";

    // An axis twice its length (scaled 1.5) still measures metres: the axis is divided out.
    std::memcpy(b.axes, axes, sizeof axes);
    // The raw projection on this axis becomes 15, and dividing by its length of 1.5 gives 10
    // again. A length of 1.5 is still accepted, unlike the 3 and 0.5 refused in the next test.
    for (float& x : b.axes[0]) x *= 1.5f;
    ASSERT_TRUE(BoxLocalCoords(b, p, coords, half));
    EXPECT_NEAR(coords[0], 10.0f, 1e-3);
}

// The axes are checked in order and each coordinate is written as it is computed, so a refusal
// leaves the earlier ones filled in. With the box at the origin on unit axes these equal the point
// itself: a bad third axis leaves 1 and 2. Callers must therefore go by the return value, not by
// the coordinates.
TEST(ZoneLeadBox, ImplausibleBoxesAreRefused)
{
    const float p[3] = {1, 2, 3};
    float coords[3] = {-9, -9, -9}, half[3];
    struct Case {
        const char* what;
        int axis;
        float axisScale;
        float halfValue;
        int keptCoords;  // coordinates computed before the refusing axis
    } cases[] = {{"axis of length 3", 1, 3.0f, 1.0f, 1}, {"axis of length 0.5", 0, 0.5f, 1.0f, 0},
                 {"half extent 0", 2, 1.0f, 0.0f, 2},     {"half extent 1000", 1, 1.0f, 1000.0f, 1}};
    for (const Case& c : cases) {
        TriggerBox b = AxisBox(0, 0, 0, 1, 1, 1);
        for (float& x : b.axes[c.axis]) x *= c.axisScale;
        b.half[c.axis] = c.halfValue;
        // Reset for each case, or coordinates kept from the previous box could satisfy the check
        // below.
        coords[0] = coords[1] = coords[2] = -9;
        EXPECT_FALSE(BoxLocalCoords(b, p, coords, half)) << c.what;
        for (int i = 0; i < c.keptCoords; ++i) EXPECT_EQ(coords[i], p[i]) << c.what << ": kept coordinate " << i;
        float h, v;
        EXPECT_FALSE(BoxGaps(b, p, &h, &v)) << c.what;
    }
}

TEST(ZoneLeadLatch, KeyOfTheCentre)
{
    // ix = 4 x 10.3 = 41, iz = 4 x -2.6 = -10 (toward zero): 41 ^ (-10 << 16) ^ (0xFFFFFFF6 >> 16)
    const uint32_t iz = static_cast<uint32_t>(-10);
    // Worked through, 0x29 ^ 0xFFF60000 ^ 0xFFFF is 0xFFF6FFD6. The shifts are done unsigned so
    // that the right shift brings in zeros rather than copies of the sign.
    EXPECT_EQ(static_cast<uint32_t>(ZoneLatchKey(10.3f, -2.6f)), 41u ^ (iz << 16) ^ (iz >> 16));
    EXPECT_NE(ZoneLatchKey(10.3f, -2.6f), ZoneLatchKey(10.3f, 2.6f));
    EXPECT_EQ(ZoneLatchKey(0.2f, 0.2f), 0) << "both truncate to 0";
    // Out of range converts as the processor does.
    EXPECT_EQ(static_cast<uint32_t>(ZoneLatchKey(1e12f, 0.0f)), 0x80000000u);
}

// One scan of one trigger at gap h (vertical gap v), as the tick does.
int Scan(ZoneLatchTable& t, float h, float v = -1.0f, float shell = 40.0f, int32_t key = 7)
{
    ZoneLeadScan scan;
    ConsiderZoneTrigger(t, scan, 0, key, h, v, shell);
    // Marks the chosen trigger's latch as fired, which is what holds it back on later scans of the
    // same approach. The latch can be null, as a trigger may be chosen without one when the table
    // is full.
    if (scan.best >= 0 && scan.bestLatch) scan.bestLatch->fired = 1;
    return scan.best;
}

// The scans share one table, so each gap is judged against the one before it and the order of the
// calls is part of the test.
TEST(ZoneLeadLatch, OncePerApproachAndAgainAfterLeaving)
{
    ZoneLatchTable t;
    ClearZoneLatches(t);
    EXPECT_EQ(Scan(t, 31.0f), -1) << "the first scan has no previous gap: not approaching";
    EXPECT_EQ(Scan(t, 30.0f), 0) << "shrinking within the shell: preloaded";
    EXPECT_EQ(Scan(t, 29.0f), -1) << "fired this approach";
    EXPECT_EQ(Scan(t, 20.0f), -1);
    // Away: past shell + 15 = 55 m re-arms; back in, approaching again.
    EXPECT_EQ(Scan(t, 54.0f), -1);
    EXPECT_EQ(Scan(t, 30.0f), -1) << "not re-armed at 54 m: still fired";
    // This scan chooses nothing, being outside the 40 m shell, but it re-arms the latch and leaves
    // 56 as the previous gap for the next scan to shrink from.
    EXPECT_EQ(Scan(t, 56.0f), -1);
    EXPECT_EQ(Scan(t, 39.0f), 0) << "re-armed beyond 55 m, approaching again";
}

// The first scan only gives the latch a previous gap; the second is the one judged. Each case
// breaks one condition: the gap must shrink by more than 4 cm, be positive and lie within the
// shell, and the vertical gap must not be positive.
TEST(ZoneLeadLatch, NotWhenStandingInsideAboveOrOutsideTheShell)
{
    struct Case {
        const char* what;
        float first, second, vertical;
    } cases[] = {{"standing still at 30 m", 30.0f, 30.0f, -1.0f},
                 {"creeping by 4 cm", 30.0f, 29.96f, -1.0f},
                 {"inside the box", 1.0f, -0.5f, -1.0f},
                 {"a box above", 31.0f, 30.0f, 0.5f},
                 {"beyond the shell", 45.0f, 41.0f, -1.0f}};
    for (const Case& c : cases) {
        // A fresh table each time, because the cases all use the same key and would otherwise
        // inherit the previous gap of the case before.
        ZoneLatchTable t;
        ClearZoneLatches(t);
        Scan(t, c.first, c.vertical);
        EXPECT_EQ(Scan(t, c.second, c.vertical), -1) << c.what;
    }
}

// The first pass only records previous gaps. In the second all three triggers are approaching, at
// 29, 19 and 19 m; index 1 beats index 0, and index 2 does not replace it because a later trigger
// has to be strictly nearer.
TEST(ZoneLeadLatch, NearestOfSeveralAndTiesKeepTheFirst)
{
    ZoneLatchTable t;
    ClearZoneLatches(t);
    ZoneLeadScan first;
    ConsiderZoneTrigger(t, first, 0, 1, 30.0f, -1, 40.0f);
    ConsiderZoneTrigger(t, first, 1, 2, 20.0f, -1, 40.0f);
    ConsiderZoneTrigger(t, first, 2, 3, 20.0f, -1, 40.0f);
    ZoneLeadScan next;
    ConsiderZoneTrigger(t, next, 0, 1, 29.0f, -1, 40.0f);
    ConsiderZoneTrigger(t, next, 1, 2, 19.0f, -1, 40.0f);
    ConsiderZoneTrigger(t, next, 2, 3, 19.0f, -1, 40.0f);
    EXPECT_EQ(next.best, 1);
    EXPECT_FLOAT_EQ(next.bestGap, 19.0f);
}

TEST(ZoneLeadLatch, AFullTableIsReportedOnceAndGoesOnWithoutALatch)
{
    ZoneLatchTable t;
    ClearZoneLatches(t);
    for (int i = 0; i < kZoneLeadLatches; ++i) {
        ZoneLeadScan s;
        // Each key is new, so each call takes one latch, and at 90 m none is near enough to be
        // chosen. Taking the last free latch does not yet count as full.
        ConsiderZoneTrigger(t, s, i, 100 + i, 90.0f, -1, 40.0f);
        EXPECT_FALSE(s.latchFullNow);
    }
    ZoneLeadScan s1;
    ConsiderZoneTrigger(t, s1, 64, 9999, 30.0f, -1, 40.0f);
    EXPECT_TRUE(s1.latchFullNow);
    EXPECT_EQ(s1.best, 64) << "without a latch it fires on every scan";
    // A new scan record over the same table: that the line was already reported has to be
    // remembered in the table, not in the scan. The gap is still 30 m, so the trigger is chosen
    // without having come any nearer.
    ZoneLeadScan s2;
    ConsiderZoneTrigger(t, s2, 64, 9999, 30.0f, -1, 40.0f);
    EXPECT_FALSE(s2.latchFullNow) << "the line is logged once";
    EXPECT_EQ(s2.best, 64);
    EXPECT_EQ(t.count, kZoneLeadLatches);
}


}  // namespace
