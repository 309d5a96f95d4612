// The placed characters' Windows side: the host sites of the waypoint walker, the route-state
// test, the fence gathering, the car dodge test and the character load code, the stubs the host
// calls there, their bodies (which read host memory, ask pinpause_core and write back), the
// service thread's poll and the exit report.
//
// The host's waypoint controller of a character (the character's +0x100; its +8 the character):
// +0x18 a route-state byte, +0x58 up to 32 waypoints of three floats, +0x1D8 the count, +0x1DC the
// index of the next one; method +0x48 the host's step after an advance. The character: +0x9B set
// while it holds a collision area, +0x110 its facing, +0x128 set when it never takes one, +0x33E
// its collision solving; methods +0xB4 (take an area) and +0xB8 (give it back).
#include "population/pinpause.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/name_compare.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "population/characters.h"
#include "population/pedpaths.h"
#include "population/peds.h"
#include "population/pinpause_core.h"
#include "world/drawdist.h"
#include "world/levelload.h"

namespace {

struct WatchedRow {
    int32_t level;
    const char* name;
};
// The placed characters the pin watch reports and whose doubles are hidden.
const WatchedRow kWatched[] = {
    {1, "vaxel"}, {1, "dalquin"}, {1, "lanwicke"}, {1, "teen"}, {2, "tibo"},  {2, "drummet"}, {3, "zapek"},
    {3, "ozz"},   {3, "hessa"},   {4, "lanwicke"}, {5, "dmarrow"}, {6, "zapek"}, {6, "ditha"},
};

// ---- host sites: the waypoint walker (EDI the controller, EBX 0)
// mov eax, [edi+1D8h]; cmp eax, 2; jl (too short to walk); cmp [edi+1F8h], bl
constexpr uintptr_t kCountRead = 0x4F9A89;
constexpr uint8_t kCountReadBytes[21] = {0x8B, 0x87, 0xD8, 0x01, 0x00, 0x00, 0x83, 0xF8, 0x02, 0x0F, 0x8C,
                                         0x69, 0x01, 0x00, 0x00, 0x38, 0x9F, 0xF8, 0x01, 0x00, 0x00};
// lea eax, [edi+edx*4+58h]: the next waypoint's address
constexpr uintptr_t kWaypointLea = 0x4F9AB7;
constexpr uint8_t kWaypointLeaBytes[4] = {0x8D, 0x44, 0x97, 0x58};
// The advance: index + 1, wrapped to 0 past the count; then mov edx, [edi]; mov ecx, edi;
// call [edx+48h] (at 0x4F9BA8); fld dword ptr [esp+0Ch]
constexpr uintptr_t kAdvance = 0x4F9B89;
constexpr uint8_t kAdvanceBytes[42] = {0x8B, 0x97, 0xDC, 0x01, 0x00, 0x00, 0x8B, 0x8F, 0xD8, 0x01, 0x00, 0x00, 0x42, 0x8B,
                                       0xC2, 0x3B, 0xC1, 0x89, 0x97, 0xDC, 0x01, 0x00, 0x00, 0x7C, 0x06, 0x89, 0x9F, 0xDC,
                                       0x01, 0x00, 0x00, 0x8B, 0x17, 0x8B, 0xCF, 0xFF, 0x52, 0x48, 0xD9, 0x44, 0x24, 0x0C};
constexpr uintptr_t kArrivalCall = 0x4F9BA8;
constexpr size_t kArrivalCallBytes = 7;
constexpr size_t kCountReadWritten = 6;

// ---- the route-state test (ESI the controller, EDI the route state): mov al, [esi+18h];
// test al, al; je; test edi, edi; je; cmp edi, 1; je; cmp edi, 2
constexpr uintptr_t kRouteState = 0x4F8373;
constexpr uint8_t kRouteStateBytes[19] = {0x8A, 0x46, 0x18, 0x84, 0xC0, 0x74, 0x04, 0x85, 0xFF, 0x74,
                                          0x18, 0x83, 0xFF, 0x01, 0x74, 0x13, 0x83, 0xFF, 0x02};
constexpr size_t kRouteStateWritten = 5;

// ---- the fence gathering (EBX the character): call 4DC6C0h (the collision objects); mov esi, eax
constexpr uintptr_t kFenceCall = 0x4F841A;
constexpr uint8_t kFenceCallBytes[7] = {0xE8, 0xA1, 0x42, 0xFE, 0xFF, 0x8B, 0xF0};
// The gathering function's epilogue: pop edi; pop esi; pop ebx; add esp, 0Ch; ret
constexpr uintptr_t kFenceEpilogue = 0x4F843D;
constexpr uint8_t kFenceEpilogueBytes[7] = {0x5F, 0x5E, 0x5B, 0x83, 0xC4, 0x0C, 0xC3};
// The collision objects' getter: mov eax, [6C84D4h]; ret
constexpr uintptr_t kCollisionObjects = 0x4DC6C0;
constexpr uint8_t kCollisionObjectsBytes[6] = {0xA1, 0xD4, 0x84, 0x6C, 0x00, 0xC3};

// ---- the car dodge test (EDI the controller, EAX the object just fetched): test eax, eax;
// je 4F999Bh; mov cl, [eax+4]; test cl, cl; je 4F999Bh; mov eax, [edi]
constexpr uintptr_t kDodgeTest = 0x4F9953;
constexpr uint8_t kDodgeTestBytes[13] = {0x85, 0xC0, 0x74, 0x44, 0x8A, 0x48, 0x04, 0x84, 0xC9, 0x74, 0x3D, 0x8B, 0x07};
constexpr size_t kDodgeWritten = 11;
// The dodge function's head: sub esp, 10h; push esi; push edi; mov edi, ecx; call ...;
// mov edx, [eax]; mov ecx, eax; call [edx+8]
constexpr uintptr_t kDodgeHead = 0x4F9940;
constexpr uint8_t kDodgeHeadBytes[19] = {0x83, 0xEC, 0x10, 0x56, 0x57, 0x8B, 0xF9, 0xE8, 0x34, 0xE7,
                                         0xF4, 0xFF, 0x8B, 0x10, 0x8B, 0xC8, 0xFF, 0x52, 0x08};

// ---- the character load code (the character at [EBP], its slot in EBX, its distance at the
// host's [ESP+14h])
// fld dword ptr [esp+14h]; fcomp dword ptr [617F48h] (150.0); fnstsw ax
constexpr uintptr_t kLoadTest = 0x4FC7EB;
constexpr uint8_t kLoadTestBytes[12] = {0xD9, 0x44, 0x24, 0x14, 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00, 0xDF, 0xE0};
constexpr size_t kLoadTestWritten = 10;
// The second distance test: fld dword ptr [esp+14h]; fcomp dword ptr [617F48h]
constexpr uintptr_t kSecondTest = 0x4FC833;
constexpr uint8_t kSecondTestBytes[10] = {0xD9, 0x44, 0x24, 0x14, 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00};
constexpr uintptr_t kSecondOperand = 0x4FC839;
constexpr uintptr_t kSecondCompare = 0x4FC837;
// The solid test: mov ecx, [ebp+0]; mov al, [ecx+128h]; test al, al; jnz +8; mov eax, [ecx];
// call [eax+0B4h]
constexpr uintptr_t kSolidTest = 0x4FC877;
constexpr uint8_t kSolidTestBytes[21] = {0x8B, 0x4D, 0x00, 0x8A, 0x81, 0x28, 0x01, 0x00, 0x00, 0x84, 0xC0,
                                         0x75, 0x08, 0x8B, 0x01, 0xFF, 0x90, 0xB4, 0x00, 0x00, 0x00};
constexpr uintptr_t kSolidRead = 0x4FC87A;
constexpr size_t kSolidReadWritten = 6;
constexpr uint32_t kHostDistanceAt = 0x14;

// ---- host objects
constexpr uint32_t kControllerCharacter = 0x08;
constexpr uint32_t kControllerStateByte = 0x18;
constexpr uint32_t kControllerWaypoints = 0x58;
constexpr uint32_t kControllerCount = 0x1D8;
constexpr uint32_t kControllerIndex = 0x1DC;
constexpr uint32_t kCharacterController = 0x100;
constexpr uint32_t kCharacterHoldsArea = 0x9B;
constexpr uint32_t kCharacterFacing = 0x110;
constexpr uint32_t kCharacterNoArea = 0x128;
constexpr uint32_t kCharacterSolving = 0x33E;
constexpr uint32_t kTakeAreaMethod = 0xB4;
constexpr uint32_t kGiveAreaMethod = 0xB8;

constexpr DWORD kWatchEveryMs = 2000;
constexpr DWORD kHideEveryMs = 250;
constexpr float kDriverDoubleRadius = 60.0f;

struct PinGlobals {
    volatile bool installed = false;
    volatile bool raisedOn = false;
    bool cost = false;
    PauseTable pauses{};
    StandingTable standing{};
    RaisedLineState raisedLine{};
    bool gatheringLogged = false;
    uint32_t raisedYes = 0;
    volatile LONG fenceSkipped = 0, dodgeSkipped = 0, solvingOff = 0;
    // the cost meter
    uint64_t raisedCycles = 0, raisedCalls = 0, pauseCycles = 0, pauseCalls = 0;
    LARGE_INTEGER firstCount{};
    uint64_t firstCycles = 0;
    // the poll
    DWORD lastWatch = 0, lastHide = 0;
    bool watchedOnce = false, hideOnce = false;
    int hiddenLast = 0;
    uint32_t hideLines = 0;
    bool refusalLogged = false;
};
PinGlobals g;

struct LoadGlobals {
    volatile bool installed = false;
    LoadTable table{};
};
LoadGlobals g_load;

}  // namespace

