// The rate fix's suspension, grip and collision grids and the lift-off hold: the integration
// site (each car's force call), the suspension call, the car-area collision passes, the wheel
// contact call and the collision rebound. Site tables first, then each stub above its body; the
// rules are in ratefix_grids_core.
#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/ratefix_grids_core.h"
#include "sim/ratefix_internal.h"

#define RATEFIX_HOST_FN(name, address) extern "C" __attribute__((used)) const uintptr_t name = address;
RATEFIX_HOST_FN(rateFixHostSuspension, 0x4E4890)  // the suspension force of a physics car
RATEFIX_HOST_FN(rateFixHostCollideA, 0x518FB0)    // a car-area collision pass, four arguments
RATEFIX_HOST_FN(rateFixHostCollideB, 0x518540)    // another, three arguments
RATEFIX_HOST_FN(rateFixHostWheels, 0x4E5610)      // the wheels' contacts
#undef RATEFIX_HOST_FN

namespace {

RateFixBlock& g = g_rateFix;

// ---- site tables

// The integration site: push ebp / mov ecx, eax / call [edx+0Ch], the body's force call, with the
// physics car object in EBX and its rigid body in EAX; and the body's AddForce slot (its method
// table 5F3B64h, +0x80).
constexpr uintptr_t kIntegrationSite = 0x4E5004;
constexpr uint8_t kIntegrationBytes[6] = {0x55, 0x8B, 0xC8, 0xFF, 0x52, 0x0C};
constexpr uintptr_t kAddForceSlot = 0x5F3BE4;
constexpr uint32_t kAddForce = 0x520190;

// susp_grid: the call of the suspension force (two stack arguments, ret 8).
constexpr uintptr_t kSuspSite = 0x4E4EEA, kSuspFunction = 0x4E4890, kSuspReturn = 0x4E498C;
constexpr uint8_t kSuspFunctionBytes[8] = {0x83, 0xEC, 0x10, 0x53, 0x8B, 0x5C, 0x24, 0x18};
constexpr uint8_t kRet8[3] = {0xC2, 0x08, 0x00};

// coll_grid: the calls of the two car-area collision passes, each popping its arguments (ret
// 10h, ret 0Ch somewhere in its code).
constexpr uintptr_t kCollideSiteA = 0x5190E7, kCollideA = 0x518FB0, kCollideAEnd = 0x5190B0;
constexpr uintptr_t kCollideSiteB = 0x5188AE, kCollideB = 0x518540, kCollideBEnd = 0x5185A0;
constexpr uint8_t kRet16[3] = {0xC2, 0x10, 0x00};
constexpr uint8_t kRet12[3] = {0xC2, 0x0C, 0x00};

// wheel_hold and slip_hits: push ebp / mov esi, ebx / call 4E5610h, the wheels' contacts, which
// start sub esp, 20h / mov eax, [esi+80h]; and a wheel's fld [ecx+10h] / fadd [ecx+14h].
constexpr uintptr_t kWheelSite = 0x4E4E9A, kWheelCall = 0x4E4E9D;
constexpr uint8_t kWheelBytes[8] = {0x55, 0x8B, 0xF3, 0xE8, 0x6E, 0x07, 0x00, 0x00};
constexpr uint8_t kWheelsBytes[9] = {0x83, 0xEC, 0x20, 0x8B, 0x86, 0x80, 0x00, 0x00, 0x00};
constexpr uint8_t kWheelDepthBytes[6] = {0xD9, 0x41, 0x10, 0xD8, 0x41, 0x14};

// bounce_fix: the rebound's depth (fsub [esp+4] ... and ecx, 7FFFFFFFh), then its multiply by
// the object's rebound factor (fmul [esi+0ECh] / mov [esp+8], eax).
constexpr uintptr_t kReboundSite = 0x522BBD, kReboundMultiply = 0x522BCF;
constexpr uint8_t kReboundBytes[18] = {0xD8, 0x64, 0x24, 0x04, 0x8B, 0x86, 0x80, 0x00, 0x00,
                                       0x00, 0x8B, 0xC8, 0x81, 0xE1, 0xFF, 0xFF, 0xFF, 0x7F};
constexpr uint8_t kReboundMultiplyBytes[10] = {0xD8, 0x8E, 0xEC, 0x00, 0x00, 0x00, 0x89, 0x44, 0x24, 0x08};
constexpr uint32_t kReboundVelocity = 0x80;

// The body's force call at a point (its method +0x80): this-call (force, point), ret 8.
using AddForceMethod = void(__attribute__((thiscall)) *)(void* body, const float* force, const float* point);
struct ForceCall {
    uintptr_t body;
    const float* force;
    const float* point;
};
void CallAddForce(void* context)
{
    const auto* c = static_cast<const ForceCall*>(context);
    const auto* vtable = *reinterpret_cast<const uintptr_t* const*>(c->body);
    reinterpret_cast<AddForceMethod>(vtable[0x80 / 4])(reinterpret_cast<void*>(c->body), c->force, c->point);
}
class HostBodyForce : public BodyForce {
public:
    void AddForce(uint32_t body, const float force[3], const float point[3]) override
    {
        ForceCall call{body, force, point};
        GuardedCall(CallAddForce, &call);
    }
};
HostBodyForce g_bodyForce;

void NoteFull(bool full)
{
    if (full) Log("[ratefix] susp_grid: more than %d cars at once - extra cars keep per-step suspension", SuspGrid::kSlots);
}

uint8_t g_integrationHooked;

}  // namespace

