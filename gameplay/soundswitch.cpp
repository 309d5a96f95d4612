#include "gameplay/soundswitch.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/cars.h"
#include "gameplay/soundswitch_core.h"
#include "render/fixes/art_fixes.h"

namespace {

// The host's play-sound function: the name and four more arguments on the stack (1.0f, 1.0f,
// 0, 0 as pushed before it), the object that plays in EAX, ECX 0; pops its five arguments.
constexpr uintptr_t kPlaySound = 0x4CFDC0;

// playCarDoorSound: its five pushes (the name in EAX), the call at 0x4CFBDB, ret 8.
constexpr uintptr_t kDoorCode = 0x4CFBC6;
constexpr uint8_t kDoorBytes[] = {0x68, 0x00, 0x00, 0x80, 0x3F, 0x68, 0x00, 0x00, 0x80, 0x3F, 0x6A, 0x00, 0x6A, 0x00, 0x50,
                                  0x8B, 0x44, 0x24, 0x18, 0x33, 0xC9, 0xE8, 0xE0, 0x01, 0x00, 0x00, 0xC2, 0x08, 0x00};
constexpr uintptr_t kDoorCall = 0x4CFBDB;
constexpr int kArtVroomalooJingle = 23;

// The sound logic's take-off and landing sound code (ESI the sound logic), calls at 0x4CEECB
// and 0x4CEEEF, each followed by pop edi; pop esi; add esp, 0Ch; ret 8.
constexpr uintptr_t kJumpSoundCode = 0x4CEEB4;
constexpr uint8_t kJumpSoundBytes[] = {
    0x68, 0x00, 0x00, 0x80, 0x3F, 0x68, 0x00, 0x00, 0x80, 0x3F, 0x6A, 0x00, 0x6A, 0x00, 0x68, 0xCC, 0x9E, 0x60,
    0x00, 0x8B, 0xC6, 0x33, 0xC9, 0xE8, 0xF0, 0x0E, 0x00, 0x00, 0x5F, 0x5E, 0x83, 0xC4, 0x0C, 0xC2, 0x08, 0x00,
    0x68, 0x00, 0x00, 0x80, 0x3F, 0x68, 0x00, 0x00, 0x80, 0x3F, 0x6A, 0x00, 0x6A, 0x00, 0x68, 0xB8, 0x9E, 0x60,
    0x00, 0x8B, 0xC6, 0x33, 0xC9, 0xE8, 0xCC, 0x0E, 0x00, 0x00, 0x5F, 0x5E, 0x83, 0xC4, 0x0C, 0xC2, 0x08, 0x00};
constexpr uintptr_t kTakeoffCall = 0x4CEECB;
constexpr uintptr_t kLandingCall = 0x4CEEEF;
// Their displacements, both to the play-sound function.
constexpr uint32_t kStompTakeoffDisplacement = 0xEF0;
constexpr uint32_t kStompLandingDisplacement = 0xECC;
// The sound logic's event handler (thiscall, two stack arguments): its first 16 bytes, its
// method table slot, and the jump tables that send event 204 to the landing sound code.
constexpr uintptr_t kSoundHandler = 0x4CEB60;
constexpr uint8_t kSoundHandlerBytes[] = {0x8B, 0x44, 0x24, 0x04, 0x83, 0xEC, 0x0C, 0x3D,
                                          0xBD, 0x00, 0x00, 0x00, 0x56, 0x57, 0x8B, 0xF1};
constexpr uint32_t kSoundLogicVtable = 0x609C84;
constexpr uintptr_t kSoundHandlerSlot = 0x609C88;
constexpr uintptr_t kEvent204Index = 0x4CF2C1;
constexpr uintptr_t kLandingJumpEntry = 0x4CF278;
constexpr uint32_t kLandingCode = 0x4CEED8;
constexpr int kStompEvent = 204;
// JumpAction's update in its method table (thiscall, one float, ret 4).
constexpr uintptr_t kJumpActionSlot = 0x6161A4;
constexpr uint32_t kJumpActionUpdate = 0x40CEF0;
constexpr uint32_t kJumpState = 0x10;
constexpr uint32_t kJumpFlags = 0x48;

// The busted sound's call in the sound logic's handler.
constexpr uintptr_t kBustedCode = 0x4CF0A7;
constexpr uint8_t kBustedBytes[] = {0x68, 0x00, 0x00, 0x80, 0x3F, 0x68, 0x00, 0x00, 0x80, 0x3F, 0x6A, 0x00,
                                    0x6A, 0x00, 0x68, 0x00, 0x9E, 0x60, 0x00, 0x8B, 0xC6, 0x33, 0xC9, 0xE8,
                                    0xFD, 0x0C, 0x00, 0x00, 0x5F, 0x5E, 0x83, 0xC4, 0x0C, 0xC2, 0x08, 0x00};
constexpr uintptr_t kBustedCall = 0x4CF0BE;

// The level and mission manager: the level index 0..6 at +0x3BC.
constexpr uintptr_t kLevelManager = 0x6C8998;
constexpr uint32_t kLevelIndex = 0x3BC;

// ---- state
struct Door {
    volatile LONG played, muted;
} g_door;

struct Stomp {
    bool installed;
    volatile bool enabled;
    uint32_t previous;  // the JumpAction function the slot held
    uint32_t soundLogic;  // from the last take-off sound call
    StompRepeat repeat;
    unsigned long begun, played, swaps, noStomp, noLogic;
} g_stomp;

struct Busted {
    bool installed;
    volatile bool enabled;
    bool warned;
    unsigned long busted, played, leftToGame;
} g_busted;

int32_t LevelIndex()
{
    uint32_t manager = 0, index = 0;
    if (!TryReadDword(kLevelManager, &manager) || !manager || !TryReadDword(manager + kLevelIndex, &index)) return -1;
    return static_cast<int32_t>(index);
}

// The name argument of a play-sound call as the stubs see it: above the saved flags and the
// return address.
uint32_t* NameSlot(StubRegs* r)
{
    return reinterpret_cast<uint32_t*>(r->esp + 8);
}

}  // namespace

