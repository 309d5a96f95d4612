// The bench probes' rules: the velocity changes across the step's stages and the force and torque
// split on the car's axes (with a split missing), the tracked-prop table, what the impulse and
// collision logs keep of a contact and their rows, the controller getters' answers, and what a
// force-split site may hold.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench_fake_memory.h"
#include "diag/bench_probes_core.h"

namespace {

// Axes that are not the world's, so that a column on the wrong axis reads another number.
const BenchAxes kTilted{{0.6f, 0.0f, 0.8f}, {0.0f, 1.0f, 0.0f}, {0.8f, 0.0f, -0.6f}};
// Facing z, lateral x, up y: each projection picks one component.
const BenchAxes kPlain{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
constexpr uint32_t kCar = 0x20000;

ProbePoint Point(BenchVec vel, BenchVec spin = {})
{
    return ProbePoint{true, vel, spin};
}

TEST(BenchProbeColumns, VelocityChangesAcrossEachStageOnFacingOverTheGroundAndUp)
{
    ProbeSnapshots s{};
    s.point[0] = Point({1, 2, 3}, {0.1f, 0.2f, 0.3f});
    s.point[1] = Point({2, 1, 5}, {0.6f, -0.3f, 0.5f});
    s.point[2] = Point({2, 1, 5});
    s.point[3] = Point({4, 0, 5});
    s.end = Point({4, 3, 10});
    BenchRow row{};
    BenchProbeColumns(s, kTilted, kCar, &row);
    // Collision stage: (1, -1, 2): on facing 0.6 + 1.6; on lateral 0.8 - 1.2.
    EXPECT_FLOAT_EQ(row.dcollF, 2.2f);
    EXPECT_FLOAT_EQ(row.dcollY, -1.0f);
    EXPECT_FLOAT_EQ(row.dcollL, -0.4f);
    // Spin change (0.5, -0.5, 0.2): pitch on lateral 0.4 - 0.12, yaw on up, roll on facing 0.3 + 0.16.
    EXPECT_NEAR(row.dcollWp, 0.28f, 1e-6);
    EXPECT_NEAR(row.dcollWy, -0.5f, 1e-6);
    EXPECT_NEAR(row.dcollWr, 0.46f, 1e-6);
    // Point 1 to the end (2, 2, 5); across the integration (2, -1, 0); after it (0, 3, 5).
    EXPECT_FLOAT_EQ(row.dupdF, 5.2f);
    EXPECT_FLOAT_EQ(row.dupdY, 2.0f);
    EXPECT_FLOAT_EQ(row.dintF, 1.2f);
    EXPECT_FLOAT_EQ(row.dintY, -1.0f);
    EXPECT_FLOAT_EQ(row.dpostF, 4.0f);
    EXPECT_FLOAT_EQ(row.dpostY, 3.0f);
    // The facing's vertical part plays no role in the "_f" columns.
    BenchAxes steep = kTilted;
    steep.facing.y = 0.5f;
    BenchRow other{};
    BenchProbeColumns(s, steep, kCar, &other);
    EXPECT_FLOAT_EQ(other.dcollF, 2.2f);
}

TEST(BenchProbeColumns, AChangeNeedsBothItsPoints)
{
    for (int missing = 0; missing < 5; ++missing) {
        SCOPED_TRACE(missing);
        ProbeSnapshots s{};
        s.point[0] = Point({1, 1, 1}, {1, 1, 1});
        s.point[1] = Point({2, 2, 2}, {2, 2, 2});
        s.point[2] = Point({3, 3, 3});
        s.point[3] = Point({4, 4, 4});
        s.end = Point({5, 5, 5});
        (missing < 4 ? s.point[missing] : s.end).valid = false;
        BenchRow row{};
        BenchProbeColumns(s, kTilted, kCar, &row);
        const bool coll = missing != 0 && missing != 1, upd = missing != 1 && missing != 4;
        const bool integ = missing != 2 && missing != 3, post = missing != 3 && missing != 4;
        EXPECT_EQ(row.dcollY != 0, coll);
        EXPECT_EQ(row.dcollL != 0, coll);
        EXPECT_EQ(row.dcollWy != 0, coll);
        EXPECT_EQ(row.dupdY != 0, upd);
        EXPECT_EQ(row.dintY != 0, integ);
        EXPECT_EQ(row.dpostY != 0, post);
    }
}

// Each contribution its own power of ten, so a part taken between the wrong splits shows.
ProbeSnapshots SplitStep()
{
    ProbeSnapshots s{};
    s.locomotion = 0x30000;
    s.vehicle = kCar;
    BenchVec f{1, 2, 3}, t{1, 2, 3};
    const float step[5] = {0, 10, 100, 1000, 10000};
    for (int i = 0; i < kProbeSplits; ++i) {
        f = {f.x + step[i], f.y + 2 * step[i], f.z + 3 * step[i]};
        t = {t.x + step[i], t.y + 2 * step[i], t.z + 3 * step[i]};
        s.split[i] = ProbeAccumulator{f, t};
        s.splitValid[i] = true;
    }
    s.finalValid = true;
    s.final = ProbeAccumulator{{f.x + 5, f.y + 6, f.z + 7}, {s.split[2].torque.x + 4, s.split[2].torque.y + 5, s.split[2].torque.z + 6}};
    s.argsValid = true;
    s.splitArgs[0] = 0x20000;
    s.splitArgs[1] = 0x1234;
    return s;
}

std::vector<float> Forces(const BenchRow& r)
{
    return std::vector<float>(r.forces, r.forces + 18);
}
std::vector<float> Torques(const BenchRow& r)
{
    return std::vector<float>(r.torques, r.torques + 9);
}

TEST(BenchProbeColumns, TheForceAndTorqueSplitOnTheCarsAxes)
{
    BenchRow row{};
    BenchProbeColumns(SplitStep(), kPlain, kCar, &row);
    // Facing z, lateral x, up y.
    EXPECT_EQ(Forces(row), (std::vector<float>{3, 1, 2, 30, 10, 20, 300, 100, 200, 3000, 1000, 2000, 30000, 10000, 20000, 7, 5,
                                               6}));
    // Pitch on lateral (x), yaw on up (y), roll on facing (z); the other torque is the final one
    // less suspension and tyres: (1, 2, 3) + (4, 5, 6).
    EXPECT_EQ(Torques(row), (std::vector<float>{10, 20, 30, 100, 200, 300, 5, 7, 9}));
    EXPECT_EQ(row.rest, 0x34u);
}

TEST(BenchProbeColumns, AMissedSplitOneOrThreeZeroesOnlyThePartsBesideIt)
{
    ProbeSnapshots s = SplitStep();
    s.splitValid[1] = false;
    BenchRow row{};
    BenchProbeColumns(s, kPlain, kCar, &row);
    EXPECT_EQ(Forces(row), (std::vector<float>{3, 1, 2, 0, 0, 0, 0, 0, 0, 3000, 1000, 2000, 30000, 10000, 20000, 7, 5, 6}));
    EXPECT_EQ(Torques(row), (std::vector<float>{0, 0, 0, 0, 0, 0, 5, 7, 9}));

    s = SplitStep();
    s.splitValid[3] = false;
    row = BenchRow{};
    BenchProbeColumns(s, kPlain, kCar, &row);
    EXPECT_EQ(Forces(row), (std::vector<float>{3, 1, 2, 30, 10, 20, 300, 100, 200, 0, 0, 0, 0, 0, 0, 7, 5, 6}));
    EXPECT_EQ(Torques(row), (std::vector<float>{10, 20, 30, 100, 200, 300, 5, 7, 9}));
}

TEST(BenchProbeColumns, NoSplitWithoutSplitsZeroTwoFourTheFinalOrThisCarSeen)
{
    const std::vector<float> noForces(18, 0.0f), noTorques(9, 0.0f);
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        ProbeSnapshots s = SplitStep();
        if (c < 3) s.splitValid[2 * c] = false;
        if (c == 3) s.finalValid = false;
        if (c == 4) s.vehicle = kCar + 0x1000;  // the probe saw another car on this step
        if (c == 5) s.locomotion = 0;
        BenchRow row{};
        BenchProbeColumns(s, kPlain, kCar, &row);
        EXPECT_EQ(Forces(row), noForces);
        EXPECT_EQ(Torques(row), noTorques);
        if (c >= 4) {
            EXPECT_EQ(row.rest, 255u);
        }
    }
    ProbeSnapshots s = SplitStep();
    s.argsValid = false;
    BenchRow row{};
    BenchProbeColumns(s, kPlain, kCar, &row);
    EXPECT_EQ(row.rest, 255u);
}

TEST(BenchProbeColumns, TheLocomotionsFourVectorsOnFacingAndUp)
{
    ProbeSnapshots s = SplitStep();
    s.normalsValid = true;
    for (int i = 0; i < 4; ++i) s.normals[i] = BenchVec{1.0f * (i + 1), 0.5f * (i + 1), 2.0f};
    BenchRow row{};
    BenchProbeColumns(s, kTilted, kCar, &row);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(row.nf[i], 0.6f * (i + 1) + 1.6f) << i;
        EXPECT_FLOAT_EQ(row.ny[i], 0.5f * (i + 1)) << i;
    }
    s.vehicle = 0;
    row = BenchRow{};
    BenchProbeColumns(s, kTilted, kCar, &row);
    EXPECT_EQ(row.nf[0], 0.0f);
    EXPECT_EQ(row.ny[3], 0.0f);
}

