// Ride attachment's arithmetic: the platform table, the rebuild of a platform's joints along the
// parent chain and its check, the score of a platform joint, the correction C on a known
// rotation, and the attachment on a player riding a lift and a turning floor (fixed to the
// platform, a correction of 0.5 m refused, the fades over 0.1 s, plain ground never attached).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sim/ride_attach_core.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kBase = 0x01000000;  // where the platform's joint array stands in the host

struct Matrix {
    float m[16];
};

// A turn about y by `deg` in the host's rows (c, 0, s), (0, 1, 0), (-s, 0, c), at (x, y, z).
Matrix At(double deg, float x, float y, float z)
{
    const double r = deg * kPi / 180.0;
    const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
    return Matrix{{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, x, y, z, 1}};
}

// A host joint array: each joint's local matrix, its world matrix (local x parent's world) and
// its parent pointer, joint i's parent i - 1.
std::vector<uint8_t> Chain(const std::vector<Matrix>& locals)
{
    std::vector<uint8_t> joints(locals.size() * kJointBytes, 0);
    std::vector<Matrix> worlds(locals.size());
    for (size_t i = 0; i < locals.size(); ++i) {
        uint8_t* j = joints.data() + i * kJointBytes;
        memcpy(j, locals[i].m, 64);
        if (i == 0) worlds[i] = locals[i];
        else MatrixMulAffine(locals[i].m, worlds[i - 1].m, worlds[i].m);
        memcpy(j + 64, worlds[i].m, 64);
        const uint32_t parent = i ? kBase + static_cast<uint32_t>((i - 1) * kJointBytes) : 0;
        memcpy(j + 128, &parent, 4);
    }
    return joints;
}

void SetParent(std::vector<uint8_t>& joints, int joint, uint32_t parent)
{
    memcpy(joints.data() + static_cast<size_t>(joint) * kJointBytes + 128, &parent, 4);
}

float* StoredTranslation(std::vector<uint8_t>& joints, int joint)
{
    return reinterpret_cast<float*>(joints.data() + static_cast<size_t>(joint) * kJointBytes + 112);
}

const std::vector<Matrix> kThreeJoints = {At(30, 5, 1, -2), At(10, 0.5f, 0.2f, 0.1f), At(-40, 0, 0.3f, 1.0f)};

TEST(RideRebuild, WorldsAreTheLocalsAlongTheParentChain)
{
    auto joints = Chain(kThreeJoints);
    float out[3 * 16];
    ASSERT_TRUE(RebuildJointWorlds(joints.data(), kBase, 2, true, out));
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(out[i * 16 + k], reinterpret_cast<const float*>(joints.data() + i * kJointBytes + 64)[k], 1e-5f) << i << " " << k;
}

struct RebuildFault {
    const char* name;
    void (*plant)(std::vector<uint8_t>& joints);
    bool withCheck, withoutCheck;  // what the rebuild answers
};

void PrintTo(const RebuildFault& c, std::ostream* os) { *os << c.name; }

class RideRebuildFaults : public testing::TestWithParam<RebuildFault> {};

