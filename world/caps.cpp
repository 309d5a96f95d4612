// Raised engine capacities. Loading more of the world at once and denser traffic overflow fixed
// tables of the host engine; of them this file raises QueueSound's clip gate (25 clip sounds at
// once, with 64 players behind it) and guards AddTrigger's list of 500 trigger volumes, whose
// 501st the host writes past the list. Each change is a site group compared whole before it is
// written; refusals that remain are counted and reported.
#include "world/caps.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "world/caps_core.h"

extern "C" {
void CapsClipRefusal();
void CapsTriggerGuard();
volatile LONG g_capsClipsRefused;
volatile LONG g_capsTriggersRefused;
uintptr_t g_capsClipFull = 0x4C0FC0;
uintptr_t g_capsTriggerResume = 0x511635;
}

namespace {

// ---- host sites
// QueueSound's gate: mov eax, [6C8598h] (clip sounds playing); cmp eax, 25; jae 4C0FC0h (the
// host's branch for a full gate); inc eax
constexpr uintptr_t kQueueSound = 0x4C0F31;
constexpr uint8_t kQueueSoundBytes[] = {0xA1, 0x98, 0x85, 0x6C, 0x00, 0x83, 0xF8, 0x19,
                                        0x0F, 0x83, 0x81, 0x00, 0x00, 0x00, 0x40};
constexpr uintptr_t kClipJump = 0x4C0F39;   // the jae, rewritten to the refusal stub
constexpr uintptr_t kClipLimit = 0x4C0F38;  // the compare's byte operand
// AddTrigger (ESI the tracker, ECX the volume): push ebx; push edi; mov edi, [esi+8] (volumes
// listed); xor eax, eax; test edi, edi; jbe 51164Fh; lea edx, [esi+0Ch]
constexpr uintptr_t kAddTrigger = 0x511630;
constexpr uint8_t kAddTriggerBytes[] = {0x53, 0x57, 0x8B, 0x7E, 0x08, 0x33, 0xC0, 0x85, 0xFF, 0x76, 0x14, 0x8D, 0x56, 0x0C};
// AddTrigger's store: mov [esi+edi*4+0Ch], ecx, padded. Compared with the guard, never written:
// a mod that raises the list rewrites it, and the guard then stands aside.
constexpr uintptr_t kTriggerStore = 0x51164F;
constexpr uint8_t kTriggerStoreBytes[] = {0x89, 0x4C, 0xBE, 0x0C, 0x90, 0x90, 0x90};

struct CapsState {
    bool clipGateRaised = false;
    uint32_t clipLimit = kClipSoundsShipped;
    bool triggerGuardOn = false;
    unsigned long triggersWarned = 0;  // the count at the last tick
};
CapsState g;

void InstallClipGate(const Settings* s)
{
    const ClipGatePlan plan = PlanClipGate(s->gameplay_clip_sound_limit, s->debug_limits_census != 0);
    if (!plan.install) return;
    uint8_t jump[6];
    jump[0] = 0x0F;
    PutRel32(jump + 1, 0x83, kClipJump + 1, CapsClipRefusal);  // jae rel32: its displacement from the end of its 6 bytes
    const uint8_t limit = plan.limit;
    const HostSite sites[] = {
        {kClipJump, sizeof jump, kQueueSoundBytes + (kClipJump - kQueueSound), jump},
        {kClipLimit, 1, kQueueSoundBytes + (kClipLimit - kQueueSound), &limit},
    };
    if (!BytesEqual(kQueueSound, kQueueSoundBytes, sizeof kQueueSoundBytes)) {
        Log("[caps] QueueSound's clip gate does not match retail - it stays at 25.");
        return;
    }
    const SitesOutcome o = ApplySites(SiteGroup{sites, plan.writeLimit ? 2u : 1u, true});
    if (o.result != SitesResult::Applied) {
        Log("[caps] QueueSound's clip gate could not be written - both sites put back, it stays at 25.");
        return;
    }
    g.clipGateRaised = true;
    g.clipLimit = plan.limit;
    Log("[caps] clip sounds: up to %u at once (the game ships 25, with 64 players behind the gate).", g.clipLimit);
}

void InstallTriggerGuard()
{
    uint8_t jump[5];
    PutRel32(jump, kJumpRel32, kAddTrigger, CapsTriggerGuard);
    const HostSite site{kAddTrigger, sizeof jump, kAddTriggerBytes, jump};
    if (!BytesEqual(kAddTrigger, kAddTriggerBytes, sizeof kAddTriggerBytes) ||
        !BytesEqual(kTriggerStore, kTriggerStoreBytes, sizeof kTriggerStoreBytes)) {
        Log("[caps] AddTrigger does not match retail - no trigger volume guard.");
        return;
    }
    if (ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) {
        Log("[caps] AddTrigger could not be written - no trigger volume guard.");
        return;
    }
    g.triggerGuardOn = true;
    Log("[caps] trigger volume guard on: a 501st trigger volume is refused and reported instead of written past the "
        "game's list of 500.");
}

}  // namespace

