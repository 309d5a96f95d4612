// The stand-in's engine capacities that the system raises or guards: QueueSound's clip gate (25
// clip sounds at once) and AddTrigger's list of 500 trigger volumes. Both are host code
// (image.S); the stand-in's side here plays the sounds and the volumes and records what the
// host's code did with them.
// Options:
//   --clip-sounds N       before frame 2, N clip sounds are queued at once; every sound playing
//                         ends with the frame
//   --add-triggers N      before frame F (--triggers-at, default 2), N different trigger volumes
//                         are added to the game's tracker
//   --breakable-names N   before frame 2, N zone names go into a breakable type's list; the
//                         BreakablesManager is made before the first frame (after the waits for
//                         the install), or before the video library loads with --breakables-first
//   --warp-deletions N    before frame 2, a warp dumps N entities into the RenderManager's
//                         deletion list, which its constructor's code sized before the first
//                         frame, or before the video library loads with --deletions-first (the
//                         manager's pointer then set, as the game's own is once it exists)
//   --intersections N     before frame 2, N different intersections are updated through
//                         UpdateIntersection in one frame
//   --group-sounds N      before frame 2, N clips are added to one sound group of 80 slots
//                         through SoundCluster::AddResource
//   --coins N             before frame 2, N coins are placed in the CoinManager, whose array its
//                         host code allocated before the first frame (after the waits for the
//                         install), or before the video library loads with --coins-first (the
//                         manager's pointer then set); the coins are then walked by each of the
//                         host's loops that the pool's operands bound
//   --alt-caps-site NAME  coins (CoinManager's cmp eax, 2260h in its long form), clip (the gate's compare reads 26, as a build that allows one more),
//                         trigger (AddTrigger's xor eax, eax in its other encoding),
//                         soundgroup (AddResource answers with or al, 1), breakables (mov ecx, 10
//                         as push 10; pop ecx), deletions (add edi, 5000 as lea edi, [edi+5000]),
//                         intersections (lea ebx, [ebx+0] in its short form), queue@ADDR (the
//                         LoadingManager queue code's instruction at that entry or modulus site,
//                         hex, one byte earlier, a NOP after it)
// Record lines: "intersections" (asked, updated, listed), "breakables" (lists made, the first list's names, those stored and those past
// its end), "deletions" (asked, the list's size, whether the bytes after it are intact), "clip"
// (asked, played, refused), "triggers" (asked, added, the tracker's count,
// whether the bytes after its list are intact), "group_sounds" (asked, stored, the group's
// address, whether the bytes after its slots are intact), "caps_sites" before the video library loads
// (stage=start) and after the last frame (stage=end) with the bytes of each site, and
// "alt_caps_site"; "coins" (asked, placed, sent to the counter, the array's bytes, the coins each
// walk met, the coins drawn, whether the bytes after the array are intact) and "coin_sites"
// (stage=start and stage=end, the ten sites' bytes joined by dots); the caps_sites line holds the
// LoadingManager queue code's 16 entry sites (queue) and 6 modulus sites (queuecounts), each
// joined by dots.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_QueueSound[];
extern "C" uint8_t host_AddTrigger[];
extern "C" uint8_t host_SoundCluster_AddResource[];
extern "C" uint8_t host_UpdateIntersection[];
extern "C" uint32_t host_ClipSoundsPlaying;
extern "C" uint8_t host_RenderManager_SizeDeletions[], host_BreakablesManager_ctor[];
extern "C" uint32_t host_RenderManager, host_BreakablesManager;
extern "C" void* standin_caps_calls[8];
extern "C" uint8_t host_CoinManager_Allocate[], host_CoinManager_Place[], host_CoinManager_WalkByIndex[],
    host_CoinManager_WalkEbp[], host_CoinManager_WalkEdi[], host_CoinManager_WalkEdx[], host_CoinManager_ListForDraw[],
    host_CoinManager_WalkEsi[];