// ---- the integration site

extern "C" __attribute__((used)) void RateFixIntegrationBefore(const StubRegs* regs)
{
    const uint32_t key = regs->ebx, body = regs->eax;
    bool full = false;
    SuspGridIntegration(g.step.susp, g.step.beat, g.installed.suspGrid, key, body, &full);
    NoteFull(full);
    if (g.step.beat.stepActive && g.step.live.liftoffHoldMs > 0) {
        switch (ApplyLiftoffHold(g.step.liftoff, g.step.beat, g.step.live.liftoffHoldMs, g.memory, g_bodyForce, key, body)) {
        case LiftoffNote::Layout:
            Log("[ratefix] lift-off hold: wheel layout not as expected - skipped");
            break;
        case LiftoffNote::Full:
            Log("[ratefix] lift-off hold: more than %d cars at once - extra cars skipped", LiftoffHold::kSlots);
            break;
        case LiftoffNote::None:
            break;
        }
    }
    if (g.beforeForce) g.beforeForce(reinterpret_cast<void*>(key), reinterpret_cast<void*>(body));
}
extern "C" __attribute__((used)) void RateFixIntegrationAfter(const StubRegs* regs)
{
    if (g.afterForce) g.afterForce(reinterpret_cast<void*>(regs->ebx));
}
// Called from 0x4E5004 (a call and a NOP) in place of push ebp / mov ecx, eax / call [edx+0Ch]:
// the same three instructions between the two bodies; registers and flags after it as the host's
// force call left them.
extern "C" __attribute__((naked)) void RateFixIntegrationStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixIntegrationBefore\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push ebp\n"
            "mov ecx, eax\n"
            "call dword ptr [edx+0x0C]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixIntegrationAfter\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool RateFixInstallIntegrationHook()
{
    if (g_integrationHooked) return true;
    uint32_t slot = 0;
    if (!SafeRead(kAddForceSlot, &slot, sizeof slot)) slot = 0;
    uint8_t call[6];
    CallPatch(call, 6, kIntegrationSite, RateFixIntegrationStub);
    const HostSite site{kIntegrationSite, 6, kIntegrationBytes, call};
    if (slot != kAddForce || ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[ratefix] integration site 0x4E5004 or AddForce slot (%08X) not as expected - not patched", slot);
        return false;
    }
    g_integrationHooked = 1;
    g.installed.integrationHook = true;
    return true;
}

// ---- susp_grid

