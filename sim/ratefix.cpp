// The rate fix's Windows side: the host sites, the two detours of the base part, the data-only
// sub-fixes and the per-step calls. The beat, its gates and the constants' arithmetic are in
// ratefix_core; this file reads host memory, calls it and writes what it says.
#include "sim/ratefix.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/ratefix_core.h"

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

struct RateFixBlock {
    RateFixState step;
    RateFixInstalled installed;
    uint8_t inLoop;
    float liftoffHoldMs;  // the lift-off hold: not installed, so 0
    uintptr_t liftProbeObject;
    float liftSum;
    float lastScale = 1;
    uint32_t liftsScaled;
    uint32_t spinsKept;
    uint32_t liftoffHolds;
};
RateFixBlock g;

class GuardedFloats : public HostFloats {
public:
    bool Read(uint32_t address, float* value) override { return SafeRead(address, value, sizeof *value); }
    bool Write(uint32_t address, float value) override { return SafeWrite(address, &value, sizeof value); }
};
GuardedFloats g_hostFloats;

bool HostFloatIs(uintptr_t address, float expected)
{
    float value;
    return SafeRead(address, &value, sizeof value) && value == expected;
}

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

// The sub-fixes in their install order, each only when its key is set.
struct SubFix {
    uint8_t Settings::*key;
    bool (*install)();
    bool RateFixInstalled::*installed;
};
const SubFix kSubFixes[] = {
    {&Settings::modeB_misc_rate, InstallMiscRate, &RateFixInstalled::miscRate},
    {&Settings::modeB_quat_small, InstallQuatSmall, &RateFixInstalled::quatSmall},
};

}  // namespace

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
        "lea esp, [esp-12]\n"
        "fstp tbyte ptr [esp]\n"
        "lea esp, [esp-108]\n"
        "fnsave [esp]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+36+108]\n"  // the value, above the registers, the flags and the FPU state
        "push eax\n"
        "lea eax, [esp+4]\n"       // StubRegs*
        "push eax\n"
        "call _RateFixSpinBody\n"
        "add esp, 8\n"
        "popad\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+108]\n"
        "fld tbyte ptr [esp]\n"
        "lea esp, [esp+12]\n"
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

    for (const SubFix& sub : kSubFixes)
        if (s->*sub.key) g.installed.*sub.installed = sub.install();

    g.installed.base = true;
    Log("[ratefix] installed: bottom-out lift scaled to step length (0x4E57D8), spin dead zone judged over a 60 Hz step "
        "(0x521494, threshold %g). Inert at 60 Hz and in vanilla.",
        static_cast<double>(minSq));
    return true;
}

void ReportRateFix()
{
    if (!g.installed.base) return;
    Log("[ratefix] this session: %lu bottom-out lifts scaled, %lu spins kept that the per-step dead zone would have wiped, "
        "%lu held lift-off pulls (hold %.2f ms).",
        static_cast<unsigned long>(g.liftsScaled), static_cast<unsigned long>(g.spinsKept),
        static_cast<unsigned long>(g.liftoffHolds), static_cast<double>(g.liftoffHoldMs));
}

void RateFixSetInStep(bool on)
{
    g.inLoop = on;
}

void RateFixBeginStep(uint32_t stepMs, bool notPlain60)
{
    BeatBeginStep(g.step, g.installed, stepMs, notPlain60, g_hostFloats);
}

void RateFixEndStep()
{
    BeatEndStep(g.step);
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
