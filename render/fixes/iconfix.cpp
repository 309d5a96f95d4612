// Eye-blink and icon glow fixes and the animation audit, over iconfix_core's rules. Three host
// changes, each compared before it is written: the audit's inline hook on
// tMultiController::Advance, the blink fix's two jumps in Blinker::Update and the glow fix's jump
// over the shadow block of AnimatedIcon::Update. The jumps stay in whatever the switches say;
// the stubs they lead to do as the shipped code does while a switch is off.
#include "render/fixes/iconfix.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "render/fixes/iconfix_core.h"
#include "sim/ratefix.h"

namespace {

// tMultiController::Advance, this-call (float ms, flag), ret 8: fld dword ptr [esp+4];
// mov al, [esp+8].
constexpr uintptr_t kAdvance = 0x56FB40;
constexpr uint8_t kAdvanceBytes[] = {0xD9, 0x44, 0x24, 0x04, 0x8A, 0x44, 0x24, 0x08};

// Blinker::Update (the blinker in EDI): mov eax, [esp+4]; mov ecx, [edi+0Ch].
constexpr uintptr_t kBlinkerUpdate = 0x464010;
constexpr uint8_t kBlinkerUpdateBytes[] = {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x4F, 0x0C};
constexpr uintptr_t kBlinkerUpdateResume = kBlinkerUpdate + sizeof kBlinkerUpdateBytes;  // 0x464017
// Its advance of the blink controller: mov ecx, [edi+8]; fild dword ptr [esp+10h] (the ms);
// mov edx, [ecx]; push 1; push ecx; fstp dword ptr [esp] (the 24h after these 14 bytes), then
// call dword ptr [edx+0Ch].
constexpr uintptr_t kBlinkAdvance = 0x4640C7;
constexpr uint8_t kBlinkAdvanceBytes[] = {0x8B, 0x4F, 0x08, 0xDB, 0x44, 0x24, 0x10,
                                          0x8B, 0x11, 0x6A, 0x01, 0x51, 0xD9, 0x1C};
constexpr uintptr_t kBlinkAdvanceResume = 0x4640D9;

// AnimatedIcon::Update's shadow block (the icon in EDI, its elapsed ms in EBX): mov ecx,
// [edi+18h]; test ecx, ecx; jz out; test ebx, ebx; mov eax, [ecx]; mov [esp+4], ebx; fild dword
// ptr [esp+4]; push 1; jge +6; fadd dword ptr [617BF0h] (2^32); push ecx; fstp dword ptr [esp];
// call dword ptr [eax+0Ch].
constexpr uintptr_t kShadowBlock = 0x4469D4;
constexpr uint8_t kShadowBlockBytes[] = {0x8B, 0x4F, 0x18, 0x85, 0xC9, 0x74, 0x1D, 0x85, 0xDB, 0x8B, 0x01, 0x89,
                                         0x5C, 0x24, 0x04, 0xDB, 0x44, 0x24, 0x04, 0x6A, 0x01, 0x7D, 0x06, 0xD8,
                                         0x05, 0xF0, 0x7B, 0x61, 0x00, 0x51, 0xD9, 0x1C, 0x24, 0xFF, 0x50, 0x0C};
constexpr uintptr_t kShadowResume = kShadowBlock + sizeof kShadowBlockBytes;  // 0x4469F8
constexpr uintptr_t kTwoTo32 = 0x617BF0;

// The blinker's controller, the icon's shadow controller, the controller's stamp word.
constexpr uintptr_t kBlinkerController = 0x08;
constexpr uintptr_t kIconShadow = 0x18;
constexpr uintptr_t kControllerStamp = 0x3C;
// The Game's spInstance slot and its frame count.
constexpr uintptr_t kGameSlot = 0x6C8FC8;
constexpr uintptr_t kGameFrameCount = 0x14;

bool g_auditOn;
bool g_blinkInstalled, g_iconInstalled;
volatile uint8_t g_blinkOn, g_iconOn;
BlinkPass g_blink;
IconCounts g_icon;
float g_twoTo32 = 4294967296.0f;
AuditTable* g_audit;

bool FrameCount(uint32_t* out)
{
    uint32_t game = 0;
    return TryReadDword(kGameSlot, &game) && game && TryReadDword(game + kGameFrameCount, out);
}

bool ReadHost(uint32_t address, void* out, size_t count)
{
    return IsPlausibleHostPointer(address) && SafeReadChecked(address, out, count);
}

}  // namespace

