// Camera interpolation's arithmetic: the pose at the phase, what may be drawn, the field of
// view's history and projection values, the vehicle found through type information, the
// flight-recorder rings and the camera CSV's rows.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "sim/interp_camera_core.h"

namespace {

// Runs the camera arithmetic on hand-made values, so the expected numbers can be worked out on
// paper. Captures go into a history, a phase is given beside it, and the draw functions return
// false or fill in the value for that phase; the order and number of captures decide the result.
// The remaining tests put one function at a time on both sides of its limits. Histories, rows and
// rings are locals, so no test depends on another.
CameraPose PoseAlongX(float x)
{
    // a camera 5 m behind its target, both moving along x; the up vector leans as it goes
    return {{x, 2.0f, -5.0f}, {x, 1.0f, 0.0f}, {0.0f, 1.0f, x}};
}

TEST(CameraPhase, IsThePhaseOfTheFrameClampedToALittleBeyondEitherStep)
{
    const double nominal = 50.0 / 3.0;
    struct Case {
        double phase;
        float expected;
    } cases[] = {{0.5, 0.5f}, {0.0, 0.0f}, {1.0, 1.0f}, {1.4, 1.25f}, {1.25, 1.25f}, {-0.3, -0.25f}, {-0.25, -0.25f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        EXPECT_FLOAT_EQ(RenderPhaseFromMs(c.phase * nominal, nominal), c.expected);
    }
    EXPECT_EQ(RenderPhaseFromMs(8.0, 0.0), 0.0f) << "no nominal step, no phase";
    // 8 / -1 would be -8 and clamp to -0.25, so the 0 shows that a step that isn't positive is
    // turned away before the division.
    EXPECT_EQ(RenderPhaseFromMs(8.0, -1.0), 0.0f);
}

TEST(CameraPose, IsDrawnAtThePhaseBetweenTheLastTwoSteps)
{
    PoseHistory h;
    CameraPose drawn;
    EXPECT_FALSE(PoseToDraw(h, 0.5f, &drawn)) << "nothing captured, nothing drawn";

    PoseCaptured(h, PoseAlongX(0.0f));
    ASSERT_TRUE(PoseToDraw(h, 0.5f, &drawn));
    EXPECT_EQ(drawn.position.x, 0.0f) << "one capture: the latest pose, unblended";

    PoseCaptured(h, PoseAlongX(1.0f));
    ASSERT_TRUE(PoseToDraw(h, 0.5f, &drawn));
    EXPECT_EQ(drawn.position.x, 0.5f);
    EXPECT_EQ(drawn.target.x, 0.5f);
    // The up vector is blended like a point and isn't brought back to length 1: halfway from (0,
    // 1, 0) to (0, 1, 1) is (0, 1, 0.5), where a normalized vector would have z 0.447.
    EXPECT_EQ(drawn.up.z, 0.5f);
    EXPECT_EQ(drawn.position.y, 2.0f);
    EXPECT_EQ(drawn.position.z, -5.0f);

    // the clamped ends: 1.25 goes a quarter step past the latest pose, -0.25 before the previous
    ASSERT_TRUE(PoseToDraw(h, RenderPhaseFromMs(1.4 * 16.0, 16.0), &drawn));
    EXPECT_EQ(drawn.position.x, 1.25f);
    ASSERT_TRUE(PoseToDraw(h, -0.25f, &drawn));
    EXPECT_EQ(drawn.position.x, -0.25f);

    // Two poses are kept, so the blend now runs from x = 1 to x = 3: 1 + 2 * 0.25 = 1.5. Starting
    // from x = 0 it would give 0.75.
    PoseCaptured(h, PoseAlongX(3.0f));
    ASSERT_TRUE(PoseToDraw(h, 0.25f, &drawn));
    EXPECT_EQ(drawn.position.x, 1.5f) << "the oldest capture is gone";
}

TEST(CameraPose, ThatIsNotFiniteOrLooksFromItsTargetIsNotDrawn)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats near 1e9 are 64 apart, so 1e9 - 100 is stored as 1e9 - 128, which still keeps target
    // and position apart; an offset under 32 would round away and put both on one point. The last
    // two rows place the shortest accepted distance between 0.5 mm and 2 mm.
    struct Case {
        const char* name;
        CameraPose pose;
        bool drawable;
    } cases[] = {
        {"ordinary", PoseAlongX(10.0f), true},
        {"far but inside 1e9", {{1e9f, 0, 0}, {1e9f - 100.0f, 0, 0}, {0, 1, 0}}, true},
        {"position beyond 1e9", {{2e9f, 0, 0}, {0, 0, 0}, {0, 1, 0}}, false},
        {"target below -1e9", {{0, 0, 0}, {0, -2e9f, 0}, {0, 1, 0}}, false},
        {"NaN position", {{nan, 0, 0}, {0, 0, 1}, {0, 1, 0}}, false},
        {"infinite up", {{0, 0, 0}, {0, 0, 1}, {0, inf, 0}}, false},
        {"position on the target", {{1, 2, 3}, {1, 2, 3}, {0, 1, 0}}, false},
        {"position 0.5 mm from the target", {{1, 2, 3}, {1.0005f, 2, 3}, {0, 1, 0}}, false},
        {"position 2 mm from the target", {{1, 2, 3}, {1.002f, 2, 3}, {0, 1, 0}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(PoseDrawable(c.pose), c.drawable) << c.name;
}

TEST(CameraJump, IsAMoveOfMoreThan6MBetweenTwoSteps)
{
    EXPECT_FALSE(IsCameraJump({0, 0, 0}, {6, 0, 0}));
    EXPECT_TRUE(IsCameraJump({0, 0, 0}, {6.01f, 0, 0}));
    EXPECT_TRUE(IsCameraJump({0, 0, 0}, {10, 0, 0}));
    // The distance is a straight line: 3 on each axis gives sqrt(27) = 5.2, and 4 on each gives
    // sqrt(48) = 6.9, although no single axis moves more than 6.
    EXPECT_FALSE(IsCameraJump({1, 1, 1}, {4, 4, 4})) << "5.2 m across three axes";
    EXPECT_TRUE(IsCameraJump({1, 1, 1}, {5, 5, 5})) << "6.9 m across three axes";
}

// Returns the value so that it can stand inside an expectation, which rules out ASSERT_TRUE, as
// that needs a void function. If the draw fails, an untouched -1 comes back and matches none of
// the expected values.
float FovAfter(const FovHistory& h, float phase)
{
    float fov = -1;
    EXPECT_TRUE(FovToDraw(h, phase, &fov));
    return fov;
}

TEST(CameraFov, AChangeOf03RadIsDrawnAtOnceAndOneOf005IsBlended)
{
    // The size of the change decides, not its sign. A blend gives 1 + 0.05 * 0.5 = 1.025 at half
    // phase; a cut gives 1.3 there, where a blend would give 1.15.
    struct Case {
        float change;
        float drawnAtHalf;
    } cases[] = {{0.3f, 1.3f}, {-0.3f, 0.7f}, {0.05f, 1.025f}, {-0.05f, 0.975f}, {0.09f, 1.045f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        FovHistory h;
        FovCaptured(h, true, 1.0f);  // the first capture
        FovCaptured(h, false, 1.0f);
        FovCaptured(h, true, 1.0f + c.change);
        EXPECT_FLOAT_EQ(FovAfter(h, 0.5f), c.drawnAtHalf);
        EXPECT_FLOAT_EQ(FovAfter(h, 1.0f), 1.0f + c.change);
        // a step that leaves the field of view alone ends the blend at the new value
        FovCaptured(h, false, 1.0f + c.change);
        EXPECT_FLOAT_EQ(FovAfter(h, 0.0f), 1.0f + c.change);
    }
}

TEST(CameraFov, StartsUnblendedAndUsesOnlyAFieldOfViewTheHostDraws)
{
    for (bool firstStepChangedIt : {false, true}) {
        SCOPED_TRACE(firstStepChangedIt);
        FovHistory h;
        float fov = 0;
        EXPECT_FALSE(FovToDraw(h, 0.5f, &fov));
        FovCaptured(h, firstStepChangedIt, 1.2f);
        EXPECT_FLOAT_EQ(FovAfter(h, 0.0f), 1.2f) << "the first capture is drawn as it is";
        EXPECT_FALSE(h.havePrevious);
        FovCaptured(h, false, 1.2f);
        // and the first change after it is blended like any other
        FovCaptured(h, true, 1.25f);
        EXPECT_FLOAT_EQ(FovAfter(h, 0.5f), 1.225f);
    }

    // Both bounds are exclusive. NaN needs its own row because it compares false with any number,
    // so a check for being outside the bounds would let it through.
    const struct {
        float fov;
        bool usable;
    } values[] = {{0.05f, false},
                  {0.0501f, true},
                  {0.5f, true},
                  {2.99f, true},
                  {3.0f, false},
                  {3.01f, false},
                  {0.0f, false},
                  {-1.0f, false},
                  {std::numeric_limits<float>::quiet_NaN(), false},
                  {std::numeric_limits<float>::infinity(), false}};
    for (const auto& v : values) EXPECT_EQ(FovUsable(v.fov), v.usable) << v.fov;
}

TEST(CameraProjection, GivesTheViewValuesOfTheFieldOfViewAndAspect)
{
    const float r = std::sqrt(0.5f);
    struct Case {
        const char* name;
        float fov, aspect;
        // Floats 0 and 1 are the cotangent of half the field of view, and the 2:1 row shows that
        // the aspect leaves them alone. The rest are four pairs of a cosine, of either sign, and a
        // negative sine: two for the horizontal half-angle, then two for the vertical one, whose
        // tangent is the horizontal tangent divided by the aspect. At 90 degrees and 2:1 that is 1
        // / 2, hence cosine 2 / sqrt 5 and sine 1 / sqrt 5.
        float planes[10];
    } cases[] = {
        // a quarter turn across and a square view: every edge at 45 degrees
        {"90 degrees, square", static_cast<float>(M_PI / 2), 1.0f, {1, 1, -r, -r, r, -r, r, -r, -r, -r}},
        // twice as wide as high: the vertical half-angle has tan 1/2
        {"90 degrees, 2:1",
         static_cast<float>(M_PI / 2),
         2.0f,
         {1, 1, -r, -r, r, -r, 2 / std::sqrt(5.0f), -1 / std::sqrt(5.0f), -2 / std::sqrt(5.0f), -1 / std::sqrt(5.0f)}},
        // 60 degrees: cot 30 is sqrt 3
        {"60 degrees, square",
         static_cast<float>(M_PI / 3),
         1.0f,
         {std::sqrt(3.0f), std::sqrt(3.0f), -std::sqrt(3.0f) / 2, -0.5f, std::sqrt(3.0f) / 2, -0.5f, std::sqrt(3.0f) / 2,
          -0.5f, -std::sqrt(3.0f) / 2, -0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraProjection p;
        ASSERT_TRUE(ComputeCameraProjection(c.fov, c.aspect, &p));
        EXPECT_EQ(p.fovAspect[0], c.fov);
        EXPECT_EQ(p.fovAspect[1], c.aspect);
        for (int i = 0; i < 10; ++i) EXPECT_NEAR(p.planes[i], c.planes[i], 1e-6) << "float " << i;
    }
}

TEST(CameraProjection, IsNotWrittenForAFieldOfViewOrAspectOutsideWhatTheHostDraws)
{
    struct Case {
        float fov, aspect;
        bool written;
    } cases[] = {{1.0f, 4.0f / 3.0f, true}, {0.05f, 1.0f, false}, {3.0f, 1.0f, false}, {2.99f, 1.0f, true},
                 {1.0f, 0.1f, false},        {1.0f, 10.0f, false}, {1.0f, 0.11f, true}, {1.0f, 9.9f, true},
                 {1.0f, std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        CameraProjection p;
        // A pattern other than zero, so that clearing the struct would show up as a write too.
        memset(&p, 0xAB, sizeof p);
        const CameraProjection before = p;
        EXPECT_EQ(ComputeCameraProjection(c.fov, c.aspect, &p), c.written) << c.fov << " " << c.aspect;
        if (!c.written) {
            EXPECT_EQ(memcmp(&p, &before, sizeof p), 0) << "nothing to write";
        }
    }
}

// Leaves no terminator unless `length` counts it: the 13 characters of .?AVVehicle@@ need 14 to
// bring the zero along, and with 13 an X follows. The array comes by reference so that sizeof
// covers the whole of it; `length` must not exceed it, nor the text with its zero.
void Name(char (&out)[kTypeNameBytes], const char* text, size_t length)
{
    memset(out, 'X', sizeof out);
    memcpy(out, text, length);
}

TEST(CameraVehicle, IsTheCompleteObjectOfAVehicleSubObject)
{
    char name[kTypeNameBytes];
    Name(name, ".?AVVehicle@@", 14);
    EXPECT_EQ(VehicleFromTypeInfo(0x01234000, 0, name), 0x01234000u);
    // The second argument is how deep the sub-object lies in the whole object: 0x012341A0 - 0x1A0
    // = 0x01234000. A depth of 0x400 is still accepted.
    EXPECT_EQ(VehicleFromTypeInfo(0x012341A0, 0x1A0, name), 0x01234000u);
    EXPECT_EQ(VehicleFromTypeInfo(0x01234400, 0x400, name), 0x01234000u);
    EXPECT_EQ(VehicleFromTypeInfo(0x01234404, 0x404, name), 0u) << "no Vehicle base lies that deep";

    struct Case {
        const char* text;
        size_t length;
    } others[] = {
        {".?AVCharacter@@", 16},
        {".?AVVehicle@@X", 15},      // a longer name that starts the same
        {".?AVVehicle@", 13},        // cut short
        {".?AVvehicle@@", 14},       // case matters
        {".?AVVehicle@@", 13},       // not terminated: runs into whatever follows
        {".?AUVehicle@@", 14},       // a struct of the name, not the class
    };
    for (const auto& o : others) {
        Name(name, o.text, o.length);
        EXPECT_EQ(VehicleFromTypeInfo(0x01234000, 0, name), 0u) << o.text << " (" << o.length << " bytes)";
    }
}

TEST(FlightRing, ReadsOldestFirstBeforeAndAfterItWraps)
{
    FlightRing<int, 4> ring;
    EXPECT_EQ(ring.fill, 0u);
    for (int i = 1; i <= 3; ++i) ring.Add(i);
    ASSERT_EQ(ring.fill, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(ring.Oldest(i), static_cast<int>(i) + 1);
    // Ten values in four places leave 7 to 10. Ten isn't a multiple of four, so in a ring filled
    // in turn the oldest value isn't in the first place.
    for (int i = 4; i <= 10; ++i) ring.Add(i);
    ASSERT_EQ(ring.fill, 4u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ring.Oldest(i), static_cast<int>(i) + 7);
}

TEST(CameraCsv, RowsCarryThePhaseOnlyWhenThereIsOne)
{
    CamCsvRow row{'F', 1234567, 42, true, 0.49019f, 0x0083F400, {-3.448f, 3.0f, -4.59733f}, {0.152f, 1.5f, 0.20267f},
                  0x006C0030, 1.0f};
    char line[256];
    ASSERT_GT(FormatCamCsvRow(line, sizeof line, row), 0);
    EXPECT_STREQ(line, "F,1234567,42,0.4902,0083F400,-3.4480,3.0000,-4.5973,0.1520,1.5000,0.2027,006C0030,1.00000\n");
    row.kind = 'S';
    // row.phase still holds 0.49019, so it is the flag that empties the field. Both commas stay,
    // which keeps the later columns under their headings.
    row.hasPhase = false;
    row.micros = 0;
    row.superCameraVtable = 0;
    ASSERT_GT(FormatCamCsvRow(line, sizeof line, row), 0);
    EXPECT_STREQ(line, "S,0,42,,0083F400,-3.4480,3.0000,-4.5973,0.1520,1.5000,0.2027,00000000,1.00000\n");
    EXPECT_STREQ(kCamCsvHeader, "kind,t_us,step,phase,cam,px,py,pz,tx,ty,tz,sc_vt,fov");
}

}  // namespace
