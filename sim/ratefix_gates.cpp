// The rate fix's beat gates and step-scaled host sites: one host computation each, held to once
// per 60 Hz window, scaled to the step length, or given real time. Each sub-fix has its site
// table below (host address, the bytes expected there, what is written, with the host's names in
// comments), compared as a whole before anything of it is written; then its stub, shaped by what
// the site needs kept, and its plain body. The rules are in ratefix_gates_core.
#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/ratefix_gates_core.h"
#include "sim/ratefix_internal.h"

// Host functions the stubs go on into, as memory operands for their indirect jumps.
#define RATEFIX_HOST_FN(name, address) extern "C" __attribute__((used)) const uintptr_t name = address;
RATEFIX_HOST_FN(rateFixHostPropRestTest, 0x49F800)     // DynaPhysDSG::RestTest
RATEFIX_HOST_FN(rateFixHostVehicleRestTest, 0x4EBCB0)  // Vehicle::RestTest
RATEFIX_HOST_FN(rateFixHostJointUpdate, 0x4EEC50)      // PhysicsJointInertialEffector::Update
RATEFIX_HOST_FN(rateFixHostSparks, 0x506FD0)           // the wreck's sparks
RATEFIX_HOST_FN(rateFixHostRestThresholds, 0x52C080)   // the physics library's rest thresholds
RATEFIX_HOST_FN(rateFixHostFinalizeRail, 0x425550)     // RailCam::FinalizeRailPosition
RATEFIX_HOST_FN(rateFixHostVehicleAi, 0x410C50)        // VehicleAI::Update
RATEFIX_HOST_FN(rateFixHostChaseAi, 0x40EA30)          // ChaseAI::Update
RATEFIX_HOST_FN(rateFixHostWaypointAi, 0x413830)       // WaypointAI::Update
RATEFIX_HOST_FN(rateFixHostRevs, 0x4EC280)             // the revs and gears
#undef RATEFIX_HOST_FN