extern "C" {
void* g_iconFixAuditTrampoline;
uintptr_t g_iconFixBlinkerResume = kBlinkerUpdateResume;
uintptr_t g_iconFixBlinkResume = kBlinkAdvanceResume;
uintptr_t g_iconFixShadowResume = kShadowResume;
float g_iconFixShadowMs;
void __cdecl IconFixBlinkerStarts(uint32_t blinker);
bool __cdecl IconFixBlinkMayAdvance(uint32_t blinker);
uint32_t __cdecl IconFixShadowBody(const StubRegs* regs);
void __cdecl IconFixAuditBody(const StubRegs* regs);
}

// Blinker::Update's entry, jumped to from 0x464010 with the blinker in EDI: every register and
// the flags kept around the pass's bookkeeping, then the two instructions the jump replaced, on
// the host's stack as it came, and on at 0x464017.
extern "C" __attribute__((naked)) void BlinkerUpdateEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push edi\n"
            "call _IconFixBlinkerStarts\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov eax, dword ptr [esp+4]\n"
            "mov ecx, dword ptr [edi+0x0C]\n"
            "jmp dword ptr [_g_iconFixBlinkerResume]\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl IconFixBlinkerStarts(uint32_t blinker)
{
    BlinkUpdateStarts(g_blink, blinker);
}

// The blink controller's advance, jumped to from 0x4640C7 with the blinker in EDI and the host's
// milliseconds at [esp+10h]: when the body allows it, the replaced instructions as the host has
// them (slot 3 of the controller called with the ms as fild loads them and 1), then on at
// 0x4640D9. EBX, ESI, EDI, EBP and the stack are kept; EAX, ECX and EDX are the call's.
extern "C" __attribute__((naked)) void BlinkAdvanceSite()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push edi\n"
            "call _IconFixBlinkMayAdvance\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jz 1f\n"
            "popfd\n"
            "mov ecx, dword ptr [edi+8]\n"
            "fild dword ptr [esp+0x10]\n"
            "mov edx, dword ptr [ecx]\n"
            "push 1\n"
            "push ecx\n"
            "fstp dword ptr [esp]\n"
            "call dword ptr [edx+0x0C]\n"
            "jmp dword ptr [_g_iconFixBlinkResume]\n"
            "1:\n"
            "popfd\n"
            "jmp dword ptr [_g_iconFixBlinkResume]\n"
            ".att_syntax prefix\n");
}

extern "C" bool __cdecl IconFixBlinkMayAdvance(uint32_t blinker)
{
    uint32_t controller = 0;
    if (!TryReadDword(blinker + kBlinkerController, &controller)) return true;
    return BlinkMayAdvance(g_blink, g_blinkOn != 0, controller);
}

// The shadow block's replacement, jumped to from 0x4469D4 with the icon in EDI and its ms in EBX:
// the FPU state, the flags and every register kept around the body, which answers 0 (no
// controller), 1 (advanced in this frame already) or 2 (advance it by g_iconFixShadowMs); then as
// the host: ECX the controller, the ms at [esp+4], the advance through slot 3 with (ms, 1); on
// at 0x4469F8.
extern "C" __attribute__((naked)) void IconShadowAdvance()
{
    __asm__(".intel_syntax noprefix\n"
            "lea esp, [esp-108]\n"
            "fnsave [esp]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _IconFixShadowBody\n"
            "add esp, 4\n"
            "cmp al, 1\n"
            "popad\n"
            "jb 3f\n"
            "je 2f\n"
            "popfd\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "mov ecx, dword ptr [edi+0x18]\n"
            "mov eax, dword ptr [ecx]\n"
            "mov dword ptr [esp+4], ebx\n"
            "push 1\n"
            "push dword ptr [_g_iconFixShadowMs]\n"
            "call dword ptr [eax+0x0C]\n"
            "jmp dword ptr [_g_iconFixShadowResume]\n"
            "2:\n"
            "popfd\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "mov ecx, dword ptr [edi+0x18]\n"
            "mov eax, dword ptr [ecx]\n"
            "mov dword ptr [esp+4], ebx\n"
            "jmp dword ptr [_g_iconFixShadowResume]\n"
            "3:\n"
            "popfd\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "mov ecx, dword ptr [edi+0x18]\n"
            "jmp dword ptr [_g_iconFixShadowResume]\n"
            ".att_syntax prefix\n");
}