extern "C" __attribute__((used)) bool RateFixSuspBefore(const StubRegs* regs)
{
    return SuspGridBefore(g.step.susp, g.step.beat, g.step.live.suspGrid != 0, g.memory, regs->ebx) == SuspStep::Held;
}
extern "C" __attribute__((used)) void RateFixSuspAfter(const StubRegs* regs)
{
    SuspGridAfter(g.step.susp, g.step.beat, g.memory, regs->ebx);
}
// Called in place of the call of the suspension force (two stack arguments, ret 8), the physics
// car object in EBX: held, the call is skipped and its arguments popped; otherwise the host's call
// runs with the same arguments and the sample is taken after it.
extern "C" __attribute__((naked)) void RateFixSuspStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixSuspBefore\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jnz 1f\n"
            "popfd\n"
            "push dword ptr [esp+8]\n"
            "push dword ptr [esp+8]\n"
            "call dword ptr [_rateFixHostSuspension]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixSuspAfter\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret 8\n"
            "1:\n"
            "popfd\n"
            "ret 8\n"
            ".att_syntax prefix\n");
}

bool InstallSuspGrid()
{
    uint8_t expected[5], call[5];
    PutRel32(expected, kCallRel32, kSuspSite, kSuspFunction);
    CallPatch(call, 5, kSuspSite, RateFixSuspStub);
    const HostSite site{kSuspSite, 5, expected, call};
    const bool ok = BytesEqual(kSuspSite, expected, sizeof expected) &&
                    BytesEqual(kSuspFunction, kSuspFunctionBytes, sizeof kSuspFunctionBytes) &&
                    BytesEqual(kSuspReturn, kRet8, sizeof kRet8) && RateFixInstallIntegrationHook() &&
                    ApplySites(SiteGroup{&site, 1, true}).result == SitesResult::Applied;
    if (ok) {
        g.step.live.suspGrid = 1;
        Log("[ratefix] susp_grid ON: at 240 Hz the suspension force is computed on the 60 Hz beat and held for the steps "
            "between (0x4E4EEA). Inert at 60 Hz and in vanilla.");
    } else {
        Log("[ratefix] susp_grid: site 0x4E4EEA / 0x4E4890 not as expected - OFF");
    }
    return ok;
}

// ---- slip_grid: data only, the walk runs in the begin-step call

bool InstallSlipGrid()
{
    g.step.live.slipGrid = 1;
    Log("[ratefix] slip_grid ON: at 240 Hz the tyres' grip state (Vehicle +0x17C) changes on the 60 Hz beat. Data only. "
        "Inert at 60 Hz and in vanilla.");
    return true;
}

// ---- coll_grid

// The pass's first stack argument is the car's index.
extern "C" __attribute__((used)) bool RateFixCollideBody(const StubRegs* regs)
{
    int32_t index;
    memcpy(&index, reinterpret_cast<const void*>(regs->esp + 8), sizeof index);
    return CollisionSkip(g.step.cars, g.step.beat, g.step.live.collGrid != 0, index);
}
#define RATEFIX_COLLIDE_STUB(stub, host, pops)           \
    extern "C" __attribute__((naked)) void stub()        \
    {                                                    \
        __asm__(".intel_syntax noprefix\n"               \
                "pushfd\n"                               \
                "pushad\n"                               \
                "cld\n"                                  \
                "push esp\n"                             \
                "call _RateFixCollideBody\n"             \
                "add esp, 4\n"                           \
                "test al, al\n"                          \
                "popad\n"                                \
                "jnz 1f\n"                               \
                "popfd\n"                                \
                "jmp dword ptr [_" #host "]\n"           \
                "1:\n"                                   \
                "popfd\n"                                \
                "ret " #pops "\n"                        \
                ".att_syntax prefix\n");                 \
    }
// In place of the calls of the two passes; a skipped pass pops its arguments as the host's would.
RATEFIX_COLLIDE_STUB(RateFixCollideAStub, rateFixHostCollideA, 16)
RATEFIX_COLLIDE_STUB(RateFixCollideBStub, rateFixHostCollideB, 12)
#undef RATEFIX_COLLIDE_STUB

