// The rate fix's Windows side: the base part's host sites and detours, the data-only sub-fixes,
// the order in which InstallRateFix installs every sub-fix, the per-step calls, the report, the
// solid-roof accessors and the bench's switches. The beat gates are in ratefix_gates.cpp, the
// grids in ratefix_grids.cpp; the arithmetic of all of them is in the _core files: this side
// reads host memory, calls it and writes what it says.
#include "sim/ratefix.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/ratefix_core.h"
#include "sim/ratefix_internal.h"

namespace {

// ---- the base part's host sites

// The bottom-out call in the car's suspension step: the object at +0x4A8 adds the lift through
// its method +0x44 (thiscall: a pointer to three floats and a float time t, ret 8).
//   mov ecx, [ecx+0x4A8] / mov eax, [ecx] / call [eax+0x44]
constexpr uintptr_t kLiftSite = 0x4E57D2;
constexpr uint8_t kLiftSiteBytes[11] = {0x8B, 0x89, 0xA8, 0x04, 0x00, 0x00, 0x8B, 0x01, 0xFF, 0x50, 0x44};
constexpr uintptr_t kLiftPatch = 0x4E57D8;  // the virtual call, 5 bytes, becomes our call
constexpr size_t kLiftPatchLength = 5;

// The spin dead zone in the body's integrator: the squared angular velocity on the FPU stack
// is compared with MinAngularVelocity^2; below it the spin is wiped (fall-through at 0x5214A1),
// else kept (0x521505).
//   fcom dword ptr [0x65C568] / fnstsw ax / test ah, 5 / jp 0x521505
constexpr uintptr_t kSpinSite = 0x521494;
constexpr uint8_t kSpinSiteBytes[13] = {0xD8, 0x15, 0x68, 0xC5, 0x65, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x05, 0x7A, 0x64};
constexpr size_t kSpinPatchLength = 6;  // the compare becomes our call and a NOP
constexpr uintptr_t kMinAngularVelocitySq = 0x65C568;
// At the spin site: the step time (s) and the angular velocity before the step, on the host's
// stack; the body is in ECX with its angular velocity at +0x5C.
constexpr uint32_t kSiteStepTime = 0x90;
constexpr uint32_t kSiteSpinBefore = 0x18;
constexpr uint32_t kBodySpin = 0x5C;

// ---- the data-only sub-fixes: constants the host reads at these sites (ratefix_core.h has
// their addresses)

// misc_rate: the joint recovery, fsub dword ptr [0x642900].
constexpr uintptr_t kJointSite = 0x5260CA;
constexpr uint8_t kJointSiteBytes[6] = {0xD8, 0x25, 0x00, 0x29, 0x64, 0x00};
// quat_small: sim::WDtToQuat skipping rotations below the smallest one, fcomp dword ptr [0x6429E4].
constexpr uintptr_t kQuatSite = 0x5285BB;
constexpr uint8_t kQuatSiteBytes[6] = {0xD8, 0x1D, 0xE4, 0x29, 0x64, 0x00};

RateFixBlock& g = g_rateFix;

// The constants are written in place with SafeWrite, which changes no protection: a constant
// that cannot be written now would fail on every step, so its sub-fix is not installed.
bool WritableInPlace(uintptr_t address)
{
    float value;
    return SafeRead(address, &value, sizeof value) && SafeWrite(address, &value, sizeof value);
}

bool InstallMiscRate()
{
    const bool ok = HostFloatIs(kJointRecoveryRateAt, kJointRecoveryRate) && HostFloatIs(kJointSpeedCapAt, kJointSpeedCap) &&
                    BytesEqual(kJointSite, kJointSiteBytes, sizeof kJointSiteBytes) &&
                    WritableInPlace(kJointRecoveryRateAt) && WritableInPlace(kJointSpeedCapAt);
    if (ok)
        Log("[ratefix] misc_rate ON: at 240 Hz the joint recovery rate and joint speed cap are scaled to the step "
            "(0x642900, 0x642910). Data only. Inert at 60 Hz and in vanilla.");
    else Log("[ratefix] misc_rate: joint constants at 0x642900 / 0x642910 not as expected - that part OFF");
    return ok;
}

bool InstallQuatSmall()
{
    const bool ok = BytesEqual(kQuatSite, kQuatSiteBytes, sizeof kQuatSiteBytes) &&
                    HostFloatIs(kSmallestRotationAt, kSmallestRotation) && WritableInPlace(kSmallestRotationAt);
    if (ok)
        Log("[ratefix] quat_small ON: at 240 Hz the smallest rotation the integrator applies is scaled to the step "
            "(0x6429E4). Data only.");
    else Log("[ratefix] quat_small: sim::WDtToQuat 0x5285BB / 0x6429E4 not as expected - OFF");
    return ok;
}

// The sub-fixes in their install order, each only when its setting asks for it.
struct SubFix {
    bool (*wanted)(const Settings& s);
    bool (*install)();
    bool RateFixInstalled::*installed;
};
#define VELTRA_KEY(name) [](const Settings& s) { return s.modeB_##name != 0; }
const SubFix kSubFixes[] = {
    {VELTRA_KEY(susp_grid), InstallSuspGrid, &RateFixInstalled::suspGrid},
    {VELTRA_KEY(misc_rate), InstallMiscRate, &RateFixInstalled::miscRate},
    {VELTRA_KEY(rest_all), InstallRestAll, &RateFixInstalled::restAll},
    {VELTRA_KEY(accel_win), InstallAccelWin, &RateFixInstalled::accelWin},
    {VELTRA_KEY(reverse_time), InstallReverseTime, &RateFixInstalled::reverseTime},
    {VELTRA_KEY(bounce_time), InstallBounceTime, &RateFixInstalled::bounceTime},
    {VELTRA_KEY(skarrow_window), InstallSkarrowWindow, &RateFixInstalled::skarrowWindow},
    {VELTRA_KEY(reverse_nudge), InstallReverseNudge, &RateFixInstalled::reverseNudge},
    {VELTRA_KEY(roof_fade), InstallRoofFade, &RateFixInstalled::roofFade},
    {VELTRA_KEY(joint_inertia), InstallJointInertia, &RateFixInstalled::jointInertia},
    {VELTRA_KEY(husk_sparks), InstallHuskSparks, &RateFixInstalled::huskSparks},
    {VELTRA_KEY(rest_typical), InstallRestTypical, &RateFixInstalled::restTypical},
    {VELTRA_KEY(rail_step), InstallRailStep, &RateFixInstalled::railStep},
    {VELTRA_KEY(skid_beat), InstallSkidBeat, &RateFixInstalled::skidBeat},
    {VELTRA_KEY(ai_beat), InstallAiBeat, &RateFixInstalled::aiBeat},
    {VELTRA_KEY(quat_small), InstallQuatSmall, &RateFixInstalled::quatSmall},
    {VELTRA_KEY(rest_time), InstallRestTime, &RateFixInstalled::restTime},
    {VELTRA_KEY(rpm_grid), InstallRpmGrid, &RateFixInstalled::rpmGrid},
    {VELTRA_KEY(traffic_smooth), InstallTrafficSmooth, &RateFixInstalled::trafficSmooth},
    {VELTRA_KEY(traffic_speed), InstallTrafficSpeed, &RateFixInstalled::trafficSpeed},
    {VELTRA_KEY(icon_time), InstallIconTime, &RateFixInstalled::iconTime},
    {VELTRA_KEY(slip_grid), InstallSlipGrid, nullptr},
    {VELTRA_KEY(coll_grid), InstallCollGrid, &RateFixInstalled::collGrid},
    // The wheel site serves the wheel hold (with the collision grid) and the slip hits (with
    // the grip grid), whichever asks.
    {[](const Settings& s) {
         return (g_rateFix.installed.collGrid && s.modeB_wheel_hold) || (s.modeB_slip_grid && s.modeB_slip_hits);
     },
     InstallWheelSite, &RateFixInstalled::wheelSite},
    {VELTRA_KEY(bounce_fix), InstallBounceFix, &RateFixInstalled::bounceFix},
};
#undef VELTRA_KEY

}  // namespace