extern "C" uint32_t __cdecl IconFixShadowBody(const StubRegs* regs)
{
    uint32_t controller = 0;
    if (!TryReadDword(regs->edi + kIconShadow, &controller) || controller == 0) return 0;
    const uint32_t ms = regs->ebx;
    uint32_t frame = 0, stamp = 0;
    const bool counter = FrameCount(&frame);
    const bool on = g_iconOn != 0;
    if (on && counter && !TryReadDword(controller + kControllerStamp, &stamp)) stamp = frame + 1;
    switch (DecideIconAdvance(g_icon, on, counter, stamp, frame)) {
    case IconAdvance::Duplicate:
        return 1;
    case IconAdvance::Stamped:
        SafeWriteChecked(controller + kControllerStamp, &frame, sizeof frame);
        g_iconFixShadowMs = RateFixIconElapsedMs(controller, ms);
        return 2;
    case IconAdvance::AsShipped:
        break;
    }
    g_iconFixShadowMs = HostIconMs(ms, g_twoTo32);
    return 2;
}

// In front of tMultiController::Advance (the controller in ECX, the caller's return address on
// top of the stack): every register, the flags and the stack kept, then the trampoline.
VELTRA_PASS_THROUGH_STUB(MultiControllerAdvanceDetour, IconFixAuditBody, g_iconFixAuditTrampoline)

extern "C" void __cdecl IconFixAuditBody(const StubRegs* regs)
{
    // StubRegs::esp points at the flags pushed first; the return address is above them.
    const uint32_t caller = *reinterpret_cast<const uint32_t*>(regs->esp + 4);
    uint32_t frame = 0;
    if (!FrameCount(&frame)) frame = 0;
    AuditAdvance(*g_audit, regs->ecx, caller, frame);
}