extern "C" uint32_t host_CoinManager;
// Coins the host's code sent straight to the player's counter, a full pool's.
extern "C" uint32_t standin_coins_to_counter;

namespace {

constexpr size_t kTriggerList = 500;
constexpr size_t kGuardDwords = 1024;
constexpr uint32_t kGuard = 0xA5A5A5A5;

struct Options {
    int clipSounds = 0;
    int triggers = 0;
    int triggersAt = 2;
    int groupSounds = 0;
    int breakableNames = 0, warpDeletions = 0, intersections = 0;
    bool breakablesFirst = false, deletionsFirst = false;
    int coins = 0;
    bool coinsFirst = false;
    std::vector<std::string> alt;
} g_options;

int g_played, g_refused;

// The trigger tracker: its count at +8, its list from +0x0C, guard dwords after.
struct Tracker {
    uint32_t vtable;
    uint32_t unused;
    uint32_t count;  // +8
    uint32_t list[kTriggerList];
    uint32_t guard[kGuardDwords];
};
static_assert(offsetof(Tracker, count) == 8 && offsetof(Tracker, list) == 0x0C);
Tracker* g_tracker;

// The intersections updated this frame.
int g_intersectionsUpdated;

void __cdecl OnIntersectionUpdated(uint32_t)
{
    g_intersectionsUpdated += 1;
}

// UpdateIntersection with the owner in EBX, the count in ESI and the intersection in EAX.
void UpdateIntersection(uint8_t* owner, uint32_t* count, uint32_t intersection)
{
    void* fn = host_UpdateIntersection;
    uint32_t ownerAt = reinterpret_cast<uint32_t>(owner);
    __asm__ volatile("push %%ebx\n mov %%ecx, %%ebx\n call *%[fn]\n pop %%ebx"
                     : "+a"(intersection), "+c"(ownerAt)
                     : [fn] "D"(fn), "S"(count)
                     : "edx", "memory", "cc");
}

// The entity deletion list, as the RenderManager's code sized it, guard dwords after.
struct DeletionList {
    uint32_t* entries = nullptr;
    uint32_t size = 0;
} g_deletions;
uint8_t g_renderManagerFirst[0x200];

uint32_t* __cdecl OnDeletionListAllocated(uint32_t entries)
{
    g_deletions.size = entries;
    g_deletions.entries = static_cast<uint32_t*>(calloc(entries + kGuardDwords, 4));
    for (size_t i = 0; i < kGuardDwords; ++i) g_deletions.entries[entries + i] = kGuard;
    return g_deletions.entries;
}

bool DeletionGuardIntact()
{
    for (size_t i = 0; i < kGuardDwords; ++i)
        if (g_deletions.entries[g_deletions.size + i] != kGuard) return false;
    return true;
}

void SizeDeletions()
{
    if (g_deletions.entries) return;
    reinterpret_cast<void(__cdecl*)()>(host_RenderManager_SizeDeletions)();
}

// The breakable types' zone-name lists: how many names each was made for.
struct Breakables {
    uint8_t manager[0x2A8 + 0x20] = {};
    int lists = 0;
    uint32_t firstNames = 0;
} g_breakables;

void __cdecl OnBreakableList(uint8_t*, uint32_t names)
{
    if (g_breakables.lists++ == 0) g_breakables.firstNames = names;
}

void MakeBreakables()
{
    if (host_BreakablesManager) return;
    void* manager = g_breakables.manager;
    void* fn = host_BreakablesManager_ctor;
    __asm__ volatile("call *%[fn]" : "+c"(manager) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
}

// A sound group: 80 clip slots from +0x14, guard dwords after.
struct SoundGroup {
    uint8_t unused[0x14];
    uint32_t slots[80];
    uint32_t guard[kGuardDwords];
};
static_assert(offsetof(SoundGroup, slots) == 0x14);

// AddResource with the group in ESI and the key on the stack.
void AddResource(SoundGroup* group, uint32_t key)
{
    void* fn = host_SoundCluster_AddResource;
    __asm__ volatile("push %[key]\n call *%[fn]" : : [fn] "r"(fn), [key] "r"(key), "S"(group) : "eax", "ecx", "edx", "memory", "cc");
}

// The CoinManager: its coin array at +0x1C, the coins placed a word at +0x20; the array as its
// host code sized it, guard dwords after.
struct Coins {
    uint8_t manager[0x40] = {};
    uint8_t* array = nullptr;
    uint32_t bytes = 0;
    uint32_t drawList = 0;
} g_coins;

uint8_t* __cdecl OnCoinsAllocated(uint32_t bytes)
{
    g_coins.bytes = bytes;
    g_coins.array = static_cast<uint8_t*>(calloc(1, bytes + 4 * kGuardDwords));
    auto* guard = reinterpret_cast<uint32_t*>(g_coins.array + bytes);
    for (size_t i = 0; i < kGuardDwords; ++i) guard[i] = kGuard;
    return g_coins.array;
}

// The draw list's size and the coins met: as many drawn as the list holds.
uint32_t __cdecl OnCoinsListed(uint32_t listSize, uint32_t met)
{
    g_coins.drawList = listSize;
    return met < listSize ? met : listSize;
}

bool CoinGuardIntact()
{
    const auto* guard = reinterpret_cast<const uint32_t*>(g_coins.array + g_coins.bytes);
    for (size_t i = 0; i < kGuardDwords; ++i)
        if (guard[i] != kGuard) return false;
    return true;
}

uint32_t CoinCall(const uint8_t* fn)
{
    void* manager = g_coins.manager;
    uint32_t out;
    __asm__ volatile("call *%[fn]" : "=a"(out), "+c"(manager) : [fn] "r"(fn) : "edx", "memory", "cc");
    return out;
}

uint32_t PlaceCoin(uint32_t id)
{
    void* manager = g_coins.manager;
    const void* fn = host_CoinManager_Place;
    uint32_t out;
    __asm__ volatile("push %[id]\n call *%[fn]" : "=a"(out), "+c"(manager) : [fn] "r"(fn), [id] "r"(id) : "edx", "memory", "cc");
    return out;
}

void MakeCoins()
{
    if (g_coins.array) return;
    CoinCall(host_CoinManager_Allocate);
    if (!host_CoinManager) host_CoinManager = reinterpret_cast<uint32_t>(g_coins.manager);
}

uintptr_t Host(uintptr_t address)
{
    return reinterpret_cast<uintptr_t>(&host_code_begin) + (address - 0x401000);
}

void WriteOwnCode(uintptr_t address, const void* bytes, size_t n)
{
    const uintptr_t at = Host(address);
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(at), n, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, n);
    VirtualProtect(reinterpret_cast<void*>(at), n, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), n);
}