bool InstallCollGrid()
{
    uint8_t expectedA[5], expectedB[5], callA[5], callB[5];
    PutRel32(expectedA, kCallRel32, kCollideSiteA, kCollideA);
    PutRel32(expectedB, kCallRel32, kCollideSiteB, kCollideB);
    CallPatch(callA, 5, kCollideSiteA, RateFixCollideAStub);
    CallPatch(callB, 5, kCollideSiteB, RateFixCollideBStub);
    const HostSite sites[] = {{kCollideSiteA, 5, expectedA, callA}, {kCollideSiteB, 5, expectedB, callB}};
    const bool ok = CallTargetAt(kCollideSiteA) == kCollideA && CallTargetAt(kCollideSiteB) == kCollideB &&
                    HostCodeHolds(kCollideA, kCollideAEnd, kRet16, sizeof kRet16) &&
                    HostCodeHolds(kCollideB, kCollideBEnd, kRet12, sizeof kRet12) &&
                    ApplySites(SiteGroup{sites, 2, true}).result == SitesResult::Applied;
    if (ok) {
        g.step.live.collGrid = 1;
        Log("[ratefix] coll_grid ON: at 240 Hz car collisions are detected and solved on the 60 Hz beat (0x5190E7, "
            "0x5188AE). Inert at 60 Hz and in vanilla.");
    } else {
        Log("[ratefix] coll_grid: sites 0x5190E7 / 0x5188AE not as expected - OFF");
    }
    return ok;
}

// ---- the wheel site: slip hits and the wheel hold

extern "C" __attribute__((used)) bool RateFixWheelBody(const StubRegs* regs)
{
    const Settings* s = GetSettings();
    WheelHoldInputs in;
    in.slipGridLive = g.step.live.slipGrid != 0;
    in.slipHits = s->modeB_slip_hits != 0;
    in.wheelHold = g.step.live.wheelHold != 0;
    in.collGridLive = g.step.live.collGrid != 0;
    in.wheelSmooth = s->modeB_wheel_smooth != 0;
    bool full = false;
    WheelHoldStep(g.step.wheels, g.step.grip, g.step.susp, g.step.cars, g.step.beat, in, g.memory, regs->ebx, &full);
    NoteFull(full);
    return false;
}
// Called in place of the call of the wheels' contacts (one stack argument, ret 4), the physics
// car object in EBX: the body, then on into the host's function as it was called.
extern "C" __attribute__((naked)) void RateFixWheelStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _RateFixWheelBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_rateFixHostWheels]\n"
            ".att_syntax prefix\n");
}

bool InstallWheelSite()
{
    const Settings* s = GetSettings();
    uint8_t call[5];
    CallPatch(call, 5, kWheelCall, RateFixWheelStub);
    const HostSite site{kWheelCall, 5, kWheelBytes + 3, call};
    const bool ok = BytesEqual(kWheelSite, kWheelBytes, sizeof kWheelBytes) &&
                    BytesEqual(0x4E5610, kWheelsBytes, sizeof kWheelsBytes) &&
                    BytesEqual(0x4F1660, kWheelDepthBytes, sizeof kWheelDepthBytes) &&
                    ApplySites(SiteGroup{&site, 1, true}).result == SitesResult::Applied;
    if (!ok) {
        Log("[ratefix] wheel_hold: site 0x4E4E9A / 0x4E5610 not as expected - OFF. With coll_grid on, cars lose wheel "
            "contact on ramps between beats: set [modeB] coll_grid = 0 if driving on ramps feels wrong.");
        return false;
    }
    g.step.live.wheelHold = g.installed.collGrid && s->modeB_wheel_hold;
    if (s->modeB_slip_grid && s->modeB_slip_hits)
        Log("[ratefix] slip_hits ON: a grip state forced by a collision or by an AI car's loss of control is kept (seen at "
            "0x4E4E9D).");
    if (g.step.live.wheelHold)
        Log("[ratefix] wheel_hold ON: at 240 Hz a wheel's contact with a solid object (ramp, bridge, roof) found on the 60 Hz "
            "beat holds for the window (0x4E4E9D). Inert at 60 Hz and in vanilla.");
    return true;
}

