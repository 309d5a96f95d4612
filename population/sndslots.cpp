// The traffic sound slots on the host: the MovingSoundManager's code that walks its five
// traffic sound players is rewritten to walk the program's N (sndslots_core.cpp builds the
// eleven sites), and two shims build and destroy the program's players with the host's own
// array helpers when the host builds and destroys its manager. The host's own five stay built
// and idle. Installed before the host builds its sound manager; refused once it has.
#include "population/sndslots.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "population/sndslots_core.h"
#include "population/sound_watchdog.h"

namespace {

// ---- host sites (the eleven walks over the players are in sndslots_core.cpp)
// MovingSoundManager::MovingSoundManager (ESI the manager): its horn timers for 5 players.
constexpr uintptr_t kBuildShimSite = 0x4D5911;
constexpr uint8_t kBuildShimBytes[7] = {
    0x6A, 0x05,                    // push 5
    0xE8, 0xB8, 0x0A, 0x00, 0x00,  // call 4D63D0h: the horn timers
};
// MovingSoundManager::~MovingSoundManager: the destroy of its five players.
constexpr uintptr_t kDestroyShimSite = 0x4D5A1D;
constexpr uint8_t kDestroyShimBytes[5] = {0xE8, 0xA2, 0x19, 0x0F, 0x00};  // call 5C73C4h
// Where site 6's branch lands once the pushes go before it: the host's own pops, which the
// rewrite relies on but does not change.
constexpr uintptr_t kBindPopsAt = 0x4D5EFB;
constexpr uint8_t kBindPopsBytes[2] = {0x5E, 0x5B};  // pop esi; pop ebx
// The span every site and shim lies in.
constexpr uintptr_t kSpanStart = 0x4D5900;
constexpr size_t kSpanBytes = 2048;

// ---- host functions and objects
constexpr uintptr_t kMakeHornTimers = 0x4D63D0;   // stdcall (players)
constexpr uintptr_t kConstructArray = 0x5C7A83;   // stdcall (array, size, count, ctor, dtor)
constexpr uintptr_t kDestroyArray = 0x5C73C4;     // stdcall (array, size, count, dtor)
constexpr uintptr_t kPlayerCtor = 0x4D62C0;
constexpr uintptr_t kPlayerDtor = 0x4D6340;
constexpr uintptr_t kHornTimerList = 0x6C84EC;    // not 0 once the manager is built
constexpr uintptr_t kClipPlayers = 0x6C7EE0;      // 64 pointers
constexpr int32_t kClipPlayerCount = 64;
constexpr uint32_t kClipInUseSlot = 3;            // thiscall (0): in use
constexpr uint32_t kPlayerCar = 4;
constexpr int kHostHeldLinesMax = 4;
constexpr unsigned kVoicesPeakLineFrom = 48;

// The program's players and the table the host's walk reads.
alignas(16) uint8_t g_players[kSndSlotsMax * kSndSlotsPlayerBytes];
uint32_t g_table[kSndSlotsMax];

struct SndSlotsState {
    int32_t n = kSndSlotsRetail;  // the players in force once built
    bool installed = false;
    volatile bool built = false;
    bool everBuilt = false;
    volatile uint32_t manager = 0;
    unsigned long checks = 0, hostHeld = 0;
    unsigned allTaken = 0, voicesPeak = 0;
    int hostHeldLines = 0;
};
SndSlotsState g;

using ConstructArrayFn = void(__stdcall*)(void*, uint32_t, int32_t, uint32_t, uint32_t);
using DestroyArrayFn = void(__stdcall*)(void*, uint32_t, int32_t, uint32_t);

uint32_t PlayersAddress()
{
    return reinterpret_cast<uint32_t>(g_players);
}

}  // namespace

extern "C" {
int32_t g_sndSlotsCount = kSndSlotsRetail;
uint32_t g_sndSlotsHornTimers = kMakeHornTimers;
uint32_t g_sndSlotsDestroyArray = kDestroyArray;
}

// ---- the shims

