// The camera rate corrections' Windows side: the host's sites, the install, the detours, the aim
// file and the report. The arithmetic is in camfix_core.cpp; this side reads host memory, calls
// the rules and writes what they say. Main thread only: the detours run inside the host's camera
// update, the begin and end calls in the scheduler's step loop.
#include "sim/camfix.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "core/text_file.h"
#include "sim/camfix_core.h"
#include "sim/ratefix_internal.h"

namespace {

// ---- the host's sites

// SuperCam::MotionCubic (value in ECX, velocity in EAX; three stack arguments, the second the
// desired value, the third the lag; ret 0Ch): fld dword ptr [esp+0Ch] / fmul dword ptr [esp+0Ch] /
// fld dword ptr [ecx]. The first two become a jump to our detour and three NOPs.
constexpr uintptr_t kCubic = 0x420450;
constexpr uint8_t kCubicHead[10] = {0xD9, 0x44, 0x24, 0x0C, 0xD8, 0x4C, 0x24, 0x0C, 0xD9, 0x01};
constexpr size_t kCubicPatch = 8;
constexpr uintptr_t kCubicOn = 0x420458;  // fld dword ptr [ecx], after the two replaced
constexpr uintptr_t kCubicRet = 0x4204AC;
constexpr uint8_t kCubicRetBytes[3] = {0xC2, 0x0C, 0x00};  // ret 0Ch

// The callers whose lags the position, target and angle smoothing pass (each a call of 0x420450).
constexpr uint32_t kListedCallers[kCamListedCallers] = {
    0x42072B, 0x420743, 0x42075B, 0x4207B7, 0x4207CF, 0x4207E7, 0x42334D, 0x423365, 0x423383,
    0x4234B6, 0x4234D1, 0x4234E8, 0x424780, 0x42479C, 0x4247B4, 0x42480C, 0x424828, 0x424840,
    0x426257, 0x42626F, 0x426287, 0x4262F1, 0x426309, 0x426321, 0x426CCE, 0x426CE6, 0x426CFE,
    0x42AF93, 0x42AFAB, 0x42AFBF, 0x42BFB1, 0x42C160, 0x42C2ED, 0x42C305, 0x42C31D,
};

// WalkerCam::Update's fall test: fld dword ptr [esp+64h] (the drop) / fcomp dword ptr [617C00h]
// (-1.0) / fnstsw ax. The load and the compare become a call and five NOPs.
constexpr uintptr_t kFallSite = 0x42AF31;
constexpr uint8_t kFallBytes[12] = {0xD9, 0x44, 0x24, 0x64, 0xD8, 0x1D, 0x00, 0x7C, 0x61, 0x00, 0xDF, 0xE0};
constexpr size_t kFallPatch = 10;
constexpr uintptr_t kFallLimitAt = 0x617C00;

// WalkerCam::UpdatePositionNormal: fld dword ptr [edi+10Ch] / mov ecx, [esp+30h] /
// fmul dword ptr [esp+10h] / mov edx, ecx / and edx, 7FFFFFFFh / fmul dword ptr [esp+0E8h] (the
// host's step factor) / mov [esp+70h], ecx. The multiply becomes a jump and two NOPs.
constexpr uintptr_t kStickCheck = 0x42BEB1;
constexpr uint8_t kStickBytes[33] = {0xD9, 0x87, 0x0C, 0x01, 0x00, 0x00, 0x8B, 0x4C, 0x24, 0x30, 0xD8,
                                     0x4C, 0x24, 0x10, 0x8B, 0xD1, 0x81, 0xE2, 0xFF, 0xFF, 0xFF, 0x7F,
                                     0xD8, 0x8C, 0x24, 0xE8, 0x00, 0x00, 0x00, 0x89, 0x4C, 0x24, 0x70};
constexpr uintptr_t kStickSite = 0x42BEC7;
constexpr size_t kStickPatch = 7;
constexpr uintptr_t kStickOn = 0x42BECE;

// The wall push, at two sites: fld dword ptr [617BE8h] / fld st(0) / fmul st, st(1) / fld st(0).
// The three after the load become a call and a NOP.
constexpr uintptr_t kWallChecks[2] = {0x4228FA, 0x42C6B9};
constexpr uint8_t kWallBytes[12] = {0xD9, 0x05, 0xE8, 0x7B, 0x61, 0x00, 0xD9, 0xC0, 0xD8, 0xC9, 0xD9, 0xC0};
constexpr size_t kWallPatch = 6;  // at the check + 6
// The ease-in clock: fild dword ptr [esp+40h] / fmul st, st(1) / call 5C936Ch (float to integer,
// ST0 popped, the integer in EAX). The call becomes ours.
constexpr uintptr_t kEaseCheck = 0x427522;
constexpr uint8_t kEaseBytes[11] = {0xDB, 0x44, 0x24, 0x40, 0xD8, 0xC9, 0xE8, 0x3F, 0x1E, 0x1A, 0x00};
constexpr uintptr_t kEaseSite = 0x427528;
constexpr uintptr_t kFloatToInt = 0x5C936C;

constexpr char kAimHeader[] = "step,beat,p,rem,site,desired,aim,s,pos_in,rate_in,pos_out,rate_out\n";

struct CamFixBlock {
    CamFixState s;
    TextFile aim;
    bool aimTried;
    bool aimWanted;
};
CamFixBlock g_cam;

bool IsListed(uint32_t site)
{
    for (uint32_t at : kListedCallers)
        if (at == site) return true;
    return false;
}

}  // namespace