// ---- QueueSound's full gate, reached by the rewritten jae: one more refused, then the host's
// own branch for a full gate. Every register and the flags kept.
extern "C" __attribute__((naked)) void CapsClipRefusal()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "lock inc dword ptr [_g_capsClipsRefused]\n"
        "popfd\n"
        "jmp dword ptr [_g_capsClipFull]\n"
        ".att_syntax prefix\n");
}

// ---- AddTrigger's guard, jumped to from its first instruction (ESI the tracker, ECX the
// volume; only registers carry arguments). Below 500 volumes, or once another mod has taken
// the list's store elsewhere, the displaced instructions and on into AddTrigger. At 500 the
// volume is refused: a plain return to AddTrigger's caller, EAX 0, every other register kept.
extern "C" bool __cdecl CapsTriggerFull()
{
    if (!BytesEqual(kTriggerStore, kTriggerStoreBytes, sizeof kTriggerStoreBytes)) return false;
    InterlockedIncrement(&g_capsTriggersRefused);
    return true;
}

extern "C" __attribute__((naked)) void CapsTriggerGuard()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "cmp dword ptr [esi+8], 500\n"
        "jae 2f\n"
        "1:\n"
        "push ebx\n"
        "push edi\n"
        "mov edi, dword ptr [esi+8]\n"
        "jmp dword ptr [_g_capsTriggerResume]\n"
        "2:\n"
        "pushad\n"
        "cld\n"
        "call _CapsTriggerFull\n"
        "test al, al\n"
        "popad\n"
        "jz 1b\n"
        "xor eax, eax\n"
        "ret\n"
        ".att_syntax prefix\n");
}

void InstallCaps()
{
    const Settings* s = GetSettings();
    InstallClipGate(s);
    if (s->gameplay_trigger_volume_guard) InstallTriggerGuard();
}

void TickCaps()
{
    const unsigned long refused = static_cast<unsigned long>(g_capsTriggersRefused);
    if (refused == g.triggersWarned) return;
    if (RefusalWarningDue(g.triggersWarned, refused))
        Log("[caps] WARNING: the game's 500 trigger volumes are all in use - %lu refused so far. A refused trigger does "
            "not fire; the write past the list it replaces would have corrupted memory.",
            refused);
    g.triggersWarned = refused;
}

void ReportCaps()
{
    if (g.clipGateRaised)
        Log("[caps] clip sounds: limit %u, %lu refused.", g.clipLimit, static_cast<unsigned long>(g_capsClipsRefused));
    if (g.triggerGuardOn)
        Log("[caps] trigger volume guard: %lu refused.", static_cast<unsigned long>(g_capsTriggersRefused));
}

bool IsClipGateRaised()
{
    return g.clipGateRaised;
}

unsigned GetClipSoundLimit()
{
    return g.clipLimit;
}

unsigned GetClipSoundsRefused()
{
    return static_cast<unsigned>(g_capsClipsRefused);
}

unsigned GetTriggerVolumesRefused()
{
    return static_cast<unsigned>(g_capsTriggersRefused);
}
