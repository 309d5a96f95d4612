// Raised engine capacities. Loading more of the world at once and denser traffic overflow fixed
// tables of the host engine; of them this file raises QueueSound's clip gate (25 clip sounds at
// once, with 64 players behind it), the breakable types' zone-name lists (10 names) and the
// RenderManager's entity deletion list (5000), both sized in constructors and so only before
// the game builds those objects, guards AddTrigger's list of 500 trigger volumes, whose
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
void CapsIntersectionStub();
uint32_t g_capsIntersections[32];  // the program's list of the intersections updated this frame
uint32_t g_capsIntersectionLimit = 5;
uint32_t g_capsIntersectionPeak;
volatile LONG g_capsIntersectionsRefused;
uintptr_t g_capsIntersectionListed = 0x501347;
uintptr_t g_capsIntersectionFull = 0x501350;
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
// The BreakablesManager constructor's list loop: mov ecx, 10 (names a list); call 4B8BD0h (the
// list constructor); add edi, 20; cmp edi, 2A8h (34 lists)
constexpr uintptr_t kBreakables = 0x4B81E5;
constexpr uint8_t kBreakablesBytes[] = {0xB9, 0x0A, 0x00, 0x00, 0x00, 0xE8, 0xE1, 0x09, 0x00, 0x00,
                                        0x83, 0xC7, 0x14, 0x81, 0xFF, 0xA8, 0x02, 0x00, 0x00};
constexpr uintptr_t kBreakablesManager = 0x6C879C;
// The RenderManager constructor's deletion list: mov edi, 5000; jne +0Dh; mov edi, [esi+10h];
// add edi, 5000
constexpr uintptr_t kDeletionList = 0x4AA1F2;
constexpr uint8_t kDeletionListBytes[] = {0xBF, 0x88, 0x13, 0x00, 0x00, 0x75, 0x0D, 0x8B,
                                          0x7E, 0x10, 0x81, 0xC7, 0x88, 0x13, 0x00, 0x00};
constexpr uintptr_t kDeletionSizes[] = {0x4AA1F3, 0x4AA1FE};
constexpr uint32_t kDeletionListShipped = 5000, kDeletionListRaised = 30000;
constexpr uintptr_t kRenderManager = 0x6C87B4;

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

// UpdateIntersection (EBX the owner, ESI the count listed, EAX the intersection): lea edx,
// [ebx+44h] (the owner's list of 5); lea ebx, [ebx+0]; cmp [edx], eax; je 501350h
constexpr uintptr_t kIntersectionList = 0x501327;
constexpr uint8_t kIntersectionListBytes[] = {0x8D, 0x53, 0x44, 0x8D, 0x9B, 0x00, 0x00, 0x00, 0x00, 0x39, 0x02, 0x74, 0x1C};
// ... cmp edi, 5; jge 501350h (full); mov [ebx+edi*4+44h], eax; inc dword ptr [esi]; pop edi;
// pop ebp; jmp (the update)
constexpr uintptr_t kIntersectionAdd = 0x50133E;
constexpr uint8_t kIntersectionAddBytes[] = {0x83, 0xFF, 0x05, 0x7D, 0x0D, 0x89, 0x44, 0xBB, 0x44, 0xFF, 0x06, 0x5F, 0x5D, 0xE9};
constexpr uint32_t kIntersectionsShipped = 5;

struct SoundRefusal {
    uint32_t key, group;
};