// What the stubs read with their own instructions, refreshed by every begin and end of a step.
extern "C" {
int32_t camFixStepActive;
int32_t camFixStickActive;
float camFixStickFactor = 1;
double camFixFallValue;
uintptr_t camFixCubicOn = kCubicOn;
uintptr_t camFixStickOn = kStickOn;
uintptr_t camFixFloatToInt = kFloatToInt;
}

namespace {

void RefreshStubValues()
{
    camFixStepActive = g_cam.s.clock.stepActive;
    camFixStickActive = g_cam.s.clock.stickActive;
    camFixStickFactor = g_cam.s.clock.stickFactor;
}

// The aim file: opened on the first aimed call (once; a failure is not retried), its rows
// gathered in 1 MB of memory and written out when that fills and when the detach order closes it.
void AimRow(const CamCall& call, float valueIn, float velocityIn)
{
    if (!g_cam.aimWanted) return;
    if (!g_cam.aimTried) {
        g_cam.aimTried = true;
        char path[MAX_PATH];
        if (BuildDllPath(path, sizeof path, "veltra_aim.csv") < 0 || !OpenTextFile(g_cam.aim, path, 1 << 20, false))
            return;
        WriteTextFile(g_cam.aim, kAimHeader);
    }
    if (!IsTextFileOpen(g_cam.aim)) return;
    const CamClock& c = g_cam.s.clock;
    char row[256];
    const int n = snprintf(row, sizeof row, "%lu,%d,%.4f,%.4f,%06X,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f\n",
                           static_cast<unsigned long>(c.camSteps), c.camBeat, c.ratio, c.remaining,
                           static_cast<unsigned>(call.returnAddress - kRel32Bytes), call.desired, call.aimedDesired,
                           call.lag, valueIn, velocityIn, call.value, call.velocity);
    if (n > 0) WriteTextFile(g_cam.aim, row, static_cast<size_t>(n) < sizeof row ? static_cast<size_t>(n) : sizeof row - 1);
}

}  // namespace

// ---- the smoothing routine (0x420450)

// `frame` is the host's stack at the routine's entry: the return address, then the three
// arguments. True: value and velocity written, the caller gets them back.
extern "C" __attribute__((used)) bool CamFixSmoothBody(const StubRegs* regs, const uint32_t* frame)
{
    CamCall call{};
    call.returnAddress = frame[0];
    call.listed = IsListed(call.returnAddress - kRel32Bytes);
    call.key = regs->eax;
    if (!SafeRead(regs->ecx, &call.value, 4) || !SafeRead(regs->eax, &call.velocity, 4)) return false;
    memcpy(&call.desired, frame + 2, 4);
    memcpy(&call.lag, frame + 3, 4);
    const float valueIn = call.value, velocityIn = call.velocity;
    if (!CamSmooth(g_cam.s, call)) return false;
    SafeWrite(regs->ecx, &call.value, 4);
    SafeWrite(regs->eax, &call.velocity, 4);
    if (call.listed && CamAimsAhead(call.returnAddress)) AimRow(call, valueIn, velocityIn);
    return true;
}