namespace {

RateFixBlock& g = g_rateFix;

// ---- site tables

// rest_all: the rest tests of props (DynaPhysDSG::RestTest, ten classes' method slots) and of
// hit traffic cars (Vehicle::RestTest, the Vehicle's slot), and the car's upside-down test.
constexpr uint8_t kPropRestTestBytes[] = {0x83, 0xEC, 0x74, 0x55, 0x57, 0x8B, 0xF9};  // sub esp, 74h / push ebp / push edi / mov edi, ecx
constexpr uint8_t kVehicleRestTestBytes[] = {0x56, 0x8B, 0xF1, 0x83, 0xBE, 0xA4, 0x00, 0x00, 0x00};  // push esi / mov esi, ecx / cmp [esi+0A4h], ..
constexpr uintptr_t kPropRestSlots[10] = {0x607F0C, 0x608074, 0x60C9FC, 0x60CCD4, 0x60CD8C,
                                          0x60CF1C, 0x6118AC, 0x613D94, 0x6157E4, 0x615C9C};
constexpr uintptr_t kVehicleRestSlot = 0x6083AC;
// The car's rest sample, a multiply by +0x84 then 1 - +0x84 (fld [617BF4h] is 1.0), and a
// multiply by +0x8C; in the upside-down test and in Vehicle::SelfRestTest (0x4EBD90).
constexpr uint8_t kFirstMultiplyBytes[18] = {0xD8, 0x8E, 0x84, 0x00, 0x00, 0x00, 0xD9, 0x05, 0xF4,
                                             0x7B, 0x61, 0x00, 0xD8, 0xA6, 0x84, 0x00, 0x00, 0x00};
constexpr uint8_t kSecondMultiplyBytes[6] = {0xD8, 0x8E, 0x8C, 0x00, 0x00, 0x00};  // fmul dword ptr [esi+8Ch]
constexpr uintptr_t kUpsideDownFirst = 0x4EB3AA, kUpsideDownSecond = 0x4EB40A;
constexpr uintptr_t kRestTimeFirst = 0x4EBE57, kRestTimeSecond = 0x4EBEA3;

// accel_win: Vehicle::PreSubstepUpdate 0x4EA8B0 reads speed minus +0x154 and stores the reading.
constexpr uint8_t kAccelSubtractBytes[] = {0xD8, 0xA6, 0x54, 0x01, 0x00, 0x00};  // fsub dword ptr [esi+154h]
constexpr uint8_t kAccelStoreBytes[] = {0xD9, 0x9E, 0x58, 0x01, 0x00, 0x00};     // fstp dword ptr [esi+158h]

// reverse_time: ReverseAction::ShouldRelease's filter step, fld [esi+24h] / fmul [617C08h] (0.9)
// / faddp st(1).
constexpr uintptr_t kReverseSite = 0x40BB05, kReverseMultiply = 0x40BB08;
constexpr uint8_t kReverseBytes[11] = {0xD9, 0x46, 0x24, 0xD8, 0x0D, 0x08, 0x7C, 0x61, 0x00, 0xDE, 0xC1};
constexpr uintptr_t kReverseFactorAt = 0x617C08;

// bounce_time: Vehicle::BounceCharacters multiplies by the gain at 617EC4h (-0.003).
constexpr uintptr_t kBounceSite = 0x4EB724, kBounceGainAt = 0x617EC4;
constexpr uint8_t kBounceBytes[6] = {0xD8, 0x0D, 0xC4, 0x7E, 0x61, 0x00};

// skarrow_window: SkarrowManager::HandleEvent's event-kind test, cmp eax, 5 / je 4D8F62h, then the
// meter's add.
constexpr uintptr_t kSkarrowSite = 0x4D8F4A, kSkarrowPast = 0x4D8F62;
constexpr uint8_t kSkarrowBytes[11] = {0x83, 0xF8, 0x05, 0x74, 0x13, 0xD9, 0x45, 0x48, 0x8B, 0x4C, 0x24};
constexpr uint8_t kSkarrowPastBytes[6] = {0x8A, 0x86, 0x9D, 0x03, 0x00, 0x00};  // mov al, [esi+39Dh]

// reverse_nudge: ReverseCam::Update's side-step, fld [esp+14h] / fmul [esi+11Ch] / fcom [617BF4h].
constexpr uintptr_t kNudgeSite = 0x426136;
constexpr uint8_t kNudgeBytes[16] = {0xD9, 0x44, 0x24, 0x14, 0xD8, 0x8E, 0x1C, 0x01,
                                     0x00, 0x00, 0xD8, 0x15, 0xF4, 0x7B, 0x61, 0x00};

// roof_fade: GeometryVehicle::Display's roof alpha, one unit per drawn frame toward the target:
// cmp eax, ecx / jle / dec eax / jmp / jge / inc eax / mov [edi+1E4h], eax; between the load of
// the target (mov ecx, [edi+1E8h]) and mov ecx, [edx+14h].
constexpr uintptr_t kRoofSite = 0x4E0AC3;
constexpr uint8_t kRoofBytes[16] = {0x3B, 0xC1, 0x7E, 0x03, 0x48, 0xEB, 0x03, 0x7D,
                                    0x07, 0x40, 0x89, 0x87, 0xE4, 0x01, 0x00, 0x00};
constexpr uint8_t kRoofBeforeBytes[6] = {0x8B, 0x8F, 0xE8, 0x01, 0x00, 0x00};
constexpr uint8_t kRoofAfterBytes[3] = {0x8B, 0x4A, 0x14};
constexpr uint32_t kRoofAlpha = 0x1E4;

// joint_inertia: PhysicsJointInertialEffector::Update (its start, the push of +0x2C, its ret 4) and
// the effector's method slot.
constexpr uint8_t kJointStartBytes[9] = {0x83, 0xEC, 0x0C, 0x57, 0x8B, 0xF9, 0x8A, 0x47, 0x10};
constexpr uint8_t kJointPushBytes[4] = {0x8B, 0x47, 0x2C, 0x50};
constexpr uint8_t kRet4[3] = {0xC2, 0x04, 0x00};
constexpr uint8_t kRet12[3] = {0xC2, 0x0C, 0x00};
constexpr uintptr_t kJointSlot = 0x608270;
constexpr uint32_t kJointPush = 0x2C;

// husk_sparks: the wreck's call of its sparks (0x506FD0, ret 0Ch).
constexpr uintptr_t kHuskSite = 0x4EB172;
constexpr uint8_t kHuskBytes[5] = {0xE8, 0x59, 0xBE, 0x01, 0x00};

// rest_typical: push edi / mov esi, ecx / call 52C080h, the rest thresholds for a step time.
constexpr uintptr_t kRestTypicalSite = 0x52C22A, kRestTypicalCall = 0x52C22D;
constexpr uint8_t kRestTypicalBytes[8] = {0x57, 0x8B, 0xF1, 0xE8, 0x4E, 0xFE, 0xFF, 0xFF};

// rail_step: the two calls of RailCam::FinalizeRailPosition.
constexpr uintptr_t kRailCallA = 0x42513D, kRailCallB = 0x425521, kRailFinalize = 0x425550;
constexpr uint8_t kRailCallABytes[5] = {0xE8, 0x0E, 0x04, 0x00, 0x00};
constexpr uint8_t kRailCallBBytes[5] = {0xE8, 0x2A, 0x00, 0x00, 0x00};
constexpr uint8_t kRailFinalizeBytes[6] = {0x51, 0x8A, 0x46, 0x08, 0x53, 0xB3};
constexpr uint32_t kRailCatchUp = 0x344;

// skid_beat: the read of the skid-mark skip byte and its test, mov al, [esi+291h] / test al, al /
// jnz.
constexpr uintptr_t kSkidSite = 0x4EB189;
constexpr uint8_t kSkidBytes[14] = {0x8A, 0x86, 0x91, 0x02, 0x00, 0x00, 0x84, 0xC0, 0x0F, 0x85, 0x3D, 0x01, 0x00, 0x00};
constexpr uint32_t kSkidSkip = 0x291;

// ai_beat: the AI drivers' update slots (VehicleAI, ChaseAI, WaypointAI) and their first bytes.
constexpr uintptr_t kAiSlots[3] = {0x615E88, 0x615F78, 0x615DF8};
constexpr uint32_t kAiUpdates[3] = {0x410C50, 0x40EA30, 0x413830};
constexpr uint8_t kAiFirstBytes[3][10] = {
    {0x57, 0x8B, 0xF9, 0x83, 0xBF, 0xB8, 0x03, 0x00, 0x00, 0x08},
    {0x83, 0xEC, 0x38, 0x53, 0x55, 0x56, 0x57, 0x8B, 0xF9, 0x83},
    {0x57, 0x8B, 0xF9, 0x83, 0xBF, 0xB8, 0x03, 0x00, 0x00, 0x08},
};

// rpm_grid: mov ecx, esi / call 4EC280h / mov eax, [esi+500h]; the revs and gears start with push
// ecx / fld [ecx+144h].
constexpr uintptr_t kRpmSite = 0x4EAEA5, kRpmCall = 0x4EAEA7, kRpmDisplacement = 0x4EAEA8;
constexpr uint8_t kRpmBytes[13] = {0x8B, 0xCE, 0xE8, 0xD4, 0x13, 0x00, 0x00, 0x8B, 0x86, 0x00, 0x05, 0x00, 0x00};
constexpr uint8_t kRevsBytes[7] = {0x51, 0xD9, 0x81, 0x44, 0x01, 0x00, 0x00};

// traffic_smooth: the traffic car's position pointer (lea eax, [ebp+9ACh] / mov ecx, eax / mov
// edx, [ecx] / mov [esp+2Ch], edx), the history's time and count loads, and the entry length.
constexpr uintptr_t kTrafficSite = 0x4E80AE;
constexpr uint8_t kTrafficBytes[14] = {0x8D, 0x85, 0xAC, 0x09, 0x00, 0x00, 0x8B,
                                       0xC8, 0x8B, 0x11, 0x89, 0x54, 0x24, 0x2C};
constexpr uint8_t kTrafficTimeBytes[6] = {0xD9, 0x85, 0xC4, 0x09, 0x00, 0x00};   // 0x4E7E0A fld [ebp+9C4h]
constexpr uint8_t kTrafficCountBytes[6] = {0x8D, 0xBD, 0x90, 0x06, 0x00, 0x00};  // 0x4E7E37 lea edi, [ebp+690h]
constexpr uintptr_t kTrafficEntryAt = 0x604B60;
constexpr uint32_t kTrafficStackPoint = 0x2C;

// traffic_speed: fdiv [esp+0FCh] / fstp [ebp+18h].
constexpr uintptr_t kSpeedSite = 0x4E8179;
constexpr uint8_t kSpeedBytes[10] = {0xD8, 0xB4, 0x24, 0xFC, 0x00, 0x00, 0x00, 0xD9, 0x5D, 0x18};
constexpr uint32_t kSpeedStackTime = 0xFC;

// icon_time: test ebx, ebx / mov eax, [ecx] / mov [esp+8], ebx / fild [esp+8] / push 1 / jge.
constexpr uintptr_t kIconSite = 0x44695E, kIconLoad = 0x446962;
constexpr uint8_t kIconBytes[16] = {0x85, 0xDB, 0x8B, 0x01, 0x89, 0x5C, 0x24, 0x08,
                                    0xDB, 0x44, 0x24, 0x08, 0x6A, 0x01, 0x7D, 0x06};

// horn_beat: push esi / push 0E8h / call / mov edx, eax / call / jmp 4DB5FBh, the horn event.
constexpr uintptr_t kHornSite = 0x4DB5BA, kHornPast = 0x4DB5FB;
constexpr uint8_t kHornBytes[20] = {0x56, 0x68, 0xE8, 0x00, 0x00, 0x00, 0xE8, 0xDB, 0x73, 0xF5,
                                    0xFF, 0x8B, 0xD0, 0xE8, 0x04, 0x75, 0xF5, 0xFF, 0xEB, 0x2D};

// Offsets in a stub frame of the x87 shape (below): the registers, the flags, the host's FPU
// state with the value off its top, the value, the return address.
constexpr uint32_t kFpuSave = 108;
constexpr uint32_t kSiteFromRegs = 4 /* flags */ + kFpuSave + 12 /* the value */ + 4 /* return */;
// And of the plain shape: the flags, the return address.
constexpr uint32_t kPlainSiteFromRegs = 4 + 4;

float ReadFloat(uintptr_t at, float fallback)
{
    float v;
    return SafeRead(at, &v, sizeof v) ? v : fallback;
}

bool ApplyGroup(const HostSite* sites, size_t count)
{
    return ApplySites(SiteGroup{sites, count, true}).result == SitesResult::Applied;
}

// A method-table slot: expected to hold `from`, set to `to`.
struct SlotValues {
    uint32_t from, to;
};
HostSite SlotSite(uintptr_t slot, const SlotValues& v)
{
    return HostSite{slot, 4, &v.from, &v.to};
}

uint32_t Addr(void (*stub)())
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stub));
}

