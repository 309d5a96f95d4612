// What the glass sort fix costs per SetRank call, the vehicle effects clock per drawn frame, the
// blob-shadow blend per shadow and the ride attachment per drawn player pose, each against the
// host's own path (or, for the ride, the pose blend every drawn character gets) in the same run. The program carries the host's layout, so
// both hooks go onto its own copies of SetRank and GeometryVehicle::Update exactly as in the
// game. Each figure is the minimum of several runs [their spread]. Run on demand; it fails
// nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "core/name_hash.h"
#include "core/hooks.h"
#include "sim/glass_sort.h"
#include "sim/interp_body.h"
#include "sim/interp_body_core.h"
#include "sim/interp_shadow.h"
#include "sim/interp_state.h"
#include "sim/ride_attach.h"
#include "sim/vehfx.h"

extern "C" uint32_t host_vt_StaticEntityDSG[];
extern "C" uint32_t host_vt_Vehicle[];
extern "C" int standin_CallSetRank(void* object, uint32_t depth, uint32_t bias);
extern "C" int standin_CallGeometryUpdate(void* geometry, uint32_t seconds);
extern "C" int standin_CallShadow(void* function, uint32_t owner, void* record);
extern "C" uint8_t host_DrawVehicleShadow[];
extern "C" uint32_t host_CharacterManager;

namespace {

constexpr int kRuns = 9;
constexpr int kCalls = 200000;
constexpr int kCars = 30;
constexpr int kFrames = 2000;

struct Drawable {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t name;
    uint32_t unused1;
    float rank;
    uint8_t unused2[16];
    float position[3];
    uint8_t unused3[20];
};

struct Car {
    uint32_t vtable;
    uint8_t unused0[0xB4 - 4];
    uint32_t geometry;  // +0xB4
    uint8_t unused1[0x200 - 0xB8];
};
struct Geometry {
    uint32_t vehicle;
    uint8_t unused[0x200 - 4];
};

struct ShadowRecord {
    float* ground;
    float* normal;
    float* direction;
    float size, scale;
};
float g_ground[3] = {10, 1, 20}, g_normal[3] = {0, 1, 0}, g_direction[3] = {1, 0, 0};
ShadowRecord g_record = {g_ground, g_normal, g_direction, 1.5f, 0.5f};
Car g_shadowOwner;

Drawable g_objects[2];
Car g_cars[kCars];
Geometry g_geometry[kCars];

double RankRun()
{
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) standin_CallSetRank(&g_objects[i & 1], 0x41200000u, 0x3F000000u);
    return (Now() - start) / kCalls;
}

// The host's 30 updates of a frame, one per car.
double HostFramesRun()
{
    const double start = Now();
    for (int f = 0; f < kFrames; ++f)
        for (int c = 0; c < kCars; ++c) standin_CallGeometryUpdate(&g_geometry[c], 0x3C888889u);
    return (Now() - start) / kFrames;
}

// The render stage's pass over the 30 cars the frame's steps listed.
double TickRun()
{
    VehFxFrameBegin(true);
    for (int c = 0; c < kCars; ++c) standin_CallGeometryUpdate(&g_geometry[c], 0x3C888889u);
    VehFxEndSteps();
    const double start = Now();
    for (int f = 0; f < kFrames; ++f) TickVehFx(4);
    return (Now() - start) / kFrames;
}

// A car's shadow drawn, its record as its step left it each time (the hook blends it).
double ShadowRun()
{
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) {
        g_ground[1] = 1, g_normal[1] = 1, g_record.scale = 0.5f;
        standin_CallShadow(host_DrawVehicleShadow, reinterpret_cast<uint32_t>(&g_shadowOwner), &g_record);
    }
    return (Now() - start) / kCalls;
}

// ---- the ride attachment: 48 platforms of 128 joints in the host's records, the player's
// stored position behind the CharacterManager, his 24-joint pose blended between two steps.

constexpr int kPlatforms = 48;
constexpr int kPlatformJoints = 128;
constexpr int kPlayerJoints = 24;
constexpr int kRideCalls = 2000;

struct HostJoint {
    float local[16];
    float world[16];
    uint32_t parent;
    uint8_t unused[12];
};
struct HostPose {
    uint8_t unused0[8];
    int32_t count;
    uint8_t unused1[8];
    HostJoint* joints;
};
struct HostEngine {
    uint32_t unused[2];
    HostPose* pose;
};
struct Link {
    uint8_t bytes[0x200];
};

