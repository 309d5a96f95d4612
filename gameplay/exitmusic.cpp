#include "gameplay/exitmusic.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/sites.h"
#include "gameplay/music_core.h"
#include "gameplay/racemusic.h"
#include "render/fixes/art_fixes.h"

namespace {

constexpr int kArtLevelExitMusic = 9;

// ---- the host
constexpr uintptr_t kTriggerMusicEvent = 0x4CC090;  // event in EAX, music player in EDI
constexpr uintptr_t kStopLevelMusic = 0x4CCD60;     // called by OnGameplayFinish
constexpr uintptr_t kBuildEventTables = 0x4CD6A0;   // thiscall, one argument: the player
constexpr uintptr_t kMusicUpdate = 0x550BF0;        // cdecl, two arguments

// OnGameplayFinish: push ebp; mov ebp, [esp+8]; mov al, [ebp+48h]; test al, al; jnz; push ebx;
// push esi; push edi; lea eax, [ebp+14h]; call ...
constexpr uint8_t kFinishEntry[] = {0x55, 0x8B, 0x6C, 0x24, 0x08, 0x8A, 0x45, 0x48, 0x84, 0xC0,
                                    0x75, 0x51, 0x53, 0x56, 0x57, 0x8D, 0x45, 0x14, 0xE8};
// ... mov esi, [ebp+28h]; call StopLevelMusic (0x4CCD60); mov eax, [ebp+0Ch]
constexpr uint8_t kFinishCall[] = {0x8B, 0x75, 0x28, 0xE8, 0xB1, 0xAF, 0x00, 0x00, 0x8B, 0x45, 0x0C};
// The music load: push ebp; mov byte [ebp+8], 0; call buildEventTables (0x4CD6A0); jmp short
constexpr uint8_t kLoadCall[] = {0x55, 0xC6, 0x45, 0x08, 0x00, 0xE8, 0x64, 0x0C, 0x00, 0x00, 0xEB, 0x2C};
// StopLevelMusic: push edi; mov eax, 4; mov edi, esi; call ...
constexpr uint8_t kStopEntry[] = {0x57, 0xB8, 0x04, 0x00, 0x00, 0x00, 0x8B, 0xFE, 0xE8};
// TriggerMusicEvent: push esi; xor ecx, ecx; mov esi, eax; call ...
constexpr uint8_t kTriggerEntry[] = {0x56, 0x33, 0xC9, 0x8B, 0xF0, 0xE8};
// ... call 0x441D80; test al, al
constexpr uint8_t kTriggerCall[] = {0xE8, 0xE6, 0x5C, 0xF7, 0xFF, 0x84, 0xC0};
// The music update: test eax, eax; jz; push edi; push eax; call 0x550BF0; add esp, 8
constexpr uint8_t kUpdateCall[] = {0x85, 0xC0, 0x74, 0x0A, 0x57, 0x50, 0xE8, 0xF9, 0x41, 0x08, 0x00, 0x83, 0xC4, 0x08};

struct Range {
    uintptr_t address;
    const uint8_t* bytes;
    size_t length;
};
const Range kRanges[] = {
    {0x4C1DA7, kFinishCall, sizeof kFinishCall},     {0x4C1D90, kFinishEntry, sizeof kFinishEntry},
    {0x4CCA32, kLoadCall, sizeof kLoadCall},         {0x4CCD60, kStopEntry, sizeof kStopEntry},
    {kTriggerMusicEvent, kTriggerEntry, sizeof kTriggerEntry}, {0x4CC095, kTriggerCall, sizeof kTriggerCall},
    {0x4CC9EC, kUpdateCall, sizeof kUpdateCall},
};

// The three calls whose displacement changes, and where each must lead.
constexpr uintptr_t kFinishCallSite = 0x4C1DAA;
constexpr uintptr_t kLoadCallSite = 0x4CCA37;
constexpr uintptr_t kUpdateCallSite = 0x4CC9F2;

// ---- state
bool g_installed;
bool (*g_isMusicHookInstalled)();
uintptr_t g_player;        // main thread
uint32_t g_stingStart;     // 0: no sting; main thread
// The crossfade marker: the service poll's own until it ends, then handed to the main thread
// once, whole, through the ready flag.
CrossfadeMarker g_marker;
volatile LONG g_markerReady;
CrossfadeMarker g_markerMain;  // main thread
bool g_markerTaken;
bool g_nameTested;
uint32_t g_exits, g_stings, g_toggleOff, g_held;

}  // namespace

// Read by the naked stubs below.
extern "C" {
volatile LONG g_exitMusicPending;    // the game-flow side sets it, the music load takes it
volatile LONG g_exitMusicHeld = -1;  // the filter sets it, the sting's end takes it
uintptr_t g_exitMusicStopTarget = kStopLevelMusic;
uintptr_t g_exitMusicLoadTarget = kBuildEventTables;
uintptr_t g_exitMusicUpdateTarget = kMusicUpdate;
void ExitMusicOnMusicLoaded(uintptr_t player);
}