bool Alt(const char* name)
{
    for (const std::string& a : g_options.alt)
        if (a == name) return true;
    return false;
}

void __cdecl OnClipSound(uint32_t played, uint32_t)
{
    (played ? g_played : g_refused) += 1;
}

// AddTrigger with the tracker in ESI and the volume in ECX; EAX 1 when it was added.
uint32_t AddTrigger(Tracker* tracker, uint32_t volume)
{
    uint32_t added;
    void* fn = host_AddTrigger;
    __asm__ volatile("call *%[fn]" : "=a"(added), "+c"(volume) : [fn] "r"(fn), "S"(tracker) : "edx", "memory", "cc");
    return added;
}

bool TrackerGuardIntact()
{
    for (uint32_t g : g_tracker->guard)
        if (g != kGuard) return false;
    return true;
}

std::string Hex(uintptr_t address, size_t n)
{
    const auto* at = reinterpret_cast<const uint8_t*>(Host(address));
    std::string out;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", at[i]);
        out += b;
    }
    return out;
}

// The LoadingManager queue code: the 16 sites that make an entry's address from its slot
// (imul reg, reg, 148) and the 6 divisors of its steps round the ring (the dword 200, then F7).
constexpr uintptr_t kQueueEntrySites[] = {0x43E3CF, 0x43E3EC, 0x43E3FB, 0x43E435, 0x43E462, 0x43E475,
                                          0x43E491, 0x43E4A8, 0x43E4C0, 0x43E4E9, 0x43E696, 0x43E6B0,
                                          0x43E6FC, 0x43E70F, 0x43E743, 0x43E854};