double NowSeconds()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

// The result the traffic smoothing hands the host (one shared value: the host copies it at once),
// what the icon stub pushes, and the rest sample's held flag between its two multiplies.
extern "C" {
float rateFixTrafficPoint[3];
float rateFixIconResult;
}
namespace {
bool g_restHeld;
// The joint push and the rail catch-up kept across the host's call.
uintptr_t g_jointPart;
float g_jointKept;
uintptr_t g_railCamera;
float g_railKept;
bool g_railScaled;
}  // namespace

// ---- the shapes of the stubs

// An x87 value on the top of the FPU stack, taken off as it is (80 bits), the rest of the FPU
// state saved so the body runs on a clean FPU, the body called with the registers, the value and
// the saved state; then the host's FPU back, the value (as the body left it) on top, and the
// instructions `tail` run as the host would have. Every general register and the flags are kept
// (the stack moves with lea).
#define RATEFIX_X87_STUB(stub, body, tail)               \
    extern "C" __attribute__((naked)) void stub()        \
    {                                                    \
        __asm__(".intel_syntax noprefix\n"               \
                VELTRA_X87_TOP_SAVE                      \
                "lea eax, [esp+36]\n"                    \
                "push eax\n"                             \
                "lea eax, [esp+40+108]\n"                \
                "push eax\n"                             \
                "lea eax, [esp+8]\n"                     \
                "push eax\n"                             \
                "call _" #body "\n"                      \
                "add esp, 12\n"                          \
                "popad\n"                                \
                "popfd\n"                                \
                VELTRA_X87_TOP_RESTORE                   \
                tail "\n"                                \
                "ret\n"                                  \
                ".att_syntax prefix\n");                 \
    }

// ---- rest_all: the rest tests

extern "C" __attribute__((used)) bool RateFixRestBody(StubRegs*)
{
    if (!g.step.gates.restAllSkip) return false;
    g.restSkipped += 1;
    return true;
}
// In the props' and the Vehicle's method slots, for the host's this-call rest tests (no stack
// argument: ret). Every register as the caller left it on the way in.
VELTRA_SKIP_STUB(RateFixPropRestStub, RateFixRestBody, rateFixHostPropRestTest, 0)
VELTRA_SKIP_STUB(RateFixVehicleRestStub, RateFixRestBody, rateFixHostVehicleRestTest, 0)

// ---- the rest sampler: the upside-down test (rest_all) and the car's own rest test (rest_time)

// The first multiply: the sample of this window, or the value held since the beat (+0x80).
void RestFirstMultiply(const StubRegs* regs, long double* top, bool installed, uint32_t key)
{
    g_restHeld = RestSample(g.step.rest, g.step.beat, installed, key);
    if (!g_restHeld) return;
    float held;
    if (SafeRead(regs->esi + 0x80, &held, sizeof held)) *top = held;
}
extern "C" __attribute__((used)) void RateFixUpsideDownBody(const StubRegs* regs, long double* top, void*)
{
    RestFirstMultiply(regs, top, g.installed.upsideDown, regs->esi + 1);
}
extern "C" __attribute__((used)) void RateFixRestTimeBody(const StubRegs* regs, long double* top, void*)
{
    RestFirstMultiply(regs, top, g.installed.restTime, regs->esi);
}
extern "C" __attribute__((used)) void RateFixRestSecondBody(const StubRegs* regs, long double* top, void*)
{
    if (!g_restHeld) return;
    float held;
    if (SafeRead(regs->esi + 0x88, &held, sizeof held)) *top = held;
}
// Called in place of fmul [esi+84h] / fmul [esi+8Ch] (a call and a NOP), the vehicle in ESI.
RATEFIX_X87_STUB(RateFixUpsideDownStub, RateFixUpsideDownBody, "fmul dword ptr [esi+0x84]")
RATEFIX_X87_STUB(RateFixRestTimeStub, RateFixRestTimeBody, "fmul dword ptr [esi+0x84]")
RATEFIX_X87_STUB(RateFixRestSecondStub, RateFixRestSecondBody, "fmul dword ptr [esi+0x8C]")

namespace {

bool InstallUpsideDown()
{
    uint8_t first[6], second[6];
    CallPatch(first, 6, kUpsideDownFirst, RateFixUpsideDownStub);
    CallPatch(second, 6, kUpsideDownSecond, RateFixRestSecondStub);
    const HostSite sites[] = {{kUpsideDownFirst, 6, kFirstMultiplyBytes, first},
                              {kUpsideDownSecond, 6, kSecondMultiplyBytes, second}};
    const bool ok = BytesEqual(kUpsideDownFirst, kFirstMultiplyBytes, sizeof kFirstMultiplyBytes) && ApplyGroup(sites, 2);
    if (ok) Log("[ratefix] rest_all: the upside-down car test samples once per 60 Hz window (0x4EB3AA, 0x4EB40A).");
    else Log("[ratefix] rest_all: upside-down test sites 0x4EB3AA / 0x4EB40A not as expected - that part OFF");
    return ok;
}

}  // namespace