// The load distance the second test's operand points at once installed.
extern "C" {
float g_npcLoadDistance = 250.0f;
// The collision objects' getter the fence filter goes on into (an absolute jump through memory,
// whatever base this DLL was loaded at).
uint32_t g_pinCollisionObjects = 0x4DC6C0;
}

namespace {

uint64_t Cycles()
{
    uint32_t lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

void StartCostClock()
{
    if (g.firstCycles) return;
    QueryPerformanceCounter(&g.firstCount);
    g.firstCycles = Cycles();
}

// The route the controller holds, when it can be read: count waypoints (1..32) into `out`.
bool ReadRoute(uint32_t controller, Waypoint out[kRouteWaypointsMax], int32_t* count)
{
    if (!IsPlausibleAboveImageBase(controller)) return false;
    int32_t n = 0;
    if (!SafeReadChecked(controller + kControllerCount, &n, 4) || n < 1 || n > kRouteWaypointsMax) return false;
    if (!SafeReadChecked(controller + kControllerWaypoints, out, sizeof(Waypoint) * static_cast<size_t>(n))) return false;
    *count = n;
    return true;
}

RouteKind RouteKindOf(uint32_t controller)
{
    Waypoint w[kRouteWaypointsMax];
    int32_t n = 0;
    return ReadRoute(controller, w, &n) ? ClassifyRoute(w, n) : RouteKind::Ordinary;
}

bool IsCharacterRaised(uint32_t character)
{
    if (!IsPlausibleAboveImageBase(character)) return false;
    return RouteKindOf(SafeReadDword(character + kCharacterController)) != RouteKind::Ordinary;
}

// The character's collision solving off: the byte becomes 0 when it is 1.
void SolvingOff(uint32_t character)
{
    uint8_t solving = 0;
    if (!SafeRead(character + kCharacterSolving, &solving, 1) || solving != 1) return;
    const uint8_t off = 0;
    if (SafeWrite(character + kCharacterSolving, &off, 1)) InterlockedIncrement(&g.solvingOff);
}

// ---- the bodies

struct RaisedCall {
    uint32_t controller;
    int32_t state;
    bool raised;
};

void RaisedAnswer(void* context)
{
    auto* c = static_cast<RaisedCall*>(context);
    Waypoint w[kRouteWaypointsMax];
    int32_t n = 0;
    if (!ReadRoute(c->controller, w, &n)) return;
    const RouteKind kind = ClassifyRoute(w, n);
    if (kind == RouteKind::Ordinary) return;
    const uint32_t character = SafeReadDword(c->controller + kControllerCharacter);
    if (kind == RouteKind::Standing && IsPlausibleAboveImageBase(character)) {
        float facing = 0;
        if (SafeRead(character + kCharacterFacing, &facing, 4)) {
            const StandingOutcome o = StandingFacing(g.standing, c->controller, w[0], facing);
            if (o.action == StandingAction::Took)
                Log("[pinpause] a standing placed character's home facing is %.3f.", static_cast<double>(o.facing));
            if (o.action == StandingAction::TurnBack) {
                SafeWrite(character + kCharacterFacing, &o.facing, 4);
                if (o.log) Log("[pinpause] a standing placed character is turning back to his home facing.");
            }
        }
    }
    c->raised = true;
    float at[3] = {0, 0, 0};
    if (IsPlausibleAboveImageBase(character) && GetCharacterPosition(character, at) && RaisedLineDue(g.raisedLine, at[1]))
        Log("[pinpause] raised route: character at (%.1f, %.2f, %.1f), controller %08lX state %d, %d waypoint(s), first "
            "(%.1f, %.1f).",
            static_cast<double>(at[0]), static_cast<double>(at[1]), static_cast<double>(at[2]),
            static_cast<unsigned long>(c->controller), static_cast<int>(c->state), static_cast<int>(n),
            static_cast<double>(w[0].x), static_cast<double>(w[0].z));
    if (!g.gatheringLogged) {
        g.gatheringLogged = true;
        Log("[pinpause] a placed character on a raised route is gathering the collision objects under him as he walks.");
    }
}

}  // namespace

extern "C" {
void __cdecl PinArrivalBody(StubRegs* r);
void __cdecl PinPauseBody(StubRegs* r);
void __cdecl PinRaisedBody(StubRegs* r);
bool __cdecl PinFenceBody(StubRegs* r);
bool __cdecl PinDodgeBody(StubRegs* r);
void __cdecl NpcLoadBody(StubRegs* r);
void __cdecl NpcSolidBody(StubRegs* r);
void PinArrivalStub();
void PinPauseStub();
void PinRaisedStub();
void PinFenceStub();
void PinDodgeStub();
void NpcLoadStub();
void NpcSolidStub();
}

// The arrival note, called in place of mov edx, [edi]; mov ecx, edi; call [edx+48h] at
// 0x4F9BA8 (the next-waypoint index just advanced, EDI the controller): every register and the
// flags kept around the body, then the replaced call made as the host made it (EDX the method
// table, ECX the controller, no arguments), whose EAX, ECX and EDX the host gets.
extern "C" __attribute__((naked)) void PinArrivalStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _PinArrivalBody\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "mov edx, dword ptr [edi]\n"
            "mov ecx, edi\n"
            "call dword ptr [edx+0x48]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl PinArrivalBody(StubRegs* r)
{
    const uint32_t controller = r->edi;
    Waypoint w[kRouteWaypointsMax];
    int32_t n = 0, index = 0;
    if (!ReadRoute(controller, w, &n) || !SafeRead(controller + kControllerIndex, &index, 4)) return;
    const Arrival a = NoteArrival(g.pauses, controller, w, n, index, GetTickCount());
    if (a.log)
        Log("[pinpause] a placed character reached waypoint %d of %d and waits %lu s.", static_cast<int>(a.waypoint),
            static_cast<int>(n), static_cast<unsigned long>(a.seconds));
}

// The pause check, called in place of mov eax, [edi+1D8h] at 0x4F9A89 (EDI the controller): EAX
// the answer, every other register and the flags kept.
VELTRA_CALL_STUB(PinPauseStub, PinPauseBody)

extern "C" void __cdecl PinPauseBody(StubRegs* r)
{
    const uint64_t start = g.cost ? Cycles() : 0;
    int32_t count = 0;
    SafeRead(r->edi + kControllerCount, &count, 4);
    r->eax = static_cast<uint32_t>(PauseAnswer(g.pauses, r->edi, count, GetTickCount()));
    if (g.cost) {
        StartCostClock();
        g.pauseCycles += Cycles() - start;
        ++g.pauseCalls;
    }
}

// The raised-route answer, called in place of mov al, [esi+18h]; test al, al at 0x4F8373 (ESI the
// controller, EDI the route state). The body runs on a clean FPU (its state saved around it);
// AL and EDI come back as it left them, the flags as test al, al sets them, every other register
// as it was.
extern "C" __attribute__((naked)) void PinRaisedStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea esp, [esp-108]\n"
            "fnsave [esp]\n"
            "lea eax, [esp+108]\n"
            "push eax\n"
            "call _PinRaisedBody\n"
            "add esp, 4\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "popad\n"
            "popfd\n"
            "test al, al\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl PinRaisedBody(StubRegs* r)
{
    const uint64_t start = g.cost ? Cycles() : 0;
    uint8_t state = 0;
    SafeRead(r->esi + kControllerStateByte, &state, 1);
    RaisedCall call{r->esi, static_cast<int32_t>(r->edi), false};
    // A fault answers that the route is not raised.
    if (!GuardedCall(RaisedAnswer, &call)) call.raised = false;
    if (call.raised) {
        state = 1;
        r->edi = 0;
        ++g.raisedYes;
    }
    r->eax = (r->eax & ~0xFFu) | state;
    if (g.cost) {
        StartCostClock();
        g.raisedCycles += Cycles() - start;
        ++g.raisedCalls;
    }
}

// The fence filter, called in place of call 4DC6C0h at 0x4F841A (EBX the character). For a
// raised character it returns straight to the gathering function's epilogue at 0x4F843D;
// otherwise it goes on into 0x4DC6C0, which returns to the host after the call with its result.
// Registers and flags kept in both ways.
extern "C" __attribute__((naked)) void PinFenceStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _PinFenceBody\n"
            "add esp, 4\n"
            "test al, al\n"
            "popad\n"
            "jnz 1f\n"
            "popfd\n"
            "jmp dword ptr [_g_pinCollisionObjects]\n"
            "1:\n"
            "popfd\n"
            "mov dword ptr [esp], 0x4F843D\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" bool __cdecl PinFenceBody(StubRegs* r)
{
    if (!IsCharacterRaised(r->ebx)) return false;
    InterlockedIncrement(&g.fenceSkipped);
    SolvingOff(r->ebx);
    return true;
}

// The dodge filter, called in place of the 11 bytes at 0x4F9953, before the written je 4F999Bh
// (EDI the controller, EAX the object the host fetched). The zero flag comes back set where the
// host skips the dodge: for a raised character, and as the replaced test left it for any other
// (a null object, or one whose byte at +4 is 0), with CL that byte as the replaced load left it.
// Every other register kept; a slot above the saves carries the answer out past popad.
extern "C" __attribute__((naked)) void PinDodgeStub()
{
    __asm__(".intel_syntax noprefix\n"
            "push eax\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esp\n"
            "call _PinDodgeBody\n"
            "add esp, 4\n"
            "movzx eax, al\n"
            "mov dword ptr [esp+36], eax\n"
            "popad\n"
            "popfd\n"
            "xchg eax, dword ptr [esp]\n"
            "cmp eax, 1\n"
            "pop eax\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" bool __cdecl PinDodgeBody(StubRegs* r)
{
    const uint32_t character = SafeReadDword(r->edi + kControllerCharacter);
    if (RouteKindOf(r->edi) != RouteKind::Ordinary) {
        InterlockedIncrement(&g.dodgeSkipped);
        if (IsPlausibleAboveImageBase(character)) SolvingOff(character);
        return true;
    }
    if (!r->eax) return true;
    uint8_t flag = 0;
    SafeRead(r->eax + 4, &flag, 1);
    r->ecx = (r->ecx & ~0xFFu) | flag;
    return flag == 0;
}

// The load check, called in place of fld dword ptr [esp+14h]; fcomp dword ptr [617F48h] at
// 0x4FC7EB: the body on a clean FPU (every register, the flags and the FPU state kept around it),
// then the replaced comparison against the load distance, which the host's fnstsw reads.
extern "C" __attribute__((naked)) void NpcLoadStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea esp, [esp-108]\n"
            "fnsave [esp]\n"
            "lea eax, [esp+108]\n"
            "push eax\n"
            "call _NpcLoadBody\n"
            "add esp, 4\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "popad\n"
            "popfd\n"
            "fld dword ptr [esp+0x18]\n"
            "fcomp dword ptr [_g_npcLoadDistance]\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

struct AreaCall {
    uint32_t character, method;
};
void CallAreaMethod(void* context)
{
    auto* c = static_cast<AreaCall*>(context);
    const uint32_t vtable = SafeReadDword(c->character);
    const uint32_t fn = SafeReadDword(vtable + c->method);
    if (!IsInHostImage(vtable) || !IsInHostImage(fn)) return;
    uint32_t self = c->character;
    __asm__ volatile("call *%[fn]" : "+c"(self) : [fn] "r"(fn) : "eax", "edx", "memory", "cc");
}

float HostDistance(const StubRegs* r)
{
    // The host's ESP before its call is our saved ESP past the flags and the return address.
    float d = 0;
    SafeRead(r->esp + 8 + kHostDistanceAt, &d, 4);
    return d;
}

struct LoadCall {
    StubRegs* regs;
};
void LoadBookkeepingCall(void* context)
{
    StubRegs* r = static_cast<LoadCall*>(context)->regs;
    if (r->ebx >= static_cast<uint32_t>(kLoadSlots)) return;
    const uint32_t character = SafeReadDword(r->ebp);
    if (!IsPlausibleAboveImageBase(character)) return;
    uint8_t noArea = 0, holds = 0;
    if (!SafeRead(character + kCharacterNoArea, &noArea, 1) || !SafeRead(character + kCharacterHoldsArea, &holds, 1)) return;
    const float d = HostDistance(r);
    // Only a kept character coming within 150 m asks whether the areas are scarce.
    const bool scarce = g_load.table.kept[r->ebx] == character && d < kSolidDistance && IsCharacterAreaScarce();
    const AreaAction a = LoadBookkeeping(g_load.table, r->ebx, character, d, noArea, holds, scarce);
    if (a == AreaAction::None) return;
    AreaCall call{character, a == AreaAction::Give ? kTakeAreaMethod : kGiveAreaMethod};
    CallAreaMethod(&call);
}

}  // namespace

extern "C" void __cdecl NpcLoadBody(StubRegs* r)
{
    LoadCall call{r};
    if (!GuardedCall(LoadBookkeepingCall, &call)) BumpCounter(&g_load.table.counters.faults);
}

// The solid check, called in place of mov al, [ecx+128h] at 0x4FC87A (ECX the character, EBX its
// slot): AL the answer the host's test reads, every other register, the flags and the FPU state
// kept.
extern "C" __attribute__((naked)) void NpcSolidStub()
{
    __asm__(".intel_syntax noprefix\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "lea esp, [esp-108]\n"
            "fnsave [esp]\n"
            "lea eax, [esp+108]\n"
            "push eax\n"
            "call _NpcSolidBody\n"
            "add esp, 4\n"
            "frstor [esp]\n"
            "lea esp, [esp+108]\n"
            "popad\n"
            "popfd\n"
            "ret\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl NpcSolidBody(StubRegs* r)
{
    uint8_t noArea = 0;
    if (!SafeRead(r->ecx + kCharacterNoArea, &noArea, 1)) {
        BumpCounter(&g_load.table.counters.faults);
        r->eax = (r->eax & ~0xFFu) | 1u;
        return;
    }
    const float d = HostDistance(r);
    const bool scarce = !noArea && !(d > kSolidDistance) && IsCharacterAreaScarce();
    r->eax = (r->eax & ~0xFFu) | SolidAnswer(g_load.table, r->ebx, r->ecx, d, noArea, scarce);
}

// ---- the installers

namespace {

// A call of `to` at `at`, NOPs to `length`.
void CallBytes(uint8_t* out, size_t length, uintptr_t at, void (*to)())
{
    PutRel32(out, kCallRel32, at, to);
    memset(out + kRel32Bytes, 0x90, length - kRel32Bytes);
}

bool WriteOne(uintptr_t at, const uint8_t* expected, const uint8_t* bytes, size_t length)
{
    const HostSite site{at, length, expected, bytes};
    return ApplySites({&site, 1, false}).result == SitesResult::Applied;
}

bool InstallRaisedRoutes()
{
    if (!BytesEqual(kRouteState, kRouteStateBytes, sizeof kRouteStateBytes)) {
        Log("[pinpause] the code at %08lX is not as expected - a character on a raised route will not walk",
            static_cast<unsigned long>(kRouteState));
        return false;
    }
    uint8_t call[kRouteStateWritten];
    CallBytes(call, sizeof call, kRouteState, PinRaisedStub);
    if (!WriteOne(kRouteState, kRouteStateBytes, call, sizeof call)) return false;
    g.raisedOn = true;
    Log("[pinpause] raised routes on at %08lX.", static_cast<unsigned long>(kRouteState));
    return true;
}

void InstallFences()
{
    if (!BytesEqual(kFenceCall, kFenceCallBytes, sizeof kFenceCallBytes) ||
        !BytesEqual(kFenceEpilogue, kFenceEpilogueBytes, sizeof kFenceEpilogueBytes) ||
        !BytesEqual(kCollisionObjects, kCollisionObjectsBytes, sizeof kCollisionObjectsBytes)) {
        Log("[pinpause] the fence code at %08lX is not as expected - a raised character behind a fence line will be pushed "
            "off his platform",
            static_cast<unsigned long>(kFenceCall));
        return;
    }
    uint8_t call[kRel32Bytes];
    CallBytes(call, sizeof call, kFenceCall, PinFenceStub);
    if (!WriteOne(kFenceCall, kFenceCallBytes, call, sizeof call)) return;
    Log("[pinpause] raised characters take no fences (%08lX).", static_cast<unsigned long>(kFenceCall));
}

void InstallDodging()
{
    if (!BytesEqual(kDodgeTest, kDodgeTestBytes, sizeof kDodgeTestBytes) ||
        !BytesEqual(kDodgeHead, kDodgeHeadBytes, sizeof kDodgeHeadBytes)) {
        Log("[pinpause] the dodge code at %08lX is not as expected - a raised character can still leap off his platform "
            "when a car comes at him",
            static_cast<unsigned long>(kDodgeTest));
        return;
    }
    uint8_t bytes[kDodgeWritten];
    PutRel32(bytes, kCallRel32, kDodgeTest, PinDodgeStub);
    bytes[5] = 0x74;  // je 4F999Bh: the host's no-dodge path, taken when the filter sets the zero flag
    bytes[6] = 0x41;
    memset(bytes + 7, 0x90, 4);
    if (!WriteOne(kDodgeTest, kDodgeTestBytes, bytes, sizeof bytes)) return;
    Log("[pinpause] raised characters do not dodge cars (%08lX).", static_cast<unsigned long>(kDodgeTest));
}

}  // namespace

void InstallPinPause()
{
    const Settings* s = GetSettings();
    if (!s->gameplay_pin_pause) return;
    if (!BytesEqual(kCountRead, kCountReadBytes, sizeof kCountReadBytes) ||
        !BytesEqual(kAdvance, kAdvanceBytes, sizeof kAdvanceBytes) ||
        !BytesEqual(kWaypointLea, kWaypointLeaBytes, sizeof kWaypointLeaBytes)) {
        Log("[pinpause] the waypoint code at %08lX / %08lX is not as expected - placed characters do not pause",
            static_cast<unsigned long>(kCountRead), static_cast<unsigned long>(kArrivalCall));
        return;
    }
    uint8_t arrival[kArrivalCallBytes];
    CallBytes(arrival, sizeof arrival, kArrivalCall, PinArrivalStub);
    if (!WriteOne(kArrivalCall, kAdvanceBytes + (kArrivalCall - kAdvance), arrival, sizeof arrival)) return;
    uint8_t pause[kCountReadWritten];
    CallBytes(pause, sizeof pause, kCountRead, PinPauseStub);
    if (!WriteOne(kCountRead, kCountReadBytes, pause, sizeof pause)) {
        Log("[pinpause] second site could not be written - arrivals are noted but nobody pauses");
        return;
    }
    g.installed = true;
    g.cost = s->debug_pin_cost != 0;
    // Fences and dodging only matter to a character the raised routes let walk.
    if (InstallRaisedRoutes()) {
        InstallFences();
        InstallDodging();
    }
    Log("[pinpause] installed at %08lX + %08lX: a placed character waits at the marked ends of his route ([gameplay] "
        "pin_pause; the routes are the Veltra Models mod's).",
        static_cast<unsigned long>(kCountRead), static_cast<unsigned long>(kArrivalCall));
}

void InstallNpcLoadDist()
{
    const float distance = GetSettings()->gameplay_npc_load_distance;
    if (!(distance > kSolidDistance)) return;
    if (!BytesEqual(kLoadTest, kLoadTestBytes, sizeof kLoadTestBytes) ||
        !BytesEqual(kSecondTest, kSecondTestBytes, sizeof kSecondTestBytes) ||
        !BytesEqual(kSolidTest, kSolidTestBytes, sizeof kSolidTestBytes)) {
        Log("[npcdist] the character load code at %08lX / %08lX / %08lX is not as expected - npc_load_distance not applied",
            static_cast<unsigned long>(kLoadTest), static_cast<unsigned long>(kSecondTest),
            static_cast<unsigned long>(kSolidTest));
        return;
    }
    g_npcLoadDistance = distance;
    uint8_t solid[kSolidReadWritten], load[kLoadTestWritten];
    CallBytes(solid, sizeof solid, kSolidRead, NpcSolidStub);
    CallBytes(load, sizeof load, kLoadTest, NpcLoadStub);
    const uint32_t operand = reinterpret_cast<uint32_t>(&g_npcLoadDistance);
    // In the order written: the solid check, the load check, the second test's operand; a refused
    // write puts back those before it.
    const HostSite sites[] = {
        {kSolidRead, sizeof solid, kSolidTestBytes + (kSolidRead - kSolidTest), solid},
        {kLoadTest, sizeof load, kLoadTestBytes, load},
        {kSecondOperand, 4, kSecondTestBytes + (kSecondOperand - kSecondTest), &operand},
    };
    const SitesOutcome o = ApplySites({sites, 3, true});
    if (o.result != SitesResult::Applied) {
        if (o.result == SitesResult::WriteFailed && o.site > 0)
            Log("[npcdist] a site could not be written - npc_load_distance not applied");
        return;
    }
    g_load.installed = true;
    Log("[npcdist] named characters get their real model within %.0f m of the player (the game: 150 m); they still become "
        "solid at 150 m (%08lX / %08lX / %08lX).",
        static_cast<double>(distance), static_cast<unsigned long>(kLoadTest), static_cast<unsigned long>(kSecondCompare),
        static_cast<unsigned long>(kSolidRead));
}

bool IsPinPauseInstalled()
{
    return g.installed;
}

bool IsNpcLoadDistInstalled()
{
    return g_load.installed;
}

bool IsWatchedCharacterPlacedOnFoot(int32_t level, const char* name)
{
    if (!name || !name[0]) return false;
    for (const WatchedRow& row : kWatched)
        if (row.level == level && SameNameNoCase(row.name, name)) return IsCharacterPlacedOnFoot(name);
    return false;
}

// ---- the poll

namespace {

void HideDoubles()
{
    const Settings* s = GetSettings();
    PinHideList list{};
    char driver[64] = "";
    bool doubles = false;
    if (s->gameplay_pin_driver_hide) {
        uint32_t found[kHideListMax];
        const int n = FindDriverDoublesNear(found, kHideListMax, kDriverDoubleRadius, driver);
        doubles = AddToPinHideList(list, found, n) > 0 || doubles;
        if (s->gameplay_pin_traffic_priority) {
            const int level = GetCurrentLevel();
            for (const WatchedRow& row : kWatched) {
                if (row.level != level) continue;
                const int k = FindCharacterDoubles(row.name, found, kHideListMax);
                if (AddToPinHideList(list, found, k) > 0) {
                    doubles = true;
                    if (!driver[0]) snprintf(driver, sizeof driver, "%s", row.name);
                }
            }
        }
    }
    uint32_t copies[kHideListMax];
    AddToPinHideList(list, copies, GetHiddenPinCopies(copies, kHideListMax));
    if (list.count == 0 && g.hiddenLast == 0) return;
    if (!SetHiddenCharacters(list.characters, list.count)) {
        if (!g.refusalLogged) {
            g.refusalLogged = true;
            Log("[pinpause] pin_driver_hide: the character view test is not hooked (Draw Distance off) - a placed character "
                "stays visible beside his own car.");
        }
        return;
    }
    const PinHideLine line = PinHideLineFor(g.hiddenLast, list.count, doubles, &g.hideLines);
    g.hiddenLast = list.count;
    if (line == PinHideLine::Hidden)
        Log("[pinpause] %d placed character(s) hidden: \"%s\" is driving a car on the level.", list.count, driver);
    else if (line == PinHideLine::Nobody)
        Log("[pinpause] no driver with a double is near the player any more: nobody is hidden.");
}

}  // namespace

void PollPinPause()
{
    const DWORD now = GetTickCount();
    if (!g.watchedOnce || now - g.lastWatch >= kWatchEveryMs) {
        g.watchedOnce = true;
        g.lastWatch = now;
        const int level = GetCurrentLevel();
        for (const WatchedRow& row : kWatched)
            if (row.level == level) WatchPinnedCharacter(row.name);
    }
    const Settings* s = GetSettings();
    if (!s->gameplay_pin_driver_hide && !s->gameplay_pin_mission_hide) return;
    if (g.hideOnce && now - g.lastHide < kHideEveryMs) return;
    g.hideOnce = true;
    g.lastHide = now;
    HideDoubles();
}

// ---- the report

void ReportPinPause()
{
    if (g_load.installed) {
        const LoadCounters& c = g_load.table.counters;
        Log("[npcdist] session: %ld character(s) loaded beyond 150 m without a collision area, %ld loaded inside 150 m but "
            "waited for one (band nearly out), %ld given one on coming within 150 m, %ld had theirs taken back past 160 m, "
            "%ld fault(s).",
            static_cast<long>(c.loadedBeyond), static_cast<long>(c.waited), static_cast<long>(c.given),
            static_cast<long>(c.takenBack), static_cast<long>(c.faults));
    }
    if (!g.installed) return;
    if (g.cost) {
        double seconds = 0, rate = 0;
        if (g.firstCycles) {
            LARGE_INTEGER now, frequency;
            QueryPerformanceCounter(&now);
            QueryPerformanceFrequency(&frequency);
            if (frequency.QuadPart > 0)
                seconds = static_cast<double>(now.QuadPart - g.firstCount.QuadPart) / static_cast<double>(frequency.QuadPart);
            if (seconds > 0) rate = static_cast<double>(Cycles() - g.firstCycles) / seconds;
        }
        const CheckCost raised = CostOf(g.raisedCalls, g.raisedCycles, seconds, rate);
        const CheckCost pause = CostOf(g.pauseCalls, g.pauseCycles, seconds, rate);
        Log("[pinpause] COST over %.0f s: the raised-route check ran %lu times (%.0f a second), %.0f ns each, %.4f%% of one "
            "CPU core; the pause check ran %lu times, %.0f ns each, %.4f%% of one core. (40 cycles a call added for the "
            "stub's register saves; the arrival note runs once per waypoint and is not timed.)",
            seconds, static_cast<unsigned long>(g.raisedCalls), raised.perSecond, raised.ns, raised.corePercent,
            static_cast<unsigned long>(g.pauseCalls), pause.ns, pause.corePercent);
    }
    Log("[pinpause] session: %lu pause(s) taken, %lu skipped with sixteen already pausing; raised-route checks answered yes "
        "%lu time(s); a standing character was turned back %lu time(s); fence gathers skipped for raised characters %ld; "
        "dodge checks skipped %ld; collision solving switched off %ld time(s); view tests answered \"hidden\" for a double "
        "of a driver %ld.",
        static_cast<unsigned long>(g.pauses.taken), static_cast<unsigned long>(g.pauses.refused),
        static_cast<unsigned long>(g.raisedYes), static_cast<unsigned long>(g.standing.turned),
        static_cast<long>(g.fenceSkipped), static_cast<long>(g.dodgeSkipped), static_cast<long>(g.solvingOff),
        static_cast<long>(GetHiddenCharacterTests()));
}