// Jumped to from 0x420450 in place of `fld dword ptr [esp+0Ch]; fmul dword ptr [esp+0Ch]`. Off a
// corrected step, those two and on at 0x420458. On one, the body runs with the host's x87 state
// saved: handled, back to the host's caller popping the three arguments (`ret 0Ch`, the x87 stack
// as it came, as the host's routine leaves it); not handled, the host's routine as above. The
// host's callers keep EBX, ESI, EDI and EBP across the call; all are kept here.
extern "C" __attribute__((naked)) void CamFixSmoothStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "cmp dword ptr [_camFixStepActive], 0\n"
        "jne 2f\n"
        "popfd\n"
        "fld dword ptr [esp+0xC]\n"
        "fmul dword ptr [esp+0xC]\n"
        "jmp dword ptr [_camFixCubicOn]\n"
        "2:\n"
        "popfd\n"
        "lea esp, [esp-108]\n"
        "fnsave [esp]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+36+108]\n"  // the host's frame, above the registers, the flags and the FPU state
        "push eax\n"
        "lea eax, [esp+4]\n"  // StubRegs*
        "push eax\n"
        "call _CamFixSmoothBody\n"
        "add esp, 8\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+108]\n"
        "fld dword ptr [esp+0xC]\n"
        "fmul dword ptr [esp+0xC]\n"
        "jmp dword ptr [_camFixCubicOn]\n"
        "1:\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+108]\n"
        "ret 0xC\n"
        ".att_syntax prefix\n");
}

// ---- the walker camera's fall test (0x42AF31)

extern "C" __attribute__((used)) void CamFixFallBody(const float* drop)
{
    camFixFallValue = CamFallLag(g_cam.s, *drop);
}
// Called in place of `fld dword ptr [esp+64h]; fcomp dword ptr [617C00h]` (a call and five NOPs):
// the value the body gives (the drop itself off a corrected step) compared with the host's float
// as the host's compare did, the x87 stack as deep as it came, the status word the compare's;
// every general register and the flags kept, the body on a saved x87 state.
extern "C" __attribute__((naked)) void CamFixFallStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "lea esp, [esp-108]\n"
        "fnsave [esp]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+36+108+4+0x64]\n"  // the host's +64h, above the return address
        "push eax\n"
        "call _CamFixFallBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+108]\n"
        "fld qword ptr [_camFixFallValue]\n"
        "fcomp dword ptr ds:0x617C00\n"
        "ret\n"
        ".att_syntax prefix\n");
}

// ---- the walker camera's stick turn (0x42BEC7)

// Jumped to in place of `fmul dword ptr [esp+0E8h]` (a jump and two NOPs): on a corrected step
// the multiply is by gain x ratio instead of the host's step factor; on at 0x42BECE. Registers
// and flags kept.
extern "C" __attribute__((naked)) void CamFixStickStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "cmp dword ptr [_camFixStickActive], 0\n"
        "je 1f\n"
        "popfd\n"
        "fmul dword ptr [_camFixStickFactor]\n"
        "jmp dword ptr [_camFixStickOn]\n"
        "1:\n"
        "popfd\n"
        "fmul dword ptr [esp+0xE8]\n"
        "jmp dword ptr [_camFixStickOn]\n"
        ".att_syntax prefix\n");
}

// ---- the wall push (0x422900, 0x42C6BF)