// ---- calls into the host

namespace {

bool ExitMusicTriggerEvent(uintptr_t player, int event)
{
    if (CallTriggerMusicEvent(static_cast<uint32_t>(player), event)) return true;
    Log("[exitmusic] TriggerMusicEvent faulted - standing down");
    g_installed = false;
    return false;
}

}  // namespace

// ---- the three call sites

// In place of OnGameplayFinish's call of StopLevelMusic. Its frame holds the quit flag in the
// seventh dword above this call's return address (ESP+28 at entry): non-zero for a quit to the
// menu, zero for a level change. Then on into StopLevelMusic with every register, the flags
// and the stack as they came.
extern "C" __attribute__((naked)) void ExitMusicGameplayFinishDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "push eax\n"
        "cmp byte ptr [esp+36], 0\n"  // ESP+28 at entry, past the flags and EAX
        "je 1f\n"
        "mov eax, 1\n"
        "xchg dword ptr [_g_exitMusicPending], eax\n"
        "1:\n"
        "pop eax\n"
        "popfd\n"
        "jmp dword ptr [_g_exitMusicStopTarget]\n"
        ".att_syntax prefix\n");
}

// In place of the music load's thiscall of buildEventTables (ECX the music object, one stack
// argument, the player, popped by the callee): the host's call with ECX and the argument as
// they came, then, with every register kept, the sting's look at the new music.
extern "C" __attribute__((naked)) void ExitMusicBuildEventTablesDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push dword ptr [esp+4]\n"
        "call dword ptr [_g_exitMusicLoadTarget]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push dword ptr [esp+40]\n"  // the argument, above the return address
        "call _ExitMusicOnMusicLoaded\n"
        "add esp, 4\n"
        "popad\n"
        "popfd\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

// In place of the music update's cdecl call (two arguments, the caller cleans): the host's
// call with the same arguments, then the sting's clock; EAX as the call returned it.
extern "C" __attribute__((naked)) void ExitMusicUpdateDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push dword ptr [esp+8]\n"
        "push dword ptr [esp+8]\n"
        "call dword ptr [_g_exitMusicUpdateTarget]\n"
        "add esp, 8\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "call _ExitMusicTick\n"
        "popad\n"
        "popfd\n"
        "ret\n"
        ".att_syntax prefix\n");
}

void ExitMusicOnMusicLoaded(uintptr_t player)
{
    const bool pending = InterlockedCompareExchange(&g_exitMusicPending, 0, 0) != 0;
    const bool playing = IsStingPlaying(g_stingStart, GetTickCount());
    if (pending || playing)
        Log("[exitmusic] music loaded%s%s", pending ? " after a gameplay exit - playing the sting" : "",
            playing ? " - WHILE A STING WAS PLAYING (a reload cuts it)" : "");
    if (InterlockedExchange(&g_exitMusicPending, 0) == 0) return;
    ++g_exits;
    if (!IsArtFixOn(kArtLevelExitMusic) || !g_installed) {
        ++g_toggleOff;
        return;
    }
    g_player = player;
    InterlockedExchange(&g_exitMusicHeld, -1);
    g_stingStart = StingStartMark(GetTickCount());
    if (ExitMusicTriggerEvent(player, kStingEvent)) ++g_stings;
    else g_stingStart = 0;
}

void ExitMusicTick()
{
    if (g_stingStart == 0) return;
    if (!g_markerTaken && InterlockedCompareExchange(&g_markerReady, 0, 0)) {
        g_markerMain = g_marker;
        g_markerTaken = true;
    }
    const int32_t row24 = static_cast<int32_t>(SafeReadDword(MusicRowValue(kRowCrypticStash)));
    const int held = static_cast<int>(InterlockedCompareExchange(&g_exitMusicHeld, -1, -1));
    const bool crossfade = StingCrossfades(g_markerMain, held, row24);
    uint32_t ms = 0;
    if (!StingOver(g_stingStart, GetTickCount(), crossfade, &ms)) return;
    g_stingStart = 0;
    const LONG old = InterlockedExchange(&g_exitMusicHeld, -1);
    Log("[exitmusic] sting %s after %lu ms%s", crossfade ? "crossfading" : "done", static_cast<unsigned long>(ms),
        old >= 0 ? " - firing the held event" : "");
    if (old >= 0 && g_player) ExitMusicTriggerEvent(g_player, static_cast<int>(old));
}

bool ExitMusicHoldEvent(int event)
{
    const uint32_t now = GetTickCount();
    if (!IsStingPlaying(g_stingStart, now)) return false;
    const bool hold = IsStingHeldEvent(event);
    Log("[exitmusic] music event %d at +%lu ms into the sting - %s", event,
        static_cast<unsigned long>(now - g_stingStart), hold ? "held" : "passed");
    if (!hold) return false;
    InterlockedExchange(&g_exitMusicHeld, event);
    ++g_held;
    return true;
}

bool IsExitMusicInstalled()
{
    return g_installed;
}

