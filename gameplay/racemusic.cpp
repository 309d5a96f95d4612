// The mission music keeps and the countdown music, over music_core's rules: two jumps into the
// host's TriggerMusicEvent (its entry and the point after its look-up of the event in the loaded
// music) and a call in Mission::Update's ten-second test. What an event becomes is decided in
// music_core; this file reads and writes the host and logs.
#include "gameplay/racemusic.h"

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sites.h"
#include "gameplay/music_core.h"
#include "population/characters.h"
#include "render/fixes/art_fixes.h"
#include "world/levelload.h"

namespace {

// TriggerMusicEvent (the event in EAX, the music player in EDI, no stack arguments): push esi;
// xor ecx, ecx; mov esi, eax; then at 0x4CC095 its call of 0x441D80 (is the music ready).
constexpr uintptr_t kTrigger = 0x4CC090;
constexpr uint8_t kTriggerBytes[] = {0x56, 0x33, 0xC9, 0x8B, 0xF0, 0xE8};
constexpr uintptr_t kTriggerResume = 0x4CC095;
// Its look-up: push edi; call 0x4CCFA0 (the event's value in the loaded music, into EAX); then at
// 0x4CC0E0 cmp esi, 45; jge 0x4CC0F2; and at 0x4CC0E5 lea eax, [eax+esi-0x27].
constexpr uintptr_t kLookUp = 0x4CC0DA;
constexpr uint8_t kLookUpBytes[] = {0x57, 0xE8, 0xC0, 0x0E, 0x00, 0x00, 0x83, 0xFE,
                                    0x2D, 0x7D, 0x0D, 0x8D, 0x44, 0x30, 0xD9};
constexpr uintptr_t kState = 0x4CC0E0;
constexpr uintptr_t kStateLow = 0x4CC0E5;   // events below 45
constexpr uintptr_t kStateHigh = 0x4CC0F2;  // 45 and above
constexpr uintptr_t kStateEnd = 0x4CC113;   // the function's end: the music stays as it is
// Both jumps go in under one change of protection over the function's first 85 bytes.
constexpr size_t kTriggerWindow = 85;
static_assert(kState + kRel32Bytes - kTrigger == kTriggerWindow);

// Mission::Update (the mission in EBX): cmp eax, 10000; jbe; then at 0x44C928, where a timer
// passing ten seconds arrives, test byte ptr [ebx+0x2AC], 4; jz.
constexpr uintptr_t kTenSecTest = 0x44C921;
constexpr uint8_t kTenSecTestBytes[] = {0x3D, 0x10, 0x27, 0x00, 0x00, 0x76, 0x2C, 0xF6,
                                        0x83, 0xAC, 0x02, 0x00, 0x00, 0x04, 0x74, 0x23};
constexpr uintptr_t kTenSecCall = 0x44C928;
constexpr size_t kTenSecCallBytes = 7;
// The mission's count-up accessor: mov al, [eax+0x334]; ret.
constexpr uintptr_t kCountsUpAccessor = 0x4573F0;
constexpr uint8_t kCountsUpAccessorBytes[] = {0x8A, 0x80, 0x34, 0x03, 0x00, 0x00, 0xC3};
constexpr uint32_t kMissionCountsUp = 0x334;

constexpr int kCountdownArtBit = 17;

struct RaceMusicGlobals {
    bool installed;
    volatile uint8_t l1m7On, roofOn;
    volatile uint32_t player;
    RaceMusicState state;
    RaceMusicHoldFilter hold;
};
RaceMusicGlobals g_race;

struct TenSecGlobals {
    volatile bool installed;
    unsigned long passed, asked, countedUp, beforeAnyEvent;
};
TenSecGlobals g_tenSec;

const char* OnOrOff(bool on, const char* off)
{
    return on ? "ON" : off;
}

}  // namespace

extern "C" {
uintptr_t g_raceMusicEntryResume = kTriggerResume;
uintptr_t g_raceMusicStateLow = kStateLow;
uintptr_t g_raceMusicStateHigh = kStateHigh;
uintptr_t g_raceMusicStateEnd = kStateEnd;
uintptr_t g_raceMusicTrigger = kTrigger;
int32_t __cdecl RaceMusicEntryBody(int32_t event, uint32_t player);
int32_t __cdecl RaceMusicStateBody(int32_t event, int32_t value);
void __cdecl TenSecOnTimer(uint32_t mission);
}

