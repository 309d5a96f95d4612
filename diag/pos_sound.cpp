// playPositionalSound's entry (a near jump over its first five bytes) and its sound-play call
// (0x4CFB67, redirected), each into a stub of its own; the host's sound triggers run on the main
// thread.
#include "diag/pos_sound.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "diag/pos_sound_core.h"

namespace {

// playPositionalSound, the trigger in EAX: sub esp, 8; push ebx; push ebp; mov ebp, [esp+14h];
// push esi; mov esi, eax.
constexpr uintptr_t kPlayPositional = 0x4CFA60;
constexpr uint8_t kPlayPositionalBytes[] = {0x83, 0xEC, 0x08, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x14, 0x56, 0x8B, 0xF0};
constexpr size_t kReplaced = 5;
// push 0; push esi; mov esi, [ebx+18h] (the sound's name); call 0x4C0E50 (the sound-play
// function). The call is compared whole: another mod's target there is a mismatch.
constexpr uintptr_t kPlayCallCode = 0x4CFB61;
constexpr uintptr_t kPlayCall = 0x4CFB67;
constexpr uintptr_t kSoundPlay = 0x4C0E50;

// A trigger: its position +32, entered +52, key +60.
struct Trigger {
    uint8_t bytes[64];
};

uint32_t g_hashes[kSpotSounds];
unsigned g_lines;

}  // namespace

// The play entry's side stack: the name and the return address of each play call under way,
// so that a play inside a play returns where it came from. Main thread only.
constexpr int kPlayDepth = 8;
extern "C" {
void* g_posTriggerBack = reinterpret_cast<void*>(kPlayPositional + kReplaced);
void* g_posPlayTarget = reinterpret_cast<void*>(kSoundPlay);
void* g_posPlayBack;
uint32_t g_posPlayDepth;
uint32_t g_posPlayReturn[kPlayDepth];
uint32_t g_posPlayName[kPlayDepth];
void PosSoundOnTrigger(StubRegs* r);
void __cdecl PosSoundOnPlay(uint32_t result);
}

// Jumped to from playPositionalSound's first byte, the trigger in EAX: every register and the
// flags kept; then the replaced sub esp, 8; push ebx; push ebp and on at 0x4CFA65.
extern "C" __attribute__((naked)) void PosSoundTriggerEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _PosSoundOnTrigger\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "sub esp, 8\n"
            "push ebx\n"
            "push ebp\n"
            "jmp dword ptr [_g_posTriggerBack]\n"
            ".att_syntax prefix\n");
}

// Called from 0x4CFB67 in place of the sound-play function (the name in ESI, two stacked
// arguments it pops). With room on the side stack: the name and the return address kept, the
// return address taken off, the function called with the stack as it came; its result handed to
// PosSoundOnPlay with every register and the flags kept, then back to the kept address. Without
// room: straight on into the function, unlogged.
extern "C" __attribute__((naked)) void PosSoundPlayEntry()
{
    __asm__(".intel_syntax noprefix\n"
            "cmp dword ptr [_g_posPlayDepth], 8\n"
            "jae 1f\n"
            "push eax\n"
            "push ecx\n"
            "mov eax, dword ptr [_g_posPlayDepth]\n"
            "mov ecx, dword ptr [esp+8]\n"
            "mov dword ptr [_g_posPlayReturn + eax*4], ecx\n"
            "mov dword ptr [_g_posPlayName + eax*4], esi\n"
            "inc dword ptr [_g_posPlayDepth]\n"
            "pop ecx\n"
            "pop eax\n"
            "lea esp, [esp+4]\n"
            "call dword ptr [_g_posPlayTarget]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push eax\n"
            "call _PosSoundOnPlay\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_posPlayBack]\n"
            "1:\n"
            "jmp dword ptr [_g_posPlayTarget]\n"
            ".att_syntax prefix\n");
}

