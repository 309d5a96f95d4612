// The post-effects' rules: the blur's timing and blend with their worked numbers, the shock's
// course, both quads and the grade's curve.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "render/effects/post_core.h"

namespace {

// Pure arithmetic is tested here, with no device or texture involved. Two counter readings give a
// frame time, the time and a strength give a blend, the blend becomes an alpha byte, and that byte
// goes into the colour the blur quad's vertices carry. The grade has its own strengths, curve and
// quad. Most checks are independent table rows, but the shock's course passes one state object
// from frame to frame, so its rows hold only in the order written.
constexpr int64_t kFrequency = 10'000'000;  // a 10 MHz counter, as Windows reports it

// The time is (now - last) / frequency, held within 0.001 to 0.1 s. A zero in any of the three
// inputs means there is nothing to measure, and 1/60 s is used instead. A counter that went back
// is measured and lands on the lower limit.
TEST(BlurTiming, LimitsEachFrameToBetweenAMillisecondAndATenth)
{
    struct Case {
        int64_t now, last, frequency;
        double seconds;
    } const cases[] = {
        {1'000'000 + kFrequency / 60, 1'000'000, kFrequency, 1.0 / 60.0},
        {1'000'000 + kFrequency / 30, 1'000'000, kFrequency, 1.0 / 30.0},
        {1'005'000, 1'000'000, kFrequency, 0.001},        // half a millisecond
        {1'000'000 + kFrequency / 2, 1'000'000, kFrequency, 0.1},  // half a second
        {1'000'000, 1'000'000, kFrequency, 0.001},        // no time at all
        {1'000'000, 2'000'000, kFrequency, 0.001},        // a counter that went back
        {0, 1'000'000, kFrequency, 1.0 / 60.0},           // a reading missing
        {1'000'000, 0, kFrequency, 1.0 / 60.0},
        {2'000'000, 1'000'000, 0, 1.0 / 60.0},            // no frequency
    };
    // The tolerance covers whole ticks: 10,000,000 / 60 is cut to 166,666 ticks, about 0.00000007
    // s short of 1/60.
    for (const Case& c : cases)
        EXPECT_NEAR(BlurFrameSeconds(c.now, c.last, c.frequency), c.seconds, 1e-6) << c.now << " " << c.last;
}

// At full strength the blend is 0.55 to the power of 60 x dt, so a trail fades equally fast at any
// frame rate: two frames of 1/60 s leave 0.55 x 0.55 = 0.3025, the same as one of 1/30 s.
TEST(BlurBlend, MatchesTheWorkedNumbers)
{
    struct Case {
        float strength;
        double dt, blend;
        uint32_t alpha;
    } const cases[] = {
        {1.0f, 1.0 / 60.0, 0.55, 140},
        {0.5f, 1.0 / 60.0, 0.275, 70},
        {1.0f, 1.0 / 30.0, 0.3025, 77},
        {1.0f, 0.001, 0.95, 242},  // 0.55^0.06 = 0.965, held at 0.95
        {1.0f, 0.1, std::pow(0.55, 6.0), 7},  // 0.0277
        {0.0011f, 1.0 / 60.0, 0.0011 * 0.55, 0},
    };
    for (const Case& c : cases) {
        const double blend = BlurBlend(c.strength, c.dt);
        EXPECT_NEAR(blend, c.blend, 1e-6) << c.strength << " " << c.dt;
        // The byte is made from the blend just computed, so the row checks both steps: 0.55 x 255
        // = 140.25 gives 140.
        EXPECT_EQ(BlurAlphaByte(blend), c.alpha) << c.strength << " " << c.dt;
    }
    // Alpha fills the top byte (140 = 0x8C) and the colour below it stays white whatever the
    // alpha.
    EXPECT_EQ(BlurVertexColour(140), 0x8CFFFFFFu);
    EXPECT_EQ(BlurVertexColour(0), 0x00FFFFFFu);
}

TEST(BlurQuad, InsetsTheTextureByTheZoomAtThePixelCentres)
{
    // The zoom is in pixels and grows with the height: 1.35 / 720 and 0.9 / 480 are both 0.001875,
    // so the picture creeps by the same share at either size.
    EXPECT_NEAR(BlurZoom(720), 1.35f, 1e-6f);
    EXPECT_NEAR(BlurZoom(480), 0.9f, 1e-6f);
    BlurVertex v[4];
    BlurQuad(1280, 720, 0x8CFFFFFFu, v);
    const float du = 1.35f / 1280.0f, dv = 1.35f / 720.0f;
    const BlurVertex want[4] = {
        {-0.5f, -0.5f, 0, 1, 0x8CFFFFFFu, du, dv},
        {1279.5f, -0.5f, 0, 1, 0x8CFFFFFFu, 1 - du, dv},
        {-0.5f, 719.5f, 0, 1, 0x8CFFFFFFu, du, 1 - dv},
        {1279.5f, 719.5f, 0, 1, 0x8CFFFFFFu, 1 - du, 1 - dv},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, want[i].x) << i;
        EXPECT_FLOAT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
        EXPECT_EQ(v[i].rhw, 1.0f) << i;
        EXPECT_EQ(v[i].colour, want[i].colour) << i;
        EXPECT_NEAR(v[i].u, want[i].u, 1e-7f) << i;
        EXPECT_NEAR(v[i].v, want[i].v, 1e-7f) << i;
    }
    EXPECT_EQ(kBlurFvf, 0x144u);
}