extern "C" {
void* g_soundSwitchPlaySound = reinterpret_cast<void*>(kPlaySound);
void* g_stompJumpNext = reinterpret_cast<void*>(kJumpActionUpdate);
bool DoorJingleCallBody(StubRegs* r);
void StompTakeoffCallBody(StubRegs* r);
void StompLandingCallBody(StubRegs* r);
void BustedSoundCallBody(StubRegs* r);
void __cdecl StompJumpActionBody(uint32_t action);
}

// ---- playCarDoorSound's call: a muted jingle returns 0 at once, popping the five arguments
// as the host's function does; any other call goes on into it with every register as it came.
VELTRA_SKIP_STUB(DoorJingleCallDetour, DoorJingleCallBody, g_soundSwitchPlaySound, 20)

bool DoorJingleCallBody(StubRegs* r)
{
    const char* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(*NameSlot(r)));
    // The jingle's name and its NUL: a longer name is another sound.
    char text[sizeof kDoorJingleSound + 1] = {};
    const bool readable = name && SafeRead(reinterpret_cast<uintptr_t>(name), text, sizeof kDoorJingleSound);
    if (!readable || strcmp(text, kDoorJingleSound) != 0) return false;
    if (!DoorJingleMuted(text, IsArtFixOn(kArtVroomalooJingle))) {
        InterlockedIncrement(&g_door.played);
        return false;
    }
    InterlockedIncrement(&g_door.muted);
    r->eax = 0;
    return true;
}

// ---- the take-off sound call: the sound logic (EAX) remembered, then on into the host.
VELTRA_PASS_THROUGH_STUB(StompTakeoffCallDetour, StompTakeoffCallBody, g_soundSwitchPlaySound)

void StompTakeoffCallBody(StubRegs* r)
{
    g_stomp.soundLogic = r->eax;
}