bool InstallRestAll()
{
    static const SlotValues prop{0x49F800, Addr(RateFixPropRestStub)};
    static const SlotValues vehicle{0x4EBCB0, Addr(RateFixVehicleRestStub)};
    const SiteCheck checks[] = {{0x49F800, sizeof kPropRestTestBytes, kPropRestTestBytes},
                                {0x4EBCB0, sizeof kVehicleRestTestBytes, kVehicleRestTestBytes}};
    HostSite slots[11];
    for (int i = 0; i < 10; ++i) slots[i] = SlotSite(kPropRestSlots[i], prop);
    slots[10] = SlotSite(kVehicleRestSlot, vehicle);
    bool ok = ChecksHold(checks, 2);
    const SitesOutcome out = ok ? ApplySites(SiteGroup{slots, 11, true}) : SitesOutcome{SitesResult::Mismatch, 0};
    ok = out.result == SitesResult::Applied;
    if (ok)
        Log("[ratefix] rest_all ON: at 240 Hz the rest tests of props, pedestrians, a knocked-down player and hit traffic "
            "cars run on the 60 Hz beat (11 vtable slots of 0x49F800 / 0x4EBCB0). Inert at 60 Hz and in vanilla.");
    else if (out.result == SitesResult::WriteFailed) Log("[ratefix] rest_all: could not write all 11 vtable slots - put back, OFF");
    else
        Log("[ratefix] rest_all: DynaPhysDSG::RestTest 0x49F800 / Vehicle::RestTest 0x4EBCB0 or their vtable slots not as "
            "expected - OFF");
    // The upside-down test is its own part: it is tried whatever the slots gave.
    g.installed.upsideDown = InstallUpsideDown();
    return ok;
}

bool InstallRestTime()
{
    uint8_t first[6], second[6];
    CallPatch(first, 6, kRestTimeFirst, RateFixRestTimeStub);
    CallPatch(second, 6, kRestTimeSecond, RateFixRestSecondStub);
    const HostSite sites[] = {{kRestTimeFirst, 6, kFirstMultiplyBytes, first},
                              {kRestTimeSecond, 6, kSecondMultiplyBytes, second}};
    const bool ok = BytesEqual(kRestTimeFirst, kFirstMultiplyBytes, sizeof kFirstMultiplyBytes) && ApplyGroup(sites, 2);
    if (ok)
        Log("[ratefix] rest_time ON: at 240 Hz a car's rest test samples its speed when the 60 Hz game does (0x4EBE57, "
            "0x4EBEA3). Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] rest_time: Vehicle::SelfRestTest at 0x4EBD90 not as expected - OFF");
    return ok;
}

// ---- accel_win: data only, the walk runs in the begin-step call

bool InstallAccelWin()
{
    const SiteCheck checks[] = {{0x4EA90B, sizeof kAccelSubtractBytes, kAccelSubtractBytes},
                                {0x4EA948, sizeof kAccelStoreBytes, kAccelStoreBytes}};
    const bool ok = ChecksHold(checks, 2);
    if (ok)
        Log("[ratefix] accel_win ON: at 240 Hz a car's acceleration reading (driver poses) is taken over the last 60 Hz "
            "window (Vehicle +0x154). Data only. Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] accel_win: Vehicle::PreSubstepUpdate 0x4EA8B0 not as expected - OFF");
    return ok;
}

// ---- reverse_time: the look-back release filter

// The filter (+0x24 of the object in ESI) is on top, the new input below it: held, the top
// becomes filter - input and the factor 1, so the host's add gives the filter back.
extern "C" __attribute__((used)) void RateFixReverseBody(const StubRegs* regs, long double* top, const uint8_t* fpu)
{
    if (!g.step.gates.reverseHold) {
        rateFixReverseFactor = ReadFloat(kReverseFactorAt, 0.9f);
        return;
    }
    long double input;
    memcpy(&input, fpu + 28, 10);  // the host's ST(1), the first register of the saved state
    float filter;
    if (!SafeRead(regs->esi + 0x24, &filter, sizeof filter)) {
        rateFixReverseFactor = ReadFloat(kReverseFactorAt, 0.9f);
        return;
    }
    *top = static_cast<long double>(filter) - input;
    rateFixReverseFactor = 1.0f;
    g.filterHeld += 1;
}
// Called at 0x40BB08 in place of fmul [617C08h] (a call and a NOP).
RATEFIX_X87_STUB(RateFixReverseStub, RateFixReverseBody, "fmul dword ptr [_rateFixReverseFactor]")

bool InstallReverseTime()
{
    uint8_t call[6];
    CallPatch(call, 6, kReverseMultiply, RateFixReverseStub);
    const HostSite site{kReverseMultiply, 6, kReverseBytes + 3, call};
    const bool ok =
        BytesEqual(kReverseSite, kReverseBytes, sizeof kReverseBytes) && HostFloatIs(kReverseFactorAt, 0.9f) && ApplyGroup(&site, 1);
    if (ok) Log("[ratefix] reverse_time ON: at 240 Hz the look-back release filter advances on the 60 Hz beat (0x40BB08).");
    else Log("[ratefix] reverse_time: ReverseAction::ShouldRelease 0x40BB05 not as expected - OFF");
    return ok;
}

// ---- bounce_time: the seat bounce's gain is read from the gate

bool InstallBounceTime()
{
    uint8_t multiply[6] = {0xD8, 0x0D};  // fmul dword ptr [rateFixBounceGain]
    const uint32_t gain = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&rateFixBounceGain));
    memcpy(multiply + 2, &gain, 4);
    const HostSite site{kBounceSite, 6, kBounceBytes, multiply};
    const bool ok = HostFloatIs(kBounceGainAt, -0.003f) && ApplyGroup(&site, 1);
    if (ok) Log("[ratefix] bounce_time ON: at 240 Hz the seat bounce gain is scaled to the step (0x4EB724).");
    else Log("[ratefix] bounce_time: Vehicle::BounceCharacters 0x4EB724 not as expected - OFF");
    return ok;
}

// ---- skarrow_window: a pedestrian's hit on the meter once per window