// A strength of exactly 0.001 is still none. Infinity is refused like NaN, not capped to 1.
TEST(BlurShock, NoShockFromStrengthsThatAreNoneOrNotNumbers)
{
    const float none[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -0.5f, 0.0f, 0.001f};
    for (float a : none) {
        BlurShock s{};
        const BlurShockResult r = BlurShockFrame(s, a);
        EXPECT_EQ(r.step, BlurShockStep::Idle) << a;
        EXPECT_EQ(s.active, 0) << a;
    }
}

TEST(BlurShock, RunsFromItsFirstFrameToItsEndWithCountAndPeak)
{
    // Zeroed state means no shock is running. The frame that ends a shock is not counted but still
    // reports the count and peak, after which the state is cleared: the NaN row gives 4 and 1.0,
    // the next row 0 and 0.
    BlurShock s{};
    struct Frame {
        float strength;
        BlurShockStep step;
        float capped;
        int32_t frames;
        float peak;
    } const course[] = {
        {0.0011f, BlurShockStep::Started, 0.0011f, 1, 0.0011f},
        {0.6f, BlurShockStep::Running, 0.6f, 2, 0.6f},
        {3.0f, BlurShockStep::Running, 1.0f, 3, 1.0f},  // held at 1
        {0.2f, BlurShockStep::Running, 0.2f, 4, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), BlurShockStep::Ended, 0.0f, 4, 1.0f},
        {0.0f, BlurShockStep::Idle, 0.0f, 0, 0.0f},
        {0.4f, BlurShockStep::Started, 0.4f, 1, 0.4f},  // the next shock starts afresh
        {0.001f, BlurShockStep::Ended, 0.0f, 1, 0.4f},
    };
    int i = 0;
    for (const Frame& f : course) {
        const BlurShockResult r = BlurShockFrame(s, f.strength);
        EXPECT_EQ(r.step, f.step) << "frame " << i;
        EXPECT_EQ(r.frames, f.frames) << "frame " << i;
        EXPECT_FLOAT_EQ(r.peak, f.peak) << "frame " << i;
        // The strength is compared only while a shock runs; the zeros in the other rows are
        // fillers.
        if (f.step == BlurShockStep::Started || f.step == BlurShockStep::Running) {
            EXPECT_FLOAT_EQ(r.strength, f.capped) << "frame " << i;
        }
        ++i;
    }
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.frames, 0);
}

// The curve is t - k x t x (1 - t): nothing is taken at 0 and 1, and the most, k / 4, at one half.
TEST(GradeCurve, DarkensTheMidTonesAndKeepsTheEnds)
{
    EXPECT_NEAR(GradeStrength(0), 0x12 / 255.0, 1e-12);
    EXPECT_NEAR(GradeStrength(1), 0x24 / 255.0, 1e-12);
    EXPECT_NEAR(GradeStrength(2), 0x39 / 255.0, 1e-12);
    // mid-grey 128 in red
    EXPECT_NEAR(255.0 * GradeCurve(128 / 255.0, GradeStrength(0)), 128 - 0.0706 * 128 * 127 / 255, 0.01);
    EXPECT_NEAR(255.0 * GradeCurve(128 / 255.0, GradeStrength(0)), 123.5, 0.1);
    for (int c = 0; c < 3; ++c) {
        const double k = GradeStrength(c);
        EXPECT_EQ(GradeCurve(0.0, k), 0.0);
        EXPECT_EQ(GradeCurve(1.0, k), 1.0);
        EXPECT_NEAR(GradeCurve(0.5, k), 0.5 - k / 4, 1e-12);
        for (double t = 0.05; t < 1.0; t += 0.05) EXPECT_LT(GradeCurve(t, k), t) << c << " " << t;
    }
    // The factor packs the same three strengths, 12, 24 and 39 in hex, as its red, green and blue
    // bytes.
    EXPECT_EQ(kGradeTextureFactor, 0xFF122439u);
}

TEST(GradeQuad, CoversTheTargetAtThePixelCentres)
{
    GradeVertex v[4];
    GradeQuad(320, 240, v);
    const GradeVertex want[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0},
        {319.5f, -0.5f, 0, 1, 1, 0},
        {-0.5f, 239.5f, 0, 1, 0, 1},
        {319.5f, 239.5f, 0, 1, 1, 1},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].x, want[i].x) << i;
        EXPECT_EQ(v[i].y, want[i].y) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
        EXPECT_EQ(v[i].rhw, 1.0f) << i;
        EXPECT_EQ(v[i].u, want[i].u) << i;
        EXPECT_EQ(v[i].v, want[i].v) << i;
    }
    EXPECT_EQ(kGradeFvf, 0x104u);
}

}  // namespace