// TriggerMusicEvent's entry, jumped to from 0x4CC090 with the event in EAX and the music player
// in EDI. The host function takes no stack arguments, so a dropped event returns to its caller
// with a plain ret; otherwise the three replaced instructions with the event the filter gave, and
// on at 0x4CC095. ECX and EDX are kept across the filter (then ECX is zeroed as the host does);
// EBX, ESI, EDI and EBP are the body's callee-saved ones.
extern "C" __attribute__((naked)) void RaceMusicEntryDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "push edx\n"
            "cld\n"
            "push edi\n"
            "push eax\n"
            "call _RaceMusicEntryBody\n"
            "add esp, 8\n"
            "pop edx\n"
            "pop ecx\n"
            "cmp eax, -1\n"
            "je 1f\n"
            "push esi\n"
            "xor ecx, ecx\n"
            "mov esi, eax\n"
            "jmp dword ptr [_g_raceMusicEntryResume]\n"
            "1:\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" int32_t __cdecl RaceMusicEntryBody(int32_t event, uint32_t player)
{
    g_race.player = player;
    const RaceMusicSwitches switches{g_race.l1m7On != 0, g_race.roofOn != 0};
    RaceMusicPlace place{GetCurrentLevel(), false, {0, 0, 0}};
    // The position is asked for only where it can change the event.
    if (event == kMusicRoofScript && switches.roof && place.level == 7)
        place.havePosition = GetPlayerPosition(place.position);
    const bool held = g_race.hold && g_race.hold(event);
    const RaceMusicVerdict v = RaceMusicFilterEvent(g_race.state, event, held, switches, place);
    if (v.line == RaceMusicLine::Roof && v.logLine)
        Log("[racemusic] L7 Handi-Hut roof (player at %.0f, %.0f, %.0f): playing ScaryMusic01 (script event OF_Zeb_Oasis).",
            place.position[0], place.position[1], place.position[2]);
    return v.event;
}

// Inside TriggerMusicEvent, jumped to from 0x4CC0E0 once the host has the event's value in the
// loaded music: ESI the event, EAX that value, one dword (the saved ESI) on the stack. EAX, ECX
// and EDX are kept; a dropped event goes to the function's end at 0x4CC113, any other on with
// ESI the event the body gave, through the host's own test of it against 45 (its flags as the
// host's cmp leaves them) to 0x4CC0F2 or 0x4CC0E5.
extern "C" __attribute__((naked)) void RaceMusicStateDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push eax\n"
            "push ecx\n"
            "push edx\n"
            "cld\n"
            "push eax\n"
            "push esi\n"
            "call _RaceMusicStateBody\n"
            "add esp, 8\n"
            "cmp eax, -1\n"
            "je 1f\n"
            "mov esi, eax\n"
            "pop edx\n"
            "pop ecx\n"
            "pop eax\n"
            "cmp esi, 45\n"
            "jge 2f\n"
            "jmp dword ptr [_g_raceMusicStateLow]\n"
            "2:\n"
            "jmp dword ptr [_g_raceMusicStateHigh]\n"
            "1:\n"
            "pop edx\n"
            "pop ecx\n"
            "pop eax\n"
            "jmp dword ptr [_g_raceMusicStateEnd]\n"
            ".att_syntax prefix\n");
}

extern "C" int32_t __cdecl RaceMusicStateBody(int32_t event, int32_t value)
{
    const RaceMusicVerdict v = RaceMusicL1M7(g_race.state, event, value, g_race.l1m7On != 0, GetCurrentLevel());
    if (v.logLine && v.line == RaceMusicLine::KeptOut)
        Log("[racemusic] L1 M7: kept the mission's drama music instead of %s.",
            event == kMusicGetIn ? "M7_start (getting in)" : "M7_get_out_of_car");
    else if (v.logLine && v.line == RaceMusicLine::Returned)
        Log("[racemusic] L1 M7: Skarrow over - back to M7_drama instead of %s.",
            event == kMusicGetIn ? "M7_start" : "M7_get_out_of_car");
    return v.event;
}

// The host's TriggerMusicEvent called as the host calls it: the event in EAX, the player in EDI,
// the flags and every register kept around it. cdecl (player, event).
extern "C" __attribute__((naked)) void RaceMusicTriggerThunk()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "mov edi, dword ptr [esp+40]\n"
            "mov eax, dword ptr [esp+44]\n"
            "call dword ptr [_g_raceMusicTrigger]\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

struct TriggerCall {
    uint32_t player;
    int32_t event;
};

void RunTrigger(void* context)
{
    const auto* call = static_cast<const TriggerCall*>(context);
    reinterpret_cast<void(__cdecl*)(uint32_t, int32_t)>(&RaceMusicTriggerThunk)(call->player, call->event);
}

}  // namespace

bool CallTriggerMusicEvent(uint32_t player, int32_t event)
{
    TriggerCall call{player, event};
    return GuardedCall(RunTrigger, &call);
}

// Called from 0x44C928, where Mission::Update arrives when a mission timer passes ten seconds
// (the mission in EBX): the flags and every register kept around the body, then the replaced
// test of the mission's bit 4 at +0x2AC, so that the host's jz after the call sees its own flags.
extern "C" __attribute__((naked)) void TenSecCallDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push ebx\n"
            "call _TenSecOnTimer\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "test byte ptr [ebx+0x2AC], 4\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl TenSecOnTimer(uint32_t mission)
{
    g_tenSec.passed += 1;
    if (!g_tenSec.installed || !IsArtFixOn(kCountdownArtBit)) return;
    uint8_t countsUp = 0;
    if (!SafeReadChecked(mission + kMissionCountsUp, &countsUp, 1)) return;
    if (countsUp) {
        g_tenSec.countedUp += 1;
        return;
    }
    const uint32_t player = g_race.player;
    if (!player) {
        g_tenSec.beforeAnyEvent += 1;
        return;
    }
    if (!CallTriggerMusicEvent(player, kMusicCountdown)) {
        Log("[tensec] TriggerMusicEvent faulted - standing down");
        g_tenSec.installed = false;
        return;
    }
    g_tenSec.asked += 1;
    if (g_tenSec.asked <= kCountdownLines) Log("[tensec] ten seconds left: asked for the mission's 10sec_to_go music.");
}

