// Body, prop and vehicle interpolation's arithmetic: the step distance and its phase, the
// history tables' lookup, the quaternion and matrix functions on each of their branches, the
// transform interpolation, the blend of a pose and the mission arrow's search.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/interp_body_core.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A rotation about y by `deg`, in the host's rows: (c, 0, s), (0, 1, 0), (-s, 0, c).
void RotationY(double deg, float m[16], float scale = 1.0f)
{
    const double r = deg * kPi / 180.0;
    const float c = static_cast<float>(std::cos(r)) * scale, s = static_cast<float>(std::sin(r)) * scale;
    const float rows[16] = {c, 0, s, 0, 0, scale, 0, 0, -s, 0, c, 0, 0, 0, 0, 1};
    memcpy(m, rows, sizeof rows);
}

struct Matrix {
    float m[16];
};

Matrix At(double deg, float x, float y, float z, float scale = 1.0f)
{
    Matrix r;
    RotationY(deg, r.m, scale);
    r.m[12] = x, r.m[13] = y, r.m[14] = z;
    return r;
}

// The angle about y of a matrix in those rows.
double AngleY(const float m[16])
{
    return std::atan2(m[2], m[0]) * 180.0 / kPi;
}

double Wrap(double deg)
{
    while (deg > 180) deg -= 360;
    while (deg <= -180) deg += 360;
    return deg;
}

TEST(BodyStep, TheDistanceCountsStepsUpTo16AndSpreadsThePhaseOverThem)
{
    const struct {
        uint32_t current, last, distance;
    } distances[] = {{5, 5, 1}, {6, 5, 1}, {9, 5, 4}, {21, 5, 16}, {22, 5, 16}, {1000, 5, 16},
                     {5, 6, 16},  // a sample from after the current step is no sample between steps
                     {3, 0xFFFFFFFE, 5}};
    for (const auto& d : distances) EXPECT_EQ(StepDistance(d.current, d.last), d.distance) << d.current << " " << d.last;

    const struct {
        float phase;
        uint32_t distance;
        float w;
    } spreads[] = {{0.25f, 1, 0.25f}, {0.5f, 4, 0.875f}, {0.0f, 4, 0.75f}, {1.0f, 16, 1.0f},
                   {-0.25f, 1, -0.25f}, {1.25f, 2, 1.125f}, {0.5f, 2, 0.75f}};
    for (const auto& s : spreads) EXPECT_FLOAT_EQ(SpreadPhase(s.phase, s.distance), s.w) << s.phase << " over " << s.distance;
}

template <class Entry>
std::unique_ptr<Entry[]> Table(int n)
{
    std::unique_ptr<Entry[]> t(new Entry[n]);
    memset(static_cast<void*>(t.get()), 0, sizeof(Entry) * static_cast<size_t>(n));
    return t;
}

TEST(BodyHistory, ALookupProbes16SlotsFromTheKeysOwnAndTakesAFreeOrStaleOne)
{
    auto t = Table<TransformEntry>(kTransformSlots);
    const uint32_t key = 0x00A0'0120;  // (key >> 4) % 1024 = 18
    const int home = 18;
    ASSERT_EQ(static_cast<int>((key >> 4) % kTransformSlots), home);
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 100), home) << "free at home";

    // the 16 probed slots taken by others seen at step 100
    for (int i = 0; i < 16; ++i) t[home + i] = TransformEntry{0x1000u + static_cast<uint32_t>(i), 100, 1, {}, {}, {}, {}, {}};
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 108), -1) << "8 steps behind is still in use";
    t[home + 9].lastStep = 91;
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 100), home + 9) << "9 steps behind: taken";
    t[home + 4].key = 0;
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 100), home + 4) << "the first that qualifies";
    // its own slot, after the free one
    t[home + 12].key = key;
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 100), home + 12);
    // beyond the 16th probe it is not found
    t[home + 12].key = 0x2000;
    t[home + 16].key = key;
    EXPECT_EQ(TransformHistoryLookup(t.get(), key, 100), home + 4);

    // the probes wrap around the end of the table
    auto w = Table<TransformEntry>(kTransformSlots);
    const uint32_t last = (kTransformSlots - 2) << 4;
    for (int i = 0; i < 2; ++i) w[kTransformSlots - 2 + i].key = 0x3000u + static_cast<uint32_t>(i), w[kTransformSlots - 2 + i].lastStep = 50;
    EXPECT_EQ(TransformHistoryLookup(w.get(), last, 50), 0);
}

