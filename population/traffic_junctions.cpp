// The traffic junction fixes' Windows side: the host sites, the stubs the host's traffic code
// calls, and the thin bodies that read host memory, ask traffic_junctions_core and write back.
//
// The host's braking test (TrafficLocomotion, game thread) holds, where our stubs are called:
// ESI the traffic locomotion object (+8 its vehicle, +80 its AI state, +116 its speed command),
// EDI the car ahead (the pair case), and the squared distance between the two cars as a float
// in the test's own frame at [ESP] (the stub sees it at [ESP+4], above its return address).
// The let-go test at 0x41064A holds the car's locomotion in EBP: the same object serves as the
// stop-junction road object (+84 its junction state, 2 = let go; +92 its road, +100 the road's
// segment length, +120 the seconds since it was let go).
#include "population/traffic_junctions.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/traffic_junctions_core.h"
#include "population/traffic_shared.h"
#include "population/traffic_variety.h"

namespace {

// ---- host sites: the braking test (TrafficLocomotion), one span of 57 bytes from 0x40FFCA
constexpr uintptr_t kFollowSpan = 0x40FFCA;
constexpr size_t kFollowSpanBytes = 57;
// fld dword ptr [606784h]: the 2.5 m front, loaded before the test picks its case.
constexpr uintptr_t kFrontLoad = 0x40FFCA;
constexpr uint8_t kFrontLoadBytes[6] = {0xD9, 0x05, 0x84, 0x67, 0x60, 0x00};
// The car-ahead case: fstp st(0); fld dword ptr [606784h]; fadd st(0), st(0); jmp +0Eh (2 x 2.5).
constexpr uintptr_t kPairCase = 0x40FFE9;
constexpr uint8_t kPairCaseBytes[12] = {0xDD, 0xD8, 0xD9, 0x05, 0x84, 0x67, 0x60, 0x00, 0xDC, 0xC0, 0xEB, 0x0E};
// The pedestrian or end-of-road case: fstp st(0); fld dword ptr [60678Ch]; fadd dword ptr [606784h].
constexpr uintptr_t kFrontCase = 0x40FFF5;
constexpr uint8_t kFrontCaseBytes[14] = {0xDD, 0xD8, 0xD9, 0x05, 0x8C, 0x67, 0x60, 0x00,
                                         0xD8, 0x05, 0x84, 0x67, 0x60, 0x00};
// ... which becomes fadd dword ptr [60678Ch]: the front our stub loaded plus the host's addend.
constexpr uint8_t kFrontCaseNew[6] = {0xD8, 0x05, 0x8C, 0x67, 0x60, 0x00};
// The test's jump table to its two cases, and the host's 2.5.
constexpr uintptr_t kCaseTable = 0x410084;
constexpr uint32_t kCaseTableWords[2] = {0x0040FFE9, 0x0040FFF5};
constexpr uintptr_t kHostFront = 0x606784;

// ---- host sites: the let-go test at a stop junction
// cmp dword ptr [ebp+54h], 2; jne +14h; fld dword ptr [ebp+78h]; fcomp dword ptr [617D34h]
// Every byte the rewrite touches is compared, the fcomp's address to its last byte.
constexpr uintptr_t kLetGoTest = 0x41064A;
constexpr uint8_t kLetGoTestBytes[15] = {0x83, 0x7D, 0x54, 0x02, 0x75, 0x14, 0xD9, 0x45,
                                         0x78, 0xD8, 0x1D, 0x34, 0x7D, 0x61, 0x00};
// The fld and the fcomp (9 bytes) become a call of ShortRoadStub and four nops.
constexpr uintptr_t kLetGoLoad = 0x410650;
constexpr size_t kLetGoLoadBytes = 9;
constexpr uintptr_t kHostLetGoFloat = 0x617D34;

// ---- host sites: NWayStop::Update's two stores of its release timer (mov dword ptr [ecx+10h], ms)
constexpr uintptr_t kWaitStores[2] = {0x4C0652, 0x4C066D};
constexpr uint8_t kWaitStoreHead[3] = {0xC7, 0x41, 0x10};
constexpr size_t kWaitSpanBytes = 34;

// ---- host objects
constexpr uint32_t kLocoVehicle = 8;
constexpr uint32_t kLocoAiState = 80;
constexpr uint32_t kLocoSpeedCommand = 116;
constexpr uint32_t kRoadPointer = 92;
constexpr uint32_t kRoadSegmentLength = 100;
constexpr uint32_t kRoadLetGo = 120;
constexpr uint32_t kSegmentListCount = 24;
constexpr uint32_t kVehicleModelNameAt = 248;
constexpr uint32_t kVehicleDrivingMode = 388;
constexpr uint32_t kVehiclePhysics = 400;
constexpr uint32_t kPhysicsSpeed = 24;
constexpr uint32_t kVehicleVtable = 0x60832C;
constexpr float kUnreadableSpeed = 99.0f;

struct JunctionGlobals {
    volatile bool followInstalled = false;
    volatile bool shortRoadInstalled = false;
    volatile float shortRoadDistance = 0;
    int32_t junctionWait = kHostJunctionWaitMs;
    CarReachCache cache;
    FollowStats follow;
    TieState tie;
    ShortRoadState shortRoad;
};
JunctionGlobals g;

int ReachRow(uint32_t vehicle)
{
    if (!IsPlausibleAboveImageBase(vehicle)) return -1;
    const uint32_t text = SafeReadDword(vehicle + kVehicleModelNameAt);
    char name[kCarReachCacheName + 1];
    if (!IsPlausibleAboveImageBase(text) || !ReadVehicleModelName(vehicle, name, sizeof name)) return -1;
    return LookUpCarReach(g.cache, text, name);
}

const char* RowName(int row)
{
    return row >= 0 && row < kCarReachCount ? kCarReach[row].id : kUnlistedName;
}

uint32_t LocomotionVehicle(uint32_t locomotion)
{
    if (!IsPlausibleAboveImageBase(locomotion)) return 0;
    const uint32_t v = SafeReadDword(locomotion + kLocoVehicle);
    return IsPlausibleAboveImageBase(v) ? v : 0;
}

bool ReadTieCar(uint32_t vehicle, TieCar* car)
{
    float t[16];
    if (!SafeReadChecked(vehicle + kVehicleTransform, t, sizeof t)) return false;
    car->address = vehicle;
    car->forwardX = t[kTransformForwardX / 4];
    car->forwardZ = t[kTransformForwardZ / 4];
    car->x = t[kTransformX / 4];
    car->z = t[kTransformZ / 4];
    car->speed = kUnreadableSpeed;
    const uint32_t physics = SafeReadDword(vehicle + kVehiclePhysics);
    float speed;
    if (IsPlausibleAboveImageBase(physics) && SafeRead(physics + kPhysicsSpeed, &speed, 4) && std::isfinite(speed))
        car->speed = std::fabs(speed);
    return true;
}

bool InTrafficDriving(uint32_t vehicle)
{
    uint32_t mode = 0;
    return TryReadDword(vehicle + kVehicleDrivingMode, &mode) && mode == 1;
}

bool HostFloatIs(uintptr_t at, float value)
{
    float f;
    return SafeRead(at, &f, 4) && f == value;
}

// The road's virtual slot 2 under the guard: thiscall, no arguments, the segment list back.
struct RoadCall {
    uint32_t road, fn, list;
};
void CallRoadSlot(void* context)
{
    auto* c = static_cast<RoadCall*>(context);
    uint32_t r, self = c->road;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+c"(self) : [fn] "r"(c->fn) : "edx", "memory", "cc");
    c->list = r;
}

}  // namespace