RateFixBlock g_rateFix;

extern "C" {
float rateFixBounceGain = -0.003f;
float rateFixNudgeRatio = 1;
uint32_t rateFixNudgeCount;
float rateFixReverseFactor = 0.9f;
}

void RateFixRefreshStubValues()
{
    rateFixBounceGain = g.step.gates.bounceGain;
    rateFixNudgeRatio = g.step.gates.nudgeRatio;
}

bool HostFloatIs(uintptr_t address, float expected)
{
    float value;
    return SafeRead(address, &value, sizeof value) && value == expected;
}

bool ChecksHold(const SiteCheck* checks, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!BytesEqual(checks[i].address, checks[i].expected, checks[i].length)) return false;
    return true;
}

uintptr_t CallTargetAt(uintptr_t at)
{
    uint8_t call[5];
    if (!SafeRead(at, call, sizeof call) || call[0] != kCallRel32) return 0;
    int32_t rel;
    memcpy(&rel, call + 1, 4);
    return at + 5 + static_cast<uint32_t>(rel);
}

bool HostCodeHolds(uintptr_t from, uintptr_t to, const uint8_t* bytes, size_t count)
{
    uint8_t code[0x100];
    if (to <= from || to - from > sizeof code || !SafeRead(from, code, to - from)) return false;
    for (size_t i = 0; i + count <= to - from; ++i)
        if (!memcmp(code + i, bytes, count)) return true;
    return false;
}

