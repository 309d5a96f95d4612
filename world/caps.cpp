// Raised engine capacities. Loading more of the world at once and denser traffic overflow fixed
// tables of the host engine; of them this file raises QueueSound's clip gate (25 clip sounds at
// once, with 64 players behind it), the breakable types' zone-name lists (10 names) and the
// RenderManager's entity deletion list (5000), both sized in constructors, and the CoinManager's
// pool of 200 coins, sized when a level allocates them, and so only before
// the game builds those objects, guards AddTrigger's list of 500 trigger volumes, whose
// 501st the host writes past the list, and watches SoundCluster::AddResource's groups of 80
// clips, which drop a sound silently when full, and moves the LoadingManager's queue of 200
// requests into a larger array of its own once the game has built the manager and left it idle.
// Each change is a site group compared whole before it is written; refusals that remain are
// counted and reported.
#include "world/caps.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/plausible.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "world/caps_core.h"

// The LoadingManager queue code's 16 entry sites: imul reg, reg, 148 (the slot's offset), after
// which the host adds the manager + 4. Each row: its stub's number, the site, the register. In
// QueueRequest: the tail's name, state and slot; in TakeNext: the head's state, slot, name
// check, name copied out, and the three fields cleared; in IsQueued: the name and the state; in
// CancelSlot: the state read and written, the slot cleared; in CancelRequest: the name.
#define CAPS_QUEUE_ENTRY_SITES(X) \
    X(0, 0x43E3CF, edi)           \
    X(1, 0x43E3EC, ecx)           \
    X(2, 0x43E3FB, eax)           \
    X(3, 0x43E435, ecx)           \
    X(4, 0x43E462, ecx)           \
    X(5, 0x43E475, edx)           \
    X(6, 0x43E491, ecx)           \
    X(7, 0x43E4A8, eax)           \
    X(8, 0x43E4C0, edx)           \
    X(9, 0x43E4E9, eax)           \
    X(10, 0x43E696, esi)          \
    X(11, 0x43E6B0, edx)          \
    X(12, 0x43E6FC, ecx)          \
    X(13, 0x43E70F, edx)          \
    X(14, 0x43E743, ecx)          \
    X(15, 0x43E854, ecx)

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
#define CAPS_QUEUE_STUB_DECLARATION(n, at, reg) void CapsQueueRebase##n();
CAPS_QUEUE_ENTRY_SITES(CAPS_QUEUE_STUB_DECLARATION)
#undef CAPS_QUEUE_STUB_DECLARATION
// Where each entry site's stub goes on: the site's next instruction.
#define CAPS_QUEUE_RESUME(n, at, reg) (at) + 6,
uintptr_t g_capsQueueResume[] = {CAPS_QUEUE_ENTRY_SITES(CAPS_QUEUE_RESUME)};
#undef CAPS_QUEUE_RESUME
uint32_t g_capsQueueDelta;  // the program's array less the manager + 4, fixed at the move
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

// The CoinManager's pool of 200 coins, 44 bytes each: ten operands in its functions, written
// together (a pool whose allocation and bounds disagree overruns the heap) and only before a
// level has allocated its coins (the array at the manager + 0x1C).
struct CoinSite {
    uintptr_t address;
    uint8_t retail[6];
    uint8_t length, offset, width;
    CoinOperandKind becomes;
};
constexpr CoinSite kCoinSites[] = {
    {0x505472, {0x68, 0x60, 0x22, 0x00, 0x00}, 5, 1, 4, CoinOperandKind::Bytes},                // push 2260h: the array
    {0x505489, {0xBA, 0xC8, 0x00, 0x00, 0x00}, 5, 1, 4, CoinOperandKind::Coins},                // mov edx, 200
    {0x505550, {0x66, 0x81, 0x7E, 0x20, 0xC8, 0x00}, 6, 4, 2, CoinOperandKind::Coins},          // cmp word ptr [esi+20h], 200
    {0x505570, {0xBD, 0xC8, 0x00, 0x00, 0x00}, 5, 1, 4, CoinOperandKind::Coins},                // mov ebp, 200
    {0x505A39, {0x81, 0xFD, 0x60, 0x22, 0x00, 0x00}, 6, 2, 4, CoinOperandKind::Bytes},          // cmp ebp, 2260h
    {0x505DAA, {0x81, 0xFF, 0x60, 0x22, 0x00, 0x00}, 6, 2, 4, CoinOperandKind::Bytes},          // cmp edi, 2260h
    {0x5062D2, {0x81, 0xFA, 0xE4, 0x22, 0x00, 0x00}, 6, 2, 4, CoinOperandKind::BytesAndFixed},  // cmp edx, 22E4h
    {0x5064C9, {0x3D, 0x60, 0x22, 0x00, 0x00}, 5, 1, 4, CoinOperandKind::Bytes},                // cmp eax, 2260h
    {0x5064E7, {0x68, 0xC8, 0x00, 0x00, 0x00}, 5, 1, 4, CoinOperandKind::Coins},                // push 200
    {0x506953, {0x81, 0xFE, 0x60, 0x22, 0x00, 0x00}, 6, 2, 4, CoinOperandKind::Bytes},          // cmp esi, 2260h
};
constexpr size_t kCoinSiteCount = sizeof kCoinSites / sizeof kCoinSites[0];
constexpr uintptr_t kCoinManager = 0x6C8450;
constexpr uint32_t kCoinsShipped = 200;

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