// The host builds its manager (ESI): the program's players first, with the host's helper, then
// the built step.
extern "C" void __cdecl SndSlotsBuildBody(uint32_t manager)
{
    reinterpret_cast<ConstructArrayFn>(kConstructArray)(g_players, kSndSlotsPlayerBytes, g.n, kPlayerCtor, kPlayerDtor);
    g.manager = manager;
    g.built = true;
    g.everBuilt = true;
    SetTrafficSoundPlayers(PlayersAddress(), g.n);
    Log("[sndslots] %d traffic sound players built at %p (the game's five at %p stay idle).", static_cast<int>(g.n),
        static_cast<void*>(g_players), reinterpret_cast<void*>(manager + 4));
}

// Called from the manager's constructor in place of `push 5; call 4D63D0h` (ESI the manager):
// every register and the flags kept around the build, then the horn timers for N players, and
// back after the host's call (the two bytes after the site are NOPs).
extern "C" __attribute__((naked)) void SndSlotsBuildShim()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _SndSlotsBuildBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "push dword ptr [_g_sndSlotsCount]\n"
            "call dword ptr [_g_sndSlotsHornTimers]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// The host destroys its manager: the program's players go first, while built.
extern "C" void __cdecl SndSlotsDestroyBody()
{
    if (!g.built) return;
    g.built = false;
    reinterpret_cast<DestroyArrayFn>(kDestroyArray)(g_players, kSndSlotsPlayerBytes, g.n, kPlayerDtor);
}

// Called from the manager's destructor in place of its call of the destroy helper, with the
// host's four arguments on the stack: every register and the flags kept around the body, then
// into the host's helper with those arguments, which returns to the host's code.
extern "C" __attribute__((naked)) void SndSlotsDestroyShim()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "call _SndSlotsDestroyBody\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_sndSlotsDestroyArray]\n"
            ".att_syntax prefix\n");
}

// ---- the install

void InstallSndSlots()
{
    const int32_t n = SndSlotsCount(GetSettings()->gameplay_traffic_sound_slots);
    if (n <= kSndSlotsRetail) {
        Log("[sndslots] traffic sound players: the game's own five ([gameplay] traffic_sound_slots).");
        return;
    }
    FillSndSlotsTable(PlayersAddress(), g_table);
    SndSlotsSite sites[kSndSlotsSiteCount];
    BuildSndSlotsSites(PlayersAddress(), reinterpret_cast<uint32_t>(g_table), n, sites);

    // Compared in order: the shims, the sites, then the pops site 6 lands on.
    struct Check {
        uintptr_t address;
        const void* bytes;
        size_t length;
    };
    Check checks[2 + kSndSlotsSiteCount + 1] = {{kBuildShimSite, kBuildShimBytes, sizeof kBuildShimBytes},
                                                {kDestroyShimSite, kDestroyShimBytes, sizeof kDestroyShimBytes}};
    for (size_t i = 0; i < kSndSlotsSiteCount; ++i) checks[2 + i] = {sites[i].address, sites[i].retail, sites[i].length};
    checks[2 + kSndSlotsSiteCount] = {kBindPopsAt, kBindPopsBytes, sizeof kBindPopsBytes};
    for (const Check& c : checks) {
        if (BytesEqual(c.address, c.bytes, c.length)) continue;
        Log("[sndslots] site %08X does not match retail.", static_cast<unsigned>(c.address));
        Log("[sndslots] MovingSoundManager is not retail's - traffic keeps the game's five sound players.");
        return;
    }
    if (SafeReadDword(kHornTimerList)) {
        Log("[sndslots] REFUSING: the game has already built its sound manager (the horn timer list exists). Traffic keeps the "
            "game's five sound players this session.");
        return;
    }

    uint8_t buildShim[sizeof kBuildShimBytes];
    memset(buildShim, 0x90, sizeof buildShim);
    PutRel32(buildShim, kCallRel32, kBuildShimSite, &SndSlotsBuildShim);
    uint8_t destroyShim[sizeof kDestroyShimBytes];
    PutRel32(destroyShim, kCallRel32, kDestroyShimSite, &SndSlotsDestroyShim);
    HostSite writes[2 + kSndSlotsSiteCount] = {
        {kBuildShimSite, sizeof kBuildShimBytes, kBuildShimBytes, buildShim},
        {kDestroyShimSite, sizeof kDestroyShimBytes, kDestroyShimBytes, destroyShim},
    };
    for (size_t i = 0; i < kSndSlotsSiteCount; ++i)
        writes[2 + i] = {sites[i].address, sites[i].length, sites[i].retail, sites[i].patched};
    // One span made writable for every write, then given its protection back.
    void* span = reinterpret_cast<void*>(kSpanStart);
    DWORD old = 0;
    if (!VirtualProtect(span, kSpanBytes, PAGE_EXECUTE_READWRITE, &old)) return;
    g_sndSlotsCount = n;
    g.n = n;
    const bool applied = ApplySites({writes, 2 + kSndSlotsSiteCount, true}).result == SitesResult::Applied;
    DWORD ignored = 0;
    VirtualProtect(span, kSpanBytes, old, &ignored);
    FlushInstructionCache(GetCurrentProcess(), span, kSpanBytes);
    if (!applied) {
        g_sndSlotsCount = kSndSlotsRetail;
        g.n = kSndSlotsRetail;
        return;
    }
    g.installed = true;
    Log("[sndslots] installed (%d sites + 2 shims): traffic gets %d sound players (the game ships 5).",
        static_cast<int>(kSndSlotsSiteCount), static_cast<int>(n));
}

