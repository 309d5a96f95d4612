// Ride attachment's Windows side: the host reads (the platforms' joint records, the player's
// stored position through the character manager), the platform table's lines and the report.
// The arithmetic is in ride_attach_core; this file reads host memory, calls it and hands the
// moved joints back to the body-pose hook, which writes them.
#include "sim/ride_attach.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "sim/interp_body_core.h"
#include "sim/interp_state.h"
#include "sim/ride_attach_core.h"

namespace {

// ---- the host's data

constexpr uintptr_t kCharacterManager = 0x6C8470;  // the CharacterManager's pointer
constexpr uint32_t kSmallestObject = 0x10000;
constexpr uint32_t kPlayerCharacter = 0xC0;
// From the player character to his stored position: three links, then three floats.
constexpr uint32_t kStoredLinks[] = {0x108, 0x10, 0x10};
constexpr uint32_t kStoredPosition = 0x48;
// The pose engine's pose; the pose's joint count and joint array (as the body-pose hook reads them).
constexpr uint32_t kEnginePose = 8;
constexpr uint32_t kPoseJointCount = 8;
constexpr uint32_t kPoseJoints = 20;
constexpr int kRejectionLines = 8;

struct RideGlobals {
    RideState state;
    alignas(16) uint8_t joints[kMaxJoints * kJointBytes];  // a platform's records, copied
    float rebuilt[kMaxJoints * kMatrixFloats];
    RideHistoryLookup history = nullptr;
    double ticksPerSecond = 0;
    int rejectionLines = 0;
    bool overflowLogged = false;
};

RideGlobals g;

unsigned long Ul(uint32_t v)
{
    return v;
}

// The platform's joints 0..`last` rebuilt into g.rebuilt from their records as they stand now.
bool RebuildPlatformJoints(uint32_t engine, int last, bool check)
{
    if (last < 0 || last >= kMaxJoints) return false;
    const uint32_t pose = SafeReadPtr(engine + kEnginePose);
    int32_t count = 0;
    if (!pose || !SafeReadChecked(pose + kPoseJointCount, &count, sizeof count) || last >= count) return false;
    const uint32_t joints = SafeReadPtr(pose + kPoseJoints);
    if (!joints || !SafeReadChecked(joints, g.joints, static_cast<size_t>(last + 1) * kJointBytes)) return false;
    return RebuildJointWorlds(g.joints, joints, last, check, g.rebuilt);
}

const PoseEntry* History(void*, uint32_t engine)
{
    return g.history ? g.history(engine) : nullptr;
}

bool Current(void*, uint32_t engine, int joint, float s[kMatrixFloats])
{
    if (!RebuildPlatformJoints(engine, joint, false)) return false;
    memcpy(s, g.rebuilt + static_cast<size_t>(joint) * kMatrixFloats, sizeof(float) * kMatrixFloats);
    return true;
}

// The player character and his stored position; false when the chain cannot be read.
bool ReadPlayer(uint32_t* character, Vec3* stored)
{
    const uint32_t manager = SafeReadPtr(kCharacterManager);
    if (manager <= kSmallestObject) return false;
    *character = SafeReadPtr(manager + kPlayerCharacter);
    uint32_t at = *character;
    for (uint32_t link : kStoredLinks) at = SafeReadPtr(at + link);
    return at && SafeReadChecked(at + kStoredPosition, stored, sizeof *stored);
}

double Seconds()
{
    LARGE_INTEGER now;
    if (g.ticksPerSecond <= 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        g.ticksPerSecond = static_cast<double>(f.QuadPart);
    }
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / g.ticksPerSecond;
}

}  // namespace

bool IsRideAttachOn()
{
    return GetSettings()->modeB_ride_attach != 0;
}

void RideAttachTrackPlatform(uint32_t engine, uint32_t step)
{
    RideState& s = g.state;
    int i = PlatformSlotOf(s.platforms, engine);
    if (i >= 0) {
        s.platforms[i].lastSeen = step;
        return;
    }
    i = PlatformFreeSlot(s.platforms, step);
    if (i < 0) {
        s.overflows += 1;
        if (!g.overflowLogged) {
            g.overflowLogged = true;
            Log("[interp] ride_attach: more than %d moving platform poses - the extra ones are not followed.", kPlatformSlots);
        }
        return;
    }
    PlatformEntry& e = s.platforms[i];
    e.engine = engine;
    e.lastSeen = step;
    int32_t count = 0;
    const uint32_t pose = SafeReadPtr(engine + kEnginePose);
    if (!pose || !SafeReadChecked(pose + kPoseJointCount, &count, sizeof count)) count = 0;
    // Followed only when its stored world matrices are its local ones along the parent chain:
    // then its pose as it stands now can be rebuilt at any draw.
    e.followed = count >= 1 && count <= kMaxJoints && RebuildPlatformJoints(engine, count - 1, true);
    if (e.followed) return;
    s.rejected += 1;
    if (g.rejectionLines < kRejectionLines) {
        g.rejectionLines += 1;
        Log("[interp] ride_attach: platform pose %08X (%d joints) is not rebuilt by its object matrices - not followed.", engine,
            static_cast<int>(count));
    }
}

bool RideAttachApply(uint32_t engine, const PoseEntry& entry, uint8_t* joints, int count, bool rotationOn,
                     RideHistoryLookup history)
{
    g.history = history;
    RideCall call{};
    call.engine = engine;
    call.entry = &entry;
    const bool stored = ReadPlayer(&call.character, &call.stored);
    call.seconds = Seconds();
    call.step = GetInterpStepNumber();
    call.phase = GetRenderPhase();
    call.rotationOn = rotationOn;
    const RideWorld world{nullptr, History, Current};
    return RideAttachStep(g.state, call, stored, world, joints, count) == RideOutcome::Applied;
}

void RideAttachClearHistory()
{
    RideForgetHistory(g.state);
}

void ReportRideAttach()
{
    const RideState& s = g.state;
    Log("[interp] ride_attach %s: %lu frames the player was drawn fixed to a moving platform (largest shift %.0f mm; %lu of them "
        "on one that was turning), %lu frames off the ground with no platform joint found, %lu platform poses rejected; %lu "
        "joints taken, worst heading mismatch %.0f mm.",
        IsRideAttachOn() ? "ON" : "off", Ul(s.fixedFrames), s.largestShift * 1000.0, Ul(s.turningFrames), Ul(s.offGround),
        Ul(s.rejected), Ul(s.jointsTaken), s.worstMismatch * 1000.0);
}