bool InstallExitMusic(bool (*isMusicHookInstalled)())
{
    g_isMusicHookInstalled = isMusicHookInstalled;
    bool ok = true;
    for (const Range& r : kRanges) {
        if (BytesEqual(r.address, r.bytes, r.length)) continue;
        // The music event hook's own jump stands at TriggerMusicEvent's entry once it is in.
        const uint8_t jump = kJumpRel32;
        if (r.address == kTriggerMusicEvent && g_isMusicHookInstalled && g_isMusicHookInstalled() &&
            BytesEqual(r.address, &jump, 1))
            continue;
        ok = false;
    }
    struct Call {
        uintptr_t site, target;
        void (*detour)();
    };
    const Call calls[] = {
        {kUpdateCallSite, kMusicUpdate, ExitMusicUpdateDetour},
        {kLoadCallSite, kBuildEventTables, ExitMusicBuildEventTablesDetour},
        {kFinishCallSite, kStopLevelMusic, ExitMusicGameplayFinishDetour},
    };
    uint8_t expected[3][kRel32Bytes], replacement[3][kRel32Bytes];
    HostSite sites[3];
    for (int i = 0; i < 3; ++i) {
        PutRel32(expected[i], kCallRel32, calls[i].site, calls[i].target);
        PutRel32(replacement[i], kCallRel32, calls[i].site, calls[i].detour);
        sites[i] = {calls[i].site, kRel32Bytes, expected[i], replacement[i]};
        if (!BytesEqual(calls[i].site, expected[i], kRel32Bytes)) ok = false;
    }
    if (!ok) {
        Log("[exitmusic] music sites not recognised - level exit music stays off");
        return false;
    }
    const SitesOutcome out = ApplySites({sites, 3, true});
    if (out.result != SitesResult::Applied) {
        Log("[exitmusic] music sites not recognised - level exit music stays off");
        return false;
    }
    g_installed = true;
    Log("[exitmusic] installed: OnGameplayFinish call %08lX, buildEventTables call %08lX - quitting to the menu plays "
        "the Loading_screen sting (FE_trans01-03) once the menu music has loaded (a level change stays silent)",
        static_cast<unsigned long>(kFinishCallSite), static_cast<unsigned long>(kLoadCallSite));
    return true;
}

namespace {

struct KeyPass {
    bool nameOk;
    bool nameRead;
    uint32_t key;
    int32_t value;
    bool stored;
};

// Under the guard: the row's name once, then its key, and the new key when the old one is
// the name's own.
void CrossfadeKeyBody(void* context)
{
    KeyPass& p = *static_cast<KeyPass*>(context);
    if (!p.nameRead) {
        const char* name = *reinterpret_cast<const char* const*>(MusicRowName(kRowCrypticStash));
        p.nameOk = name && strcmp(name, "OF_Cryptic_Stash") == 0;
        p.nameRead = true;
        if (!p.nameOk) return;
    }
    volatile LONG* key = reinterpret_cast<volatile LONG*>(MusicRowKey(kRowCrypticStash));
    p.key = static_cast<uint32_t>(*key);
    if (p.key != MusicKeyHash("OF_Cryptic_Stash")) return;
    p.value = *reinterpret_cast<const volatile int32_t*>(MusicRowValue(kRowCrypticStash));
    // One aligned store: the main thread may be resolving the table meanwhile.
    InterlockedExchange(key, static_cast<LONG>(MusicKeyHash("ZIzid_FE_Crossfade")));
    p.stored = true;
}

}  // namespace

void ExitMusicSetCrossfadeKey()
{
    if (g_marker.done || !g_installed) return;
    KeyPass p{};
    p.nameRead = g_nameTested;
    p.nameOk = g_nameTested;
    if (!GuardedCall(CrossfadeKeyBody, &p)) {
        g_marker.failed = true;
        g_marker.done = true;
        return;
    }
    if (!g_nameTested) {
        g_nameTested = true;
        if (!p.nameOk) {
            Log("[exitmusic] music event table entry 24 is not OF_Cryptic_Stash - no crossfade");
            g_marker.failed = true;
            g_marker.done = true;
            return;
        }
    }
    if (p.key == 0) return;  // the host has not hashed its names yet
    if (!p.stored) {
        Log("[exitmusic] OF_Cryptic_Stash key %08lX unexpected - no crossfade", static_cast<unsigned long>(p.key));
        g_marker.failed = true;
        g_marker.done = true;
        return;
    }
    CrossfadeKeyIn(g_marker, p.value);
    InterlockedExchange(&g_markerReady, 1);
    Log("[exitmusic] crossfade marker key installed (%s)",
        p.value == 0 ? "before any music load" : "after a music load - from the next one");
}

void ReportExitMusic()
{
    if (!g_installed && g_exits == 0) return;
    Log("[exitmusic] %u gameplay exit(s): sting played %u, toggle off %u; %u event(s) held until it ended", g_exits,
        g_stings, g_toggleOff, g_held);
}