// ---- the landing sound call: while the stomp's sound is asked for, its name instead.
VELTRA_PASS_THROUGH_STUB(StompLandingCallDetour, StompLandingCallBody, g_soundSwitchPlaySound)

namespace {
volatile LONG g_stompPending;
}

void StompLandingCallBody(StubRegs* r)
{
    if (!g_stompPending) return;
    *NameSlot(r) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kStompSound));
    ++g_stomp.swaps;
}

// ---- the JumpAction slot: thiscall (ECX the JumpAction) with one float on the stack, popped
// with ret 4. The body looks at the action; then the kept function runs with ECX the action,
// EDX 0 and the float, and its EAX goes back to the host. EBX, ESI, EDI and EBP are the body's
// to keep (cdecl); the x87 stack is untouched.
extern "C" __attribute__((naked)) void StompJumpActionDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ecx\n"
        "push ecx\n"
        "call _StompJumpActionBody\n"
        "add esp, 4\n"
        "pop ecx\n"
        "push dword ptr [esp+4]\n"
        "xor edx, edx\n"
        "call dword ptr [_g_stompJumpNext]\n"
        "ret 4\n"
        ".att_syntax prefix\n");
}

namespace {

struct BeginPass {
    uint32_t logic;
    bool ok;
};

using SoundHandler = void(__attribute__((thiscall)) *)(uint32_t self, int event, int param);

void BeginBody(void* context)
{
    BeginPass& p = *static_cast<BeginPass*>(context);
    reinterpret_cast<SoundHandler>(kSoundHandler)(p.logic, kStompEvent, 0);
    p.ok = true;
}

void StompBegin()
{
    ++g_stomp.begun;
    if (!g_stomp.enabled) return;
    if (!StompLevel(LevelIndex())) {
        ++g_stomp.noStomp;
        return;
    }
    uint32_t vtable = 0, slot = 0;
    const uint32_t logic = g_stomp.soundLogic;
    if (!logic || !TryReadDword(logic, &vtable) || vtable != kSoundLogicVtable || !TryReadDword(kSoundHandlerSlot, &slot) ||
        slot != kSoundHandler) {
        ++g_stomp.noLogic;
        return;
    }
    BeginPass p{logic, false};
    InterlockedExchange(&g_stompPending, 1);
    const bool ran = GuardedCall(BeginBody, &p) && p.ok;
    InterlockedExchange(&g_stompPending, 0);
    if (ran) ++g_stomp.played;
    else ++g_stomp.noLogic;
}

}  // namespace

void __cdecl StompJumpActionBody(uint32_t action)
{
    uint32_t state = 0, flags = 0;
    if (!TryReadDword(action + kJumpState, &state) || !TryReadDword(action + kJumpFlags, &flags)) return;
    if (!IsStompUpdate(state, static_cast<uint8_t>(flags))) return;
    if (StompBegins(g_stomp.repeat, action, GetTickCount())) StompBegin();
}

// ---- the busted sound's call: the name as BustedSoundName chooses it, then on into the host.
VELTRA_PASS_THROUGH_STUB(BustedSoundCallDetour, BustedSoundCallBody, g_soundSwitchPlaySound)

namespace {

const char* BustedSoundName(const char* name)
{
    ++g_busted.busted;
    const int32_t level = g_busted.enabled ? LevelIndex() : -1;
    const BustedChoice choice = ChooseBustedSound(g_busted.enabled, level, level == kBustedLevelIndex && IsModelsModEnabled());
    if (choice == BustedChoice::Played) {
        ++g_busted.played;
        return outside::kBustedSoundName;
    }
    if (choice == BustedChoice::LeftToGame) {
        ++g_busted.leftToGame;
        if (!g_busted.warned) {
            g_busted.warned = true;
            Log("[bustedsnd] busted on Level 7, but the Veltra Models mod (which defines the sound) is not enabled - the "
                "game's own busted sound plays.");
        }
    }
    return name;
}

}  // namespace

void BustedSoundCallBody(StubRegs* r)
{
    uint32_t* slot = NameSlot(r);
    *slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(BustedSoundName(reinterpret_cast<const char*>(*slot))));
}