constexpr uintptr_t kQueueCountSites[] = {0x43E3D8, 0x43E42F, 0x43E525, 0x43E586, 0x43E67C, 0x43E866};

// Another build's code at one queue site, doing the same: the instruction there one byte
// earlier, over the NOP before it, and a NOP after it.
void ShiftQueueSite(uintptr_t site)
{
    uintptr_t start = 0;
    size_t n = 0;
    for (uintptr_t s : kQueueEntrySites)
        if (s == site) start = site, n = 6;
    for (uintptr_t s : kQueueCountSites)
        if (s == site) start = site - 1, n = 5;
    const auto* at = reinterpret_cast<const uint8_t*>(Host(start));
    if (!n || at[-1] != 0x90) return;
    uint8_t bytes[7];
    memcpy(bytes, at, n);
    bytes[n] = 0x90;
    WriteOwnCode(start - 1, bytes, n + 1);
    Record("alt_caps_site name=queue@%06X", static_cast<unsigned>(site));
}

void RecordSites(const char* stage)
{
    static const struct {
        uintptr_t at;
        size_t n;
    } coins[] = {{0x505472, 5}, {0x505489, 5}, {0x505550, 6}, {0x505570, 5}, {0x505A39, 6},
                 {0x505DAA, 6}, {0x5062D2, 6}, {0x5064C9, 5}, {0x5064E7, 5}, {0x506953, 6}};
    std::string joined;
    for (const auto& c : coins) joined += (joined.empty() ? "" : ".") + Hex(c.at, c.n);
    Record("coin_sites stage=%s sites=%s", stage, joined.c_str());
    std::string queue, counts;
    for (uintptr_t s : kQueueEntrySites) queue += (queue.empty() ? "" : ".") + Hex(s, 6);
    for (uintptr_t s : kQueueCountSites) counts += (counts.empty() ? "" : ".") + Hex(s, 5);
    Record("caps_sites stage=%s clip=%s clipjump=%s trigger=%s triggerstore=%s soundgroup=%s breakables=%s deletions=%s "
           "intersections=%s intersectionjump=%s queue=%s queuecounts=%s",
           stage, Hex(0x4C0F31, 15).c_str(), Hex(0x4C0F39, 6).c_str(), Hex(0x511630, 14).c_str(),
           Hex(0x51164F, 7).c_str(), Hex(0x4C1300, 18).c_str(), Hex(0x4B81E5, 19).c_str(), Hex(0x4AA1F2, 16).c_str(),
           Hex(0x501327, 13).c_str(), Hex(0x50133E, 14).c_str(), queue.c_str(), counts.c_str());
}

}  // namespace

void CapsOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--clip-sounds") && next) g_options.clipSounds = atoi(next), ++i;
        else if (!strcmp(a, "--add-triggers") && next) g_options.triggers = atoi(next), ++i;
        else if (!strcmp(a, "--triggers-at") && next) g_options.triggersAt = atoi(next), ++i;
        else if (!strcmp(a, "--group-sounds") && next) g_options.groupSounds = atoi(next), ++i;
        else if (!strcmp(a, "--intersections") && next) g_options.intersections = atoi(next), ++i;
        else if (!strcmp(a, "--breakable-names") && next) g_options.breakableNames = atoi(next), ++i;
        else if (!strcmp(a, "--warp-deletions") && next) g_options.warpDeletions = atoi(next), ++i;
        else if (!strcmp(a, "--breakables-first")) g_options.breakablesFirst = true;
        else if (!strcmp(a, "--deletions-first")) g_options.deletionsFirst = true;
        else if (!strcmp(a, "--coins") && next) g_options.coins = atoi(next), ++i;
        else if (!strcmp(a, "--coins-first")) g_options.coinsFirst = true;
        else if (!strcmp(a, "--alt-caps-site") && next) g_options.alt.push_back(next), ++i;
    }
}