struct Prop {
    uint32_t object, vtable;
    double hitMs;
    int32_t propRate;
};

TEST(BenchTrackedProps, APropHitTwiceIsTrackedOnceAndA49thIsCounted)
{
    Prop slots[48] = {};
    long tracked = 0, refused = 0;
    EXPECT_EQ(TrackProp(slots, &tracked, &refused, 0x50000, 0x607F0C, 1200.5, 240), TrackResult::Tracked);
    EXPECT_EQ(TrackProp(slots, &tracked, &refused, 0x50000, 0x607F0C, 1300.0, 60), TrackResult::Already);
    EXPECT_EQ(tracked, 1);
    EXPECT_EQ(slots[0].hitMs, 1200.5);
    EXPECT_EQ(slots[0].propRate, 240);
    for (uint32_t i = 1; i < 48; ++i) EXPECT_EQ(TrackProp(slots, &tracked, &refused, 0x50000 + 0x100 * i, 1, 0, 60), TrackResult::Tracked);
    EXPECT_EQ(TrackProp(slots, &tracked, &refused, 0x90000, 1, 0, 60), TrackResult::Refused);
    EXPECT_EQ(tracked, 48);
    EXPECT_EQ(refused, 1);
    // A slot the trials freed is taken by the next object.
    slots[7].object = 0;
    EXPECT_EQ(TrackProp(slots, &tracked, &refused, 0x90000, 2, 5, 240), TrackResult::Tracked);
    EXPECT_EQ(slots[7].object, 0x90000u);
    EXPECT_EQ(slots[7].vtable, 2u);
}