void CallPatch(uint8_t* out, size_t length, uintptr_t at, void (*stub)())
{
    PutRel32(out, kCallRel32, at, stub);
    for (size_t i = kRel32Bytes; i < length; ++i) out[i] = 0x90;
}

// ---- the bottom-out lift detour

// factor = t x 60 on a corrected step, else 1; the lift probe sums the lift as the host gave it.
extern "C" __attribute__((used)) void RateFixLiftBody(const StubRegs* regs)
{
    uint32_t vectorAt;
    float t;
    memcpy(&vectorAt, reinterpret_cast<const void*>(regs->esp + 8), 4);
    memcpy(&t, reinterpret_cast<const void*>(regs->esp + 12), 4);
    const float factor = g.step.beat.stepActive && t > 0 ? Single(t * 60.0f) : 1.0f;
    const bool probed = g.liftProbeObject && regs->ecx == g.liftProbeObject;
    if (!probed && factor == 1.0f) return;
    float lift[3];
    if (!SafeRead(vectorAt, lift, sizeof lift)) return;
    if (probed) {
        g.liftSum += lift[1];
        g.lastScale = factor;
    }
    if (factor == 1.0f) return;
    for (float& v : lift) v = Single(v * factor);
    if (SafeWrite(vectorAt, lift, sizeof lift)) g.liftsScaled += 1;
}

// Called from 0x4E57D8 in place of `mov eax, [ecx]; call [eax+0x44]`, with ECX the object, the
// return address 0x4E57DD on top and the host's two arguments (three floats, t) above it. Keeps
// every register and the flags around the body, then makes the host's own virtual call as a
// tail jump: the method returns to the host after the patched bytes and pops the arguments,
// with EAX holding the method table and the rest as the method leaves them, as before.
extern "C" __attribute__((naked)) void RateFixLiftStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _RateFixLiftBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "mov eax, [ecx]\n"
        "jmp dword ptr [eax+0x44]\n"
        ".att_syntax prefix\n");
}

// ---- the spin detour

// What the host's FPU held below the compared value, and the stub's frame, between the body's
// registers and the host's stack at the site.
constexpr uint32_t kSpinFpuSave = 108;
constexpr uint32_t kSpinSiteFromRegs = 4 /* flags */ + kSpinFpuSave + 12 /* the value */ + 4 /* return */;