namespace {

struct TriggerRead {
    uint32_t trigger;
    uint32_t key;
    uint8_t entered;
    float pos[3];
};

void ReadTrigger(void* context)
{
    auto& t = *static_cast<TriggerRead*>(context);
    const auto* b = reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(t.trigger));
    t.key = *reinterpret_cast<const volatile uint32_t*>(b + 60);
    t.entered = b[52];
    for (int i = 0; i < 3; ++i) t.pos[i] = *reinterpret_cast<const volatile float*>(b + 32 + 4 * i);
}

}  // namespace

void PosSoundOnTrigger(StubRegs* r)
{
    if (g_lines >= kPosSoundLines) return;
    TriggerRead t{r->eax, 0, 0, {}};
    if (!GuardedCall(ReadTrigger, &t)) return;
    bool last = false;
    PosSoundTakeLine(g_lines, &last);
    Log("[possound] %s %s (key %08X) at (%.0f, %.0f, %.0f)%s", t.entered ? "ENTER" : "leave",
        SpotSoundName(t.key, g_hashes), t.key, static_cast<double>(t.pos[0]), static_cast<double>(t.pos[1]),
        static_cast<double>(t.pos[2]), last ? kPosSoundLastRemark : "");
}

void __cdecl PosSoundOnPlay(uint32_t result)
{
    const uint32_t depth = --g_posPlayDepth;
    g_posPlayBack = reinterpret_cast<void*>(static_cast<uintptr_t>(g_posPlayReturn[depth]));
    bool last = false;
    if (!PosSoundTakeLine(g_lines, &last)) return;
    // The name as the host passed it, at most 47 characters; "?" when it cannot be read.
    char name[48];
    const uint32_t at = g_posPlayName[depth];
    bool readable = at > 0xFFFF;
    size_t n = 0;
    while (readable && n < sizeof name - 1) {
        char c = 0;
        if (!SafeRead(at + n, &c, 1)) {
            readable = n > 0;
            break;
        }
        if (!c) break;
        name[n++] = c;
    }
    name[n] = 0;
    if (!readable) strcpy(name, "?");
    // The closing remark goes on the 400th line, play or trigger.
    Log("[possound]    play \"%s\": %s%s", name,
        (result & 0xFF) ? "started" : "NOT started (no sound resource by that name is loaded, or the player refused it)",
        last ? kPosSoundLastRemark : "");
}

bool InstallPosSoundLog()
{
    if (!GetSettings()->debug_positional_sound_log) return false;
    uint8_t playCall[kRel32Bytes + 6] = {0x6A, 0x00, 0x56, 0x8B, 0x73, 0x18};
    PutRel32(playCall + 6, kCallRel32, kPlayCall, kSoundPlay);
    if (!BytesEqual(kPlayPositional, kPlayPositionalBytes, sizeof kPlayPositionalBytes) ||
        !BytesEqual(kPlayCallCode, playCall, sizeof playCall)) {
        Log("[possound] playPositionalSound at %08lX is not as expected - no log", static_cast<unsigned long>(kPlayPositional));
        return false;
    }
    SpotSoundHashes(g_hashes);
    uint8_t jump[kRel32Bytes], call[kRel32Bytes];
    PutRel32(jump, kJumpRel32, kPlayPositional, PosSoundTriggerEntry);
    PutRel32(call, kCallRel32, kPlayCall, PosSoundPlayEntry);
    // The play entry first: a trigger entry without it would log no plays, never a wrong return.
    const HostSite sites[] = {
        {kPlayCall + 1, 4, playCall + 7, call + 1},
        {kPlayPositional, kReplaced, kPlayPositionalBytes, jump},
    };
    if (ApplySites(SiteGroup{sites, 2, true}).result != SitesResult::Applied) {
        Log("[possound] playPositionalSound at %08lX is not as expected - no log", static_cast<unsigned long>(kPlayPositional));
        return false;
    }
    Log("[possound] ON ([debug] positional_sound_log): every spot sound trigger the player enters or leaves is logged (at "
        "most 400 lines).");
    return true;
}
