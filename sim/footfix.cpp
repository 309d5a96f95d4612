// The on-foot fix's Windows side: its host sites, the install with its put-backs, the detours
// and the report. The arithmetic is in footfix_core.cpp; this side reads host memory, calls the
// host's jump update and writes what the rules say.
#include "sim/footfix.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "sim/footfix_core.h"
#include "sim/ratefix_internal.h"

namespace {

// ---- the host's sites, checked all together before anything is written

struct FootSite {
    uintptr_t address;
    uint8_t length;
    uint8_t bytes[13];
};
const FootSite kChecked[] = {
    // JumpAction::Update: sub esp, 68h / push ebp / mov ebp, ecx / test dword ptr [ebp+10h], 20000h
    {0x40CEF0, 13, {0x83, 0xEC, 0x68, 0x55, 0x8B, 0xE9, 0xF7, 0x45, 0x10, 0x00, 0x00, 0x02, 0x00}},
    {0x40CF6E, 6, {0xD8, 0x0D, 0xD8, 0x83, 0x6C, 0x00}},  // fmul dword ptr [6C83D8h]: air control
    {0x40D1AE, 6, {0xD9, 0x05, 0xDC, 0x83, 0x6C, 0x00}},  // fld dword ptr [6C83DCh]: the air turn's blend
    {0x40ADDA, 6, {0xD9, 0x05, 0xAC, 0x83, 0x6C, 0x00}},  // fld dword ptr [6C83ACh]: the walk's blends
    {0x40ADE2, 6, {0xD9, 0x05, 0xEC, 0x83, 0x6C, 0x00}},  // fld dword ptr [6C83ECh]
    {0x40D148, 3, {0xD9, 0x45, 0x2C}},                    // fld dword ptr [ebp+2Ch]: the gravity term
    {0x40D159, 6, {0xD9, 0x05, 0xD0, 0x83, 0x6C, 0x00}},  // fld dword ptr [6C83D0h]: its factor
    {0x40D16D, 3, {0xC2, 0x04, 0x00}},                    // ret 4
    {0x40D184, 3, {0xC2, 0x04, 0x00}},                    // ret 4
    // The surf counter: jp (reset) / inc dword ptr [edi+24h] / jmp / mov dword ptr [edi+24h], 0
    {0x40E0B9, 13, {0x7A, 0x05, 0xFF, 0x47, 0x24, 0xEB, 0x07, 0xC7, 0x47, 0x24, 0x00, 0x00, 0x00}},
    // The get-in counter: je / dec eax / xor eax, ecx / and eax, 7 / xor eax, ecx / mov [esi+10h], eax
    {0x4092F3, 13, {0x74, 0x0B, 0x48, 0x33, 0xC1, 0x83, 0xE0, 0x07, 0x33, 0xC1, 0x89, 0x46, 0x10}},
};

constexpr uintptr_t kJumpUpdate = 0x40CEF0;
constexpr uintptr_t kJumpSlot = 0x6161A4;  // JumpAction's method table
constexpr uintptr_t kSurfSite = 0x40E0BB;
constexpr uint8_t kSurfBytes[5] = {0xFF, 0x47, 0x24, 0xEB, 0x07};
constexpr uintptr_t kSurfOn = 0x40E0C7;  // where the replaced jump went
constexpr uintptr_t kGetInSite = 0x4092F5;
constexpr uint8_t kGetInBytes[6] = {0x48, 0x33, 0xC1, 0x83, 0xE0, 0x07};
// The kick a traffic car gives a character: cmp dword ptr [ecx+0A4h], 2 / jne (no kick). The
// compare becomes our call; the host's jne stays.
constexpr uintptr_t kKickSite = 0x4F5769;
constexpr uint8_t kKickBytes[13] = {0x83, 0xB9, 0xA4, 0x00, 0x00, 0x00, 0x02, 0x0F, 0x85, 0x13, 0x05, 0x00, 0x00};
constexpr uintptr_t kSurfResetSite = 0x40E0C0;
constexpr uint8_t kSurfResetBytes[7] = {0xC7, 0x47, 0x24, 0x00, 0x00, 0x00, 0x00};

// The JumpAction's fields the corrections use.
constexpr uint32_t kJumpState = 0x10, kJumpSpeed = 0x18, kJumpGravity = 0x2C, kJumpFlags = 0x48;
constexpr uint32_t kGravityFactorAt = 0x6C83D0;
constexpr uint32_t kStateTakeoff = 0x20001, kStateAirborne = 0x20002;
constexpr uint32_t kSurfCounter = 0x24;  // of the object in EDI
constexpr uint32_t kCharacterState = 0xA4;

struct FootFixBlock {
    FootFixState s;
    GuardedMemory memory;
    FootFixJumpProbe probe;
    uintptr_t hostUpdate;
};
FootFixBlock g_foot;

using JumpUpdate = void(__attribute__((thiscall)) *)(void* self, float t);

}  // namespace