bool InstallRaceMusic()
{
    const Settings* s = GetSettings();
    g_race.l1m7On = s->gameplay_l1m7_music != 0;
    g_race.roofOn = s->gameplay_l7_scary_music != 0;
    if (!BytesEqual(kLookUp, kLookUpBytes, sizeof kLookUpBytes) || !BytesEqual(kTrigger, kTriggerBytes, sizeof kTriggerBytes)) {
        Log("[racemusic] TriggerMusicEvent at %08X does not match retail - standing down.", static_cast<unsigned>(kState));
        return false;
    }
    uint8_t window[kTriggerWindow];
    if (!SafeRead(kTrigger, window, sizeof window)) return false;
    PutRel32(window + (kState - kTrigger), kJumpRel32, kState, RaceMusicStateDetour);
    PutRel32(window, kJumpRel32, kTrigger, RaceMusicEntryDetour);
    if (!WriteHostCode(kTrigger, window, sizeof window)) return false;
    g_race.installed = true;
    Log("[racemusic] installed at %08X + %08X: L1 M7 keeps its drama music in the car, %s; L7 scary music %s.",
        static_cast<unsigned>(kTrigger), static_cast<unsigned>(kState), OnOrOff(g_race.l1m7On, "off ([gameplay] l1m7_music = 0)"),
        OnOrOff(g_race.roofOn, "off ([gameplay] l7_scary_music = 0)"));
    return true;
}

bool InstallTenSec()
{
    if (!BytesEqual(kTenSecTest, kTenSecTestBytes, sizeof kTenSecTestBytes) ||
        !BytesEqual(kCountsUpAccessor, kCountsUpAccessorBytes, sizeof kCountsUpAccessorBytes)) {
        Log("[tensec] Mission::Update's ten-second test at %08X does not match retail - no countdown music.",
            static_cast<unsigned>(kTenSecTest));
        return false;
    }
    if (!g_race.installed) {
        Log("[tensec] the music event hook (racemusic) did not install - no countdown music.");
        return false;
    }
    uint8_t call[kTenSecCallBytes];
    PutRel32(call, kCallRel32, kTenSecCall, TenSecCallDetour);
    call[5] = 0x90;
    call[6] = 0x90;
    const HostSite site{kTenSecCall, kTenSecCallBytes, kTenSecTestBytes + (kTenSecCall - kTenSecTest), call};
    if (ApplySites({&site, 1, false}).result != SitesResult::Applied) return false;
    g_tenSec.installed = true;
    Log("[tensec] installed at %08X: a mission timer passing ten seconds asks for the mission's 10sec_to_go music (Level 1 "
        "The Sightless Sibling, Level 4 bonus mission), %s.",
        static_cast<unsigned>(kTenSecCall), OnOrOff(IsArtFixOn(kCountdownArtBit), "off ([art] countdown_music = 0)"));
    return true;
}

void ReportRaceMusic()
{
    const RaceMusicState& st = g_race.state;
    if (!g_race.installed || (!st.keptOut && !st.returns && !st.roofPlayed)) return;
    Log("[racemusic] session: %lu music change(s) kept out, %lu return(s) to the drama after Skarrow, %lu L7 scary music "
        "request(s) played.",
        static_cast<unsigned long>(st.keptOut), static_cast<unsigned long>(st.returns),
        static_cast<unsigned long>(st.roofPlayed));
}

void ReportTenSec()
{
    if (!g_tenSec.passed) return;
    Log("[tensec] session: %lu timer(s) passed ten seconds - %lu asked for the music, %lu counted up, %lu before any music "
        "event had run.",
        g_tenSec.passed, g_tenSec.asked, g_tenSec.countedUp, g_tenSec.beforeAnyEvent);
}

bool IsRaceMusicInstalled()
{
    return g_race.installed;
}

bool IsRaceMusicL1M7Enabled()
{
    return g_race.l1m7On != 0;
}

void SetRaceMusicL1M7Enabled(bool on)
{
    g_race.l1m7On = on;
}

bool IsRaceMusicL7ScaryEnabled()
{
    return g_race.roofOn != 0;
}

void SetRaceMusicL7ScaryEnabled(bool on)
{
    g_race.roofOn = on;
}

uint32_t GetRaceMusicPlayer()
{
    return g_race.player;
}

void SetRaceMusicHoldFilter(RaceMusicHoldFilter filter)
{
    g_race.hold = filter;
}
