// The driver steering animation on the host: the in-car steering read at 0x40729F (push ECX;
// ECX = EAX; call [EDX+24h]) becomes a call of the read stub, and once the player's controller
// is seen the stick read inside SteerAction::ShouldRelease at 0x40BA2A (push 1; ECX = EAX;
// call [EDX+14h]) a call of the hold stub. Each stub makes the host's own call and hands its
// float to a body here; what the body answers is in steeranim_core.cpp.
#include "gameplay/steeranim.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "gameplay/steeranim_core.h"

namespace {

// ---- host sites
constexpr uintptr_t kSteerRead = 0x40729F;
// push ecx; mov ecx, eax; call [edx+24h]; fstp dword ptr [esp+18h]
constexpr uint8_t kSteerReadBytes[] = {0x51, 0x8B, 0xC8, 0xFF, 0x52, 0x24, 0xD9, 0x5C, 0x24, 0x18};
constexpr size_t kSteerReadWritten = 6;
// SteerAction::ShouldRelease, the retail function whole.
constexpr uintptr_t kShouldRelease = 0x40BA00;
constexpr uint8_t kShouldReleaseBytes[109] = {
    0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x0C, 0x8B, 0x88, 0x5C, 0x01, 0x00, 0x00, 0x85, 0xC9, 0x75, 0x04, 0xB0, 0x01, 0x5E,
    0xC3, 0xE8, 0x87, 0xEB, 0x0E, 0x00, 0x8B, 0xC8, 0x33, 0xC0, 0xE8, 0x9E, 0x15, 0x0F, 0x00, 0x8B, 0x80, 0x00, 0x01,
    0x00, 0x00, 0x8B, 0x10, 0x6A, 0x01, 0x8B, 0xC8, 0xFF, 0x52, 0x14, 0xD8, 0x15, 0xE8, 0x7B, 0x61, 0x00, 0xDF, 0xE0,
    0xF6, 0xC4, 0x01, 0x74, 0x02, 0xD9, 0xE0, 0xD8, 0x1D, 0x94, 0x7C, 0x61, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x05, 0x7B,
    0x20, 0x8B, 0x46, 0x0C, 0x8B, 0x80, 0x5C, 0x01, 0x00, 0x00, 0x8B, 0x90, 0x98, 0x00, 0x00, 0x00, 0x8D, 0x88, 0x98,
    0x00, 0x00, 0x00, 0xFF, 0x52, 0x28, 0x84, 0xC0, 0x75, 0x04, 0x33, 0xC0, 0x5E, 0xC3};
// Its stick read: push 1; mov ecx, eax; call [edx+14h].
constexpr uintptr_t kStickRead = 0x40BA2A;
constexpr size_t kStickReadBytes = 7;
static_assert(kShouldReleaseBytes[kStickRead - kShouldRelease] == 0x6A);

// ---- host objects: HumanVehicleController, its table and its SteerLeft / SteerRight getters
// (thiscall, no arguments, a float 0..1).
constexpr uint32_t kControllerVtable = 0x6081D4;
constexpr uintptr_t kSteerLeftSlot = 0x6081FC;
constexpr uintptr_t kSteerRightSlot = 0x608200;

struct SteerState {
    bool installed = false;
    volatile bool enabled = false;
    bool holdTried = false;
    bool holdInstalled = false;
    uint32_t controller = 0;
    bool liveLogged = false, analogueLogged = false, holdLogged = false;
    unsigned long digital = 0, leftAsIs = 0, holds = 0;
};
SteerState g;

}  // namespace

extern "C" {
float __cdecl SteerReadBody(uint32_t object, float x);
float __cdecl SteerHoldBody(float x);
}

// Called from 0x40729F in place of push ECX; ECX = EAX; call [EDX+24h]: EAX the input object,
// EDX its table, ECX the argument the host pushed. The host's method pops its argument; the
// body's float comes back on top of the x87 stack (depth 1) for the host's fstp [esp+18h].
// EAX, ECX and EDX are the call's to change, as the host's own call did.
extern "C" __attribute__((naked)) void SteerReadDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "push eax\n"
            "push ecx\n"
            "mov ecx, eax\n"
            "call dword ptr [edx+0x24]\n"
            "lea esp, [ebp-4]\n"
            "lea esp, [esp-4]\n"
            "fstp dword ptr [esp]\n"
            "push dword ptr [ebp-4]\n"
            "call _SteerReadBody\n"
            "mov esp, ebp\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// Called from 0x40BA2A in place of push 1; ECX = EAX; call [EDX+14h]: the stick read with its
// argument 1, then the body's answer on top of the x87 stack for the host's compares.
extern "C" __attribute__((naked)) void SteerHoldDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ebp\n"
            "mov ebp, esp\n"
            "push 1\n"
            "mov ecx, eax\n"
            "call dword ptr [edx+0x14]\n"
            "mov esp, ebp\n"
            "lea esp, [esp-4]\n"
            "fstp dword ptr [esp]\n"
            "call _SteerHoldBody\n"
            "mov esp, ebp\n"
            "pop ebp\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

struct SteerKeys {
    uint32_t controller;
    float left, right;
};