// ---- the stubs and their bodies

extern "C" {
float FollowPairBody(uint32_t locomotion, uint32_t carAhead, float d2);
float FollowFrontBody(uint32_t locomotion);
float ShortRoadBody(uint32_t road);
void FollowPairStub();
void FollowFrontStub();
void ShortRoadStub();
}

// Called in place of the car-ahead case (0x40FFE9), with the 2.5 m front the host loaded on top
// of the x87 stack. Drops it, saves the rest of the FPU state and every register and flag, gives
// FollowPairDistance (ESI, EDI, the squared distance at the host's [ESP]) a clean FPU, and
// leaves its answer on top of the restored stack: one value more than on the way in, as the
// replaced fld and fadd left it.
extern "C" __attribute__((naked)) void FollowPairStub()
{
    __asm__(".intel_syntax noprefix\n"
            "fstp st(0)\n"
            VELTRA_X87_ANSWER_SAVE
            "push dword ptr [esp+152]\n"  // the squared distance: host [esp] above our return and save
            "push edi\n"
            "push esi\n"
            "call _FollowPairBody\n"
            "add esp, 12\n"
            VELTRA_X87_ANSWER_RESTORE
            "lea esp, [esp+4]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" float FollowPairBody(uint32_t locomotion, uint32_t carAhead, float d2)
{
    return FollowPairDistance(locomotion, carAhead, d2);
}

// Called in place of the load of the 2.5 m front (0x40FFCA): pushes the car's own front as the
// fld did, registers, flags and the rest of the FPU state as they were.
extern "C" __attribute__((naked)) void FollowFrontStub()
{
    __asm__(".intel_syntax noprefix\n"
            VELTRA_X87_ANSWER_SAVE
            "push esi\n"
            "call _FollowFrontBody\n"
            "add esp, 4\n"
            VELTRA_X87_ANSWER_RESTORE
            "lea esp, [esp+4]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" float FollowFrontBody(uint32_t locomotion)
{
    return FollowFront(locomotion);
}

// Called in place of fld [ebp+78h]; fcomp [617D34h] (0x410650) with the road object in EBP:
// compares ShortRoadLetGoTime's answer with the host's 3.5 as the fcomp compared the let-go
// time, so the host's fnstsw and branch after it read the status they expect. The x87 depth,
// the registers and the flags are as the replaced pair left them.
extern "C" __attribute__((naked)) void ShortRoadStub()
{
    __asm__(".intel_syntax noprefix\n"
            VELTRA_X87_ANSWER_SAVE
            "push ebp\n"
            "call _ShortRoadBody\n"
            "add esp, 4\n"
            VELTRA_X87_ANSWER_RESTORE
            "fcomp dword ptr ds:0x617D34\n"
            "lea esp, [esp+4]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" float ShortRoadBody(uint32_t road)
{
    return ShortRoadLetGoTime(road);
}

// ---- following distance

float FollowPairDistance(uint32_t locomotion, uint32_t carAhead, float d2)
{
    const uint32_t follower = LocomotionVehicle(locomotion);
    const bool nudged = JunctionTieBreak(locomotion, follower, carAhead);
    return FollowPairLength(g.follow, ReachRow(follower), ReachRow(carAhead), d2, nudged);
}

float FollowFront(uint32_t locomotion)
{
    return FollowFrontLength(ReachRow(LocomotionVehicle(locomotion)));
}

const char* CarReachName(uint32_t vehicle)
{
    return RowName(ReachRow(vehicle));
}

void InstallFollowLength()
{
    if (!GetSettings()->debug_follow_length) {
        Log("[traffic] follow_length off: traffic brakes for a fixed 5.0 m pair of cars (vanilla).");
        return;
    }
    uint8_t span[kFollowSpanBytes];
    const bool retail = SafeRead(kFollowSpan, span, sizeof span) &&
                        BytesEqual(kPairCase, kPairCaseBytes, sizeof kPairCaseBytes) &&
                        BytesEqual(kCaseTable, kCaseTableWords, sizeof kCaseTableWords) &&
                        BytesEqual(kFrontLoad, kFrontLoadBytes, sizeof kFrontLoadBytes) &&
                        BytesEqual(kFrontCase, kFrontCaseBytes, sizeof kFrontCaseBytes) &&
                        HostFloatIs(kHostFront, kUnlistedReach);
    if (!retail) {
        Log("[traffic] follow_length: 0x40FFCA / 0x40FFE9 / 0x40FFF5 / 0x410084 / 0x606784 not as expected - NOT installed "
            "(vanilla following).");
        return;
    }
    uint8_t patched[kFollowSpanBytes];
    memcpy(patched, span, sizeof patched);
    uint8_t* front = patched + (kFrontLoad - kFollowSpan);
    PutRel32(front, kCallRel32, kFrontLoad, &FollowFrontStub);
    front[kRel32Bytes] = 0x90;
    uint8_t* pair = patched + (kPairCase - kFollowSpan);
    PutRel32(pair, kCallRel32, kPairCase, &FollowPairStub);
    pair[5] = 0xEB;  // jmp +13h: past the front case, where both cases meet (0x410003)
    pair[6] = 0x13;
    memset(pair + 7, 0x90, 5);
    uint8_t* ped = patched + (kFrontCase - kFollowSpan);
    memcpy(ped, kFrontCaseNew, sizeof kFrontCaseNew);
    memset(ped + sizeof kFrontCaseNew, 0x90, sizeof kFrontCaseBytes - sizeof kFrontCaseNew);
    const HostSite site{kFollowSpan, kFollowSpanBytes, span, patched};
    const SitesOutcome outcome = ApplySites({&site, 1, true});
    if (outcome.result == SitesResult::Mismatch) {
        Log("[traffic] follow_length: 0x40FFCA / 0x40FFE9 / 0x40FFF5 / 0x410084 / 0x606784 not as expected - NOT installed "
            "(vanilla following).");
        return;
    }
    if (outcome.result != SitesResult::Applied) {
        Log("[traffic] follow_length: cannot unprotect 0x40FFCA - NOT installed.");
        return;
    }
    g.followInstalled = true;
    Log("[traffic] follow_length ON: a traffic car brakes for the real length of itself and the car ahead, and for its own "
        "real front at a pedestrian or the end of the road (%d cars measured; ordinary cars keep the original allowances) "
        "(0x40FFCA, 0x40FFE9, 0x40FFF5).",
        kCarReachCount);
}

bool IsFollowLengthInstalled()
{
    return g.followInstalled;
}

// ---- the tie-break

bool JunctionTieBreak(uint32_t locomotion, uint32_t follower, uint32_t carAhead)
{
    if (!GetSettings()->gameplay_junction_tiebreak) return false;
    if (!IsPlausibleAboveImageBase(follower) || !IsPlausibleAboveImageBase(carAhead) || follower == carAhead) return false;
    if (SafeReadDword(carAhead) != kVehicleVtable) return false;
    if (!InTrafficDriving(follower) || !InTrafficDriving(carAhead)) return false;
    TieCar mine, other;
    if (!ReadTieCar(follower, &mine) || !ReadTieCar(carAhead, &other)) return false;
    float command = 0;
    if (!SafeRead(locomotion + kLocoSpeedCommand, &command, 4)) return false;
    const TieOutcome out = JunctionTieBreakStep(g.tie, locomotion, mine, other, command, GetTickCount());
    if (out.nudged) SafeWrite(locomotion + kLocoSpeedCommand, &out.speedCommand, 4);
    if (out.log != TieLog::None) {
        char a[64], b[64];
        if (!ReadVehicleModelName(follower, a, sizeof a)) strcpy(a, "?");
        if (!ReadVehicleModelName(carAhead, b, sizeof b)) strcpy(b, "?");
        const unsigned state = SafeReadDword(locomotion + kLocoAiState);
        if (out.log == TieLog::FirstNudge)
            Log("[junction] tie-break #%lu: %s and %s stood %.1f m apart at (%.0f, %.0f) for %.1f s, each ahead of the other "
                "(%.1f / %.1f m). The %s goes first (AI state %u).",
                static_cast<unsigned long>(out.pairNumber), a, b, static_cast<double>(out.distance),
                static_cast<double>(mine.x), static_cast<double>(mine.z), static_cast<double>(out.waitedSeconds),
                static_cast<double>(out.a), static_cast<double>(out.b), a, state);
        else
            Log("[junction] %s at (%.0f, %.0f) has stood 8 s behind a stopped %s %.1f m away that is not facing it (it lies "
                "%.1f m ahead; state %u, its speed %.2f). Not a pair waiting for each other: left alone.",
                a, static_cast<double>(mine.x), static_cast<double>(mine.z), b, static_cast<double>(out.distance),
                static_cast<double>(out.a), state, static_cast<double>(other.speed));
    }
    return out.nudged;
}

// ---- short roads after a stop

float RoadLength(uint32_t road, int32_t* segments)
{
    if (segments) *segments = 0;
    if (!IsPlausibleAboveImageBase(road)) return -1.0f;
    const uint32_t roadPointer = SafeReadDword(road + kRoadPointer);
    float segment = 0;
    if (!SafeRead(road + kRoadSegmentLength, &segment, 4)) return -1.0f;
    if (RoadLengthFrom(roadPointer, segment, 1) < 0) return -1.0f;
    const uint32_t vtable = SafeReadDword(roadPointer);
    if (!IsHostVtable(vtable)) return -1.0f;
    const uint32_t fn = SafeReadDword(vtable + 8);
    if (!IsHostFunction(fn)) return -1.0f;
    RoadCall call{roadPointer, fn, 0};
    if (!GuardedCall(CallRoadSlot, &call) || !IsPlausibleAboveImageBase(call.list)) return -1.0f;
    uint32_t count = 0;
    if (!TryReadDword(call.list + kSegmentListCount, &count)) return -1.0f;
    const float length = RoadLengthFrom(roadPointer, segment, static_cast<int32_t>(count));
    if (length >= 0 && segments) *segments = static_cast<int32_t>(count);
    return length;
}

float ShortRoadLetGoTime(uint32_t road)
{
    float letGo = 0;
    const bool readable = IsPlausibleAboveImageBase(road) && SafeRead(road + kRoadLetGo, &letGo, 4);
    const float distance = g.shortRoadDistance;
    int32_t segments = 0;
    const float length = readable && distance > 0 ? RoadLength(road, &segments) : -1.0f;
    const ShortRoadAnswer a =
        ShortRoadLetGo(g.shortRoad, road, readable ? &letGo : nullptr, length, distance, GetTickCount());
    if (a.log) {
        TieCar car{};
        const uint32_t vehicle = LocomotionVehicle(road);
        if (vehicle) ReadTieCar(vehicle, &car);
        Log("[junction] short road: a traffic car at (%.0f, %.0f) is on a road of %d segment(s), about %.0f m, straight after "
            "a stop (%.1f s since it was let go) - no second stop at its end.",
            static_cast<double>(car.x), static_cast<double>(car.z), static_cast<int>(segments), static_cast<double>(length),
            static_cast<double>(letGo));
    }
    return a.letGo;
}

void InstallJunctionShortRoad()
{
    if (!BytesEqual(kLetGoTest, kLetGoTestBytes, sizeof kLetGoTestBytes) || !HostFloatIs(kHostLetGoFloat, kHostLetGoLimit)) {
        Log("[junction] junction_short_road: 0x41064A is not retail's - NOT installed (vanilla stops).");
        return;
    }
    uint8_t call[kLetGoLoadBytes];
    PutRel32(call, kCallRel32, kLetGoLoad, &ShortRoadStub);
    memset(call + kRel32Bytes, 0x90, sizeof call - kRel32Bytes);
    const HostSite site{kLetGoLoad, kLetGoLoadBytes, kLetGoTestBytes + (kLetGoLoad - kLetGoTest), call};
    const SitesOutcome outcome = ApplySites({&site, 1, true});
    if (outcome.result == SitesResult::Mismatch) {
        Log("[junction] junction_short_road: 0x41064A is not retail's - NOT installed (vanilla stops).");
        return;
    }
    if (outcome.result != SitesResult::Applied) {
        Log("[junction] junction_short_road: cannot unprotect 0x410650 - NOT installed.");
        return;
    }
    g.shortRoadDistance = GetSettings()->gameplay_junction_short_road;
    g.shortRoadInstalled = true;
    if (g.shortRoadDistance > 0)
        Log("[junction] junction_short_road ON: a traffic car let go at a stop does not stop again at the end of a road "
            "shorter than %.0f m (the second node of a double junction); longer roads keep the game's 3.5 s rule (0x410650).",
            static_cast<double>(g.shortRoadDistance));
    else
        Log("[junction] junction_short_road off (installed, switchable in the menu): a car can stop again at the second "
            "node of a double junction, as in the original.");
}

bool IsJunctionShortRoadInstalled()
{
    return g.shortRoadInstalled;
}

bool IsJunctionShortRoadEnabled()
{
    return g.shortRoadDistance > 0;
}

float GetJunctionShortRoad()
{
    return g.shortRoadDistance;
}

void SetJunctionShortRoadEnabled(bool on)
{
    const float was = g.shortRoadDistance;
    const float now = ShortRoadDistanceFor(on, GetSettings()->gameplay_junction_short_road);
    if (now == was) return;
    g.shortRoadDistance = now;
    Log("[junction] junction_short_road -> %.0f m (%s).", static_cast<double>(now), now > 0 ? "on" : "off, as the original");
}

// ---- the stop junctions' release time

void SetJunctionWait(int32_t cars)
{
    const int32_t wait = JunctionWaitFor(cars, GetSettings()->debug_junction_wait_s);
    const int32_t was = g.junctionWait;
    if (wait == was) return;
    for (const uintptr_t at : kWaitStores) {
        uint8_t store[7];
        memcpy(store, kWaitStoreHead, 3);
        memcpy(store + 3, &was, 4);
        if (BytesEqual(at, store, sizeof store)) continue;
        Log("[junction] junction_wait_s: 0x%08X is not the stop timer's store (expected C7 41 10 + %d) - NOT changed, the "
            "wait stays %d ms.",
            static_cast<unsigned>(at), static_cast<int>(was), static_cast<int>(was));
        return;
    }
    uint8_t span[kWaitSpanBytes], patched[kWaitSpanBytes];
    if (!SafeRead(kWaitStores[0], span, sizeof span)) return;
    memcpy(patched, span, sizeof patched);
    for (const uintptr_t at : kWaitStores) memcpy(patched + (at - kWaitStores[0]) + 3, &wait, 4);
    const HostSite site{kWaitStores[0], kWaitSpanBytes, span, patched};
    const SitesOutcome outcome = ApplySites({&site, 1, true});
    if (outcome.result == SitesResult::WriteFailed) {
        Log("[junction] junction_wait_s: cannot unprotect NWayStop::Update - NOT changed.");
        return;
    }
    if (outcome.result != SitesResult::Applied) return;
    Log("[junction] stop junctions now release one waiting road every %d ms (was %d; the original's is 3500).",
        static_cast<int>(wait), static_cast<int>(was));
    g.junctionWait = wait;
}

// ---- the reports

void ReportJunctions()
{
    // Nothing to say of fixes that never went in (another build's bytes, or no installs at all).
    if (!g.shortRoadInstalled && !g.followInstalled) return;
    Log("[junction] short road (junction_short_road = %.0f m): %lu time(s) a car was spared a second stop inside a double "
        "junction.",
        static_cast<double>(g.shortRoadDistance), static_cast<unsigned long>(g.shortRoad.spared));
    Log("[junction] tie-break (junction_tiebreak = %d): %lu pair(s) of traffic cars found waiting for each other and set "
        "moving (%lu speed nudges); %lu long waits behind a car not facing the waiter were logged and left alone.",
        static_cast<int>(GetSettings()->gameplay_junction_tiebreak), static_cast<unsigned long>(g.tie.pairs),
        static_cast<unsigned long>(g.tie.nudges), static_cast<unsigned long>(g.tie.longLogged));
}

void ReportFollowLength()
{
    if (!g.followInstalled) return;
    const FollowStats& f = g.follow;
    Log("[traffic] follow_length session: %lu braking calls for a vehicle ahead, %lu with a pair longer than the original "
        "5.0 m allowance (largest %.1f m).",
        static_cast<unsigned long>(f.calls), static_cast<unsigned long>(f.longPairs), static_cast<double>(f.largest));
    bool any = false;
    for (int i = 0; i < kCarReachCount && !any; ++i) any = f.byAhead[i].calls != 0;
    if (!any) return;
    Log("[traffic] follow_length closest approach per car ahead (bumper gap = origin distance - both reaches; %lu calls had "
        "no usable distance):",
        static_cast<unsigned long>(f.unusable));
    for (int i = 0; i < kCarReachCount; ++i) {
        const FollowModelStats& m = f.byAhead[i];
        if (!m.calls) continue;
        Log("[traffic]   ahead %-9s  %6lu calls  smallest gap %+6.2f m  (follower %s)", kCarReach[i].id,
            static_cast<unsigned long>(m.calls), static_cast<double>(m.smallestGap), RowName(m.follower));
    }
}