// ---- bounce_fix: the rebound's depth

// The depth is on top, the colliding object in ESI with its velocity at +0x80.
extern "C" __attribute__((used)) void RateFixReboundBody(const StubRegs* regs, long double* top, void*)
{
    if (!g.step.live.bounceFix || !g.step.beat.stepActive) return;
    float velocity;
    if (!SafeRead(regs->esi + kReboundVelocity, &velocity, sizeof velocity)) return;
    const float depth = static_cast<float>(*top);
    const float rescaled = ReboundDepth(g.step.rebound, g.step.beat, true, depth, velocity);
    if (rescaled != depth) *top = rescaled;
}
// Called at 0x522BCF in place of fmul [esi+0ECh] (a call and a NOP).
extern "C" __attribute__((naked)) void RateFixReboundStub()
{
    __asm__(".intel_syntax noprefix\n"
            VELTRA_X87_TOP_SAVE
            "lea eax, [esp+36]\n"
            "push eax\n"
            "lea eax, [esp+40+108]\n"
            "push eax\n"
            "lea eax, [esp+8]\n"
            "push eax\n"
            "call _RateFixReboundBody\n"
            "add esp, 12\n"
            "popad\n"
            "popfd\n"
            VELTRA_X87_TOP_RESTORE
            "fmul dword ptr [esi+0xEC]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

bool InstallBounceFix()
{
    uint8_t call[6];
    CallPatch(call, 6, kReboundMultiply, RateFixReboundStub);
    const HostSite site{kReboundMultiply, 6, kReboundMultiplyBytes, call};
    const bool ok = BytesEqual(kReboundSite, kReboundBytes, sizeof kReboundBytes) &&
                    BytesEqual(kReboundMultiply, kReboundMultiplyBytes, sizeof kReboundMultiplyBytes) &&
                    ApplySites(SiteGroup{&site, 1, true}).result == SitesResult::Applied;
    if (ok) {
        g.step.live.bounceFix = 1;
        Log("[ratefix] bounce_fix ON: at 240 Hz a collision's rebound is worked out from the depth a 60 Hz step would have "
            "reached (0x522BCF). Inert at 60 Hz and in vanilla.");
    } else {
        Log("[ratefix] bounce_fix: site 0x522BBD / 0x522BCF not as expected - OFF");
    }
    return ok;
}

// ---- the report's rows of the grids, in their order

void ReportRateFixGrids()
{
    const auto n = [](uint32_t v) { return static_cast<unsigned long>(v); };
    const RateFixState& s = g.step;
    if (GetSettings()->modeB_slip_grid)
        Log("[ratefix] slip_grid: %lu grip-state changes held for the 60 Hz beat, %lu forced by a hit or an AI kept "
            "(slip_hits), %lu cars with no slot (should be 0).",
            n(s.grip.heldChanges), n(s.grip.forcedKept), n(s.grip.noSlot));
    if (g.installed.collGrid)
        Log("[ratefix] coll_grid: %lu car-area collision passes skipped between beats, %lu run.", n(s.cars.skipped),
            n(s.cars.run));
    if (g.installed.bounceFix) Log("[ratefix] bounce_fix: %lu collision rebounds rescaled.", n(s.rebound.rescaled));
    if (s.live.wheelHold)
        Log("[ratefix] wheel_hold: %lu beat snapshots, %lu held steps that put back a solid-object contact (%lu wheels, %lu "
            "of them moved with the body: wheel_smooth).",
            n(s.wheels.snapshots), n(s.wheels.heldSteps), n(s.wheels.wheels), n(s.wheels.moved));
    if (g.installed.suspGrid)
        Log("[ratefix] susp_grid: %lu suspension samples on the 60 Hz beat, %lu held steps; %lu steps without a sample in "
            "their window, %lu without a slot (both should be near zero).",
            n(s.susp.samples), n(s.susp.heldSteps), n(s.susp.noSample), n(s.susp.noSlot));
}