HostJoint g_platformJoints[kPlatforms][kPlatformJoints];
HostPose g_platformPoses[kPlatforms];
HostEngine g_platformEngines[kPlatforms];
PoseEntry g_platformHistory[kPlatforms];
PoseEntry g_playerHistory;
Link g_manager, g_character, g_links[3];
alignas(16) uint8_t g_playerJoints[kPlayerJoints * kJointBytes];
alignas(16) uint8_t g_playerBuffer[kPlayerJoints * kJointBytes];
RotationStats g_rideStats;

const PoseEntry* PlatformHistory(uint32_t engine)
{
    for (int p = 0; p < kPlatforms; ++p)
        if (engine == reinterpret_cast<uint32_t>(&g_platformEngines[p])) return &g_platformHistory[p];
    return nullptr;
}

float* StoredPosition()
{
    return reinterpret_cast<float*>(g_links[2].bytes + 0x48);
}

// Platform p's joints: a chain of small steps out from its base, 10 m from the next platform.
void MakeRideWorld()
{
    for (int p = 0; p < kPlatforms; ++p) {
        for (int j = 0; j < kPlatformJoints; ++j) {
            HostJoint& h = g_platformJoints[p][j];
            const float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, j ? 0.05f : 10.0f * p, j ? 0.01f : 1, j ? 0.02f : 5, 1};
            memcpy(h.local, local, sizeof local);
            if (j == 0) memcpy(h.world, local, sizeof local);
            else MatrixMulAffine(local, g_platformJoints[p][j - 1].world, h.world);
            h.parent = j ? reinterpret_cast<uint32_t>(&g_platformJoints[p][j - 1]) : 0;
            g_platformHistory[p].latestP[j] = g_platformHistory[p].previousP[j] = MatrixTranslation(h.world);
            g_platformHistory[p].latestQ[j] = g_platformHistory[p].previousQ[j] = Quat{0, 0, 0, 1};
        }
        g_platformHistory[p].key = reinterpret_cast<uint32_t>(&g_platformEngines[p]);
        g_platformHistory[p].joints = kPlatformJoints;
        g_platformPoses[p].count = kPlatformJoints;
        g_platformPoses[p].joints = g_platformJoints[p];
        g_platformEngines[p].pose = &g_platformPoses[p];
    }
    auto link = [](Link& at, uint32_t offset, const void* to) {
        const uint32_t v = reinterpret_cast<uint32_t>(to);
        memcpy(at.bytes + offset, &v, 4);
    };
    link(g_manager, 0xC0, &g_character);
    link(g_character, 0x108, &g_links[0]);
    link(g_links[0], 0x10, &g_links[1]);
    link(g_links[1], 0x10, &g_links[2]);
    host_CharacterManager = reinterpret_cast<uint32_t>(&g_manager);
    // The player 0.3 m across and 0.4 m along from joint 40 of the last platform, 5 cm a step.
    const Vec3 joint = g_platformHistory[kPlatforms - 1].latestP[40];
    g_playerHistory.key = 0x7000;
    g_playerHistory.joints = kPlayerJoints;
    g_playerHistory.distance = 1;
    g_playerHistory.lastStep = 1;
    for (int j = 0; j < kPlayerJoints; ++j) {
        const float y = 0.1f * j;
        g_playerHistory.previousP[j] = {joint.x + 0.3f, joint.y + y - 0.05f, joint.z + 0.4f};
        g_playerHistory.latestP[j] = {joint.x + 0.3f, joint.y + y, joint.z + 0.4f};
        g_playerHistory.previousQ[j] = g_playerHistory.latestQ[j] = Quat{0, 0, 0, 1};
        const float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, joint.x + 0.3f, joint.y + y, joint.z + 0.4f, 1};
        memcpy(g_playerJoints + j * kJointBytes + kJointWorld, world, sizeof world);
    }
}