namespace {

void InstallAudit()
{
    static AuditTable table;
    g_audit = &table;
    const InlineHookSite hook{kAdvance, 8, kAdvanceBytes, sizeof kAdvanceBytes, MultiControllerAdvanceDetour,
                              &g_iconFixAuditTrampoline};
    if (!InstallInlineHook(hook)) {
        Log("[animaudit] tMultiController::Advance %08lX does not match retail - audit NOT installed.",
            static_cast<unsigned long>(kAdvance));
        return;
    }
    g_auditOn = true;
    Log("[animaudit] ON: tMultiController::Advance %08lX hooked - counting advances per controller per frame.",
        static_cast<unsigned long>(kAdvance));
}

void InstallBlinkFix()
{
    g_blinkOn = GetSettings()->gameplay_blink_fix != 0;
    if (!BytesEqual(kBlinkerUpdate, kBlinkerUpdateBytes, sizeof kBlinkerUpdateBytes) ||
        !BytesEqual(kBlinkAdvance, kBlinkAdvanceBytes, sizeof kBlinkAdvanceBytes)) {
        Log("[blinkfix] Blinker::Update at %08lX does not match retail - NOT installed.",
            static_cast<unsigned long>(kBlinkerUpdate));
        return;
    }
    uint8_t entry[kRel32Bytes], advance[kRel32Bytes];
    PutRel32(entry, kJumpRel32, kBlinkerUpdate, BlinkerUpdateEntry);
    PutRel32(advance, kJumpRel32, kBlinkAdvance, BlinkAdvanceSite);
    const HostSite sites[] = {
        {kBlinkerUpdate, kRel32Bytes, kBlinkerUpdateBytes, entry},
        {kBlinkAdvance, kRel32Bytes, kBlinkAdvanceBytes, advance},
    };
    // The entry's jump alone only counts passes: it stays when the advance site's write fails.
    const SitesOutcome out = ApplySites({sites, 2, false});
    if (out.result == SitesResult::Mismatch) {
        Log("[blinkfix] Blinker::Update at %08lX does not match retail - NOT installed.",
            static_cast<unsigned long>(kBlinkerUpdate));
        return;
    }
    if (out.result == SitesResult::WriteFailed) {
        const unsigned long error = GetLastError();
        if (out.site == 0) Log("[blinkfix] VirtualProtect failed (%lu) - NOT installed.", error);
        else Log("[blinkfix] advance site VirtualProtect failed (%lu) - entry hook only, blinks behave as retail.", error);
        return;
    }
    g_blinkInstalled = true;
    Log("[blinkfix] installed, %s: characters sharing a model advance their shared eye-blink once per update pass.",
        g_blinkOn ? "ON" : "off ([gameplay] blink_fix = 0)");
}

void InstallGlowFix()
{
    g_iconOn = GetSettings()->gameplay_icon_shadow_fix != 0;
    float twoTo32 = 0;
    if (!BytesEqual(kShadowBlock, kShadowBlockBytes, sizeof kShadowBlockBytes) ||
        !SafeReadChecked(kTwoTo32, &twoTo32, sizeof twoTo32)) {
        Log("[iconfix] AnimatedIcon::Update shadow block at %08lX does not match retail - NOT installed.",
            static_cast<unsigned long>(kShadowBlock));
        return;
    }
    g_twoTo32 = twoTo32;
    uint8_t jump[kRel32Bytes];
    PutRel32(jump, kJumpRel32, kShadowBlock, IconShadowAdvance);
    const HostSite site{kShadowBlock, kRel32Bytes, kShadowBlockBytes, jump};
    const SitesOutcome out = ApplySites({&site, 1, false});
    if (out.result == SitesResult::Mismatch) {
        Log("[iconfix] AnimatedIcon::Update shadow block at %08lX does not match retail - NOT installed.",
            static_cast<unsigned long>(kShadowBlock));
        return;
    }
    if (out.result == SitesResult::WriteFailed) {
        Log("[iconfix] VirtualProtect failed (%lu) - NOT installed.", GetLastError());
        return;
    }
    g_iconInstalled = true;
    Log("[iconfix] installed, %s: AnimatedIcon shadow/glow controllers advance once per frame, like the icon controllers "
        "(phone booth glow, collector card shadows).",
        g_iconOn ? "ON" : "off ([gameplay] icon_shadow_fix = 0)");
}

}  // namespace

void InstallIconFix()
{
    if (GetSettings()->debug_anim_audit) InstallAudit();
    InstallBlinkFix();
    InstallGlowFix();
}

void ReportIconFix()
{
    if (g_auditOn)
        for (const std::string& line : AuditReportLines(*g_audit, ReadHost)) Log("%s", line.c_str());
    if (g_blink.advances || g_blink.skipped) Log("%s", BlinkSessionLine(g_blink).c_str());
    if (g_icon.advances || g_icon.skipped) Log("%s", IconSessionLine(g_icon).c_str());
}

bool IsBlinkFixInstalled()
{
    return g_blinkInstalled;
}

bool IsBlinkFixEnabled()
{
    return g_blinkOn != 0;
}

void SetBlinkFixEnabled(bool on)
{
    g_blinkOn = on;
}

bool IsIconFixInstalled()
{
    return g_iconInstalled;
}

bool IsIconFixEnabled()
{
    return g_iconOn != 0;
}

void SetIconFixEnabled(bool on)
{
    g_iconOn = on;
}