// Event kind in EAX, the pedestrian in ESI: a hit that does not count goes on where the host's
// jump went (4D8F62h).
extern "C" __attribute__((used)) void RateFixSkarrowBody(StubRegs* regs)
{
    const bool counts = regs->eax != 5 && PedHitCounts(g.step.pedHits, g.step.beat, g.step.gates, regs->esi);
    if (!counts) *reinterpret_cast<uint32_t*>(regs->esp + 4) = kSkarrowPast;
}
// Called in place of cmp eax, 5 / je 4D8F62h; returns after them (the meter's add) or to
// 4D8F62h, with the flags of the host's compare.
extern "C" __attribute__((naked)) void RateFixSkarrowStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixSkarrowBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "cmp eax, 5\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallSkarrowWindow()
{
    uint8_t call[5];
    CallPatch(call, 5, kSkarrowSite, RateFixSkarrowStub);
    const HostSite site{kSkarrowSite, 5, kSkarrowBytes, call};
    const bool ok = BytesEqual(kSkarrowSite, kSkarrowBytes, sizeof kSkarrowBytes) &&
                    BytesEqual(kSkarrowPast, kSkarrowPastBytes, sizeof kSkarrowPastBytes) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] skarrow_window ON: at 240 Hz a pedestrian under the car adds to the Skarrow meter once per 60 Hz "
            "window, not once per step (0x4D8F4A).");
    else Log("[ratefix] skarrow_window: SkarrowManager::HandleEvent 0x4D8F4A not as expected - OFF");
    return ok;
}

// ---- reverse_nudge: the reverse camera's side-step

// Called in place of fld [esp+14h] / fmul [esi+11Ch] (a call and five NOPs): the same load and
// multiply in the host's FPU, with the ratio between them; the flags kept around the count.
extern "C" __attribute__((naked)) void RateFixNudgeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "inc dword ptr [_rateFixNudgeCount]\n"
            "popfd\n"
            "fld dword ptr [esp+0x18]\n"  // the host's +0x14, above the return address
            "fmul dword ptr [_rateFixNudgeRatio]\n"
            "fmul dword ptr [esi+0x11C]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallReverseNudge()
{
    uint8_t call[10];
    CallPatch(call, 10, kNudgeSite, RateFixNudgeStub);
    const HostSite site{kNudgeSite, 10, kNudgeBytes, call};
    const bool ok = BytesEqual(kNudgeSite, kNudgeBytes, sizeof kNudgeBytes) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] reverse_nudge ON: at 240 Hz the reverse camera steps aside from a car backing towards it as far as "
            "at 60 Hz (0x426136).");
    else Log("[ratefix] reverse_nudge: ReverseCam::Update 0x426136 not as expected - OFF");
    return ok;
}

// ---- roof_fade: by the clock, in every mode

// The object in EDI, its current alpha in EAX, the target in ECX: the new alpha goes to +0x1E4
// and stays in EAX, as the host's step left it.
extern "C" __attribute__((used)) void RateFixRoofBody(StubRegs* regs)
{
    const int32_t alpha = RoofFadeStep(g.step.roofs, g.step.live.solidRoof != 0, regs->edi, static_cast<int32_t>(regs->eax),
                                       static_cast<int32_t>(regs->ecx), NowSeconds());
    if (SafeWrite(regs->edi + kRoofAlpha, &alpha, sizeof alpha)) regs->eax = static_cast<uint32_t>(alpha);
}
// Called in place of the host's 16-byte alpha step (a call and eleven NOPs).
extern "C" __attribute__((naked)) void RateFixRoofStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixRoofBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallRoofFade()
{
    uint8_t call[16];
    CallPatch(call, 16, kRoofSite, RateFixRoofStub);
    const SiteCheck checks[] = {{0x4E0ABD, sizeof kRoofBeforeBytes, kRoofBeforeBytes},
                                {0x4E0AD3, sizeof kRoofAfterBytes, kRoofAfterBytes}};
    const HostSite site{kRoofSite, 16, kRoofBytes, call};
    const bool ok = ChecksHold(checks, 2) && ApplyGroup(&site, 1);
    if (ok) {
        g.step.live.solidRoof = GetSettings()->gameplay_solid_roof ? 1 : 0;
        Log("[ratefix] roof_fade ON: a car's roof fades by the clock (60 units a second, as at 60 fps) instead of one unit "
            "per drawn frame (0x4E0AC3).");
    } else {
        Log("[ratefix] roof_fade: GeometryVehicle::Display 0x4E0AC3 not as expected - OFF");
    }
    return ok;
}

// ---- joint_inertia: a loose part's push from acceleration

extern "C" __attribute__((used)) void RateFixJointBefore(const StubRegs* regs)
{
    g_jointPart = 0;
    float push;
    if (!SafeRead(regs->ecx + kJointPush, &push, sizeof push)) return;
    const float scaled = Single(push * g.step.gates.jointRatio);
    if (!SafeWrite(regs->ecx + kJointPush, &scaled, sizeof scaled)) return;
    g_jointPart = regs->ecx;
    g_jointKept = push;
}
extern "C" __attribute__((used)) void RateFixJointAfter()
{
    if (g_jointPart) SafeWrite(g_jointPart + kJointPush, &g_jointKept, sizeof g_jointKept);
    g_jointPart = 0;
    g.jointUpdates += 1;
}
// In the effector's method slot, this-call with one stack argument (ret 4): the push scaled, the
// host's update called with the same object and argument, the push put back; EAX, EDX and the
// flags as the host's update left them.
extern "C" __attribute__((naked)) void RateFixJointStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixJointBefore\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push dword ptr [esp+4]\n"  // the argument again, for the host's update
            "call dword ptr [_rateFixHostJointUpdate]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _RateFixJointAfter\n"
            "popad\n"
            "popfd\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

bool InstallJointInertia()
{
    static const SlotValues slot{0x4EEC50, Addr(RateFixJointStub)};
    const SiteCheck checks[] = {{0x4EEC50, sizeof kJointStartBytes, kJointStartBytes},
                                {0x4EECC8, sizeof kJointPushBytes, kJointPushBytes},
                                {0x4EECEC, sizeof kRet4, kRet4}};
    const HostSite site = SlotSite(kJointSlot, slot);
    const bool ok = ChecksHold(checks, 3) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] joint_inertia ON: at 240 Hz a damaged car's loose hood, trunk and doors take the same push from "
            "acceleration as at 60 Hz (vtable slot 0x608270 of 0x4EEC50). Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] joint_inertia: PhysicsJointInertialEffector::Update 0x4EEC50 / slot 0x608270 not as expected - OFF");
    return ok;
}

// ---- husk_sparks: a pushed wreck's sparks

extern "C" __attribute__((used)) bool RateFixHuskBody(StubRegs*)
{
    if (!g.step.gates.huskSkip) return false;
    g.huskSkipped += 1;
    return true;
}
// Called in place of the call of the sparks (three stack arguments, ret 0Ch).
VELTRA_SKIP_STUB(RateFixHuskStub, RateFixHuskBody, rateFixHostSparks, 12)

