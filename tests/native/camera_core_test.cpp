// The camera scale's rules by the worked numbers of its behaviour.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "render/fixes/camera_core.h"

namespace {

// A FollowCam uses the first two values, angle and distance, and leaves the rest at 0. A WalkerCam
// uses four: angle, minimum, maximum and current distance.
CameraValues V(float a, float b, float c = 0, float d = 0)
{
    return CameraValues{{a, b, c, d}};
}

TEST(CameraMultipliers, ClampToTheirRanges)
{
    // The three clamps share the floor 0.7 and differ in their ceilings: 1.35, 1.6 and 1.5. NaN
    // compares false with everything, so a clamp has to be written so that it ends at the floor
    // instead of passing NaN on to the camera.
    struct Row {
        float (*clamp)(float);
        float in, out;
    } rows[] = {
        {ClampCameraFov, 0.5f, 0.7f},      {ClampCameraFov, 1.4f, 1.35f},     {ClampCameraFov, 1.2f, 1.2f},
        {ClampCameraDistance, 0.6f, 0.7f}, {ClampCameraDistance, 1.7f, 1.6f}, {ClampCameraDistance, 1.6f, 1.6f},
        {ClampCameraHeight, 0.1f, 0.7f},   {ClampCameraHeight, 1.6f, 1.5f},   {ClampCameraHeight, 1.5f, 1.5f},
        {ClampCameraFov, NAN, 0.7f},
    };
    for (const Row& r : rows) EXPECT_EQ(r.clamp(r.in), r.out) << r.in;
    // The match allows about 0.00001 either way: 1.0634870 is 0.0000091 above the constant and
    // passes, 1.0634880 is 0.0000101 above and does not.
    EXPECT_TRUE(IsConsoleCameraFov(1.0634779f));
    EXPECT_TRUE(IsConsoleCameraFov(1.0634870f));
    EXPECT_FALSE(IsConsoleCameraFov(1.0634880f));
    EXPECT_FALSE(IsConsoleCameraFov(1.0634679f));
    uint32_t bits;
    // Comparing the bits pins the exact float; a decimal comparison could hide a change in the
    // last place. memcpy reads them without breaking the aliasing rules.
    memcpy(&bits, &kConsoleCameraFov, 4);
    EXPECT_EQ(bits, 0x3F88200Bu);
}

TEST(CameraValues, AreValidOnlyInsideTheHostsRanges)
{
    // The limits themselves are refused: an angle of 10 or -10, a distance of 0 or 1000. A
    // WalkerCam's maximum may equal its minimum but not lie below it. An invalid set gives
    // kCameraNone, not a corrected one.
    struct Row {
        int32_t kind;
        CameraValues v;
        int32_t out;
    } rows[] = {
        {kCameraFollow, V(0.3f, 6.0f), kCameraFollow},
        {kCameraFollow, V(10.0f, 6.0f), kCameraNone},
        {kCameraFollow, V(-10.0f, 6.0f), kCameraNone},
        {kCameraFollow, V(0.3f, 0.0f), kCameraNone},
        {kCameraFollow, V(0.3f, 1000.0f), kCameraNone},
        {kCameraFollow, V(NAN, 6.0f), kCameraNone},
        {kCameraWalker, V(0.3f, 2.0f, 6.0f, 4.0f), kCameraWalker},
        {kCameraWalker, V(0.3f, 2.0f, 2.0f, 4.0f), kCameraWalker},
        {kCameraWalker, V(0.3f, 2.0f, 1.9f, 4.0f), kCameraNone},
        {kCameraWalker, V(0.3f, 0.0f, 6.0f, 4.0f), kCameraNone},
        {kCameraWalker, V(0.3f, 2.0f, 1000.0f, 4.0f), kCameraNone},
        {kCameraNone, V(0.3f, 6.0f), kCameraNone},
    };
    for (const Row& r : rows) EXPECT_EQ(ValidCameraKind(r.kind, r.v), r.out) << r.v.v[0] << " " << r.v.v[1];
}

TEST(CameraValues, AreFreshWhenTheHostChangedWhatWasWritten)
{
    // Freshness is a comparison with what was last written, over as many values as the kind has.
    // Scaling values that are still the written ones would apply the multiplier a second time.
    const CameraValues written = V(0.3f, 6.0f, 7.0f, 8.0f);
    EXPECT_FALSE(CameraValuesFresh(kCameraFollow, V(0.3f, 6.0f, 1.0f, 2.0f), written)) << "a FollowCam has two";
    EXPECT_TRUE(CameraValuesFresh(kCameraFollow, V(0.3f, 6.5f, 7.0f, 8.0f), written));
    EXPECT_TRUE(CameraValuesFresh(kCameraFollow, V(0.31f, 6.0f, 7.0f, 8.0f), written));
    EXPECT_FALSE(CameraValuesFresh(kCameraWalker, written, written));
    EXPECT_TRUE(CameraValuesFresh(kCameraWalker, V(0.3f, 6.0f, 7.0f, 8.5f), written));
    // A new record is filled with this mark, so the first comparison finds a difference and the
    // camera's values are taken as the host's own.
    const float never = kCameraNeverWritten;
    EXPECT_TRUE(CameraValuesFresh(kCameraWalker, written, V(never, never, never, never)));
}

TEST(CameraScale, FollowCamDistanceAndAngleByTheRules)
{
    // d multiplies the distance, which is then held within 2 and 40: 30 x 1.6 = 48 becomes 40. h
    // multiplies the cosine of the angle, not the angle, so a larger h gives a smaller angle. The
    // cap of 0.98 also keeps the product inside the range where acos is defined.
    struct Row {
        CameraValues base;
        float d, h;
        float angle, distance;
    } rows[] = {
        {V(0.3f, 6.0f), 1.0f, 1.0f, 0.3f, 6.0f},
        // the menu's pass applies whatever the multipliers: 1.0 becomes the least distance
        {V(0.3f, 1.0f), 1.0f, 1.0f, 0.3f, 2.0f},
        {V(0.3f, 30.0f), 1.6f, 1.0f, 0.3f, 40.0f},
        {V(0.3f, 6.0f), 1.6f, 1.0f, 0.3f, 9.6f},
        {V(0.3f, 6.0f), 0.7f, 1.0f, 0.3f, 4.2f},
        // cos 0.8: the product 1.2 is held at 0.98
        {V(std::acos(0.8f), 6.0f), 1.0f, 1.5f, std::acos(0.98f), 6.0f},
        {V(std::acos(0.5f), 6.0f), 1.0f, 1.5f, std::acos(0.75f), 6.0f},
        {V(std::acos(0.5f), 6.0f), 1.0f, 0.7f, std::acos(0.35f), 6.0f},
        // acos(cos 1.56 * 0.7) is above 1.55
        {V(1.56f, 6.0f), 1.0f, 0.7f, 1.55f, 6.0f},
    };
    for (const Row& r : rows) {
        const CameraValues out = ScaleCameraValues(kCameraFollow, r.base, r.d, r.h);
        EXPECT_FLOAT_EQ(out.v[0], r.angle) << r.base.v[0] << " h " << r.h;
        EXPECT_FLOAT_EQ(out.v[1], r.distance) << r.base.v[1] << " d " << r.d;
        // The two places a FollowCam does not use come back as 0.
        EXPECT_EQ(out.v[2], 0.0f);
        EXPECT_EQ(out.v[3], 0.0f);
    }
    // A figure worked out apart from the code: acos 0.98 is 0.2003. The rows above take their
    // expected angles from std::acos itself.
    EXPECT_NEAR(ScaleCameraValues(kCameraFollow, V(std::acos(0.8f), 6.0f), 1.0f, 1.5f).v[0], 0.2003f, 0.0001f);
}

TEST(CameraScale, WalkerCamDistancesKeepTheirOrder)
{
    // The steps build on each other: the minimum is scaled and held within 1.5 and 40, the maximum
    // is capped at 40 and raised to that minimum, and the current distance is held between the
    // two. With 20, 30, 29 and 1.6 that gives 32, 48 to 40, and 46.4 to 40.
    struct Row {
        CameraValues base;
        float d;
        float minimum, maximum, current;
    } rows[] = {
        {V(0.3f, 2.0f, 6.0f, 4.0f), 1.0f, 2.0f, 6.0f, 4.0f},
        {V(0.3f, 2.0f, 6.0f, 4.0f), 1.6f, 3.2f, 9.6f, 6.4f},
        {V(0.3f, 2.0f, 6.0f, 4.0f), 0.7f, 1.5f, 4.2f, 2.8f},
        // the maximum capped at 40, the current held inside
        {V(0.3f, 20.0f, 30.0f, 29.0f), 1.6f, 32.0f, 40.0f, 40.0f},
        // a maximum below the raised minimum is the minimum
        {V(0.3f, 1.0f, 1.2f, 1.1f), 1.0f, 1.5f, 1.5f, 1.5f},
        {V(0.3f, 30.0f, 40.0f, 35.0f), 1.6f, 40.0f, 40.0f, 40.0f},
        {V(0.3f, 2.0f, 6.0f, 1.0f), 1.0f, 2.0f, 6.0f, 2.0f},
    };
    for (const Row& r : rows) {
        const CameraValues out = ScaleCameraValues(kCameraWalker, r.base, r.d, 1.0f);
        EXPECT_EQ(out.v[0], 0.3f);
        EXPECT_FLOAT_EQ(out.v[1], r.minimum) << r.base.v[1] << " d " << r.d;
        EXPECT_FLOAT_EQ(out.v[2], r.maximum) << r.base.v[2] << " d " << r.d;
        EXPECT_FLOAT_EQ(out.v[3], r.current) << r.base.v[3] << " d " << r.d;
    }
}

TEST(CameraProbe, NeverReachesPastTheUnscaledDistance)
{
    // The flag says whether the cap applies, and the last argument is the unscaled distance. A
    // distance of 0 means that none is known and leaves the radius alone, as a false flag does; a
    // radius already below the distance is not raised to it.
    EXPECT_EQ(CapProbeRadius(9.6f, true, 6.0f), 6.0f);
    EXPECT_EQ(CapProbeRadius(4.2f, true, 6.0f), 4.2f);
    EXPECT_EQ(CapProbeRadius(9.6f, true, 0.0f), 9.6f);
    EXPECT_EQ(CapProbeRadius(9.6f, false, 6.0f), 9.6f);
    EXPECT_EQ(CapProbeRadius(6.0f, true, 6.0f), 6.0f);
    EXPECT_EQ(CameraBaseProbeDistance(kCameraFollow, V(0.3f, 6.0f, 7.0f, 8.0f)), 6.0f);
    // For a WalkerCam the distance that counts is the current one, the fourth value, not the
    // minimum in the place where a FollowCam keeps its distance.
    EXPECT_EQ(CameraBaseProbeDistance(kCameraWalker, V(0.3f, 6.0f, 7.0f, 8.0f)), 8.0f);
}

TEST(CameraFov, GatesAndClamps)
{
    // The match is exact: 0x6152F0 and 0x614C90 lie 4 away from accepted values and are refused,
    // and so is 0.
    for (uint32_t vt : {0x6152F4u, 0x614C8Cu, 0x61553Cu, 0x61504Cu, 0x6151F4u}) EXPECT_TRUE(IsFovCameraClass(vt)) << vt;
    for (uint32_t vt : {0x5F8994u, 0u, 0x6152F0u, 0x614C90u}) EXPECT_FALSE(IsFovCameraClass(vt)) << vt;
    float out = 0;
    // The arguments are the present field of view, the multiplier, whether the projection is the
    // one last written to, and the value written then. The result is the product, here 1.0 x
    // 1.0634779.
    ASSERT_TRUE(CameraFovToApply(1.0f, kConsoleCameraFov, false, -1.0f, &out));
    EXPECT_EQ(out, 1.0634779f);
    EXPECT_FALSE(CameraFovToApply(1.0f, 1.0f, false, -1.0f, &out)) << "1.0 never touches the projection";
    // Without this refusal the multiplier would pile up with each pass: 1.0634779 would become
    // about 1.131, then 1.203. Both the projection and the value have to match.
    EXPECT_FALSE(CameraFovToApply(1.0634779f, kConsoleCameraFov, true, 1.0634779f, &out)) << "already ours";
    ASSERT_TRUE(CameraFovToApply(1.0634779f, kConsoleCameraFov, false, 1.0634779f, &out)) << "another projection";
    ASSERT_TRUE(CameraFovToApply(1.2f, 1.1f, true, 1.0634779f, &out)) << "the host has reset it";
    EXPECT_FLOAT_EQ(out, 1.32f);
    // An input outside the plausible range, or NaN, is refused and not clamped, so the projection
    // is left as it is. The limits 0.3 and 2.6 below apply to the product instead: 2.5 x 1.35 =
    // 3.375 becomes 2.6, and 0.2 x 0.7 = 0.14 becomes 0.3.
    EXPECT_FALSE(CameraFovToApply(0.05f, 1.1f, false, -1, &out));
    EXPECT_FALSE(CameraFovToApply(3.0f, 1.1f, false, -1, &out));
    EXPECT_FALSE(CameraFovToApply(NAN, 1.1f, false, -1, &out));
    ASSERT_TRUE(CameraFovToApply(2.5f, 1.35f, false, -1, &out));
    EXPECT_EQ(out, 2.6f);
    ASSERT_TRUE(CameraFovToApply(0.2f, 0.7f, false, -1, &out));
    EXPECT_EQ(out, 0.3f);
}

struct Cameras {
    int32_t kinds[64] = {};  // by camera id; the test's cameras are 1..63
};

int32_t KindOf(uint32_t camera, void* context)
{
    // The id is used as an index with no check, so a test's ids must stay below 64.
    return static_cast<Cameras*>(context)->kinds[camera];
}

TEST(CameraTable, ReusesTheRecordOfAFreedCameraWhenFull)
{
    CameraRecord table[kCameraRecords] = {};
    Cameras cams;
    // ten rebuilds, each freeing the camera before: every one gets a record
    for (uint32_t id = 1; id <= 10; ++id) {
        // The previous camera is marked as gone before the new one asks for a record. That is what
        // lets ten cameras in turn pass through a table that holds eight.
        if (id > 1) cams.kinds[id - 1] = kCameraNone;
        cams.kinds[id] = kCameraFollow;
        CameraRecord* r = TakeCameraRecord(table, id, KindOf, &cams);
        ASSERT_NE(r, nullptr) << "rebuild " << id;
        EXPECT_EQ(r->camera, id);
        // A record that changes hands must not keep the former camera's values, or the new camera
        // could be mistaken for one already scaled.
        for (float w : r->written.v) EXPECT_EQ(w, kCameraNeverWritten);
        r->kind = kCameraFollow;
        r->written = V(0.3f, 6.0f);
        // A camera's own record is looked for before a free or stale one, and finding it resets
        // nothing.
        EXPECT_EQ(TakeCameraRecord(table, id, KindOf, &cams), r) << "its own again";
        EXPECT_EQ(r->written.v[1], 6.0f) << "an own record keeps its values";
    }
}

TEST(CameraTable, AFullTableOfLiveCamerasTakesNoNinth)
{
    CameraRecord table[kCameraRecords] = {};
    Cameras cams;
    for (uint32_t id = 1; id <= 8; ++id) {
        cams.kinds[id] = id % 2 ? kCameraFollow : kCameraWalker;
        CameraRecord* r = TakeCameraRecord(table, id, KindOf, &cams);
        ASSERT_NE(r, nullptr);
        // The caller fills in the kind. A record counts as stale once KindOf gives a different
        // kind for its camera, so this has to agree with cams.
        r->kind = cams.kinds[id];
    }
    cams.kinds[9] = kCameraFollow;
    EXPECT_EQ(TakeCameraRecord(table, 9, KindOf, &cams), nullptr);
    // camera 4 rebuilt as the other class: its record is stale
    cams.kinds[4] = kCameraFollow;
    CameraRecord* r = TakeCameraRecord(table, 9, KindOf, &cams);
    ASSERT_NE(r, nullptr);
    // The records were handed out in order from the start, so camera 4, a WalkerCam until now,
    // holds index 3. The other seven still match their kinds and are left alone.
    EXPECT_EQ(r, &table[3]);
    EXPECT_EQ(r->kind, kCameraNone);
}

}  // namespace