extern "C" __attribute__((used)) void CamFixWallPushBody(long double* top)
{
    *top = CamWallPush(g_cam.s, static_cast<float>(*top));
}
// Called in place of `fld st(0); fmul st, st(1); fld st(0)` (a call and a NOP) with the host's
// constant just loaded on top of the FPU stack: it comes off as it is, the body replaces it on a
// saved x87 state, and the three replaced instructions run on what it gives. Every general
// register and the flags kept.
extern "C" __attribute__((naked)) void CamFixWallPushStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        VELTRA_X87_TOP_SAVE
        "lea eax, [esp+36+108]\n"
        "push eax\n"
        "call _CamFixWallPushBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        VELTRA_X87_TOP_RESTORE
        "fld st(0)\n"
        "fmul st(0), st(1)\n"
        "fld st(0)\n"
        "ret\n"
        ".att_syntax prefix\n");
}

// ---- the ease-in clock (0x427528)

extern "C" __attribute__((used)) bool CamFixEaseInBody(StubRegs* regs, const long double* top)
{
    bool handled = false;
    const int32_t n = CamEaseIn(g_cam.s, static_cast<double>(*top), &handled);
    if (handled) regs->eax = static_cast<uint32_t>(n);
    return handled;
}
// Called in place of the host's `call 5C936Ch`, the value on top of the FPU stack: handled, it is
// popped and its integer is in EAX, as the host's routine leaves them (the other registers and
// the flags kept); not handled, the host's routine runs on it as it was and returns to the host.
extern "C" __attribute__((naked)) void CamFixEaseInStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        VELTRA_X87_TOP_SAVE
        "lea eax, [esp+36+108]\n"
        "push eax\n"
        "lea eax, [esp+4]\n"
        "push eax\n"
        "call _CamFixEaseInBody\n"
        "add esp, 8\n"
        "test al, al\n"
        "popad\n"
        "jnz 1f\n"
        "popfd\n"
        VELTRA_X87_TOP_RESTORE
        "jmp dword ptr [_camFixFloatToInt]\n"
        "1:\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+120]\n"
        "ret\n"
        ".att_syntax prefix\n");
}

// ---- the install

namespace {

bool CubicAsExpected()
{
    if (!BytesEqual(kCubic, kCubicHead, sizeof kCubicHead) || !BytesEqual(kCubicRet, kCubicRetBytes, sizeof kCubicRetBytes))
        return false;
    for (uint32_t at : kListedCallers)
        if (CallTargetAt(at) != kCubic) return false;
    return true;
}

bool InstallFallLag()
{
    if (!BytesEqual(kFallSite, kFallBytes, sizeof kFallBytes) || !HostFloatIs(kFallLimitAt, -1.0f)) {
        Log("[camfix] cam_fall_lag: WalkerCam::Update 0x42AF31 not as expected - OFF");
        return false;
    }
    uint8_t call[kFallPatch];
    CallPatch(call, sizeof call, kFallSite, &CamFixFallStub);
    const HostSite site{kFallSite, kFallPatch, kFallBytes, call};
    if (ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[camfix] cam_fall_lag: WalkerCam::Update 0x42AF31 not as expected - OFF");
        return false;
    }
    Log("[camfix] cam_fall_lag ON: at 240 Hz the walker camera's \"is the target falling\" test reads the drop over the "
        "last 60 Hz window, not one step (0x42AF31). Inert at 60 Hz and in vanilla.");
    return true;
}

bool InstallStickTurn()
{
    uint8_t jump[kStickPatch];
    PutRel32(jump, kJumpRel32, kStickSite, &CamFixStickStub);
    jump[5] = jump[6] = 0x90;
    const HostSite site{kStickSite, kStickPatch, kStickBytes + (kStickSite - kStickCheck), jump};
    if (!BytesEqual(kStickCheck, kStickBytes, sizeof kStickBytes) ||
        ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[camfix] cam_stick_turn: WalkerCam::UpdatePositionNormal 0x42BEB1 not as expected - OFF");
        return false;
    }
    Log("[camfix] cam_stick_turn ON: at 240 Hz the walker camera turns with the stick as fast as at 60 Hz (0x42BEC7; "
        "the turn each step aims at is scaled to match the smoothing). Inert at 60 Hz and in vanilla.");
    return true;
}

// The wall push's two sites and the ease-in's, all or none: a refused write puts back those
// written before it.
bool InstallLevelTwo()
{
    bool ok = BytesEqual(kEaseCheck, kEaseBytes, sizeof kEaseBytes);
    for (uintptr_t at : kWallChecks) ok = ok && BytesEqual(at, kWallBytes, sizeof kWallBytes);
    if (ok) {
        uint8_t wall[2][kWallPatch], ease[kRel32Bytes];
        HostSite sites[3];
        for (int i = 0; i < 2; ++i) {
            CallPatch(wall[i], kWallPatch, kWallChecks[i] + 6, &CamFixWallPushStub);
            sites[i] = {kWallChecks[i] + 6, kWallPatch, kWallBytes + 6, wall[i]};
        }
        CallPatch(ease, sizeof ease, kEaseSite, &CamFixEaseInStub);
        sites[2] = {kEaseSite, sizeof ease, kEaseBytes + 6, ease};
        ok = ApplySites(SiteGroup{sites, 3, true}).result == SitesResult::Applied;
    }
    if (!ok) {
        Log("[camfix] level 2: a site at 0x4228FA / 0x42C6B9 / 0x427522 is not as expected - staying at level 1 "
            "(position / target / angle smoothing only)");
        return false;
    }
    Log("[camfix] level 2 ON: zoom/FOV filters, camera hand-overs and twist follow the 60 Hz step's own cubic; wall "
        "push (0x422900, 0x42C6BF) and ease-in clock (0x427528) corrected. Inert at 60 Hz and in vanilla.");
    return true;
}

}  // namespace