// A contact record at kR whose bodies belong to `ownerA` and `ownerB`; owner A's +8 is the car.
constexpr uint32_t kR = 0x40000, kBodyA = 0x41000, kBodyB = 0x42000, kOwnerA = 0x43000, kOwnerB = 0x44000;
void Contact(FakeMemory& m, uint32_t carOfA)
{
    m.Block(kR, 0x100);
    m.Block(kBodyA, 64);
    m.Block(kBodyB, 64);
    m.Block(kOwnerA, 64);
    m.Block(kOwnerB, 64);
    m.Put(kR + 8, kBodyA);
    m.Put(kR + 12, kBodyB);
    m.Put(kBodyA + 24, kOwnerA);
    m.Put(kBodyB + 24, kOwnerB);
    m.Put(kOwnerA + 8, carOfA);
    m.Put(kOwnerB, uint32_t{0x607F0C});
    for (uint32_t at = 0x38; at <= 0xF0; at += 4) m.Put(kR + at - 12, 0.25f * static_cast<float>(at));
}

TEST(BenchImpulseLog, TheHeaderNames47FloatColumns)
{
    const std::string h = kImpulseHeader;
    EXPECT_EQ(h.rfind("t_ms,step_ms,run,jx,jy,jz,s38,s3C,s40,", 0), 0u);
    EXPECT_EQ(h.substr(h.size() - 9), ",sEC,sF0\n");
    EXPECT_EQ(std::count(h.begin(), h.end(), ','), 5 + 47);
    EXPECT_EQ(std::string(kCollisionHeader), "t_ms,step_ms,run,objA,objB,nx,ny,nz,dist,dvn,rest\n");
}