TEST(BodyHistory, ThePoseLookupToldNotToTakeASlotFindsOnlyItsOwn)
{
    auto t = Table<PoseEntry>(kPoseSlots);
    const uint32_t engine = 0x0040'1230;  // (engine >> 4) % 512 = 291
    const int home = static_cast<int>((engine >> 4) % kPoseSlots);
    EXPECT_EQ(PoseHistoryLookup(t.get(), engine, 7, false), -1);
    EXPECT_EQ(PoseHistoryLookup(t.get(), engine, 7, true), home);
    t[home + 3].key = engine;
    EXPECT_EQ(PoseHistoryLookup(t.get(), engine, 7, false), home + 3);
    EXPECT_EQ(PoseHistoryLookup(t.get(), engine, 7, true), home + 3);
}

TEST(BodyMatrix, ConvertsToQuaternionsOnEveryBranchAndBack)
{
    // rotations whose largest diagonal element is each in turn, and one with a positive trace
    const struct {
        const char* branch;
        Quat q;
    } cases[] = {
        {"trace", {0.1f, 0.2f, 0.3f, 0.927362f}},
        {"x", {0.9f, 0.3f, 0.1f, 0.3f}},
        {"y", {0.2f, 0.9f, -0.3f, 0.2f}},
        {"z", {-0.3f, 0.1f, 0.9f, 0.3f}},
        {"half turn about y", {0.0f, 1.0f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branch);
        Quat q = c.q;
        const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = {q.x / n, q.y / n, q.z / n, q.w / n};
        float m[16];
        MatrixFromQuat(q, Vec3{1, 2, 3}, m);
        EXPECT_TRUE(RowsOrthonormal(m));
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
        EXPECT_EQ(m[12], 1.0f);
        const Quat back = MatrixToQuat(m);
        const float dot = back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w;
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5) << "the same rotation, either sign";
    }
    // the y branch of a half turn about y: all of it in y
    float half[16];
    RotationY(180, half);
    const Quat h = MatrixToQuat(half);
    EXPECT_NEAR(std::fabs(h.y), 1.0f, 1e-6);
    EXPECT_NEAR(h.w, 0.0f, 1e-6);
    // a matrix of zeros floors its square roots instead of dividing by zero
    const float zeros[16] = {};
    const Quat z = MatrixToQuat(zeros);
    EXPECT_TRUE(std::isfinite(z.x) && std::isfinite(z.w));
}

TEST(BodyMatrix, MultipliesAffineMatricesRowByColumnWithTheTranslationRow)
{
    // a quarter turn about y, then a move: a point at x = 1 goes to z = -1, then by (10, 0, 5)
    const Matrix a = At(90, 0, 0, 0);
    const Matrix b = At(0, 10, 0, 5);
    float r[16];
    MatrixMulAffine(a.m, b.m, r);
    EXPECT_NEAR(r[0], 0.0f, 1e-6);
    EXPECT_NEAR(r[2], 1.0f, 1e-6);
    EXPECT_EQ(r[12], 10.0f);
    EXPECT_EQ(r[14], 5.0f);
    // the child's own translation turned by the parent
    const Matrix child = At(0, 1, 0, 0);
    const Matrix parent = At(90, 10, 0, 5);
    MatrixMulAffine(child.m, parent.m, r);
    EXPECT_NEAR(r[12], 10.0f, 1e-6);
    EXPECT_NEAR(r[14], 5.0f + 1.0f, 1e-6) << "x of the child is z of the parent turned a quarter";
    EXPECT_EQ(r[3], 0.0f);
    EXPECT_EQ(r[15], 1.0f);
}

TEST(BodyMatrix, OnlyUnitOrthogonalRowsAreARotation)
{
    Matrix m = At(30, 0, 0, 0);
    EXPECT_TRUE(RowsOrthonormal(m.m));
    m.m[0] *= 1.0004f;
    EXPECT_TRUE(RowsOrthonormal(m.m)) << "within 1e-3";
    EXPECT_FALSE(RowsOrthonormal(At(30, 0, 0, 0, 2.0f).m)) << "scaled 2x";
    Matrix shear = At(0, 0, 0, 0);
    shear.m[1] = 0.01f;
    EXPECT_FALSE(RowsOrthonormal(shear.m));
}