// ---- the getters (any thread)

void* GetSndSlotsPlayers()
{
    return g.built ? static_cast<void*>(g_players) : nullptr;
}

int32_t GetSndSlotsPlayerCount()
{
    return g.built ? g.n : kSndSlotsRetail;
}

uint32_t GetSndSlotsHostManager()
{
    return g.built ? g.manager : 0;
}

// ---- the check

namespace {

struct InUseCall {
    uint32_t fn, self;
    uint32_t answer;
};

// thiscall (self, 0), ret 4: the answer in AL.
void CallInUse(void* context)
{
    auto* c = static_cast<InUseCall*>(context);
    uint32_t self = c->self, answer;
    __asm__ volatile("push $0\n\tcall *%[fn]" : "=a"(answer), "+c"(self) : [fn] "r"(c->fn) : "edx", "memory", "cc");
    c->answer = answer & 0xFF;
}

}  // namespace

void CheckSndSlots()
{
    ++g.checks;
    if (!g.built) return;
    const uint32_t manager = g.manager;
    for (int i = 0; i < kSndSlotsRetail; ++i) {
        const uint32_t player = manager + 4 + kSndSlotsPlayerBytes * static_cast<uint32_t>(i);
        if (!SafeReadDword(player + kPlayerCar)) continue;
        ++g.hostHeld;
        if (g.hostHeldLines < kHostHeldLinesMax) {
            ++g.hostHeldLines;
            Log("[sndslots] WARNING: the game's own traffic sound player %d holds a vehicle - a site that walks the five was "
                "missed.",
                i);
        }
    }
    unsigned inUse = 0;
    for (int32_t i = 0; i < kClipPlayerCount; ++i) {
        const uint32_t clip = SafeReadPtr(kClipPlayers + 4 * static_cast<uint32_t>(i));
        if (!clip) return;
        const uint32_t vtable = SafeReadPtr(clip);
        const uint32_t fn = vtable ? SafeReadPtr(vtable + 4 * kClipInUseSlot) : 0;
        if (!IsPlausibleAboveImageBase(fn)) return;
        InUseCall c = {fn, clip, 0};
        if (!GuardedCall(CallInUse, &c)) return;
        inUse += c.answer != 0;
    }
    if (inUse == static_cast<unsigned>(kClipPlayerCount)) ++g.allTaken;
    if (inUse > g.voicesPeak) {
        g.voicesPeak = inUse;
        if (inUse >= kVoicesPeakLineFrom) Log("[sndslots] voices: %u of 64 clip players in use (a new peak).", inUse);
    }
}

void ReportSndSlots()
{
    if (!g.checks) return;
    const char* suffix = !g.installed ? " (the game's own)" : g.built || g.everBuilt ? "" : " (installed, never built)";
    Log("[sndslots] session: %d traffic sound players%s; voices peaked at %u of 64 clip players (%u check(s) found all 64 "
        "taken); the game's own five were found in use %lu time(s).",
        static_cast<int>(g.built ? g.n : (g.installed && g.everBuilt ? g.n : kSndSlotsRetail)), suffix, g.voicesPeak,
        g.allTaken, g.hostHeld);
}