// ---- the installers

bool PatchCallTarget(uintptr_t site, uintptr_t target)
{
    uint8_t call[kRel32Bytes];
    PutRel32(call, kCallRel32, site, target);
    // Only the displacement, in one store where it fits an aligned quadword: the game's thread
    // may run through the call meanwhile.
    return WriteHostCodeLive(site + 1, call + 1, 4);
}

bool IsInThisModule(uintptr_t address)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&IsInThisModule), &self) ||
        !self)
        return false;
    const auto base = reinterpret_cast<uintptr_t>(self);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<uintptr_t>(dos->e_lfanew));
    return address >= base && address - base < nt->OptionalHeader.SizeOfImage;
}

namespace {

bool DwordIs(uintptr_t at, uint32_t want)
{
    uint32_t v = 0;
    return TryReadDword(at, &v) && v == want;
}

uint32_t CallDisplacement(uintptr_t site)
{
    return SafeReadDword(site + 1);
}

}  // namespace

bool InstallBustedSound()
{
    if (!BytesEqual(kBustedCode, kBustedBytes, sizeof kBustedBytes) || CallDisplacement(kBustedCall) != 0xCFD) {
        Log("[bustedsnd] the busted sound call at %08lX is not as expected - Level 7's busted sound OFF",
            static_cast<unsigned long>(kBustedCall));
        return false;
    }
    if (!PatchCallTarget(kBustedCall, reinterpret_cast<uintptr_t>(BustedSoundCallDetour))) {
        Log("[bustedsnd] could not patch %08lX - Level 7's busted sound OFF", static_cast<unsigned long>(kBustedCall));
        return false;
    }
    g_busted.installed = true;
    g_busted.enabled = GetSettings()->gameplay_busted_halloween != 0;
    Log("[bustedsnd] installed at %08lX: being busted on Level 7 plays busted_halloween - %s ([gameplay] "
        "busted_halloween; needs the Veltra Models mod).",
        static_cast<unsigned long>(kBustedCall), g_busted.enabled ? "ON" : "off");
    return true;
}

bool InstallStompSound()
{
    uint8_t index = 0;
    if (!BytesEqual(kJumpSoundCode, kJumpSoundBytes, sizeof kJumpSoundBytes) ||
        !BytesEqual(kSoundHandler, kSoundHandlerBytes, sizeof kSoundHandlerBytes) ||
        !DwordIs(kSoundHandlerSlot, kSoundHandler) || !SafeRead(kEvent204Index, &index, 1) || index != 4 ||
        !DwordIs(kLandingJumpEntry, kLandingCode)) {
        Log("[stompsnd] the jump and landing sound code at %08lX is not as expected - Dovan's stomp sound OFF",
            static_cast<unsigned long>(kJumpSoundCode));
        return false;
    }
    uint32_t slot = 0;
    if (!TryReadDword(kJumpActionSlot, &slot) || (slot != kJumpActionUpdate && !IsInThisModule(slot))) {
        Log("[stompsnd] JumpAction vtable slot %08lX holds %08lX, neither the game's function nor this mod's - Dovan's "
            "stomp sound OFF",
            static_cast<unsigned long>(kJumpActionSlot), static_cast<unsigned long>(slot));
        return false;
    }
    g_stomp.previous = slot;
    g_stompJumpNext = reinterpret_cast<void*>(static_cast<uintptr_t>(slot));
    // The take-off call, the landing call, the slot, in this order: a write the host refuses puts
    // back those before it (the site helper's put-back), so the landing never swaps a name that
    // the take-off did not remember, nor the slot begins a stomp whose calls are the host's.
    uint8_t takeoff[kRel32Bytes], landing[kRel32Bytes];
    PutRel32(takeoff, kCallRel32, kTakeoffCall, StompTakeoffCallDetour);
    PutRel32(landing, kCallRel32, kLandingCall, StompLandingCallDetour);
    const uint32_t detour = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(StompJumpActionDetour));
    const uint32_t takeoffWas = kStompTakeoffDisplacement, landingWas = kStompLandingDisplacement;
    const HostSite sites[] = {
        {kTakeoffCall + 1, 4, &takeoffWas, takeoff + 1},
        {kLandingCall + 1, 4, &landingWas, landing + 1},
        {kJumpActionSlot, 4, &slot, &detour},
    };
    const SitesOutcome out = ApplySites(SiteGroup{sites, 3, true});
    if (out.result == SitesResult::Mismatch) {
        Log("[stompsnd] the jump and landing sound code at %08lX is not as expected - Dovan's stomp sound OFF",
            static_cast<unsigned long>(kJumpSoundCode));
        return false;
    }
    if (out.result == SitesResult::WriteFailed) {
        static const char* const kLines[] = {
            "[stompsnd] could not patch the take-off sound call - OFF",
            "[stompsnd] could not patch the landing sound call - OFF (take-off call restored)",
            "[stompsnd] could not patch the JumpAction vtable slot - OFF (sound calls restored)",
        };
        Log("%s", kLines[out.site < 3 ? out.site : 2]);
        return false;
    }
    g_stomp.installed = true;
    g_stomp.enabled = GetSettings()->gameplay_dovan_stomp != 0;
    Log("[stompsnd] installed: sound calls %08lX and %08lX, JumpAction slot %08lX (was %08lX, %s). Dovan's stomp sound %s "
        "([gameplay] dovan_stomp), played as the stomp begins.",
        static_cast<unsigned long>(kTakeoffCall), static_cast<unsigned long>(kLandingCall),
        static_cast<unsigned long>(kJumpActionSlot), static_cast<unsigned long>(slot),
        slot == kJumpActionUpdate ? "the game's" : "footfix's", g_stomp.enabled ? "ON" : "off");
    return true;
}