Quat AboutY(double deg)
{
    const double h = deg * kPi / 360.0;
    return {0, static_cast<float>(std::sin(h)), 0, static_cast<float>(std::cos(h))};
}

double AngleOf(const Quat& q)
{
    return 2.0 * std::atan2(q.y, q.w) * 180.0 / kPi;
}

TEST(BodyQuat, BlendsALargeStepBySlerpAndASmallOneLinearlyBothTheShortWay)
{
    RotationStats stats;
    Quat q;
    // 90 degrees: slerp, exactly a quarter of the way at t = 0.25
    ASSERT_TRUE(QuatSlerp(AboutY(0), AboutY(90), 0.25f, stats, &q));
    EXPECT_NEAR(AngleOf(q), 22.5, 1e-4);
    EXPECT_EQ(stats.blends, 1u);
    EXPECT_EQ(stats.slerps, 1u);
    EXPECT_NEAR(stats.largestDeg, 90.0f, 1e-3);
    // 10 degrees: the normalised linear blend, close to but not exactly a quarter
    ASSERT_TRUE(QuatSlerp(AboutY(0), AboutY(10), 0.25f, stats, &q));
    EXPECT_EQ(stats.slerps, 1u);
    EXPECT_EQ(stats.blends, 2u);
    EXPECT_NEAR(AngleOf(q), 2.5, 0.01);
    EXPECT_NEAR(stats.largestDeg, 90.0f, 1e-3) << "only slerped steps count";

    // the same rotation with the other sign: the short way, 170 -> 190 through 180
    const Quat a = AboutY(170), b = AboutY(190);
    const Quat flipped{-b.x, -b.y, -b.z, -b.w};
    ASSERT_TRUE(a.y * flipped.y + a.w * flipped.w < 0);
    for (const Quat& other : {b, flipped}) {
        ASSERT_TRUE(QuatSlerp(a, other, 0.5f, stats, &q));
        EXPECT_NEAR(std::fabs(Wrap(AngleOf(q))), 180.0, 1e-3);
        ASSERT_TRUE(QuatNlerp(a, other, 0.5f, &q));
        EXPECT_NEAR(std::fabs(Wrap(AngleOf(q))), 180.0, 1e-3);
    }
    // 100 degrees with the sign flipped: slerp still goes the short way
    const Quat c = AboutY(130), d = AboutY(230);
    ASSERT_TRUE(QuatSlerp(c, Quat{-d.x, -d.y, -d.z, -d.w}, 0.5f, stats, &q));
    EXPECT_NEAR(std::fabs(Wrap(AngleOf(q))), 180.0, 1e-3);
    // nothing to blend
    EXPECT_FALSE(QuatNlerp(Quat{0, 0, 0, 0}, Quat{0, 0, 0, 0}, 0.5f, &q));
    EXPECT_FALSE(QuatSlerp(Quat{0, 0, 0, 0}, Quat{0, 0, 0, 0}, 0.5f, stats, &q));
}

struct Sampled {
    TransformEntry e{};
    RotationStats stats;
    TransformResult r;
    // The object's matrix as the host holds it at a draw in `step`.
    void Draw(const Matrix& m, uint32_t step, float phase, bool rotation = true, uint32_t object = 0x5000)
    {
        r = TransformInterp(m.m, e, object, step, phase, rotation, stats);
    }
};

TEST(BodyTransform, SeedsANewObjectAndDrawsTheNextBetweenItsLastTwoSamples)
{
    Sampled s;
    s.Draw(At(0, 10, 1, 20), 1, 0.25f);
    EXPECT_TRUE(s.r.seeded);
    EXPECT_EQ(s.r.write, TransformWrite::None) << "first sight: nothing written";
    EXPECT_EQ(s.e.key, 0x5000u);

    // updated every step, drawn at phase 0.25: a quarter of the way
    s.Draw(At(0, 14, 1, 20), 2, 0.25f);
    ASSERT_EQ(s.r.write, TransformWrite::Whole);
    EXPECT_FLOAT_EQ(s.r.matrix[12], 11.0f);
    EXPECT_FLOAT_EQ(s.r.matrix[14], 20.0f);
    EXPECT_FLOAT_EQ(s.e.written.x, 11.0f);
    EXPECT_EQ(s.e.distance, 1u);

    // drawn again without a step: the same samples at the new phase, from what it now holds
    Matrix held = At(0, 11, 1, 20);
    s.Draw(held, 2, 0.75f);
    EXPECT_FLOAT_EQ(s.r.matrix[12], 13.0f);

    // drawn every fourth step, at phase 0.5: three steps and a half along the last four
    s.Draw(At(0, 22, 1, 20), 6, 0.5f);
    EXPECT_EQ(s.e.distance, 4u);
    EXPECT_FLOAT_EQ(s.r.w, 0.875f);
    EXPECT_FLOAT_EQ(s.r.matrix[12], 14.0f + 8.0f * 0.875f);
}