struct CapsState {
    bool clipGateRaised = false;
    uint32_t clipLimit = kClipSoundsShipped;
    uint32_t breakableNames = 10;
    uint32_t deletionList = kDeletionListShipped;
    bool triggerGuardOn = false;
    unsigned long triggersWarned = 0;  // the count at the last tick
    bool soundGroupWatchOn = false;
    bool intersectionListOn = false;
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

void InstallBreakableNames(int32_t names)
{
    if (names <= 10) return;
    if (!BytesEqual(kBreakables, kBreakablesBytes, sizeof kBreakablesBytes)) {
        Log("[caps] BreakablesManager's constructor does not match retail - breakable zone lists stay at 10 names.");
        return;
    }
    if (SafeReadDword(kBreakablesManager) != 0) {
        Log("[caps] REFUSING the breakable zone list size: the game has already built its breakables manager. The lists "
            "stay at 10 names.");
        return;
    }
    const uint32_t value = static_cast<uint32_t>(names);
    const HostSite site{kBreakables + 1, 4, kBreakablesBytes + 1, &value};
    if (ApplySites(SiteGroup{&site, 1, true}).result != SitesResult::Applied) return;
    g.breakableNames = value;
    Log("[caps] breakable zone lists: %u names per breakable type (the game ships 10; whole-map loading reached 9).",
        g.breakableNames);
}

void InstallDeletionList()
{
    if (!BytesEqual(kDeletionList, kDeletionListBytes, sizeof kDeletionListBytes)) {
        Log("[caps] RenderManager's constructor does not match retail - the entity deletion list stays at 5000.");
        return;
    }
    if (SafeReadDword(kRenderManager) != 0) {
        Log("[caps] REFUSING the entity deletion list size: the game has already built its RenderManager. It stays at "
            "5000.");
        return;
    }
    const uint32_t shipped = kDeletionListShipped, raised = kDeletionListRaised;
    const HostSite sites[] = {{kDeletionSizes[0], 4, &shipped, &raised}, {kDeletionSizes[1], 4, &shipped, &raised}};
    // Both sizes or neither: a list made at one size and filled to the other overruns the heap.
    if (ApplySites(SiteGroup{sites, 2, true}).result != SitesResult::Applied) {
        Log("[caps] entity deletion list: a write failed - both sites put back, it stays at 5000.");
        return;
    }
    g.deletionList = kDeletionListRaised;
    Log("[caps] entity deletion list: %u (the game ships 5000; a map mod's whole map dumped 5397 into it at one warp).",
        g.deletionList);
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

// ---- UpdateIntersection's add, jumped to in place of cmp edi, 5; jge (EDI the intersections
// listed this frame, EAX this one): below the limit it is listed in the program's list, the
// peak raised, and on at the host's count increment; at the limit it is refused, on at the
// host's path for a full list.
extern "C" __attribute__((naked)) void CapsIntersectionStub()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "cmp edi, dword ptr [_g_capsIntersectionLimit]\n"
        "jae 1f\n"
        "mov dword ptr [_g_capsIntersections+edi*4], eax\n"
        "push edx\n"
        "lea edx, [edi+1]\n"
        "cmp edx, dword ptr [_g_capsIntersectionPeak]\n"
        "jbe 2f\n"
        "mov dword ptr [_g_capsIntersectionPeak], edx\n"
        "2:\n"
        "pop edx\n"
        "jmp dword ptr [_g_capsIntersectionListed]\n"
        "1:\n"
        "lock inc dword ptr [_g_capsIntersectionsRefused]\n"
        "jmp dword ptr [_g_capsIntersectionFull]\n"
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
    InstallBreakableNames(s->gameplay_breakable_zone_names);
    InstallDeletionList();
    if (s->gameplay_trigger_volume_guard) InstallTriggerGuard();
    if (s->gameplay_sound_group_watch || s->debug_limits_census) InstallSoundGroupWatch();
}

bool InstallCapsLate()
{
    const Settings* s = GetSettings();
    if (s->gameplay_intersection_updates <= static_cast<int32_t>(kIntersectionsShipped) && !s->debug_limits_census)
        return false;
    if (!BytesEqual(kIntersectionList, kIntersectionListBytes, sizeof kIntersectionListBytes) ||
        !BytesEqual(kIntersectionAdd, kIntersectionAddBytes, sizeof kIntersectionAddBytes)) {
        Log("[caps] UpdateIntersection does not match retail - intersections stay at 5 per frame.");
        return false;
    }
    const uint32_t limit = s->gameplay_intersection_updates > static_cast<int32_t>(kIntersectionsShipped)
                               ? static_cast<uint32_t>(s->gameplay_intersection_updates)
                               : kIntersectionsShipped;
    g_capsIntersectionLimit = limit;
    // mov edx, the program's list, and NOPs over the rest of the two leas
    uint8_t list[9] = {0xBA, 0, 0, 0, 0, 0x90, 0x90, 0x90, 0x90};
    const uint32_t at = reinterpret_cast<uint32_t>(g_capsIntersections);
    memcpy(list + 1, &at, 4);
    uint8_t jump[5];
    PutRel32(jump, kJumpRel32, kIntersectionAdd, CapsIntersectionStub);
    const HostSite sites[] = {
        {kIntersectionList, sizeof list, kIntersectionListBytes, list},
        {kIntersectionAdd, sizeof jump, kIntersectionAddBytes, jump},
    };
    const bool ok = ApplySites(SiteGroup{sites, 2, true}).result == SitesResult::Applied;
    g.intersectionListOn = ok;
    Log("[caps] intersections: up to %u updated per frame (the game ships 5, one list entry per traffic car is the most it "
        "can need)%s.",
        limit, ok ? "" : " - INSTALL FAILED");
    return ok;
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
    if (g.intersectionListOn)
        Log("[caps] intersections: most updated in one frame %u of %u; %lu refused.", g_capsIntersectionPeak,
            g_capsIntersectionLimit, static_cast<unsigned long>(g_capsIntersectionsRefused));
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

unsigned GetDeletionListSize()
{
    return g.deletionList;
}

bool IsIntersectionCapOn()
{
    return g.intersectionListOn;
}

unsigned GetIntersectionLimit()
{
    return g_capsIntersectionLimit;
}

unsigned GetIntersectionPeak()
{
    return g_capsIntersectionPeak;
}

unsigned GetIntersectionsRefused()
{
    return static_cast<unsigned>(g_capsIntersectionsRefused);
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