// The LoadingManager (its pointer at 0x6C8FF4): the queue's head, tail and loading flag after
// its 200 entries.
constexpr uintptr_t kLoadingManager = 0x6C8FF4;
constexpr uint32_t kQueueHead = 0x73A4, kQueueTail = 0x73A8, kQueueLoading = 0x73AC;
enum : uint8_t { kReg_eax = 0, kReg_ecx = 1, kReg_edx = 2, kReg_esi = 6, kReg_edi = 7 };
struct QueueEntrySite {
    uintptr_t address;
    uint8_t reg;
    void (*stub)();
};
#define CAPS_QUEUE_ENTRY_ROW(n, at, reg) {at, kReg_##reg, CapsQueueRebase##n},
constexpr QueueEntrySite kQueueEntrySites[] = {CAPS_QUEUE_ENTRY_SITES(CAPS_QUEUE_ENTRY_ROW)};
#undef CAPS_QUEUE_ENTRY_ROW
constexpr size_t kQueueEntrySiteCount = sizeof kQueueEntrySites / sizeof kQueueEntrySites[0];
// The divisors of its steps round the ring: mov reg, 200 (the dword here), then div or idiv
// (F7). In QueueRequest, TakeNext, CountQueued, IsFull, IsQueued and CancelRequest.
constexpr uintptr_t kQueueCountSites[] = {0x43E3D8, 0x43E42F, 0x43E525, 0x43E586, 0x43E67C, 0x43E866};
constexpr size_t kQueueCountSiteCount = sizeof kQueueCountSites / sizeof kQueueCountSites[0];
constexpr uint8_t kQueueCountBytes[] = {0xC8, 0x00, 0x00, 0x00, 0xF7};
// The program's queue: room for the largest ring the key allows, and one entry more.
constexpr size_t kQueueOwnEntries = 513;
alignas(16) uint8_t g_queueEntries[kQueueOwnEntries * kQueueEntryBytes];

struct SoundRefusal {
    uint32_t key, group;
};