void CapsPrepareHost()
{
    standin_caps_calls[0] = reinterpret_cast<void*>(OnClipSound);
    standin_caps_calls[1] = reinterpret_cast<void*>(OnDeletionListAllocated);
    standin_caps_calls[2] = reinterpret_cast<void*>(OnBreakableList);
    standin_caps_calls[3] = reinterpret_cast<void*>(OnIntersectionUpdated);
    standin_caps_calls[4] = reinterpret_cast<void*>(OnCoinsAllocated);
    standin_caps_calls[5] = reinterpret_cast<void*>(OnCoinsListed);
    if (Alt("coins")) {
        const uint8_t bytes[] = {0x81, 0xF8, 0x60, 0x22, 0x00, 0x00};
        WriteOwnCode(0x5064C9, bytes, sizeof bytes);
        Record("alt_caps_site name=coins");
    }
    if (Alt("clip")) {
        const uint8_t limit = 26;
        WriteOwnCode(0x4C0F38, &limit, 1);
        Record("alt_caps_site name=clip");
    }
    if (Alt("trigger")) {
        const uint8_t xorEax[2] = {0x31, 0xC0};
        WriteOwnCode(0x511635, xorEax, 2);
        Record("alt_caps_site name=trigger");
    }
    if (Alt("breakables")) {
        const uint8_t bytes[] = {0x6A, 0x0A, 0x59, 0x90, 0x90};
        WriteOwnCode(0x4B81E5, bytes, sizeof bytes);
        Record("alt_caps_site name=breakables");
    }
    if (Alt("deletions")) {
        const uint8_t bytes[] = {0x8D, 0xBF};
        WriteOwnCode(0x4AA1FC, bytes, sizeof bytes);
        Record("alt_caps_site name=deletions");
    }
    if (Alt("intersections")) {
        const uint8_t bytes[] = {0x8D, 0x5B, 0x00, 0x90, 0x90, 0x90};
        WriteOwnCode(0x50132A, bytes, sizeof bytes);
        Record("alt_caps_site name=intersections");
    }
    if (Alt("soundgroup")) {
        const uint8_t orAl[2] = {0x0C, 0x01};
        WriteOwnCode(0x4C1310, orAl, 2);
        Record("alt_caps_site name=soundgroup");
    }
    for (const std::string& a : g_options.alt)
        if (a.rfind("queue@", 0) == 0) ShiftQueueSite(strtoul(a.c_str() + 6, nullptr, 16));
    RecordSites("start");
    if (g_options.breakablesFirst) MakeBreakables();
    if (g_options.coinsFirst) MakeCoins();
    if (g_options.deletionsFirst) {
        SizeDeletions();
        host_RenderManager = reinterpret_cast<uint32_t>(g_renderManagerFirst);
    }
}

uint32_t CapsDeletionListSize()
{
    return g_deletions.size;
}

uint32_t CapsDeletionListData()
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_deletions.entries));
}

uint32_t CapsBreakableNames()
{
    return g_breakables.firstNames;
}