extern "C" {
uintptr_t footFixSurfOn = kSurfOn;
uint8_t footFixKickAnswer;
}

// ---- the jump update, in the method table's slot: called exactly as the host's (this in ECX,
// the step time as the one stack argument, popped here) and calling it.

__attribute__((thiscall)) void FootFixJumpDetour(void* self, float t)
{
    const auto host = reinterpret_cast<JumpUpdate>(g_foot.hostUpdate);
    const uintptr_t at = reinterpret_cast<uintptr_t>(self);
    FootFixState& s = g_foot.s;
    uint32_t state = 0;
    float speed = 0;
    if (!FootJumpCorrects(s, t) || !SafeRead(at + kJumpState, &state, 4) || !SafeRead(at + kJumpSpeed, &speed, 4)) {
        host(self, t);
    } else if (state == kStateAirborne) {
        float g = 0, factor = 1;
        uint32_t flags = 0;
        SafeRead(at + kJumpGravity, &g, 4);
        if (SafeRead(at + kJumpFlags, &flags, 4) && (flags & 0x40) && SafeRead(kGravityFactorAt, &factor, 4))
            g = Single(g * factor);
        const float corr = FootArcCorrection(g, t);
        const float raised = Single(speed + corr);
        SafeWrite(at + kJumpSpeed, &raised, 4);
        host(self, t);
        float after = 0;
        if (SafeRead(at + kJumpSpeed, &after, 4)) {
            after = Single(after - corr);
            SafeWrite(at + kJumpSpeed, &after, 4);
        }
        s.counters.jumpSteps += 1;
    } else {
        host(self, t);
        float after = speed;
        if (state == kStateTakeoff && SafeRead(at + kJumpSpeed, &after, 4) && after != speed) {
            const float taken = FootTakeoffSpeed(speed, after, t);
            SafeWrite(at + kJumpSpeed, &taken, 4);
            s.counters.takeoffSteps += 1;
        }
    }
    if (g_foot.probe) g_foot.probe(self, t);
}

// ---- the surf counter (0x40E0BB): +1 on the beat only, then on where the host's jump went

extern "C" __attribute__((used)) void FootFixSurfBody(const StubRegs* regs)
{
    g_foot.s.counters.surfRuns += 1;
    int32_t n;
    if (!SafeRead(regs->edi + kSurfCounter, &n, 4)) return;
    n += g_foot.s.clock.footBeat;
    SafeWrite(regs->edi + kSurfCounter, &n, 4);
}

// Called in place of `inc dword ptr [edi+24h]; jmp 40E0C7h`: every register and the flags
// kept, the return address dropped (lea keeps the flags), on at 0x40E0C7.
extern "C" __attribute__((naked)) void FootFixSurfStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _FootFixSurfBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "lea esp, [esp+4]\n"
        "jmp dword ptr [_footFixSurfOn]\n"
        ".att_syntax prefix\n");
}

// ---- the surf counter's reset (0x40E0C0): only on the beat

extern "C" __attribute__((used)) void FootFixSurfResetBody(const StubRegs* regs)
{
    if (!g_foot.s.clock.footBeat) return;
    const int32_t zero = 0;
    SafeWrite(regs->edi + kSurfCounter, &zero, 4);
}
// In place of `mov dword ptr [edi+24h], 0`: every register and the flags kept.
VELTRA_CALL_STUB(FootFixSurfResetStub, FootFixSurfResetBody)

// ---- the get-in counter (0x4092F5): the low bits count down on the beat only

extern "C" __attribute__((used)) void FootFixGetInBody(StubRegs* regs)
{
    regs->eax = FootGetIn(g_foot.s, regs->eax, regs->ecx);
}
// In place of `dec eax; xor eax, ecx; and eax, 7`: EAX as they would leave it for the
// host's `xor eax, ecx` after them, every other register and the flags kept.
VELTRA_CALL_STUB(FootFixGetInStub, FootFixGetInBody)

// ---- the traffic-hit kick (0x4F5769): given on the beat, held between beats

extern "C" __attribute__((used)) void FootFixKickBody(const StubRegs* regs)
{
    int32_t state = 0;
    if (!SafeRead(regs->ecx + kCharacterState, &state, 4)) state = -1;
    footFixKickAnswer = static_cast<uint8_t>(FootKickFor(g_foot.s, state));
}
// In place of `cmp dword ptr [ecx+0A4h], 2`, the host's jne after it: every register kept,
// the flags those of the host's compare, but for a kick held between beats, which gets those of
// a compare with 3 (unequal: the jne skips the kick).
extern "C" __attribute__((naked)) void FootFixKickStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _FootFixKickBody\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "cmp byte ptr [_footFixKickAnswer], 2\n"
        "je 1f\n"
        "cmp dword ptr [ecx+0xA4], 2\n"
        "ret\n"
        "1:\n"
        "cmp dword ptr [ecx+0xA4], 3\n"
        "ret\n"
        ".att_syntax prefix\n");
}