bool InstallHuskSparks()
{
    uint8_t call[5];
    CallPatch(call, 5, kHuskSite, RateFixHuskStub);
    const HostSite site{kHuskSite, 5, kHuskBytes, call};
    const bool ok = BytesEqual(0x50716F, kRet12, sizeof kRet12) && ApplyGroup(&site, 1);
    if (ok) Log("[ratefix] husk_sparks ON: at 240 Hz a pushed wreck throws its sparks on the 60 Hz beat (0x4EB172).");
    else Log("[ratefix] husk_sparks: site 0x4EB172 / 0x506FD0 not as expected - OFF");
    return ok;
}

// ---- rest_typical: the physics rest thresholds for a 60 Hz step

extern "C" __attribute__((used)) bool RateFixRestTypicalBody(StubRegs* regs)
{
    if (g.step.gates.restTypicalGate) {
        const float sixtieth = kSixtiethSecond;
        memcpy(reinterpret_cast<void*>(regs->esp + 8), &sixtieth, sizeof sixtieth);  // the call's first argument
        g.thresholds += 1;
    }
    return false;
}
VELTRA_SKIP_STUB(RateFixRestTypicalStub, RateFixRestTypicalBody, rateFixHostRestThresholds, 0)

bool InstallRestTypical()
{
    uint8_t call[5];
    CallPatch(call, 5, kRestTypicalCall, RateFixRestTypicalStub);
    const HostSite site{kRestTypicalCall, 5, kRestTypicalBytes + 3, call};
    const bool ok = BytesEqual(kRestTypicalSite, kRestTypicalBytes, sizeof kRestTypicalBytes) && ApplyGroup(&site, 1);
    if (ok) Log("[ratefix] rest_typical ON: at 240 Hz the physics library's rest thresholds are worked out for a 60 Hz step (0x52C22D).");
    else Log("[ratefix] rest_typical: site 0x52C22A not as expected - OFF");
    return ok;
}

// ---- rail_step: the rail camera's catch-up step

extern "C" __attribute__((used)) void RateFixRailBefore(const StubRegs* regs)
{
    g_railScaled = false;
    const float ratio = g.step.gates.railRatio;
    if (!g.installed.railStep || ratio == 1.0f) return;
    float step;
    if (!SafeRead(regs->esi + kRailCatchUp, &step, sizeof step) || !(step > 0 && step < 10)) return;
    const float scaled = Single(step * ratio);
    if (!SafeWrite(regs->esi + kRailCatchUp, &scaled, sizeof scaled)) return;
    g_railCamera = regs->esi;
    g_railKept = step;
    g_railScaled = true;
    g.railCalls += 1;
}
extern "C" __attribute__((used)) void RateFixRailAfter()
{
    if (g_railScaled) SafeWrite(g_railCamera + kRailCatchUp, &g_railKept, sizeof g_railKept);
    g_railScaled = false;
}
// Called in place of the host's calls of RailCam::FinalizeRailPosition (the camera in ESI, no
// stack argument): the step scaled around the host's call; what the call left is kept.
extern "C" __attribute__((naked)) void RateFixRailStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixRailBefore\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "call dword ptr [_rateFixHostFinalizeRail]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _RateFixRailAfter\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallRailStep()
{
    uint8_t callA[5], callB[5];
    CallPatch(callA, 5, kRailCallA, RateFixRailStub);
    CallPatch(callB, 5, kRailCallB, RateFixRailStub);
    const HostSite sites[] = {{kRailCallA, 5, kRailCallABytes, callA}, {kRailCallB, 5, kRailCallBBytes, callB}};
    const bool ok = BytesEqual(kRailFinalize, kRailFinalizeBytes, sizeof kRailFinalizeBytes) && ApplyGroup(sites, 2);
    if (ok) Log("[ratefix] rail_step ON: at 240 Hz the rail camera's catch-up step is scaled to the step (0x42513D, 0x425521).");
    else Log("[ratefix] rail_step: RailCam::FinalizeRailPosition 0x425550 or its callers not as expected - OFF");
    return ok;
}

// ---- skid_beat: skid marks on the beat

// The vehicle in ESI: AL gets its skip byte, or 1 between beats (the host's test then skips
// the pass); the rest of EAX and the flags as they were.
extern "C" __attribute__((used)) void RateFixSkidBody(StubRegs* regs)
{
    uint8_t skip = 0;
    if (!SafeRead(regs->esi + kSkidSkip, &skip, sizeof skip)) skip = 0;
    if (g.step.gates.skidSkip) {
        skip = 1;
        g.skidSkipped += 1;
    }
    regs->eax = (regs->eax & ~0xFFu) | skip;
}
extern "C" __attribute__((naked)) void RateFixSkidStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixSkidBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallSkidBeat()
{
    uint8_t call[6];
    CallPatch(call, 6, kSkidSite, RateFixSkidStub);
    const HostSite site{kSkidSite, 6, kSkidBytes, call};
    const bool ok = BytesEqual(kSkidSite, kSkidBytes, sizeof kSkidBytes) && ApplyGroup(&site, 1);
    if (ok) Log("[ratefix] skid_beat ON: at 240 Hz skid marks are fed on the 60 Hz beat (0x4EB189).");
    else Log("[ratefix] skid_beat: site 0x4EB189 not as expected - OFF");
    return ok;
}

// ---- ai_beat: AI drivers think once per 60 Hz window

// The AI's step time is its one stack argument: 1/60 s when it thinks for the window.
extern "C" __attribute__((used)) bool RateFixAiBody(StubRegs* regs)
{
    switch (RateFixAiStep(g.step.beat, g.step.gates)) {
    case AiStep::Run:
        return false;
    case AiStep::RunSixtieth: {
        const float sixtieth = kSixtiethSecond;
        memcpy(reinterpret_cast<void*>(regs->esp + 8), &sixtieth, sizeof sixtieth);
        g.aiRun += 1;
        return false;
    }
    case AiStep::Skip:
        break;
    }
    g.aiSkipped += 1;
    return true;
}
// In the three AI classes' update slots, this-call with the step time (ret 4).
VELTRA_SKIP_STUB(RateFixVehicleAiStub, RateFixAiBody, rateFixHostVehicleAi, 4)
VELTRA_SKIP_STUB(RateFixChaseAiStub, RateFixAiBody, rateFixHostChaseAi, 4)
VELTRA_SKIP_STUB(RateFixWaypointAiStub, RateFixAiBody, rateFixHostWaypointAi, 4)