TEST(BodyTransform, KeepsItsLatestSampleWhileTheObjectHoldsWhatWasWrittenAndSettlesOnIt)
{
    Sampled s;
    s.Draw(At(0, 0, 0, 30), 1, 0.5f);
    s.Draw(At(0, 2, 0, 30), 2, 0.5f);
    ASSERT_FLOAT_EQ(s.r.matrix[12], 1.0f);
    // the host stopped moving it: it still holds what we wrote
    Matrix ours = At(0, 1, 0, 30);
    s.Draw(ours, 3, 0.5f);
    EXPECT_FLOAT_EQ(s.e.latest.x, 2.0f) << "no new sample";
    EXPECT_FLOAT_EQ(s.e.previous.x, 2.0f);
    EXPECT_FLOAT_EQ(s.r.matrix[12], 2.0f) << "it settles on its latest";
}

TEST(BodyTransform, AJumpOfMoreThan10MIsLeftAsTheHostHasIt)
{
    Sampled s;
    s.Draw(At(0, 0, 0, 30), 1, 0.5f);
    s.Draw(At(0, 20, 0, 30), 2, 0.25f);
    EXPECT_EQ(s.r.write, TransformWrite::None) << "drawn at its latest: the host's own";
    s.Draw(At(0, 9.9f, 0, 30), 3, 0.0f);  // 10.1 m back: drawn at the step before would be farther than 10 m
    EXPECT_EQ(s.r.write, TransformWrite::None);
    s.Draw(At(0, 9.9f, 0, 30), 4, 0.0f);
    EXPECT_NE(s.r.write, TransformWrite::None) << "standing still again";
}

TEST(BodyTransform, WhatIsNotAFiniteMatrixWithin1e9IsNeitherRecordedNorWritten)
{
    for (float bad : {std::nanf(""), 1e10f, -1e10f, INFINITY}) {
        Sampled s;
        s.Draw(At(0, 0, 0, 30), 1, 0.5f);
        Matrix m = At(0, 1, 0, 30);
        m.m[5] = bad;
        s.Draw(m, 2, 0.5f);
        EXPECT_EQ(s.r.write, TransformWrite::None) << bad;
        EXPECT_EQ(s.e.lastStep, 1u) << "not recorded";
    }
}