float CallGetter(uint32_t self, uint32_t fn)
{
    float r;
    __asm__ volatile("call *%[fn]" : "=t"(r), "+c"(self) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
    return r;
}

// Under the guard: the controller's SteerLeft and SteerRight through the host's table.
void KeysBody(void* context)
{
    auto* k = static_cast<SteerKeys*>(context);
    const uint32_t left = *reinterpret_cast<const volatile uint32_t*>(kSteerLeftSlot);
    const uint32_t right = *reinterpret_cast<const volatile uint32_t*>(kSteerRightSlot);
    k->left = CallGetter(k->controller, left);
    k->right = CallGetter(k->controller, right);
}

bool IsController(uint32_t object)
{
    uint32_t vtable = 0;
    return object && TryReadDword(object, &vtable) && vtable == kControllerVtable;
}

bool ReadKeys(uint32_t controller, float* left, float* right)
{
    SteerKeys k{controller, 0.0f, 0.0f};
    if (!GuardedCall(KeysBody, &k)) return false;
    *left = k.left;
    *right = k.right;
    return true;
}

void InstallHold()
{
    if (g.holdTried) return;
    g.holdTried = true;
    if (!BytesEqual(kShouldRelease, kShouldReleaseBytes, sizeof kShouldReleaseBytes)) {
        Log("[steeranim] SteerAction::ShouldRelease at %08X is not retail (Dravik' Bug Fixes owns it) - the wheel hold is "
            "left to it.",
            static_cast<unsigned>(kShouldRelease));
        return;
    }
    uint8_t call[kStickReadBytes];
    PutRel32(call, kCallRel32, kStickRead, &SteerHoldDetour);
    call[5] = call[6] = 0x90;
    if (!WriteHostCode(kStickRead, call, sizeof call)) return;
    g.holdInstalled = true;
    Log("[steeranim] wheel hold installed at %08X: the turn holds while you steer.", static_cast<unsigned>(kStickRead));
}

}  // namespace

float __cdecl SteerReadBody(uint32_t object, float x)
{
    return SteerAnimAdjust(object, x);
}

float __cdecl SteerHoldBody(float x)
{
    return SteerHoldAdjust(x);
}

float SteerAnimAdjust(uint32_t object, float x)
{
    if (!g.enabled || !IsController(object)) return x;
    g.controller = object;
    InstallHold();
    if (x != 0.0f) {
        ++g.leftAsIs;
        if (!g.analogueLogged) {
            g.analogueLogged = true;
            Log("[steeranim] the game already reports steering (%.2f) - left as is (Dravik' Bug Fixes, or an analogue Steer "
                "binding).",
                static_cast<double>(x));
        }
        return x;
    }
    float left = 0.0f, right = 0.0f;
    if (!ReadKeys(object, &left, &right)) return x;
    const SteerReadResult r = SteerReadRule(x, left, right);
    if (r.kind != SteerReadKind::Digital) return x;
    if (r.value != 0.0f) {
        ++g.digital;
        if (!g.liveLogged) {
            g.liveLogged = true;
            Log("[steeranim] driver steering animation LIVE: steer %.2f from SteerLeft %.2f / SteerRight %.2f.",
                static_cast<double>(r.value), static_cast<double>(left), static_cast<double>(right));
        }
    }
    return r.value;
}

float SteerHoldAdjust(float x)
{
    if (!g.enabled || !SteerStickAtRest(x) || !g.controller) return x;
    float left = 0.0f, right = 0.0f, s = 0.0f;
    if (IsController(g.controller)) {
        if (!ReadKeys(g.controller, &left, &right)) {
            g.controller = 0;
            return x;
        }
        s = SteerControllerSteer(left, right);
    }
    const float held = SteerHoldRule(x, s);
    if (held == x) return x;
    ++g.holds;
    if (!g.holdLogged) {
        g.holdLogged = true;
        Log("[steeranim] wheel hold LIVE: stick read %.2f, holding on car steer %.2f.", static_cast<double>(x),
            static_cast<double>(s));
    }
    return held;
}

bool InstallSteerAnim()
{
    if (!BytesEqual(kSteerRead, kSteerReadBytes, sizeof kSteerReadBytes)) {
        Log("[steeranim] in-car steering read at %08X does not match retail (another patch - Dravik' Bug Fixes? - may own "
            "it) - standing down.",
            static_cast<unsigned>(kSteerRead));
        return false;
    }
    uint8_t call[kSteerReadWritten];
    PutRel32(call, kCallRel32, kSteerRead, &SteerReadDetour);
    call[5] = 0x90;
    if (!WriteHostCode(kSteerRead, call, sizeof call)) {
        Log("[steeranim] could not unprotect %08X.", static_cast<unsigned>(kSteerRead));
        return false;
    }
    g.installed = true;
    g.enabled = GetSettings()->gameplay_steering_anim != 0;
    Log("[steeranim] installed at %08X: driver steering / passenger sway animations %s.", static_cast<unsigned>(kSteerRead),
        g.enabled ? "ON" : "off ([gameplay] steering_anim = 0)");
    return true;
}

bool IsSteerAnimInstalled()
{
    return g.installed;
}

bool IsSteerAnimEnabled()
{
    return g.enabled;
}

void SetSteerAnimEnabled(bool on)
{
    g.enabled = on;
}