// On a corrected fast step the host's squared angular velocity is replaced by the one the step's
// change of spin would give over a whole 60 Hz step, so that the dead zone judges 1/60 s.
extern "C" __attribute__((used)) void RateFixSpinBody(const StubRegs* regs, long double* compared)
{
    if (!g.step.beat.stepActive) return;
    const uintptr_t site = regs->esp + kSpinSiteFromRegs;
    float dt;
    memcpy(&dt, reinterpret_cast<const void*>(site + kSiteStepTime), 4);
    if (!(dt > 0 && dt < kSixtiethSecond)) return;
    float threshold, now[3], before[3];
    if (!SafeRead(kMinAngularVelocitySq, &threshold, sizeof threshold)) return;
    if (!SafeRead(regs->ecx + kBodySpin, now, sizeof now)) return;
    memcpy(before, reinterpret_cast<const void*>(site + kSiteSpinBefore), sizeof before);
    const double scale = (1.0 / 60.0) / dt;
    double h = 0;
    for (int i = 0; i < 3; ++i) {
        const double u = before[i] + (static_cast<double>(now[i]) - before[i]) * scale;
        h += u * u;
    }
    if (*compared < threshold && threshold <= h) g.spinsKept += 1;
    *compared = h;
}

// Called from 0x521494 (call and NOP) in place of `fcom dword ptr [0x65C568]`, with the squared
// angular velocity on top of the FPU stack and the body in ECX. The value comes off the FPU as
// it is (80 bits), the rest of the FPU state is saved, so the body starts on a clean FPU and the
// host's values and control word below are put back as they were; the value, or the body's in
// its place, goes back on top and is compared as the host's instruction did. Every general
// register and the flags are kept (stack moves use lea).
extern "C" __attribute__((naked)) void RateFixSpinStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        VELTRA_X87_TOP_SAVE
        "lea eax, [esp+36+108]\n"  // the value, above the registers, the flags and the FPU state
        "push eax\n"
        "lea eax, [esp+4]\n"       // StubRegs*
        "push eax\n"
        "call _RateFixSpinBody\n"
        "add esp, 8\n"
        "popad\n"
        "popfd\n"
        VELTRA_X87_TOP_RESTORE
        "fcom dword ptr ds:0x65C568\n"
        "ret\n"
        ".att_syntax prefix\n");
}

bool InstallRateFix()
{
    const Settings* s = GetSettings();
    if (!s->modeB_rate_fix) {
        Log("[ratefix] off ([modeB] rate_fix = 0)");
        return false;
    }
    if (!BytesEqual(kLiftSite, kLiftSiteBytes, sizeof kLiftSiteBytes)) {
        Log("[ratefix] bottom-out lift site 0x4E57D2 not as expected - rate fixes OFF");
        return false;
    }
    float minSq = 0;
    const bool spinAsShipped = BytesEqual(kSpinSite, kSpinSiteBytes, sizeof kSpinSiteBytes);
    if (spinAsShipped && !SafeRead(kMinAngularVelocitySq, &minSq, sizeof minSq)) minSq = 0;
    if (!spinAsShipped || !(minSq >= 0.0f && minSq < 0.01f)) {
        Log("[ratefix] spin site 0x521494 or MinAngularVelocity^2 (%g) not as expected - rate fixes OFF",
            static_cast<double>(minSq));
        return false;
    }

    uint8_t liftCall[kLiftPatchLength], spinCall[kSpinPatchLength];
    PutRel32(liftCall, kCallRel32, kLiftPatch, &RateFixLiftStub);
    PutRel32(spinCall, kCallRel32, kSpinSite, &RateFixSpinStub);
    spinCall[5] = 0x90;
    const HostSite sites[] = {
        {kLiftPatch, kLiftPatchLength, kLiftSiteBytes + (kLiftPatch - kLiftSite), liftCall},
        {kSpinSite, kSpinPatchLength, kSpinSiteBytes, spinCall},
    };
    // Compared again and written, the lift site's bytes put back when the spin site's write fails.
    // Each write flushes its own bytes from the instruction cache.
    const SitesOutcome out = ApplySites(SiteGroup{sites, 2, true});
    if (out.result == SitesResult::Mismatch) {
        // changed under us since the checks above
        if (out.site == 0) Log("[ratefix] bottom-out lift site 0x4E57D2 not as expected - rate fixes OFF");
        else Log("[ratefix] spin site 0x521494 or MinAngularVelocity^2 (%g) not as expected - rate fixes OFF", 0.0);
        return false;
    }
    if (out.result == SitesResult::WriteFailed) {
        if (out.site == 0) Log("[ratefix] could not patch 0x4E57D8 - OFF");
        else Log("[ratefix] could not patch 0x521494 - OFF (lift site restored)");
        return false;
    }

    // The lift-off hold, when asked for, needs the integration site.
    if (s->modeB_liftoff_hold_ms > 0 && RateFixInstallIntegrationHook()) {
        RateFixSetLiftoffHoldMs(s->modeB_liftoff_hold_ms);
        Log("[ratefix] lift-off hold ON: %.2f ms ([modeB] liftoff_hold_ms). Experimental.",
            static_cast<double>(g.step.live.liftoffHoldMs));
    }
    for (const SubFix& sub : kSubFixes) {
        if (!sub.wanted(*s)) continue;
        const bool in = sub.install();
        if (sub.installed) g.installed.*sub.installed = in;
    }
    // Every site was written with its protection changed and restored; the host's code cache is
    // flushed once more for the whole lot.
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);

    g.installed.base = true;
    Log("[ratefix] installed: bottom-out lift scaled to step length (0x4E57D8), spin dead zone judged over a 60 Hz step "
        "(0x521494, threshold %g). Inert at 60 Hz and in vanilla.",
        static_cast<double>(minSq));
    return true;
}