struct CapsState {
    bool installed = false;  // InstallCaps ran: the feature is not left out
    bool clipGateRaised = false;
    uint32_t clipLimit = kClipSoundsShipped;
    uint32_t breakableNames = 10;
    uint32_t deletionList = kDeletionListShipped;
    uint32_t coinPool = kCoinsShipped;
    bool triggerGuardOn = false;
    unsigned long triggersWarned = 0;  // the count at the last tick
    bool soundGroupWatchOn = false;
    bool intersectionListOn = false;
    QuietCount soundsQuiet;
    SoundRefusal refusals[kRefusalsKept] = {};
    volatile LONG refusalsKept = 0;
    bool queueAttempted = false;
    volatile bool queueMoved = false;
    volatile uint32_t queueCapacity = kQueueShipped;
    uintptr_t queueManager = 0;  // the manager whose queue moved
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

void InstallCoinPool(int32_t coins)
{
    if (coins <= static_cast<int32_t>(kCoinsShipped)) return;
    for (const CoinSite& c : kCoinSites)
        if (!BytesEqual(c.address, c.retail, c.length)) {
            Log("[caps] CoinManager does not match retail at %08lX - the coin pool stays at 200.",
                static_cast<unsigned long>(c.address));
            return;
        }
    const uint32_t manager = SafeReadDword(kCoinManager);
    uint32_t allocated = 1;
    if (manager != 0 && (!SafeRead(manager + 0x1C, &allocated, 4) || allocated != 0)) {
        Log("[caps] REFUSING the coin pool size: a level has already allocated its 200 coins. The pool stays at 200.");
        return;
    }
    uint8_t replaced[kCoinSiteCount][6];
    HostSite sites[kCoinSiteCount];
    for (size_t i = 0; i < kCoinSiteCount; ++i) {
        const CoinSite& c = kCoinSites[i];
        const uint32_t value = CoinOperandValue(static_cast<uint32_t>(coins), c.becomes);
        memcpy(replaced[i], c.retail, c.length);
        memcpy(replaced[i] + c.offset, &value, c.width);  // little-endian: the low word for the 16-bit compare
        sites[i] = {c.address, c.length, c.retail, replaced[i]};
    }
    if (ApplySites(SiteGroup{sites, kCoinSiteCount, true}).result != SitesResult::Applied) {
        Log("[caps] coin pool: a write failed - all ten sites put back, the pool stays at 200.");
        return;
    }
    g.coinPool = static_cast<uint32_t>(coins);
    Log("[caps] coin pool: %u coins (the game ships 200; with the whole map loaded Level 1 places 207 and Level 4 230, "
        "so coins knocked out of things went straight to the counter).",
        g.coinPool);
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

QueueReading ReadLoadingManager()
{
    QueueReading r{SafeReadDword(kLoadingManager), false, 0, 0, 0};
    if (!IsPlausibleAboveImageBase(r.manager)) return r;
    r.readable = SafeRead(r.manager + kQueueLoading, &r.loading, 1) && SafeRead(r.manager + kQueueHead, &r.head, 4) &&
                 SafeRead(r.manager + kQueueTail, &r.tail, 4);
    return r;
}

// The queue moves while it is empty and the loader idle: no entry of the host's needs copying,
// and the first request after it goes to the program's array. Once, whatever the result.
void RelocateLoadingQueue(int32_t loadingQueue)
{
    if (loadingQueue <= static_cast<int32_t>(kQueueShipped)) return;
    const QueueReading r = ReadLoadingManager();
    if (!QueueRelocationDue(loadingQueue, g.queueAttempted, r)) return;
    g.queueAttempted = true;
    constexpr size_t kSites = kQueueEntrySiteCount + kQueueCountSiteCount;
    uint8_t retail[kQueueEntrySiteCount][6], jumps[kQueueEntrySiteCount][6], counts[kQueueCountSiteCount][5];
    HostSite sites[kSites];
    for (size_t i = 0; i < kQueueEntrySiteCount; ++i) {
        const QueueEntrySite& e = kQueueEntrySites[i];
        const uint8_t imul[6] = {0x69, ImulModRm(e.reg), 0x94, 0x00, 0x00, 0x00};
        memcpy(retail[i], imul, sizeof imul);
        PutRel32(jumps[i], kJumpRel32, e.address, e.stub);
        jumps[i][5] = 0x90;
        sites[i] = {e.address, 6, retail[i], jumps[i]};
    }
    const uint32_t capacity = static_cast<uint32_t>(loadingQueue);
    for (size_t i = 0; i < kQueueCountSiteCount; ++i) {
        memcpy(counts[i], &capacity, 4);
        counts[i][4] = kQueueCountBytes[4];
        sites[kQueueEntrySiteCount + i] = {kQueueCountSites[i], 5, kQueueCountBytes, counts[i]};
    }
    memset(g_queueEntries, 0, sizeof g_queueEntries);
    g.queueManager = r.manager;
    g_capsQueueDelta = QueueRebaseDelta(reinterpret_cast<uint32_t>(g_queueEntries), r.manager);
    // The entry sites first, then the divisors; a write refused part-way puts back every site
    // written, as a queue half moved sends some entries to one array and reads them from the other.
    switch (ApplySites(SiteGroup{sites, kSites, true}).result) {
    case SitesResult::Mismatch:
        Log("[caps] LoadingManager's queue code does not match retail - the loading queue stays at 200.");
        return;
    case SitesResult::WriteFailed:
        Log("[caps] loading queue: a write failed - all 22 sites put back, the queue stays at 200.");
        return;
    case SitesResult::Applied: break;
    }
    // Where the entries are first, then how many: a description on another thread in between
    // reads the moved array, never past the game's own.
    g.queueMoved = true;
    g.queueCapacity = capacity;
    Log("[caps] loading queue: %u requests can wait (the game ships 200; 164 measured).", capacity);
}

}  // namespace

// ---- The LoadingManager queue code's entry sites, in place of imul reg, reg, 148: the same
// multiplication, then the re-base delta added, so that the host's own addition of the manager
// + 4 lands in the program's array; on at the site's next instruction. The flags stay as the
// multiplication set them (the moves, the push and the lea set none), every other register kept.
#define CAPS_QUEUE_REBASE_STUB(n, at, reg)                           \
    extern "C" __attribute__((naked)) void CapsQueueRebase##n()      \
    {                                                                \
        __asm__(".intel_syntax noprefix\n"                           \
                "imul " #reg ", " #reg ", 148\n"                     \
                "push ebx\n"                                         \
                "mov ebx, dword ptr [_g_capsQueueDelta]\n"           \
                "lea " #reg ", [" #reg "+ebx]\n"                     \
                "pop ebx\n"                                          \
                "jmp dword ptr [_g_capsQueueResume+" #n "*4]\n"      \
                ".att_syntax prefix\n");                             \
    }
CAPS_QUEUE_ENTRY_SITES(CAPS_QUEUE_REBASE_STUB)
#undef CAPS_QUEUE_REBASE_STUB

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
    g.installed = true;
    InstallClipGate(s);
    InstallBreakableNames(s->gameplay_breakable_zone_names);
    InstallDeletionList();
    InstallCoinPool(s->gameplay_coin_pool);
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
    // The queue is the feature's too: left out with it.
    if (g.installed && !g.queueAttempted) RelocateLoadingQueue(GetSettings()->gameplay_loading_queue);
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

unsigned GetCoinPoolSize()
{
    return g.coinPool;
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

unsigned GetLoadingQueueCapacity()
{
    return g.queueCapacity;
}

uintptr_t GetLoadingQueueEntries(uintptr_t manager)
{
    if (g.queueMoved && manager == g.queueManager) return reinterpret_cast<uintptr_t>(g_queueEntries);
    return manager + 4;
}

unsigned GetTriggerVolumesRefused()
{
    return static_cast<unsigned>(g_capsTriggersRefused);
}