struct RotationCase {
    const char* name;
    double fromDeg, toDeg;
    float scale;
    bool rotation;
    TransformWrite write;
    double drawnDeg;  // at phase 0.5
    bool slerped;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class BodyTransformRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(BodyTransformRotation, RebuildsTheMatrixFromTheBlendOnlyForARotation)
{
    const auto& c = GetParam();
    Sampled s;
    s.Draw(At(c.fromDeg, 0, 0, 30, c.scale), 1, 0.5f, c.rotation);
    s.Draw(At(c.toDeg, 1, 0, 30, c.scale), 2, 0.5f, c.rotation);
    ASSERT_EQ(s.r.write, c.write);
    EXPECT_FLOAT_EQ(s.r.matrix[12], 0.5f);
    EXPECT_EQ(s.stats.slerps, c.slerped ? 1u : 0u);
    if (c.write == TransformWrite::Whole) {
        EXPECT_TRUE(RowsOrthonormal(s.r.matrix));
        EXPECT_NEAR(Wrap(AngleY(s.r.matrix) - c.drawnDeg), 0.0, c.slerped ? 1e-4 : 0.02);
        EXPECT_EQ(s.r.matrix[15], 1.0f);
    } else {
        // the rows as the host holds them, scale and all
        const Matrix host = At(c.toDeg, 1, 0, 30, c.scale);
        for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10}) EXPECT_EQ(s.r.matrix[k], host.m[k]) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyTransformRotation,
    testing::Values(RotationCase{"Quarter", 5, 95, 1, true, TransformWrite::Whole, 50, true},
                    RotationCase{"Ten", 5, 15, 1, true, TransformWrite::Whole, 10, false},
                    // where the trace method takes another branch the quaternion's sign flips
                    RotationCase{"QuarterAcrossTheBranches", 170, 260, 1, true, TransformWrite::Whole, 215, true},
                    RotationCase{"TenAcrossTheBranches", 235, 245, 1, true, TransformWrite::Whole, 240, false},
                    RotationCase{"TenThroughAHalfTurn", 175, 185, 1, true, TransformWrite::Whole, 180, false},
                    // a scaled object's rows are no rotation: rebuilt, they would lose the scale
                    RotationCase{"ScaledTwice", 5, 95, 2, true, TransformWrite::Translation, 0, false},
                    RotationCase{"RotationOff", 5, 95, 1, false, TransformWrite::Translation, 0, false},
                    // further apart than |a.b| 0.2 (over about 157 degrees): not blended
                    RotationCase{"HalfTurn", 0, 170, 1, true, TransformWrite::Translation, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BodyTransform, FlagsADrawFarFromTheLatestOrNearTheOriginForTheDiagnosticLine)
{
    Sampled s;
    s.Draw(At(0, 0, 0, 30), 1, 0.5f);
    s.Draw(At(0, 8, 0, 30), 2, 0.5f);
    EXPECT_TRUE(s.r.unusual) << "4 m from the latest";
    EXPECT_FALSE(s.r.nearOrigin);
    EXPECT_FLOAT_EQ(s.r.distance, 4.0f);
    EXPECT_FLOAT_EQ(s.r.w, 0.5f);
    Sampled near;
    near.Draw(At(0, 1, 0, 1), 1, 0.5f);
    near.Draw(At(0, 1.2f, 0, 1), 2, 0.5f);
    EXPECT_TRUE(near.r.unusual);
    EXPECT_TRUE(near.r.nearOrigin);
    Sampled plain;
    plain.Draw(At(0, 10, 0, 10), 1, 0.5f);
    plain.Draw(At(0, 10.2f, 0, 10), 2, 0.5f);
    EXPECT_FALSE(plain.r.unusual);
}

// ---- poses

struct Character {
    int count;
    std::vector<uint8_t> joints;
    explicit Character(int n) : count(n), joints(static_cast<size_t>(n) * kJointBytes) {}
    // joint i at (x + i * 0.1, 1, z), every joint turned `deg` about y (joint 2 also scaled)
    void Pose(double deg, float x, float z, float scale2 = 1.0f)
    {
        for (int i = 0; i < count; ++i) {
            Matrix m = At(deg, x + 0.1f * static_cast<float>(i), 1, z, i == 2 ? scale2 : 1.0f);
            memcpy(joints.data() + static_cast<size_t>(i) * kJointBytes + kJointWorld, m.m, sizeof m.m);
        }
    }
    Matrix World(int i) const
    {
        Matrix m;
        memcpy(m.m, joints.data() + static_cast<size_t>(i) * kJointBytes + kJointWorld, sizeof m.m);
        return m;
    }
};

struct PoseRig {
    std::unique_ptr<PoseEntry> slot{new PoseEntry{}};
    FarStats far;
    RotationStats stats;
    PoseOutcome Call(Character& c, uint32_t step, float phase, bool rotation = true, bool inStep = false,
                     uint32_t engine = 0x7000, bool fromDraw = true)
    {
        const PoseCall call{engine, 0x5BB6E7, step, inStep, rotation, phase, fromDraw};
        return PoseEngineEnd(*slot, call, c.joints.data(), c.count, far, stats);
    }
};

TEST(BodyPose, IsSeededThenBlendedJointByJointAtTheSpreadPhase)
{
    PoseRig rig;
    Character c(5);
    c.Pose(10, 0, 30);
    EXPECT_EQ(rig.Call(c, 1, 0.5f), PoseOutcome::Seeded);
    EXPECT_EQ(c.World(0).m[12], 0.0f) << "the host's pose, unwritten";
    c.Pose(30, 1, 30);
    EXPECT_EQ(rig.Call(c, 2, 0.25f, true, true), PoseOutcome::Recorded) << "inside a step: history only";
    EXPECT_EQ(c.World(0).m[12], 1.0f);
    // a render call in the same step blends the last two samples
    ASSERT_EQ(rig.Call(c, 2, 0.25f), PoseOutcome::Written);
    for (int i = 0; i < 5; ++i) {
        const Matrix w = c.World(i);
        EXPECT_NEAR(w.m[12], 0.25f + 0.1f * static_cast<float>(i), 1e-6) << i;
        EXPECT_NEAR(AngleY(w.m), 15.0, 0.02) << i;
        EXPECT_TRUE(RowsOrthonormal(w.m));
    }
    // two steps later at phase 0.5: w = 0.75, from the pose of step 2
    c.Pose(30, 3, 30);
    ASSERT_EQ(rig.Call(c, 4, 0.5f), PoseOutcome::Written);
    EXPECT_NEAR(c.World(4).m[12], 1.0f + 2.0f * 0.75f + 0.4f, 1e-5);
    EXPECT_EQ(rig.slot->distance, 2u);
}

TEST(BodyPose, WithoutRotationsMovesEveryJointByTheRootsOffset)
{
    PoseRig rig;
    Character c(4);
    c.Pose(10, 0, 30);
    rig.Call(c, 1, 0.5f, false);
    c.Pose(40, 2, 30);
    ASSERT_EQ(rig.Call(c, 2, 0.25f, false), PoseOutcome::Written);
    for (int i = 0; i < 4; ++i) {
        const Matrix w = c.World(i);
        EXPECT_NEAR(w.m[12], 2.0f - 2.0f * 0.75f + 0.1f * static_cast<float>(i), 1e-6);
        EXPECT_NEAR(AngleY(w.m), 40.0, 1e-4) << "the host's rotation";
    }
    // standing still: nothing to move
    Character still(4);
    PoseRig r2;
    still.Pose(0, 5, 5);
    r2.Call(still, 1, 0.5f, false);
    EXPECT_EQ(r2.Call(still, 2, 0.5f, false), PoseOutcome::Unchanged);
}

TEST(BodyPose, AChangedJointCountOrAHostMoveWithinAStepStartsAfresh)
{
    PoseRig rig;
    Character c(6);
    c.Pose(0, 0, 30);
    rig.Call(c, 1, 0.5f);
    c.Pose(0, 1, 30);
    ASSERT_EQ(rig.Call(c, 2, 0.5f), PoseOutcome::Written);

    Character fewer(4);
    fewer.Pose(0, 2, 30);
    EXPECT_EQ(rig.Call(fewer, 3, 0.5f), PoseOutcome::Seeded) << "another skeleton: drawn as the host has it";
    EXPECT_EQ(fewer.World(0).m[12], 2.0f);
    fewer.Pose(0, 3, 30);
    ASSERT_EQ(rig.Call(fewer, 4, 0.5f), PoseOutcome::Written);

    // no step since: a root within 1 cm of the latest sample is the host's same pose
    fewer.Pose(0, 3.009f, 30);
    EXPECT_EQ(rig.Call(fewer, 4, 0.5f), PoseOutcome::Written);
    // 2 cm away: the host moved the character between steps
    fewer.Pose(0, 3.02f, 30);
    EXPECT_EQ(rig.Call(fewer, 4, 0.5f), PoseOutcome::Seeded);
    EXPECT_EQ(fewer.World(0).m[12], 3.02f);
    // without rotations the offset is taken from the host's pose: no fresh start
    PoseRig off;
    Character c2(3);
    c2.Pose(0, 0, 30);
    off.Call(c2, 1, 0.5f, false);
    c2.Pose(0, 1, 30);
    off.Call(c2, 2, 0.5f, false);
    c2.Pose(0, 4, 30);
    EXPECT_EQ(off.Call(c2, 2, 0.5f, false), PoseOutcome::Written);
}

TEST(BodyPose, AnUnusableJointLeavesThePoseUnwrittenAndAScaledOneKeepsItsRows)
{
    for (float bad : {std::nanf(""), 1e10f}) {
        PoseRig rig;
        Character c(4);
        c.Pose(0, 0, 30);
        rig.Call(c, 1, 0.5f);
        c.Pose(20, 1, 30);
        float* m = reinterpret_cast<float*>(c.joints.data() + 3 * kJointBytes + kJointWorld);
        m[12] = bad;
        EXPECT_EQ(rig.Call(c, 2, 0.5f), PoseOutcome::Unchanged) << bad;
    }
    PoseRig rig;
    Character c(3);
    c.Pose(0, 0, 30, 2.0f);
    rig.Call(c, 1, 0.5f);
    c.Pose(20, 1, 30, 2.0f);
    ASSERT_EQ(rig.Call(c, 2, 0.5f), PoseOutcome::Written);
    const Matrix scaled = c.World(2);
    EXPECT_NEAR(scaled.m[12], 0.5f + 0.2f, 1e-6) << "its translation blended";
    EXPECT_NEAR(scaled.m[0], 2.0f * std::cos(20 * kPi / 180), 1e-6) << "its rows as the host has them";
    EXPECT_NEAR(AngleY(c.World(1).m), 10.0, 1e-3) << "the others rebuilt";
}

TEST(BodyPose, CountsAFarCharactersJumpStraightAfterStandingStillByItsSteps)
{
    PoseRig rig;
    Character c(2);
    c.Pose(0, 0, 30);
    rig.Call(c, 1, 0.5f);
    rig.Call(c, 2, 0.5f);  // stood still
    c.Pose(0, 0.5f, 30);
    rig.Call(c, 5, 0.5f);  // 0.5 m over three steps
    EXPECT_EQ(rig.far.overTwoToFive, 1u);
    c.Pose(0, 1.0f, 30);
    rig.Call(c, 6, 0.5f);  // moving on: not straight after standing
    EXPECT_EQ(rig.far.Count(), 1u);
    EXPECT_FLOAT_EQ(rig.far.largest, 0.5f);
    EXPECT_NEAR(rig.far.sum, 0.5, 1e-6);
    // a call from elsewhere is not counted, nor a jump over 5 m
    PoseRig other;
    Character d(2);
    d.Pose(0, 0, 30);
    other.Call(d, 1, 0.5f, true, false, 0x7000, false);
    d.Pose(0, 1, 30);
    other.Call(d, 2, 0.5f, true, false, 0x7000, false);
    EXPECT_EQ(other.far.Count(), 0u);
}

TEST(BodyPose, CallersAreKeptInTwelveRows)
{
    CallerStats stats;
    for (uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(NoteCaller(stats, 0x400000 + i, i % 2 == 0));
    EXPECT_EQ(NoteCaller(stats, 0x500000, false), nullptr) << "a 13th is not kept";
    CallerRow* row = NoteCaller(stats, 0x400003, true);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->inStep, 1u);
    EXPECT_EQ(row->render, 1u);
    EXPECT_EQ(stats.count, 12);
}

TEST(BodyTrail, TakesOnlyARigidMatrix)
{
    float rows[3];
    Matrix m = At(30, 1, 2, 3);
    EXPECT_TRUE(TrailMatrixRigid(m.m, rows));
    EXPECT_FLOAT_EQ(rows[1], 1.0f);
    EXPECT_FALSE(TrailMatrixRigid(At(30, 1, 2, 3, 1.1001f).m, rows)) << "rows over 1.21";
    EXPECT_TRUE(TrailMatrixRigid(At(30, 1, 2, 3, 1.09f).m, rows));
    EXPECT_TRUE(TrailMatrixRigid(At(30, 1, 2, 3, 0.91f).m, rows));
    EXPECT_FALSE(TrailMatrixRigid(At(30, 1, 2, 3, 0.8999f).m, rows)) << "rows under 0.81";
    m.m[15] = 1.1f;
    EXPECT_FALSE(TrailMatrixRigid(m.m, rows));
    m.m[15] = 0.91f;
    EXPECT_TRUE(TrailMatrixRigid(m.m, rows));
    Matrix flat = At(0, 0, 0, 0);
    flat.m[0] = flat.m[2] = 0;  // the stand-in's camera car as its first build had it
    EXPECT_FALSE(TrailMatrixRigid(flat.m, rows));
    EXPECT_EQ(rows[0], 0.0f);
}

// ---- mission arrows

TransformEntry Car(uint32_t step, Vec3 previous, Vec3 latest, uint32_t distance = 1)
{
    TransformEntry e{};
    e.key = 0x9000;
    e.lastStep = step;
    e.distance = distance;
    e.previous = previous;
    e.latest = latest;
    return e;
}

TEST(BodyArrow, FollowsTheCarUnderItToWhereTheCarIsDrawn)
{
    const Vec3 arrow{10, 3, 20};
    // sampled in this step, held as the step left it: drawn at the phase between its samples
    ArrowSearch s;
    ArrowConsiderCar(s, arrow, Car(7, {9, 1, 20}, {10, 1, 20}), 7, 0.25f, Vec3{10, 1, 20});
    ASSERT_TRUE(s.found);
    EXPECT_FLOAT_EQ(s.offset.x, -0.75f);
    EXPECT_FLOAT_EQ(s.offset.y, 0.0f);
    // not yet drawn in this step: from its latest sample to where it is now
    ArrowSearch t;
    ArrowConsiderCar(t, arrow, Car(6, {8, 1, 20}, {9.8f, 1, 20}, 1), 7, 0.5f, Vec3{10, 1, 20});
    ASSERT_TRUE(t.found);
    EXPECT_NEAR(t.offset.x, -0.1f, 1e-6) << "the nearer candidate is where it is now";
    // the host moved it since its sample in this step: as the host has it
    ArrowSearch u;
    ArrowConsiderCar(u, arrow, Car(7, {4, 1, 20}, {5, 1, 20}), 7, 0.25f, Vec3{10, 1, 20});
    ASSERT_TRUE(u.found);
    EXPECT_EQ(u.offset.x, 0.0f);
}

TEST(BodyArrow, LooksAtACarSampledInTheLastEightStepsOrSinceThePreviousFramesDraws)
{
    struct Case {
        uint32_t lastStep, step, previousFrameStep;
        bool live;
        const char* why;
    } const cases[] = {
        {100, 100, 100, true, "drawn already in this step"},
        {92, 100, 99, true, "8 steps ago"},
        {91, 100, 99, false, "9 steps ago, not drawn in the frame before"},
        {91, 100, 91, true, "drawn in the frame before, 9 steps ago"},
        {84, 100, 84, true, "drawn in the frame before, 16 steps ago"},
        {60, 100, 60, true, "drawn in the frame before, 40 steps ago"},
        {59, 100, 60, false, "sampled before the frame before"},
        {83, 100, 84, false, "one step before the frame before's draws"},
        {5, 10, 10, true, "early in the game, two frames in a step"},
        {0xFFFFFFFEu, 3, 0xFFFFFFFEu, true, "across the wrap of the step count"},
        {0xFFFFFFF0u, 3, 0xFFFFFFFEu, false, "across the wrap, before the frame before"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArrowEntryLive(c.lastStep, c.step, c.previousFrameStep), c.live) << c.why;
}

TEST(BodyArrow, TakesOnlyACarWithinAQuarterMetreAndTheNearestOfThem)
{
    const Vec3 arrow{10, 3, 20};
    ArrowSearch s;
    ArrowConsiderCar(s, arrow, Car(7, {9, 1, 20.3f}, {10, 1, 20.3f}), 7, 0.5f, Vec3{10, 1, 20.3f});
    EXPECT_FALSE(s.found) << "0.3 m off in z";
    ArrowConsiderCar(s, arrow, Car(7, {9.8f, 1, 20.2f}, {10.2f, 1, 20.2f}), 7, 0.5f, Vec3{10.2f, 1, 20.2f});
    ASSERT_TRUE(s.found);
    EXPECT_NEAR(s.offset.x, -0.2f, 1e-6);
    ArrowConsiderCar(s, arrow, Car(7, {9.9f, 1, 20}, {10.1f, 1, 20}), 7, 0.5f, Vec3{10.1f, 1, 20});
    EXPECT_NEAR(s.offset.x, -0.1f, 1e-6) << "nearer in the plane";
    ArrowConsiderCar(s, arrow, Car(7, {9.9f, 1, 20.2f}, {10.2f, 1, 20.2f}), 7, 0.5f, Vec3{10.2f, 1, 20.2f});
    EXPECT_NEAR(s.offset.x, -0.1f, 1e-6) << "a farther one changes nothing";
    // an offset of 10 m or more is no car under the arrow
    ArrowSearch far;
    ArrowConsiderCar(far, arrow, Car(3, {-40, 1, 20}, {-40, 1, 20}), 7, 0.0f, Vec3{10, 1, 20});
    EXPECT_FALSE(far.found);
}

}  // namespace