// A drawn player pose: blended between his two steps, then (when `ride`) carried with the
// platform. `rel` is his stored place: on the deck, or nowhere any joint is (the search over
// all 48 x 128 joints at every call).
double RideRun(bool ride, const Vec3& rel)
{
    memcpy(StoredPosition(), &rel, sizeof rel);
    const double start = Now();
    for (int i = 0; i < kRideCalls; ++i) {
        memcpy(g_playerBuffer, g_playerJoints, sizeof g_playerBuffer);
        InterpBlendPose(g_playerHistory, g_playerBuffer, kPlayerJoints, true, 0.5f, g_rideStats);
        if (ride) RideAttachApply(g_playerHistory.key, g_playerHistory, g_playerBuffer, kPlayerJoints, true, PlatformHistory);
    }
    return (Now() - start) / kRideCalls;
}

void Line(const char* what, const Runs& r, const Runs& base, const char* against = "the host's path")
{
    printf("  %-44s %9.1f ns [%.1f-%.1f], %.2f x %s\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9, r.least / base.least,
           against);
}

}  // namespace

// The layout's WPM::Update goes on into the stand-in's world, which this program has none of.
extern "C" void __cdecl StandinWorldUpdate(void*, uint32_t) {}

int main()
{
    g_objects[0].vtable = g_objects[1].vtable = reinterpret_cast<uint32_t>(host_vt_StaticEntityDSG);
    g_objects[0].name = NameHash64("l1_bozwelglass_1");
    g_objects[1].name = NameHash64("some_wall");
    for (int c = 0; c < kCars; ++c) {
        g_cars[c].vtable = reinterpret_cast<uint32_t>(host_vt_Vehicle);
        g_cars[c].geometry = reinterpret_cast<uint32_t>(&g_geometry[c]);
        g_geometry[c].vehicle = reinterpret_cast<uint32_t>(&g_cars[c]);
    }
    LatchMainThreadId();
    Runs rankDirect, hostFrames, shadowDirect;
    for (int run = 0; run < kRuns; ++run) rankDirect.Add(RankRun()), hostFrames.Add(HostFramesRun()), shadowDirect.Add(ShadowRun());
    SetBodyInterp(true);
    if (!InstallGlassSort() || !InstallVehFx(true) || !InstallShadowInterp()) {
        printf("a hook did not go in\n");
        return 1;
    }
    Runs rankHooked, tick, shadowHooked;
    for (int run = 0; run < kRuns; ++run) rankHooked.Add(RankRun()), tick.Add(TickRun()), shadowHooked.Add(ShadowRun());
    printf("SetRank, a listed pane and another object in turn, the minimum of %d runs of %d calls [the runs' spread]\n",
           kRuns, kCalls);
    Line("the host's SetRank", rankDirect, rankDirect);
    Line("through the glass sort fix", rankHooked, rankDirect);
    printf("A drawn frame's update of %d cars, the minimum of %d runs of %d frames\n", kCars, kRuns, kFrames);
    Line("the host's 30 step updates", hostFrames, hostFrames);
    Line("TickVehFx over the 30 listed cars", tick, hostFrames);
    printf("A car's blob shadow drawn, the minimum of %d runs of %d calls\n", kRuns, kCalls);
    Line("the host's shadow function", shadowDirect, shadowDirect);
    Line("through the shadow blend", shadowHooked, shadowDirect);

    MakeRideWorld();
    InterpStateBeginStep(1);
    for (HostEngine& e : g_platformEngines) RideAttachTrackPlatform(reinterpret_cast<uint32_t>(&e), 1);
    InterpStateEndStep();
    InterpStateRenderFrame(1, 0.5f);
    // His first draw on the ground makes this pose engine the player's.
    const Vec3 root = g_playerHistory.latestP[0];
    RideRun(true, root);
    Runs blendOnly, searched, kept;
    for (int run = 0; run < kRuns; ++run) {
        blendOnly.Add(RideRun(false, {0.3f, 0, 0.4f}));
        searched.Add(RideRun(true, {700.0f, 0, 900.0f}));
        kept.Add(RideRun(true, {0.3f, 0, 0.4f}));
    }
    printf("A drawn player pose of %d joints, the minimum of %d runs of %d calls\n", kPlayerJoints, kRuns, kRideCalls);
    Line("the pose blend alone", blendOnly, blendOnly, "the blend");
    Line("RideAttachApply, searching 48 x 128 joints", searched, blendOnly, "the blend");
    Line("RideAttachApply, the joint kept", kept, blendOnly, "the blend");
    return 0;
}