TEST_P(RideRebuildFaults, ParentPointersAndTheStoredMatchAreChecked)
{
    auto joints = Chain(kThreeJoints);
    GetParam().plant(joints);
    // what a rebuild before left: a parent at or after its child would read it
    float out[3 * 16] = {};
    EXPECT_EQ(RebuildJointWorlds(joints.data(), kBase, 2, true, out), GetParam().withCheck);
    EXPECT_EQ(RebuildJointWorlds(joints.data(), kBase, 2, false, out), GetParam().withoutCheck);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RideRebuildFaults,
    testing::Values(RebuildFault{"AsBuilt", [](std::vector<uint8_t>&) {}, true, true},
                    RebuildFault{"ParentBeforeTheArray", [](std::vector<uint8_t>& j) { SetParent(j, 1, kBase - kJointBytes); }, false, false},
                    RebuildFault{"ParentBetweenRecords", [](std::vector<uint8_t>& j) { SetParent(j, 2, kBase + 72); }, false, false},
                    RebuildFault{"ParentItself", [](std::vector<uint8_t>& j) { SetParent(j, 1, kBase + kJointBytes); }, false, false},
                    RebuildFault{"ParentAfterIt", [](std::vector<uint8_t>& j) { SetParent(j, 1, kBase + 2 * kJointBytes); }, false, false},
                    // joint 2 hung on joint 0 instead: a valid chain, but not the one stored
                    RebuildFault{"ParentOtherThanStored", [](std::vector<uint8_t>& j) { SetParent(j, 2, kBase); }, false, true},
                    RebuildFault{"StoredOffBy2mm", [](std::vector<uint8_t>& j) { StoredTranslation(j, 2)[0] += 0.002f; }, false, true},
                    RebuildFault{"StoredOffByLessThan1mm", [](std::vector<uint8_t>& j) { StoredTranslation(j, 1)[2] += 0.0009f; }, true, true},
                    RebuildFault{"LocalNotANumber", [](std::vector<uint8_t>& j) { reinterpret_cast<float*>(j.data() + kJointBytes)[5] = std::nanf(""); }, false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RideRebuild, OnlyTheJointsAskedForAreRead)
{
    auto joints = Chain(kThreeJoints);
    SetParent(joints, 2, kBase + 2 * kJointBytes);  // a fault past the last joint asked for
    float out[3 * 16];
    EXPECT_TRUE(RebuildJointWorlds(joints.data(), kBase, 1, true, out));
    EXPECT_FALSE(RebuildJointWorlds(joints.data(), kBase, 2, true, out));
}

TEST(RidePlatformTable, FreeOrLongUnseenEntriesAreTakenAndTheFullTableRefuses)
{
    PlatformEntry table[kPlatformSlots] = {};
    for (int i = 0; i < kPlatformSlots; ++i) {
        const int slot = PlatformFreeSlot(table, 1000);
        ASSERT_EQ(slot, i);
        table[slot] = {0x100u + static_cast<uint32_t>(i) * 0x10, 1000, true};
    }
    EXPECT_EQ(PlatformFreeSlot(table, 1000 + kPlatformUnseenSteps), -1) << "all seen within 240 steps: a 49th is refused";
    EXPECT_EQ(PlatformSlotOf(table, 0x100 + 7 * 0x10), 7);
    EXPECT_EQ(PlatformSlotOf(table, 0x99), -1);
    table[5].lastSeen = 1001;
    EXPECT_EQ(PlatformFreeSlot(table, 1001 + kPlatformUnseenSteps), 0) << "entry 0, unseen for 241 steps, is taken over";
    EXPECT_EQ(PlatformFreeSlot(table, 1000 + kPlatformUnseenSteps + 1), 0);
}

// A platform's recorded history: one joint at `m`.
std::unique_ptr<PoseEntry> Platform(const std::vector<Matrix>& latest)
{
    auto e = std::make_unique<PoseEntry>();
    memset(e.get(), 0, sizeof *e);
    e->key = 0x5000;
    e->joints = static_cast<int>(latest.size());
    for (size_t i = 0; i < latest.size(); ++i) {
        e->latestP[i] = MatrixTranslation(latest[i].m);
        e->latestQ[i] = MatrixToQuat(latest[i].m);
        e->previousP[i] = e->latestP[i];
        e->previousQ[i] = e->latestQ[i];
    }
    return e;
}

struct ScoreCase {
    const char* name;
    Vec3 root, stored;
    float radius;
    bool rotation;
    bool scored;
    float score;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class RideScore : public testing::TestWithParam<ScoreCase> {};

// The joint at the origin turned 90 degrees: its forward axis (row 2) points along -x. A root at
// (-2, 0.5, 1) lies 2 m along it and 1 m across, sqrt(5) m away.
TEST_P(RideScore, RadiusHeightAndHeading)
{
    const auto& c = GetParam();
    const auto platform = Platform({At(90, 0, 0, 0)});
    float score = -1;
    EXPECT_EQ(ScorePlatformJoint(platform.get(), 0, c.root, c.stored, c.radius, c.rotation, &score), c.scored);
    if (c.scored) {
        EXPECT_NEAR(score, c.score, 1e-4f);
    }
}

const float kRadius = std::sqrt(5.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, RideScore,
    testing::Values(ScoreCase{"OnItsPlace", {-2, 0.5f, 1}, {1, 0, 2}, kRadius, true, true, 0.005f},
                    ScoreCase{"AcrossEitherSide", {-2, 0.5f, -1}, {-1, 0, 2}, kRadius, true, true, 0.005f},
                    ScoreCase{"HalfAMetreAlongOff", {-2, 0.5f, 1}, {1, 0, 1.5f}, kRadius, true, true, 0.505f},
                    ScoreCase{"HeadingIgnoredWithoutRotation", {-2, 0.5f, 1}, {1, 0, 1.5f}, kRadius, false, true, 0.005f},
                    ScoreCase{"RadiusOffBy1cm", {-2, 0, 1}, {1, 0, 2}, kRadius + 0.01f, true, true, 0.0f},
                    ScoreCase{"RadiusOffBy3cm", {-2, 0, 1}, {1, 0, 2}, kRadius + 0.03f, true, false, 0},
                    ScoreCase{"TwoPointNineHigher", {-2, 2.9f, 1}, {1, 0, 2}, kRadius, true, true, 0.029f},
                    ScoreCase{"ThreePointOneHigher", {-2, 3.1f, 1}, {1, 0, 2}, kRadius, true, false, 0},
                    ScoreCase{"RootNotANumber", {std::nanf(""), 0, 1}, {1, 0, 2}, kRadius, true, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RideScore, UnrecordedPlatformOrJointOutOfRange)
{
    const auto platform = Platform({At(90, 0, 0, 0), At(0, 1, 0, 0)});
    float score;
    EXPECT_FALSE(ScorePlatformJoint(nullptr, 0, {-2, 0, 1}, {1, 0, 2}, kRadius, true, &score));
    EXPECT_FALSE(ScorePlatformJoint(platform.get(), 2, {-2, 0, 1}, {1, 0, 2}, kRadius, true, &score));
    EXPECT_FALSE(ScorePlatformJoint(platform.get(), -1, {-2, 0, 1}, {1, 0, 2}, kRadius, true, &score));
}

TEST(RideCorrectionTransform, FromTheBlendedPoseToTheCurrentOneOnAKnownRotation)
{
    // Blended: at (1, 0, 0) unturned; now: turned 90 degrees at (5, 0, 0). A point 1 m along x of
    // the blended joint is 1 m along its row 0 now, (0, 0, 1): at (5, 0, 1).
    const Matrix now = At(90, 5, 0, 0);
    float c[16];
    bool turning = false;
    ASSERT_TRUE(RideCorrection({1, 0, 0}, {0, 0, 0, 1}, now.m, true, c, &turning));
    EXPECT_TRUE(turning);
    const Vec3 v = TransformPoint(c, {2, 0, 0});
    EXPECT_NEAR(v.x, 5, 1e-5f);
    EXPECT_NEAR(v.y, 0, 1e-5f);
    EXPECT_NEAR(v.z, 1, 1e-5f);
    // A joint's world matrix at the blended pose goes to the current one.
    float joint[16], moved[16];
    const Matrix blended = At(0, 1, 0, 0);
    memcpy(joint, blended.m, sizeof joint);
    MatrixMulAffine(joint, c, moved);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(moved[k], now.m[k], 1e-5f) << k;
    // Without rotation the correction is the shift from P to S's translation alone.
    ASSERT_TRUE(RideCorrection({1, 0, 0}, {0, 0, 0, 1}, now.m, false, c, &turning));
    EXPECT_FALSE(turning);
    const Vec3 t = TransformPoint(c, {2, 0, 0});
    EXPECT_NEAR(t.x, 6, 1e-5f);
    EXPECT_NEAR(t.z, 0, 1e-5f);
    // The same rotation blended and now: not turning.
    ASSERT_TRUE(RideCorrection({1, 0, 0}, {0, 0, 0, 1}, At(0, 3, 0, 0).m, true, c, &turning));
    EXPECT_FALSE(turning);
    EXPECT_FALSE(RideCorrection({1, 0, 0}, {0, 0, 0, 0}, now.m, true, c, &turning)) << "a rotation with no length";
}

// ---- the attachment on a player riding a platform of one joint

// The platform's joint at step n: a lift rising 5 cm a step, or a floor turning 2 degrees a step
// about its centre.
Matrix PlatformAt(bool turning, uint32_t n)
{
    if (turning) return At(2.0 * n, 10, 1, 20);
    return At(0, 10, 1 + 0.05f * static_cast<float>(n), 20);
}

const Vec3 kRel{0.4f, 0, 0.8f};  // the player on the platform: 0.4 m across, 0.8 m along

Vec3 OnPlatform(const Matrix& p)
{
    return TransformPoint(p.m, kRel);
}

struct World {
    std::unique_ptr<PoseEntry> history = Platform({At(0, 0, 0, 0)});
    Matrix current{};
    bool readable = true;
    static const PoseEntry* History(void* w, uint32_t engine)
    {
        auto* self = static_cast<World*>(w);
        return engine == self->history->key ? self->history.get() : nullptr;
    }
    static bool Current(void* w, uint32_t engine, int joint, float s[16])
    {
        auto* self = static_cast<World*>(w);
        if (!self->readable || engine != self->history->key || joint != 0) return false;
        memcpy(s, self->current.m, 64);
        return true;
    }
    RideWorld Ride() { return {this, History, Current}; }
};

struct Rider {
    World world;
    RideState state;
    std::unique_ptr<PoseEntry> player = std::make_unique<PoseEntry>();
    bool turning = false;
    bool rotation = true;
    uint32_t step = 0;
    double seconds = 0;
    Vec3 previousRoot{}, latestRoot{};
    Rider()
    {
        memset(player.get(), 0, sizeof *player);
        player->key = 0x7000;
        player->joints = 2;
        player->distance = 1;
        state.platforms[0] = {world.history->key, 0, true};
    }
    // Step n: the platform moves, the player stands on it (or at `ground`).
    void Step(bool riding, const Vec3& ground = {3, 0, 3})
    {
        step += 1;
        const Matrix p = PlatformAt(turning, step);
        world.history->latestP[0] = MatrixTranslation(p.m);
        world.history->latestQ[0] = MatrixToQuat(p.m);
        world.history->lastStep = step;
        world.current = p;
        state.platforms[0].lastSeen = step;
        previousRoot = latestRoot;
        latestRoot = riding ? OnPlatform(p) : ground;
        player->previousP[0] = previousRoot;
        player->latestP[0] = latestRoot;
        player->lastStep = step;
        stored = riding ? kRel : ground;
    }
    Vec3 stored{};
    // A frame drawn at `phase` `dt` seconds after the last: the player's blended pose (joint 0 at
    // its blended root, joint 1 a metre above), then the attachment. The drawn root.
    Vec3 Draw(float phase, double dt, RideOutcome* outcome = nullptr, bool storedUsable = true)
    {
        seconds += dt;
        const Vec3 root{previousRoot.x + (latestRoot.x - previousRoot.x) * phase,
                        previousRoot.y + (latestRoot.y - previousRoot.y) * phase,
                        previousRoot.z + (latestRoot.z - previousRoot.z) * phase};
        blended = root;
        uint8_t joints[2 * kJointBytes] = {};
        const Matrix j0 = At(0, root.x, root.y, root.z), j1 = At(0, root.x, root.y + 1, root.z);
        memcpy(joints + kJointWorld, j0.m, 64);
        memcpy(joints + kJointBytes + kJointWorld, j1.m, 64);
        const RideCall call{0xC4A2, player->key, player.get(), stored, seconds, step, phase, rotation};
        const RideOutcome o = RideAttachStep(state, call, storedUsable, world.Ride(), joints, 2);
        if (outcome) *outcome = o;
        float drawn[16];
        memcpy(drawn, joints + kJointWorld, 64);
        memcpy(drawnJ0, drawn, sizeof drawnJ0);
        return MatrixTranslation(drawn);
    }
    Vec3 blended{};
    float drawnJ0[16] = {};
};

// The angle about y of a matrix in the host's rows.
double AngleY(const float m[16])
{
    return std::atan2(m[2], m[0]) * 180.0 / kPi;
}

float Distance(const Vec3& a, const Vec3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Onto the platform from the ground beside it, then riding: the first ground frame makes this
// pose engine the player's, the first riding frames fade in.
void StepOn(Rider& r)
{
    r.Step(false, OnPlatform(PlatformAt(r.turning, 1)));
    r.Step(false, OnPlatform(PlatformAt(r.turning, 2)));
    r.Draw(0.5f, 0.0);
    for (int i = 0; i < 12; ++i) {
        r.Step(true);
        r.Draw(0.5f, 0.025);
    }
}

class RideOnPlatform : public testing::TestWithParam<bool> {};

TEST_P(RideOnPlatform, FadedInThePlayerIsDrawnWhereThePlatformIsDrawn)
{
    Rider r;
    r.turning = GetParam();
    StepOn(r);
    ASSERT_EQ(r.state.weight, 1.0f);
    float slid = 0;
    for (float phase : {0.0f, 0.25f, 0.5f, 0.9f}) {
        r.Step(true);
        const Vec3 drawn = r.Draw(phase, 0.007);
        const Vec3 place = OnPlatform(r.world.current);
        EXPECT_LT(Distance(drawn, place), 1e-3f) << "phase " << phase;
        // Turned with it too: the player's pose, drawn unturned at the blended pose of the floor
        // (2 degrees a step, so 2 (1 - phase) degrees behind it), turned on to its current one.
        EXPECT_NEAR(AngleY(r.drawnJ0), r.turning ? 2.0 * (1.0 - phase) : 0.0, 1e-3) << "phase " << phase;
        EXPECT_NEAR(r.drawnJ0[5], 1.0f, 1e-5f);
        slid = std::max(slid, Distance(r.blended, place));
    }
    EXPECT_GT(slid, 0.025f) << "the plain blend slides by most of a step";
    EXPECT_EQ(r.state.jointsTaken, 1u);
    EXPECT_EQ(r.state.offGround, 0u);
    EXPECT_EQ(r.state.fixedFrames, 16u);
    if (r.turning) {
        EXPECT_GT(r.state.turningFrames, 0u);
    } else {
        EXPECT_EQ(r.state.turningFrames, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(LiftAndFloor, RideOnPlatform, testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "TurningFloor" : "Lift"); });

TEST(RideAttach, FadesInAndOutOverATenthOfASecondReusingTheLastCorrection)
{
    Rider r;
    r.Step(false, {10.4f, 1.1f, 20.8f});
    r.Step(false, {10.4f, 1.1f, 20.8f});
    r.Draw(0.5f, 0.0);
    // In: each frame 25 ms after the last, each with a step. The first riding frame holds the
    // joint's history from now on and moves nothing (its weight starts at 0.25 but C is the
    // identity there); then the weight rises by a quarter a frame.
    const float weights[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (float w : weights) {
        r.Step(true);
        const Vec3 drawn = r.Draw(0.5f, 0.025);
        EXPECT_FLOAT_EQ(r.state.weight, w);
        if (w == 0.25f) continue;
        const Vec3 place = OnPlatform(r.world.current);
        const float expect = r.blended.y + (place.y - r.blended.y) * w;
        EXPECT_NEAR(drawn.y, expect, 1e-5f) << "weight " << w;
    }
    // Out: back on the ground, the last correction fades out by a quarter a frame.
    float c[16];
    memcpy(c, r.state.c, sizeof c);
    r.Step(false, {3, 1, 3});
    r.Step(false, {3, 1, 3});
    for (float w : {0.75f, 0.5f, 0.25f}) {
        const Vec3 drawn = r.Draw(0.5f, 0.025);
        EXPECT_FLOAT_EQ(r.state.weight, w);
        const Vec3 moved = TransformPoint(c, r.blended);
        EXPECT_NEAR(drawn.x, r.blended.x + (moved.x - r.blended.x) * w, 1e-4f);
        EXPECT_NEAR(drawn.y, r.blended.y + (moved.y - r.blended.y) * w, 1e-4f);
    }
    RideOutcome o;
    const Vec3 drawn = r.Draw(0.5f, 0.025, &o);
    EXPECT_EQ(r.state.weight, 0.0f);
    EXPECT_EQ(o, RideOutcome::Untouched);
    EXPECT_EQ(Distance(drawn, r.blended), 0.0f);
}

TEST(RideAttach, DtIsClampedToATenthOfASecond)
{
    Rider r;
    StepOn(r);
    r.Step(false, {3, 0, 3});
    r.Step(false, {3, 0, 3});
    r.Draw(0.5f, 5.0);
    EXPECT_EQ(r.state.weight, 0.0f) << "one long frame ends the fade-out, no further";
    r.Step(true);
    r.Draw(0.5f, -1.0);
    EXPECT_EQ(r.state.weight, 0.0f) << "a clock that ran back counts as no time";
}

// Body interpolation off for ten steps while he rides, then on: his history starts anew from
// the step before, and so must the joint's beside it. Else the first correction blends the
// joint from where it stood ten steps ago and draws him a quarter of a metre off the deck.
TEST(RideAttach, AnEmptiedHistoryTakesTheHeldJointSamplesWithIt)
{
    Rider r;
    StepOn(r);
    for (int i = 0; i < 10; ++i) r.Step(true);
    RideForgetHistory(r.state);
    const Vec3 first = r.Draw(0.5f, 0.007);
    EXPECT_LT(Distance(first, r.blended), 1e-5f) << "its first frame anew: the joint's samples are its latest twice";
    r.Step(true);
    const Vec3 next = r.Draw(0.5f, 0.007);
    EXPECT_LT(Distance(next, OnPlatform(r.world.current)), 1e-3f);
    EXPECT_EQ(r.state.jointsTaken, 2u);
}

TEST(RideAttach, PlainGroundNeverAttaches)
{
    Rider r;
    RideOutcome o;
    for (int i = 0; i < 20; ++i) {
        // walking 4 cm a step: the stored position is the world's, as the root's
        r.Step(false, {3 + 0.04f * static_cast<float>(i), 0, 3});
        const Vec3 drawn = r.Draw(0.5f, 0.02, &o);
        EXPECT_EQ(o, RideOutcome::Untouched);
        EXPECT_EQ(Distance(drawn, r.blended), 0.0f);
    }
    EXPECT_EQ(r.state.fixedFrames + r.state.offGround + r.state.jointsTaken, 0u);
}

TEST(RideAttach, OtherCharactersAndUnreadableInputLeaveThePoseAlone)
{
    Rider r;
    StepOn(r);
    r.Step(true);
    RideOutcome o;
    r.Draw(0.5f, 0.007, nullptr, false);
    // the stored position could not be read
    const Vec3 a = r.Draw(0.5f, 0.007, &o, false);
    EXPECT_EQ(o, RideOutcome::Ended);
    EXPECT_EQ(Distance(a, r.blended), 0.0f);
    // another pose engine, whose root is not where the player is stored
    r.player->key = 0x7100;
    const Vec3 b = r.Draw(0.5f, 0.007, &o);
    EXPECT_EQ(o, RideOutcome::Ended);
    EXPECT_EQ(Distance(b, r.blended), 0.0f);
    r.player->key = 0x7000;
    // the platform's joints cannot be read now
    r.world.readable = false;
    const Vec3 c = r.Draw(0.5f, 0.007, &o);
    EXPECT_EQ(o, RideOutcome::Ended);
    EXPECT_EQ(Distance(c, r.blended), 0.0f);
    r.world.readable = true;
    EXPECT_NEAR(r.Draw(0.5f, 0.007, &o).y, OnPlatform(r.world.current).y, 1e-5f);
    EXPECT_EQ(o, RideOutcome::Applied);
}

struct JumpCase {
    const char* name;
    float jump;
    bool accepted;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class RideShift : public testing::TestWithParam<JumpCase> {};

// The platform is drawn `jump` m higher than its history says: the correction would move the
// player by about that much.
TEST_P(RideShift, ACorrectionOfHalfAMetreOrMoreIsRefused)
{
    Rider r;
    StepOn(r);
    const uint32_t fixed = r.state.fixedFrames;
    r.Step(true);
    r.world.current.m[13] += GetParam().jump;
    const Vec3 drawn = r.Draw(1.0f, 0.007);
    EXPECT_EQ(r.state.fixedFrames, fixed + (GetParam().accepted ? 1 : 0));
    if (GetParam().accepted) {
        EXPECT_NEAR(drawn.y, OnPlatform(r.world.current).y, 1e-4f);
        EXPECT_NEAR(r.state.largestShift, GetParam().jump, 1e-4f);
    } else {
        EXPECT_LT(r.state.weight, 1.0f) << "fading out";
        EXPECT_LT(std::fabs(drawn.y - r.blended.y), 0.06f) << "the last correction, not the refused one";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RideShift,
                         testing::Values(JumpCase{"FortyNineCentimetres", 0.49f, true}, JumpCase{"FiftyOneCentimetres", 0.51f, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RideAttach, NoFollowedPlatformUnderThePlayerCountsOffTheGround)
{
    for (int variant = 0; variant < 2; ++variant) {
        Rider r;
        if (variant == 0) r.state.platforms[0].followed = false;  // rejected, or the 49th
        else r.state.platforms[0].engine = 0;                        // never seen
        StepOn(r);
        r.Step(true);
        RideOutcome o;
        const Vec3 drawn = r.Draw(0.5f, 0.007, &o);
        EXPECT_EQ(o, RideOutcome::Untouched);
        EXPECT_EQ(Distance(drawn, r.blended), 0.0f);
        EXPECT_EQ(r.state.fixedFrames, 0u);
        EXPECT_EQ(r.state.offGround, 13u) << "each riding frame";
    }
}

TEST(RideAttach, APlatformNotSeenForNineStepsIsNotSearched)
{
    Rider r;
    StepOn(r);
    r.state.chosenJoint = -1;  // the kept joint lost: a search
    r.Step(true);
    r.state.platforms[0].lastSeen = r.step - 9;
    r.Draw(0.5f, 0.007);
    EXPECT_EQ(r.state.offGround, 1u);
    r.state.platforms[0].lastSeen = r.step - 8;
    r.Draw(0.5f, 0.007);
    EXPECT_EQ(r.state.jointsTaken, 2u);
}

}  // namespace