void CapsBeforeFrame(int frame)
{
    if (frame == 1) {
        MakeBreakables();
        SizeDeletions();
        if (g_options.coins) MakeCoins();
    }
    if (frame == 2 && g_options.coins) {
        int placed = 0;
        standin_coins_to_counter = 0;
        for (int i = 0; i < g_options.coins; ++i) placed += PlaceCoin(0xC0000001u + static_cast<uint32_t>(i)) ? 1 : 0;
        const uint32_t byIndex = CoinCall(host_CoinManager_WalkByIndex), byEbp = CoinCall(host_CoinManager_WalkEbp),
                       byEdi = CoinCall(host_CoinManager_WalkEdi), byEdx = CoinCall(host_CoinManager_WalkEdx),
                       drawn = CoinCall(host_CoinManager_ListForDraw), byEsi = CoinCall(host_CoinManager_WalkEsi);
        Record("coins asked=%d placed=%d counter=%u bytes=%u by_index=%u by_ebp=%u by_edi=%u by_edx=%u by_esi=%u "
               "draw_list=%u drawn=%u guard_intact=%d",
               g_options.coins, placed, standin_coins_to_counter, g_coins.bytes, byIndex, byEbp, byEdi, byEdx, byEsi,
               g_coins.drawList, drawn, CoinGuardIntact() ? 1 : 0);
    }
    if (frame == 2 && g_options.intersections) {
        static uint8_t owner[0x44 + 5 * 4 + 64];
        uint32_t listed = 0;
        g_intersectionsUpdated = 0;
        for (int i = 0; i < g_options.intersections; ++i) UpdateIntersection(owner, &listed, 0x1000u + static_cast<uint32_t>(i));
        Record("intersections asked=%d updated=%d listed=%u", g_options.intersections, g_intersectionsUpdated, listed);
    }
    if (frame == 2 && g_options.breakableNames) {
        const int stored = g_options.breakableNames < static_cast<int>(g_breakables.firstNames)
                               ? g_options.breakableNames
                               : static_cast<int>(g_breakables.firstNames);
        Record("breakables lists=%d names=%u stored=%d past=%d", g_breakables.lists, g_breakables.firstNames, stored,
               g_options.breakableNames - stored);
    }
    if (frame == 2 && g_options.warpDeletions) {
        // The host's warp writes every entity it dumps, as many as there are.
        for (int i = 0; i < g_options.warpDeletions; ++i) g_deletions.entries[i] = 0xDE000000u + static_cast<uint32_t>(i);
        Record("deletions asked=%d size=%u guard_intact=%d", g_options.warpDeletions, g_deletions.size,
               DeletionGuardIntact() ? 1 : 0);
    }
    if (frame == 2 && g_options.clipSounds) {
        g_played = g_refused = 0;
        for (int i = 0; i < g_options.clipSounds; ++i)
            reinterpret_cast<void(__cdecl*)(uint32_t)>(host_QueueSound)(0x5000u + static_cast<uint32_t>(i));
        Record("clip asked=%d played=%d refused=%d", g_options.clipSounds, g_played, g_refused);
    }
    if (frame == 2 && g_options.groupSounds) {
        auto* group = static_cast<SoundGroup*>(calloc(1, sizeof(SoundGroup)));
        for (uint32_t& g : group->guard) g = kGuard;
        for (int i = 0; i < g_options.groupSounds; ++i) AddResource(group, 0xAB000000u + static_cast<uint32_t>(i));
        int stored = 0;
        for (uint32_t s : group->slots) stored += s != 0;
        bool intact = true;
        for (uint32_t g : group->guard) intact = intact && g == kGuard;
        Record("group_sounds asked=%d stored=%d group=%08X guard_intact=%d", g_options.groupSounds, stored,
               reinterpret_cast<uint32_t>(group), intact ? 1 : 0);
    }
    if (frame == g_options.triggersAt && g_options.triggers) {
        if (!g_tracker) {
            g_tracker = static_cast<Tracker*>(calloc(1, sizeof(Tracker)));
            for (uint32_t& g : g_tracker->guard) g = kGuard;
        }
        int added = 0;
        for (int i = 0; i < g_options.triggers; ++i) added += AddTrigger(g_tracker, 0x7000000u + static_cast<uint32_t>(i)) ? 1 : 0;
        Record("triggers asked=%d added=%d count=%u guard_intact=%d", g_options.triggers, added, g_tracker->count,
               TrackerGuardIntact() ? 1 : 0);
    }
}

void CapsAfterFrame(int)
{
    host_ClipSoundsPlaying = 0;
}

void CapsEnd()
{
    RecordSites("end");
}