TEST(BenchImpulseLog, APropModeHitTracksTheOtherOwnerAndRowsAboveItsThreshold)
{
    FakeMemory m;
    Contact(m, kCar);
    const ContactStamp prop{true, true, 240, 1500.5, 4};
    char row[1024];
    uint32_t track = 0, vtable = 0;
    // |J|^2 = 2500 is not above the prop threshold: nothing tracked, no row.
    const float at[3] = {30, 40, 0}, over[3] = {30, 40, 1};
    EXPECT_EQ(BenchImpulseSeen(m, at, kR, prop, kCar, &track, &vtable, row, sizeof row), 0);
    EXPECT_EQ(track, 0u);
    const int n = BenchImpulseSeen(m, over, kR, prop, kCar, &track, &vtable, row, sizeof row);
    EXPECT_EQ(track, kOwnerB);
    EXPECT_EQ(vtable, 0x607F0Cu);
    ASSERT_GT(n, 0);
    std::string expected = "1500.5,4,240,30.000,40.000,1.000";
    for (uint32_t a = 0x38; a <= 0xF0; a += 4) {
        char cell[32];
        snprintf(cell, sizeof cell, ",%.6g", 0.25 * a);
        expected += cell;
    }
    EXPECT_EQ(std::string(row, static_cast<size_t>(n)), expected + "\n");

    // The car on side B: side A is tracked.
    FakeMemory flipped;
    Contact(flipped, 0x99999);
    flipped.Put(kOwnerB + 8, kCar);
    flipped.Put(kOwnerA, uint32_t{0x608074});
    BenchImpulseSeen(flipped, over, kR, prop, kCar, &track, &vtable, row, sizeof row);
    EXPECT_EQ(track, kOwnerA);
    EXPECT_EQ(vtable, 0x608074u);
}

TEST(BenchImpulseLog, OthersImpulsesAreLoggedUntrackedAndRowsNeedTheStampAndThreshold)
{
    FakeMemory m;
    Contact(m, 0x77777);  // neither side the bench car's
    char row[1024];
    uint32_t track = 1, vtable = 1;
    const float big[3] = {100, 0, 0}, five[3] = {3, 4, 0}, overFive[3] = {3, 4, 0.2f};
    EXPECT_GT(BenchImpulseSeen(m, big, kR, ContactStamp{true, true, 60, 0, 4}, kCar, &track, &vtable, row, sizeof row), 0);
    EXPECT_EQ(track, 0u);
    // A scripted run: the threshold is |J|^2 above 25, and the run number stamps the row.
    const ContactStamp run{true, false, 7, 100, 16};
    EXPECT_EQ(BenchImpulseSeen(m, five, kR, run, kCar, &track, &vtable, row, sizeof row), 0);
    const int n = BenchImpulseSeen(m, overFive, kR, run, kCar, &track, &vtable, row, sizeof row);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(row, 26), "100.0,16,7,3.000,4.000,0.2");
    // Out of a run nothing is written; outside a prop mode nothing is tracked.
    EXPECT_EQ(BenchImpulseSeen(m, big, kR, ContactStamp{false, false, 7, 0, 4}, kCar, &track, &vtable, row, sizeof row), 0);
    FakeMemory ours;
    Contact(ours, kCar);
    BenchImpulseSeen(ours, big, kR, run, kCar, &track, &vtable, row, sizeof row);
    EXPECT_EQ(track, 0u);
    // An owner pointer under 0x10000 is no owner.
    FakeMemory low;
    Contact(low, kCar);
    low.Put(kBodyB + 24, uint32_t{0x8000});
    BenchImpulseSeen(low, big, kR, ContactStamp{true, true, 60, 0, 4}, kCar, &track, &vtable, row, sizeof row);
    EXPECT_EQ(track, 0u);
}

TEST(BenchCollisionLog, TheRowAndTheNormalSpeedThresholds)
{
    FakeMemory m;
    constexpr uint32_t kC = 0x60000;
    m.Block(kC, 256);
    m.Put(kC + 20, uint32_t{0x0012AB00});
    m.Put(kC + 24, uint32_t{0x0034CD00});
    const float normal[3] = {0.0f, 1.0f, -0.5f};
    m.Put(kC + 36, normal);
    m.Put(kC + 48, 0.0125f);
    char row[256];
    const struct {
        float dvn;
        bool propMode;
        bool rowWanted;
    } cases[] = {{-0.6f, true, true}, {0.5f, true, false}, {0.4f, true, false}, {0.002f, false, true},
                 {-0.002f, false, true}, {0.001f, false, false}, {0.0f, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dvn);
        m.Put(kC + 128, c.dvn);
        const int n = BenchCollisionSeen(m, kC, 0.35f, ContactStamp{true, c.propMode, 3, 250.0, 4}, row, sizeof row);
        EXPECT_EQ(n > 0, c.rowWanted);
    }
    m.Put(kC + 128, -1.25f);
    const int n = BenchCollisionSeen(m, kC, 0.35f, ContactStamp{true, false, 3, 250.0, 4}, row, sizeof row);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(row, static_cast<size_t>(n)), "250.0,4,3,0012AB00,0034CD00,0.0000,1.0000,-0.5000,0.01250,-1.2500,0.35000\n");
    EXPECT_EQ(BenchCollisionSeen(m, kC, 0.35f, ContactStamp{false, false, 3, 250.0, 4}, row, sizeof row), 0);
    EXPECT_EQ(BenchCollisionSeen(m, kC + 0x1000, 0.35f, ContactStamp{true, false, 3, 250.0, 4}, row, sizeof row), 0);
}