bool InstallCamFix()
{
    const Settings* st = GetSettings();
    if (st->modeB_cam_fix <= 0) {
        Log("[camfix] off ([modeB] cam_fix = 0)");
        return false;
    }
    if (!CubicAsExpected()) {
        Log("[camfix] SuperCam::MotionCubic at 0x420450 or one of its listed callers not as expected - camera fix OFF");
        return false;
    }
    uint8_t jump[kCubicPatch];
    PutRel32(jump, kJumpRel32, kCubic, &CamFixSmoothStub);
    jump[5] = jump[6] = jump[7] = 0x90;
    const HostSite head{kCubic, kCubicPatch, kCubicHead, jump};
    const SitesOutcome out = ApplySites(SiteGroup{&head, 1, true});
    if (out.result != SitesResult::Applied) {
        if (out.result == SitesResult::WriteFailed) Log("[camfix] could not patch 0x420450 - OFF");
        else Log("[camfix] SuperCam::MotionCubic at 0x420450 or one of its listed callers not as expected - camera fix OFF");
        return false;
    }
    CamFixState& s = g_cam.s;
    s.on.installed = s.on.live = 1;
    s.on.bigLag = st->modeB_cam_big_lag;
    s.on.fovReset = st->modeB_cam_fov_reset;
    g_cam.aimWanted = st->debug_cam_aim_csv != 0;
    Log("[camfix] installed: at 240 Hz the camera smoothing (SuperCam::MotionCubic, 0x420450) takes the matching "
        "fraction of a 60 Hz step. Inert at 60 Hz and in vanilla.");
    if (st->modeB_cam_fall_lag) s.on.fallLag = InstallFallLag();
    if (st->modeB_cam_stick_turn) s.on.stickTurn = InstallStickTurn();
    if (st->modeB_cam_fix >= 2 && InstallLevelTwo()) s.clock.level = 2;
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return true;
}

void CamFixBeginStep(uint32_t stepMs, bool notPlain60)
{
    CamBeginStep(g_cam.s, stepMs, notPlain60);
    RefreshStubValues();
}

void CamFixEndStep()
{
    CamEndStep(g_cam.s);
    RefreshStubValues();
}

void ReportCamFix()
{
    char lines[8][400];
    const int n = CamReportLines(g_cam.s, lines, 8);
    for (int i = 0; i < n; ++i) Log("%s", lines[i]);
}

void CloseCamFixAimCsv()
{
    CloseTextFile(g_cam.aim);
}

bool CamFixIsActive()
{
    return g_cam.s.on.live;
}

bool CamFixSetActive(bool on)
{
    g_cam.s.on.live = g_cam.s.on.installed && on;
    return g_cam.s.on.live;
}