bool InstallAiBeat()
{
    static const SlotValues slots[3] = {{kAiUpdates[0], Addr(RateFixVehicleAiStub)},
                                        {kAiUpdates[1], Addr(RateFixChaseAiStub)},
                                        {kAiUpdates[2], Addr(RateFixWaypointAiStub)}};
    bool ok = true;
    for (int i = 0; i < 3; ++i) ok = ok && BytesEqual(kAiUpdates[i], kAiFirstBytes[i], sizeof kAiFirstBytes[i]);
    const HostSite sites[3] = {SlotSite(kAiSlots[0], slots[0]), SlotSite(kAiSlots[1], slots[1]),
                               SlotSite(kAiSlots[2], slots[2])};
    const SitesOutcome out = ok ? ApplySites(SiteGroup{sites, 3, true}) : SitesOutcome{SitesResult::Mismatch, 0};
    ok = out.result == SitesResult::Applied;
    if (ok)
        Log("[ratefix] ai_beat ON: at 240 Hz AI drivers think once per 60 Hz step (vtable slots 0x615E88, 0x615F78, "
            "0x615DF8). Inert at 60 Hz and in vanilla.");
    else if (out.result == SitesResult::WriteFailed) Log("[ratefix] ai_beat: could not write all three vtable slots - put back, OFF");
    else Log("[ratefix] ai_beat: VehicleAI / ChaseAI / WaypointAI Update or their vtable slots not as expected - OFF");
    return ok;
}

// ---- rpm_grid: revs and gears on the beat

extern "C" __attribute__((used)) bool RateFixRevsBody(StubRegs*)
{
    if (g.step.gates.rpmSkip) {
        g.revSkipped += 1;
        return true;
    }
    g.revRun += 1;
    return false;
}
// The call at 0x4EAEA7 reaches this instead of the revs (this-call, no stack argument).
VELTRA_SKIP_STUB(RateFixRevsStub, RateFixRevsBody, rateFixHostRevs, 0)

bool InstallRpmGrid()
{
    uint8_t displacement[4];
    uint8_t call[5];
    PutRel32(call, kCallRel32, kRpmCall, RateFixRevsStub);
    memcpy(displacement, call + 1, 4);
    const HostSite site{kRpmDisplacement, 4, kRpmBytes + 3, displacement};
    const bool ok = BytesEqual(kRpmSite, kRpmBytes, sizeof kRpmBytes) && BytesEqual(0x4EC280, kRevsBytes, sizeof kRevsBytes) &&
                    ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] rpm_grid ON: at 240 Hz engine revs and gear changes are worked out on the 60 Hz beat (0x4EAEA7). "
            "Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] rpm_grid: site 0x4EAEA5 / 0x4EC280 not as expected - OFF");
    return ok;
}

// ---- traffic_smooth: traffic positions by the time passed

// The car in EBP: EAX gets the position the host is to load, its own (+0x9AC) or the smoothed one.
extern "C" __attribute__((used)) void RateFixTrafficBody(StubRegs* regs)
{
    regs->eax = regs->ebp + kTrafficPosition;
    float point[3];
    memcpy(point, reinterpret_cast<const void*>(regs->esp + kPlainSiteFromRegs + kTrafficStackPoint), sizeof point);
    if (TrafficSmoothPosition(g.step.trafficSmooth, g.step.beat, g.installed.trafficSmooth, g.inLoop != 0, g.memory,
                              regs->ebp, point, rateFixTrafficPoint))
        regs->eax = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rateFixTrafficPoint));
}
// Called in place of lea eax, [ebp+9ACh] (a call and a NOP).
extern "C" __attribute__((naked)) void RateFixTrafficStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixTrafficBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallTrafficSmooth()
{
    uint8_t call[6];
    CallPatch(call, 6, kTrafficSite, RateFixTrafficStub);
    const SiteCheck checks[] = {{kTrafficSite, sizeof kTrafficBytes, kTrafficBytes},
                                {0x4E7E0A, sizeof kTrafficTimeBytes, kTrafficTimeBytes},
                                {0x4E7E37, sizeof kTrafficCountBytes, kTrafficCountBytes}};
    const HostSite site{kTrafficSite, 6, kTrafficBytes, call};
    const bool ok = ChecksHold(checks, 3) && HostFloatIs(kTrafficEntryAt, kTrafficEntrySeconds) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] traffic_smooth ON: traffic cars move by the time actually passed each step, not by whole 5 ms history "
            "entries (0x4E80AE). Active at 60 and 240 Hz; inert with the physics fix Off.");
    else Log("[ratefix] traffic_smooth: site 0x4E80AE / history layout not as expected - OFF");
    return ok;
}

// ---- traffic_speed: a traffic car's speed over its last four steps

// The distance is on top, the time at the host's +0xFC, the car in EBP: true with the speed on
// top, false to let the host divide as it does.
extern "C" __attribute__((used)) bool RateFixSpeedBody(const StubRegs* regs, long double* top, void*)
{
    if (!TrafficSpeedApplies(g.step.beat, g.installed.trafficSpeed)) return false;
    float time;
    memcpy(&time, reinterpret_cast<const void*>(regs->esp + kSiteFromRegs + kSpeedStackTime), sizeof time);
    *top = TrafficSpeed(g.step.trafficSpeeds, g.step.beat, true, regs->ebp, static_cast<float>(*top), time);
    return true;
}
// Called in place of fdiv [esp+0FCh] (a call and two NOPs): the x87 shape with two ends, the
// host's own division or the body's speed.
extern "C" __attribute__((naked)) void RateFixSpeedStub()
{
    __asm__(".intel_syntax noprefix\n"
            VELTRA_X87_TOP_SAVE
            "lea eax, [esp+36]\n"
            "push eax\n"
            "lea eax, [esp+40+108]\n"
            "push eax\n"
            "lea eax, [esp+8]\n"
            "push eax\n"
            "call _RateFixSpeedBody\n"
            "add esp, 12\n"
            "test al, al\n"
            "popad\n"
            "jnz 1f\n"
            "popfd\n"
            VELTRA_X87_TOP_RESTORE
            "fdiv dword ptr [esp+0x100]\n"  // the host's +0xFC, above the return address
            "ret\n"
            "1:\n"
            "popfd\n"
            VELTRA_X87_TOP_RESTORE
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallTrafficSpeed()
{
    uint8_t call[7];
    CallPatch(call, 7, kSpeedSite, RateFixSpeedStub);
    const HostSite site{kSpeedSite, 7, kSpeedBytes, call};
    const bool ok = BytesEqual(kSpeedSite, kSpeedBytes, sizeof kSpeedBytes) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] traffic_speed ON: at 240 Hz a traffic car's speed is taken over its last four steps (0x4E8179). "
            "Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] traffic_speed: site 0x4E8179 not as expected - OFF");
    return ok;
}

// ---- icon_time: animated icons by their real elapsed time