void ReportRateFix()
{
    if (g.installed.base)
        Log("[ratefix] this session: %lu bottom-out lifts scaled, %lu spins kept that the per-step dead zone would have "
            "wiped, %lu held lift-off pulls (hold %.2f ms).",
            static_cast<unsigned long>(g.liftsScaled), static_cast<unsigned long>(g.spinsKept),
            static_cast<unsigned long>(g.step.liftoff.pulls), static_cast<double>(g.step.live.liftoffHoldMs));
    ReportRateFixGates();
    ReportRateFixGrids();
}

void RateFixSetInStep(bool on)
{
    g.inLoop = on;
}

void RateFixBeginStep(uint32_t stepMs, bool notPlain60)
{
    BeatBeginStep(g.step, g.installed, stepMs, notPlain60, g.memory);
    RateFixRefreshStubValues();
}

void RateFixEndStep()
{
    BeatEndStep(g.step);
    RateFixRefreshStubValues();
}

void RateFixSetBeatPhase(int32_t phase)
{
    BeatSetPhase(g.step.beat, phase);
}

void RateFixSetLiftProbeVehicle(void* object)
{
    g.liftProbeObject = reinterpret_cast<uintptr_t>(object);
}

float RateFixTakeLiftProbe(float* lastScale)
{
    const float sum = g.liftSum;
    if (lastScale) *lastScale = g.lastScale;
    g.liftSum = 0;
    g.lastScale = 1;
    return sum;
}

bool RateFixIsInstalled()
{
    return g.installed.roofFade;
}

void RateFixSetEnabled(bool on)
{
    g.step.live.solidRoof = on ? 1 : 0;
}

bool RateFixIsActive()
{
    return g.installed.roofFade && g.step.live.solidRoof;
}

bool RateFixSetBounceFix(bool on)
{
    g.step.live.bounceFix = g.installed.bounceFix && on;
    return g.step.live.bounceFix;
}

bool RateFixSetCollGrid(bool on)
{
    g.step.live.collGrid = g.installed.collGrid && on;
    return g.step.live.collGrid;
}

bool RateFixSetSuspGrid(bool on)
{
    g.step.live.suspGrid = g.installed.suspGrid && on;
    return g.step.live.suspGrid;
}

bool RateFixSetSlipGrid(bool on)
{
    g.step.live.slipGrid = g.installed.base && GetSettings()->modeB_slip_grid && on;
    return g.step.live.slipGrid;
}

bool RateFixIsSuspGridOn()
{
    return g.step.live.suspGrid;
}

void RateFixSetLiftoffHoldMs(float ms)
{
    g.step.live.liftoffHoldMs = ms < 0 ? 0.0f : ms < 17.0f ? ms : 17.0f;
}

bool RateFixSetBenchProbe(RateFixForceObserver before, RateFixForceDoneObserver after)
{
    if (!RateFixInstallIntegrationHook()) return false;
    g.beforeForce = before;
    g.afterForce = after;
    return true;
}