namespace {

bool Optional(uintptr_t at, const uint8_t* expected, size_t checked, size_t length, void (*stub)())
{
    if (!BytesEqual(at, expected, checked)) return false;
    uint8_t call[8];
    CallPatch(call, length, at, stub);
    const HostSite site{at, length, expected, call};
    return ApplySites(SiteGroup{&site, 1, true}).result == SitesResult::Applied;
}

}  // namespace

bool InstallFootFix()
{
    if (!GetSettings()->modeB_foot_fix) {
        Log("[footfix] off ([modeB] foot_fix = 0)");
        return false;
    }
    for (const FootSite& site : kChecked) {
        if (!BytesEqual(site.address, site.bytes, site.length)) {
            Log("[footfix] site 0x%06X not as expected - on-foot fixes OFF", static_cast<unsigned>(site.address));
            return false;
        }
    }
    uint32_t slot = 0;
    if (!SafeRead(kJumpSlot, &slot, 4)) slot = 0;
    if (slot != kJumpUpdate) {
        Log("[footfix] JumpAction vtable slot 0x6161A4 holds %08X, not 0x40CEF0 - on-foot fixes OFF",
            static_cast<unsigned>(slot));
        return false;
    }
    g_foot.hostUpdate = slot;

    uint8_t surfCall[5], getInCall[6];
    CallPatch(surfCall, sizeof surfCall, kSurfSite, &FootFixSurfStub);
    CallPatch(getInCall, sizeof getInCall, kGetInSite, &FootFixGetInStub);
    const uint32_t detour = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&FootFixJumpDetour));
    const uint32_t host = kJumpUpdate;
    // In this order; a failed write puts back what went before it.
    const HostSite sites[] = {
        {kSurfSite, sizeof kSurfBytes, kSurfBytes, surfCall},
        {kGetInSite, sizeof kGetInBytes, kGetInBytes, getInCall},
        {kJumpSlot, 4, &host, &detour},
    };
    const SitesOutcome out = ApplySites(SiteGroup{sites, 3, true});
    if (out.result != SitesResult::Applied) {
        // A mismatch now is a change since the checks above: nothing was written.
        static const char* const kFailed[3] = {
            "[footfix] could not patch 0x40E0BB - OFF",
            "[footfix] could not patch 0x4092F5 - OFF (surf site restored)",
            "[footfix] could not patch the vtable slot 0x6161A4 - OFF (sites restored)",
        };
        if (out.result == SitesResult::WriteFailed) Log("%s", kFailed[out.site]);
        else Log("[footfix] site 0x%06X not as expected - on-foot fixes OFF", static_cast<unsigned>(sites[out.site].address));
        return false;
    }

    g_foot.s.trafficHit = Optional(kKickSite, kKickBytes, sizeof kKickBytes, 7, &FootFixKickStub);
    if (g_foot.s.trafficHit) Log("[footfix] traffic-hit kick on the 60 Hz beat (0x4F5769).");
    else Log("[footfix] traffic-hit site 0x4F5769 not as expected - that one fix is OFF");
    if (Optional(kSurfResetSite, kSurfResetBytes, sizeof kSurfResetBytes, 7, &FootFixSurfResetStub))
        Log("[footfix] surf counter reset on the 60 Hz beat (0x40E0C0).");
    else Log("[footfix] surf reset site 0x40E0C0 not as expected - that one fix is OFF");

    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    g_foot.s.installed = g_foot.s.live = 1;
    Log("[footfix] installed: air control and turn rates scaled to the step (006C83D8/DC/AC/EC), jump arc and "
        "running-jump take-off as at 60 Hz (0x40CEF0 via 0x6161A4), surf and get-in counters on the 60 Hz beat "
        "(0x40E0BB, 0x4092F5). Inert at 60 Hz and in vanilla.");
    return true;
}

void FootFixBeginStep(uint32_t stepMs, bool notPlain60)
{
    FootBeginStep(g_foot.s, stepMs, notPlain60, g_foot.memory);
}

void ReportFootFix()
{
    char line[400];
    FootReportText(g_foot.s, line, sizeof line);
    if (line[0]) Log("%s", line);
}

bool FootFixIsActive()
{
    return g_foot.s.live;
}

bool FootFixSetActive(bool on)
{
    g_foot.s.live = g_foot.s.installed && on;
    return g_foot.s.live;
}

void FootFixSetJumpProbe(FootFixJumpProbe probe)
{
    g_foot.probe = probe;
}