float RateFixIconElapsedMs(uintptr_t key, uint32_t ms)
{
    return RateFixIconElapsed(g.step.icons, g.step.beat, g.installed.iconTime, static_cast<uint32_t>(key), ms);
}
extern "C" __attribute__((used)) void RateFixIconBody(const StubRegs* regs)
{
    rateFixIconResult = RateFixIconElapsedMs(regs->ecx, regs->ebx);
}
// Called in place of mov [esp+8], ebx / fild [esp+8] (a call and three NOPs): the icon in ECX,
// its elapsed ms in EBX; pushes the time the icon advances by, keeping every register and the
// flags of the host's test ebx, ebx.
extern "C" __attribute__((naked)) void RateFixIconStub()
{
    __asm__(".intel_syntax noprefix\n"
            "lea esp, [esp-108]\n"
            "fnsave [esp]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixIconBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "fld dword ptr [_rateFixIconResult]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallIconTime()
{
    uint8_t call[8];
    CallPatch(call, 8, kIconLoad, RateFixIconStub);
    const HostSite site{kIconLoad, 8, kIconBytes + 4, call};
    const bool ok = BytesEqual(kIconSite, kIconBytes, sizeof kIconBytes) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] icon_time ON: at 240 Hz animated icons updated inside the physics step advance by the time since "
            "their last advance (0x446962). Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] icon_time: site 0x44695E not as expected - OFF");
    return ok;
}

// ---- horn_beat: the horn event on the beat

// True: the event goes out (the two pushes are made); false: on past it at 4DB5FBh.
extern "C" __attribute__((used)) bool RateFixHornBody(StubRegs* regs)
{
    if (g.step.gates.hornSkip) {
        g.hornSkipped += 1;
        *reinterpret_cast<uint32_t*>(regs->esp + 4) = kHornPast;
        return false;
    }
    g.hornSent += 1;
    return true;
}
// Called in place of push esi / push 0E8h (a call and a NOP). Sending, the two values go on the
// host's stack below the return address, as the host's pushes left them; registers and flags as
// they came.
extern "C" __attribute__((naked)) void RateFixHornStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixHornBody\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jnz 1f\n"
            "popfd\n"
            "ret\n"
            "1:\n"
            "popfd\n"
            "lea esp, [esp-8]\n"
            "push eax\n"
            "mov eax, [esp+12]\n"           // the return address
            "mov [esp+4], eax\n"
            "mov [esp+12], esi\n"           // push esi
            "mov dword ptr [esp+8], 0xE8\n" // push 0E8h
            "pop eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallHornBeatSite()
{
    uint8_t call[6];
    CallPatch(call, 6, kHornSite, RateFixHornStub);
    const HostSite site{kHornSite, 6, kHornBytes, call};
    const bool ok = BytesEqual(kHornSite, kHornBytes, sizeof kHornBytes) && ApplyGroup(&site, 1);
    if (ok)
        Log("[ratefix] horn_beat ON: at 240 Hz the horn event (traffic honking back, pedestrians reacting) is sent on the "
            "60 Hz beat (0x4DB5BA; installed after the startup check).");
    else Log("[ratefix] horn_beat: site 0x4DB5BA not as expected - OFF");
    return ok;
}

void InstallRateFixHornBeat(bool anotherModOwnsVehicleCode)
{
    if (!g.installed.base || !GetSettings()->modeB_horn_beat) return;
    if (anotherModOwnsVehicleCode) {
        Log("[ratefix] horn_beat: another mod owns the VehicleCentral code - OFF");
        return;
    }
    g.installed.hornBeat = InstallHornBeatSite();
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
}

// ---- the report's rows of these sub-fixes, in their order

void ReportRateFixGates()
{
    const auto n = [](uint32_t v) { return static_cast<unsigned long>(v); };
    const RateFixInstalled& in = g.installed;
    const RateFixState& s = g.step;
    if (in.restTime || in.upsideDown)
        Log("[ratefix] rest_time: %lu rest-test samples taken, %lu held between 60 Hz beats, %lu with no slot (should be 0).",
            n(s.rest.samples), n(s.rest.held), n(s.rest.noSlot));
    if (in.skarrowWindow)
        Log("[ratefix] skarrow_window: %lu pedestrian hits added to the meter, %lu repeat steps within a 60 Hz window dropped.",
            n(s.pedHits.added), n(s.pedHits.dropped));
    if (in.reverseNudge)
        Log("[ratefix] reverse_nudge: %lu reverse camera side-steps (every one passes through; scaled only on 240 Hz steps).",
            n(rateFixNudgeCount));
    if (in.roofFade) Log("[ratefix] roof_fade: %lu roof fade updates by the clock.", n(s.roofs.updates));
    if (in.jointInertia)
        Log("[ratefix] joint_inertia: %lu loose-part updates (every one passes through; scaled only on 240 Hz steps).",
            n(g.jointUpdates));
    if (in.restAll)
        Log("[ratefix] rest_all: %lu prop / pedestrian / traffic rest tests skipped between 60 Hz beats.", n(g.restSkipped));
    if (in.accelWin) Log("[ratefix] accel_win: %lu acceleration readings set from the 60 Hz window.", n(s.accel.readings));
    if (in.reverseTime) Log("[ratefix] reverse_time: %lu look-back filter steps held.", n(g.filterHeld));
    if (in.huskSparks) Log("[ratefix] husk_sparks: %lu wreck spark bursts skipped between beats.", n(g.huskSkipped));
    if (in.restTypical) Log("[ratefix] rest_typical: %lu rest-threshold computations given a 60 Hz step.", n(g.thresholds));
    if (in.hornBeat)
        Log("[ratefix] horn_beat: %lu horn events sent, %lu skipped between 60 Hz beats.", n(g.hornSent), n(g.hornSkipped));
    if (in.skidBeat) Log("[ratefix] skid_beat: %lu skid mark passes skipped between 60 Hz beats.", n(g.skidSkipped));
    if (in.aiBeat) Log("[ratefix] ai_beat: %lu AI driver updates run, %lu skipped.", n(g.aiRun), n(g.aiSkipped));
    if (in.railStep) Log("[ratefix] rail_step: %lu rail camera position calls with the step scaled.", n(g.railCalls));
    if (in.rpmGrid)
        Log("[ratefix] rpm_grid: %lu rev / gear updates run, %lu skipped between 60 Hz beats.", n(g.revRun), n(g.revSkipped));
    if (in.trafficSmooth)
        Log("[ratefix] traffic_smooth: %lu traffic-car positions smoothed, %lu left to the game (placement or refill).",
            n(s.trafficSmooth.smoothed), n(s.trafficSmooth.leftToGame));
    if (in.trafficSpeed)
        Log("[ratefix] traffic_speed: %lu traffic-car speeds taken over four steps, %lu of them on a step where the car had "
            "not moved (speed would have read 0).",
            n(s.trafficSpeeds.speeds), n(s.trafficSpeeds.notMoved));
    if (in.iconTime) Log("[ratefix] icon_time: %lu icon advances given their real elapsed time.", n(s.icons.advances));
}