TEST(BenchGetters, TheScriptDrivesTheGovernorCapsAndBrakesOtherwiseThePlayers)
{
    GetterRules script{true, 0.8f, 0.1f, -0.6f, 1.0f, false, 0, 0, 0};
    GetterRules player{false, 0.8f, 0.1f, -0.6f, 1.0f, false, 0, 0, 0};
    GetterRules governed{false, 0, 0, 0, 0, true, 0.4f, 0.3f, 0.9f};
    const struct {
        BenchGetter g;
        float real;
        float script, player, governed;
    } rows[] = {
        {BenchGetter::Gas, 0.9f, 0.8f, 0.9f, 0.4f},
        {BenchGetter::SecondAxis, 0.7f, 0.0f, 0.7f, 0.7f},
        {BenchGetter::Brake, 0.2f, 0.1f, 0.2f, 0.3f},
        {BenchGetter::Brake, 0.5f, 0.1f, 0.5f, 0.5f},
        {BenchGetter::Steer, 0.3f, -0.6f, 0.3f, 0.3f},
        {BenchGetter::SteerLeft, 1.0f, 0.0f, 1.0f, 1.0f},
        {BenchGetter::SteerRight, 1.0f, 0.0f, 1.0f, 1.0f},
        {BenchGetter::Handbrake, 0.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.g));
        EXPECT_FLOAT_EQ(BenchGetterAnswer(r.g, r.real, script), r.script);
        EXPECT_FLOAT_EQ(BenchGetterAnswer(r.g, r.real, player), r.player);
        EXPECT_FLOAT_EQ(BenchGetterAnswer(r.g, r.real, governed), r.governed);
    }
    // The governor's gas below the cap passes; its brake needs the real gas above half.
    EXPECT_FLOAT_EQ(BenchGetterAnswer(BenchGetter::Gas, 0.2f, governed), 0.2f);
    governed.realGas = 0.5f;
    EXPECT_FLOAT_EQ(BenchGetterAnswer(BenchGetter::Brake, 0.0f, governed), 0.0f);
}

TEST(BenchSplitSites, TheRetailCallOurOwnRewriteOrAnotherModsCall)
{
    const auto call = [](uint32_t at, uint32_t to) {
        std::array<uint8_t, 5> b{};
        const uint32_t rel = to - (at + 5);
        b[0] = 0xE8;
        memcpy(&b[1], &rel, 4);
        return b;
    };
    const OwnSpan spans[] = {{0x4E5004, 0x4E500A}, {0x4E4EEA, 0x4E4EEF}};
    uint32_t target = 0;
    uint8_t bytes[5];
    auto b = call(0x4E4EEA, 0x4E4890);
    memcpy(bytes, b.data(), 5);
    EXPECT_EQ(ClassifySplitSite(0x4E4EEA, bytes, 0x4E4890, spans, 2, &target), SplitSite::Retail);
    EXPECT_EQ(target, 0x4E4890u);
    b = call(0x4E4EEA, 0x6A001230);  // the suspension grid's stub in our DLL
    memcpy(bytes, b.data(), 5);
    EXPECT_EQ(ClassifySplitSite(0x4E4EEA, bytes, 0x4E4890, spans, 2, &target), SplitSite::Ours);
    EXPECT_EQ(target, 0x6A001230u);
    // The same call with no record of our writing it is another mod's; so is a span that covers
    // only part of the five bytes.
    EXPECT_EQ(ClassifySplitSite(0x4E4EEA, bytes, 0x4E4890, spans, 1, &target), SplitSite::Other);
    const OwnSpan part[] = {{0x4E4EEB, 0x4E4EF0}};
    EXPECT_EQ(ClassifySplitSite(0x4E4EEA, bytes, 0x4E4890, part, 1, &target), SplitSite::Other);
    b = call(0x4E4EEA, 0x4E4890);
    b[0] = 0xE9;  // a jump, not a call
    memcpy(bytes, b.data(), 5);
    EXPECT_EQ(ClassifySplitSite(0x4E4EEA, bytes, 0x4E4890, spans, 2, &target), SplitSite::Other);
}

}  // namespace
