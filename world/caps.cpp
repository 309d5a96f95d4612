// Raised engine capacities. Loading more of the world at once and denser traffic overflow fixed
// tables of the host engine; of them this file raises QueueSound's clip gate (25 clip sounds at
// once, with 64 players behind it), guards AddTrigger's list of 500 trigger volumes, whose
// 501st the host writes past the list, and watches SoundCluster::AddResource's groups of 80
// clips, which drop a sound silently when full. Each change is a site group compared whole before it is
// written; refusals that remain are counted and reported.
#include "world/caps.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "world/caps_core.h"

extern "C" {
void CapsClipRefusal();
void CapsTriggerGuard();
void CapsSoundGroupFull();
void CapsSoundGroupStore();
volatile LONG g_capsSoundsRefused;
int32_t g_capsFullestGroup = -1;  // the largest slot a sound was stored in
uintptr_t g_capsGroupLoop = 0x4C12F7;
uintptr_t g_capsGroupStored = 0x4C1310;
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

// SoundCluster::AddResource (ESI the group, ECX the slot tried, the resource key on the stack):
// cmp ecx, 80; jl 4C12F7h (the slot loop); ret 4 (full); mov eax, [esp+4]; mov
// [esi+ecx*4+14h], eax; mov al, 1
constexpr uintptr_t kAddResource = 0x4C1300;
constexpr uint8_t kAddResourceBytes[] = {0x83, 0xF9, 0x50, 0x7C, 0xF2, 0xC2, 0x04, 0x00, 0x8B,
                                         0x44, 0x24, 0x04, 0x89, 0x44, 0x8E, 0x14, 0xB0, 0x01};
constexpr uintptr_t kAddResourceStore = 0x4C1308;
constexpr int kSoundGroupClips = 80;
constexpr int kRefusalsKept = 16;

struct SoundRefusal {
    uint32_t key, group;
};

struct CapsState {
    bool clipGateRaised = false;
    uint32_t clipLimit = kClipSoundsShipped;
    bool triggerGuardOn = false;
    unsigned long triggersWarned = 0;  // the count at the last tick
    bool soundGroupWatchOn = false;
    QuietCount soundsQuiet;
    SoundRefusal refusals[kRefusalsKept] = {};
    volatile LONG refusalsKept = 0;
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

void InstallSoundGroupWatch()
{
    uint8_t full[8], store[8];
    PutRel32(full, kJumpRel32, kAddResource, CapsSoundGroupFull);
    PutRel32(store, kJumpRel32, kAddResourceStore, CapsSoundGroupStore);
    memset(full + 5, 0x90, 3);
    memset(store + 5, 0x90, 3);
    const HostSite sites[] = {
        {kAddResource, sizeof full, kAddResourceBytes, full},
        {kAddResourceStore, sizeof store, kAddResourceBytes + (kAddResourceStore - kAddResource), store},
    };
    if (!BytesEqual(kAddResource, kAddResourceBytes, sizeof kAddResourceBytes)) {
        Log("[caps] SoundCluster::AddResource does not match retail - sounds per group are not counted.");
        return;
    }
    if (ApplySites(SiteGroup{sites, 2, true}).result != SitesResult::Applied) {
        Log("[caps] SoundCluster::AddResource could not be written - both sites put back, sounds per group are not "
            "counted.");
        return;
    }
    g.soundGroupWatchOn = true;
    Log("[caps] sound group watch on: a sound refused by a full sound group (80 clips) is reported.");
}

}  // namespace

// ---- SoundCluster::AddResource's full check, in place of cmp ecx, 80; jl; ret 4 (ECX the slot
// tried): below 80 on with the host's slot loop; a full group refuses the sound, which is
// counted and, for the first 16, kept with its key (the first stack argument) and the group
// (ESI); then the host's return, popping the key.
extern "C" void __cdecl CapsSoundRefused(const StubRegs* r)
{
    InterlockedIncrement(&g_capsSoundsRefused);
    const LONG kept = g.refusalsKept;
    if (kept >= kRefusalsKept) return;
    g.refusals[kept] = {*reinterpret_cast<const uint32_t*>(r->esp + 4), r->esi};
    InterlockedExchange(&g.refusalsKept, kept + 1);
}

extern "C" __attribute__((naked)) void CapsSoundGroupFull()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "cmp ecx, 80\n"
        "jge 1f\n"
        "jmp dword ptr [_g_capsGroupLoop]\n"
        "1:\n"
        "pushad\n"
        "cld\n"
        "push esp\n"
        "call _CapsSoundRefused\n"
        "add esp, 4\n"
        "popad\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

// ---- AddResource's store, in place of mov eax, [esp+4]; mov [esi+ecx*4+14h], eax: the same,
// the largest slot kept as the fullest group's, then on at the host's mov al, 1.
extern "C" __attribute__((naked)) void CapsSoundGroupStore()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "mov eax, dword ptr [esp+4]\n"
        "mov dword ptr [esi+ecx*4+0x14], eax\n"
        "cmp ecx, dword ptr [_g_capsFullestGroup]\n"
        "jle 1f\n"
        "mov dword ptr [_g_capsFullestGroup], ecx\n"
        "1:\n"
        "jmp dword ptr [_g_capsGroupStored]\n"
        ".att_syntax prefix\n");
}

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
    if (s->gameplay_sound_group_watch || s->debug_limits_census) InstallSoundGroupWatch();
}

void TickCaps()
{
    const unsigned long refused = static_cast<unsigned long>(g_capsTriggersRefused);
    if (refused != g.triggersWarned) {
        if (RefusalWarningDue(g.triggersWarned, refused))
            Log("[caps] WARNING: the game's 500 trigger volumes are all in use - %lu refused so far. A refused trigger "
                "does not fire; the write past the list it replaces would have corrupted memory.",
                refused);
        g.triggersWarned = refused;
    }
    const unsigned long sounds = static_cast<unsigned long>(g_capsSoundsRefused);
    if (StepQuietCount(g.soundsQuiet, sounds))
        Log("[caps] WARNING: %lu sound(s) were refused by a full sound group (80 clips each) and will not play. A mod "
            "has added clips to a group that was nearly full; the keys are listed at exit.",
            sounds);
}

void ReportCaps()
{
    if (g.clipGateRaised)
        Log("[caps] clip sounds: limit %u, %lu refused.", g.clipLimit, static_cast<unsigned long>(g_capsClipsRefused));
    if (g.triggerGuardOn)
        Log("[caps] trigger volume guard: %lu refused.", static_cast<unsigned long>(g_capsTriggersRefused));
    if (!g.soundGroupWatchOn) return;
    const unsigned long sounds = static_cast<unsigned long>(g_capsSoundsRefused);
    Log("[caps] sound groups: fullest held %u of 80 clips; %lu sound(s) refused%s.", GetFullestSoundGroup(), sounds,
        sounds ? " - WARNING, those sounds never loaded" : "");
    for (LONG i = 0; i < g.refusalsKept; ++i)
        Log("[caps] sound refused by a full sound group: resource key %08X, group object %08X.", g.refusals[i].key,
            g.refusals[i].group);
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

bool IsSoundGroupWatchOn()
{
    return g.soundGroupWatchOn;
}

unsigned GetFullestSoundGroup()
{
    return static_cast<unsigned>(g_capsFullestGroup + 1);
}

unsigned GetSoundsRefusedByGroups()
{
    return static_cast<unsigned>(g_capsSoundsRefused);
}

unsigned GetTriggerVolumesRefused()
{
    return static_cast<unsigned>(g_capsTriggersRefused);
}