bool InstallDoorJingle()
{
    if (!BytesEqual(kDoorCode, kDoorBytes, sizeof kDoorBytes) || CallDisplacement(kDoorCall) != 0x1E0) {
        Log("[doorjingle] playCarDoorSound not recognised - Vroomaloo's jingle cannot be switched off");
        return false;
    }
    if (!PatchCallTarget(kDoorCall, reinterpret_cast<uintptr_t>(DoorJingleCallDetour))) {
        Log("[doorjingle] could not patch %08lX - Vroomaloo's jingle cannot be switched off",
            static_cast<unsigned long>(kDoorCall));
        return false;
    }
    Log("[doorjingle] installed at %08lX: Vroomaloo's entry jingle %s ([art] vroomaloo_jingle, Beta Features)",
        static_cast<unsigned long>(kDoorCall), IsArtFixOn(kArtVroomalooJingle) ? "ON" : "off");
    return true;
}

// ---- reports and the menu

void ReportStompSound()
{
    if (!g_stomp.installed) return;
    Log("[stompsnd] session: %lu stomp(s) begun; stomp sound played %lu time(s) (%lu name swap(s)), %lu by a character "
        "without one, %lu with no sound logic to ask.",
        g_stomp.begun, g_stomp.played, g_stomp.swaps, g_stomp.noStomp, g_stomp.noLogic);
}

void ReportBustedSound()
{
    if (!g_busted.installed) return;
    Log("[bustedsnd] session: busted %lu time(s); Level 7's sound played %lu time(s), %lu left to the game (no Models mod).",
        g_busted.busted, g_busted.played, g_busted.leftToGame);
}

bool IsStompSoundInstalled()
{
    return g_stomp.installed;
}

bool IsStompSoundEnabled()
{
    return g_stomp.installed && g_stomp.enabled;
}

void SetStompSoundEnabled(bool on)
{
    g_stomp.enabled = g_stomp.installed && on;
}

bool IsBustedSoundInstalled()
{
    return g_busted.installed;
}

bool IsBustedSoundEnabled()
{
    return g_busted.installed && g_busted.enabled;
}

void SetBustedSoundEnabled(bool on)
{
    g_busted.enabled = g_busted.installed && on;
}
