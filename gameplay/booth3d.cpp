// The phone-booth 3D cars' Windows side: the two screen hooks (the update, which lays the screen
// out and shows the 3D objects with the page, and the message handler, which hides them as the
// booth starts to close), and the 3D patches: the preview list's and the model loader's choice
// of path, the car's placement and scale on the pedestal, and the show handler's slot. The maths
// and the decisions are in booth3d_core; this file reads the host, asks them and hands back.
#include "gameplay/booth3d.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/stub.h"
#include "gameplay/booth3d_core.h"
#include "render/fixes/hud.h"

extern "C" {
void BoothUpdateDetour();
void BoothMessageDetour();
void BoothShowCarDetour();
void BoothListCarDetour();
void BoothLoadModelDetour();
void BoothPlaceCarDetour();
void BoothScaleCarDetour();

// Where the stubs go on in the host: InsertPreviewObject's model and picture paths, Load3DModel's,
// the call of the window's offsets method, the scale's use, the two show handlers, and the
// host's update and message methods the screen slots held.
uint32_t g_boothListModel = 0x48CAB7, g_boothListPicture = 0x48CA89;
uint32_t g_boothLoadModel = 0x48CE95, g_boothLoadPicture = 0x48CE3A;
uint32_t g_boothPlaceBack = 0x48B5F3, g_boothScaleBack = 0x48B62C;
uint32_t g_boothShow3D = 0x48B540, g_boothShowPicture = 0x48A250;
uint32_t g_boothUpdateHost = 0x48A550, g_boothMessageHost = 0x489BE0;

// The booth update's callers, innermost last: their return addresses and screens, so that the
// host's update gets its stack arguments exactly as they came, whatever their number.
constexpr int kBoothUpdateDepth = 8;
uint32_t g_boothUpdateDepth;
uint32_t g_boothUpdateReturn[kBoothUpdateDepth];
uint32_t g_boothUpdateScreen[kBoothUpdateDepth];
}

namespace {

// ---- host items
constexpr uintptr_t kUpdateSlot = 0x60E054, kMessageSlot = 0x60E02C, kShowSlot = 0x60E048;
// The booth screen.
constexpr uintptr_t kScreenState = 0x08;  // 2: running
constexpr uintptr_t kScreenA0 = 0xA0;     // 0 or 1 for the window to be shown
constexpr uintptr_t kScreenWindow = 0xAC;  // its PreviewWindow
constexpr uintptr_t kScreenB0 = 0xB0, kScreenB4 = 0xB4;
constexpr uintptr_t kScreen3D = 0x2DA0;
// A preview object.
constexpr uintptr_t kObjectKind = 0x10;
constexpr uintptr_t kObjectWindow = 0xAC;
// The engine view's method table and its visibility method (this-call, one byte).
constexpr uint32_t kViewVtable = 0x5F4AE4;
constexpr uintptr_t kViewVisibleSlot = 0x5F4B3C;
constexpr uint32_t kViewVisible = 0x53C9D0;
constexpr uintptr_t kWindowScaleMethod = 0x30;
constexpr float kSideScale = 1.1f;
constexpr uintptr_t kHostScaleConstant = 0x605294;

// ---- the booth code, as shipped
// the booth update: jmp 48CB50h
constexpr uint8_t kUpdateBytes[] = {0xE9, 0xFB, 0x25, 0x00, 0x00};
// the message handler: push ebx; mov ebx, [esp+8]; push ebp; mov ebp, ecx
constexpr uint8_t kMessageBytes[] = {0x53, 0x8B, 0x5C, 0x24, 0x08, 0x55, 0x8B, 0xE9};
// InsertPreviewObject: mov eax, [edx+10h]; add esp, 18h; cmp eax, 2Eh; jne 48CAB7h; mov ecx, esi
constexpr uintptr_t kInsertAt = 0x48CA7E, kListAt = 0x48CA84;
constexpr uint8_t kInsertBytes[] = {0x8B, 0x42, 0x10, 0x83, 0xC4, 0x18, 0x83, 0xF8, 0x2E, 0x75, 0x2E, 0x8B, 0xCE};
// Load3DModel: cmp dword ptr [edi+10h], 2Eh; push esi; mov ebx, ecx; jne 48CE95h; lea esi, [ebx+60h]
constexpr uintptr_t kLoadAt = 0x48CE31;
constexpr uint8_t kLoadBytes[] = {0x83, 0x7F, 0x10, 0x2E, 0x56, 0x8B, 0xD9, 0x75, 0x5B, 0x8D, 0x73, 0x60};
// the picture handler and the 3D handler: sub esp, N; mov eax, [6491A0h] (the stack cookie)
constexpr uintptr_t kPictureHandler = 0x48A250, k3DHandler = 0x48B540;
constexpr uint8_t kPictureBytes[] = {0x83, 0xEC, 0x14, 0xA1, 0xA0, 0x91, 0x64, 0x00};
constexpr uint8_t k3DBytes[] = {0x83, 0xEC, 0x34, 0xA1, 0xA0, 0x91, 0x64, 0x00};
// in the 3D handler: mov ecx, [esi+0ACh]; mov eax, [esi+2DA0h]; test eax, eax
constexpr uint8_t kWindowReadBytes[] = {0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00};
constexpr uint8_t k3DReadBytes[] = {0x8B, 0x86, 0xA0, 0x2D, 0x00, 0x00, 0x85, 0xC0};
// Nub's car scale: fld dword ptr [605294h]; fdiv dword ptr [esp+14h]; mov ecx, [esi+0ACh]
constexpr uintptr_t kScaleAt = 0x48B622;
constexpr uint8_t kScaleBytes[] = {0xD9, 0x05, 0x94, 0x52, 0x60, 0x00, 0xD8, 0x74,
                                   0x24, 0x14, 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00};
// Nub's car placement: fld dword ptr [esp+1Ch]; mov ecx, [esi+0ACh]; fchs; mov edx, [ecx];
// push 0; push ecx; fstp dword ptr [esp]; push 0; call dword ptr [edx+2Ch]
constexpr uintptr_t kPlaceAt = 0x48B5DD;
constexpr uint8_t kPlaceBytes[] = {0xD9, 0x44, 0x24, 0x1C, 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00, 0xD9, 0xE0, 0x8B,
                                   0x11, 0x6A, 0x00, 0x51, 0xD9, 0x1C, 0x24, 0x6A, 0x00, 0xFF, 0x52, 0x2C};

// The five writes of the 3D patches, in their order: each a jump (and NOPs) over the host's own
// instructions, the last the show handler's slot. Written as one group, all or nothing.
constexpr size_t kListLen = 5, kLoadLen = 9, kScaleLen = 10, kPlaceLen = 22;
uint8_t g_listJump[kListLen], g_loadJump[kLoadLen], g_scaleJump[kScaleLen], g_placeJump[kPlaceLen];
uint32_t g_showSlotRetail = kPictureHandler, g_showSlotOurs;
const HostSite kPatchSites[] = {
    {kListAt, kListLen, kInsertBytes + (kListAt - kInsertAt), g_listJump},
    {kLoadAt, kLoadLen, kLoadBytes, g_loadJump},
    {kScaleAt, kScaleLen, kScaleBytes, g_scaleJump},
    {kPlaceAt, kPlaceLen, kPlaceBytes, g_placeJump},
    {kShowSlot, 4, &g_showSlotRetail, &g_showSlotOurs},
};

struct State {
    LONG style = 1;
    bool updateHook = false, messageHook = false, installed = false;
    volatile LONG listed = 0, shown = 0, closingMessages = 0, scaleLines = 0;
    // The car the placement saw last, with its box's sizes, for the scale that follows it.
    uint32_t placed = 0;
    float dx = 0, dy = 0, dz = 0;
} g;

// ---- guarded reads

uint32_t ReadField(uint32_t object, uintptr_t offset)
{
    uint32_t v = 0;
    if (!object || !SafeReadChecked(object + offset, &v, sizeof v)) return 0;
    return v;
}

bool IsCar(uint32_t object)
{
    int32_t kind = 0;
    return object && SafeReadChecked(object + kObjectKind, &kind, sizeof kind) && kind == booth3d::kCarKind;
}

// ---- drawables, by their virtual base

using VisibleFn = void(__thiscall*)(uint32_t self, uint8_t show);
using ScaleFn = void(__thiscall*)(uint32_t self, float value);

// Shows or hides a drawable through the engine view's visibility method; false when it is not
// one (no object, an offset out of reach, another method table, the method not the host's).
// Runs under the caller's guard: it calls into the host.
bool SetDrawableVisible(uint32_t object, bool show)
{
    if (!object) return false;
    const uint32_t bases = ReadField(object, 4);
    int32_t offset = 0;
    if (!bases || !SafeReadChecked(bases + 4, &offset, sizeof offset) || !booth3d::VirtualBaseOffsetOk(offset))
        return false;
    const uint32_t view = object + 4 + static_cast<uint32_t>(offset);
    if (SafeReadDword(view) != kViewVtable || SafeReadDword(kViewVisibleSlot) != kViewVisible) return false;
    reinterpret_cast<VisibleFn>(kViewVisible)(view, show ? 1 : 0);
    return true;
}

void UpdateBody(void* context)
{
    const uint32_t screen = *static_cast<uint32_t*>(context);
    const uint32_t window = ReadField(screen, kScreenWindow);
    if (!window) return;
    const booth3d::UpdateStep step = booth3d::DecideUpdate(static_cast<int32_t>(ReadField(screen, kScreenState)),
                                                           static_cast<int32_t>(ReadField(screen, kScreenA0)));
    const uint32_t b0 = ReadField(screen, kScreenB0);
    SetDrawableVisible(ReadField(screen, kScreenB4), step.showSides);
    SetDrawableVisible(b0, step.showSides);
    const uint32_t windowTable = ReadField(window, 0);
    if (b0 && windowTable && ReadField(b0, 0) == windowTable) {
        const uint32_t method = ReadField(windowTable, kWindowScaleMethod);
        if (method) reinterpret_cast<ScaleFn>(method)(b0, kSideScale);
    }
    if (step.window != booth3d::WindowStep::Leave) SetDrawableVisible(window, step.window == booth3d::WindowStep::Show);
}

void MessageBody(void* context)
{
    const uint32_t screen = *static_cast<uint32_t*>(context);
    const uint32_t window = ReadField(screen, kScreenWindow);
    if (!window || ReadField(screen, kScreenState) == static_cast<uint32_t>(booth3d::kRunning)) return;
    SetDrawableVisible(ReadField(screen, kScreenB4), false);
    SetDrawableVisible(ReadField(screen, kScreenB0), false);
    SetDrawableVisible(window, false);
    InterlockedIncrement(&g.closingMessages);
}

}  // namespace

// ---- the screen hooks

// After the host's booth update (slot 0x60E054): the 3D objects with the page, then the
// widescreen layout of the screen.
extern "C" void __cdecl BoothAfterUpdate(uint32_t screen)
{
    GuardedCall(UpdateBody, &screen);
    HudWidescreenPhoneBooth(screen);
}

// The booth update's slot, this-call (the screen in ECX) with the host's own stack arguments:
// the caller's return address and the screen are kept aside, the host's update runs on the
// caller's stack as it came (and pops what it pops), then the body, then back with the host's
// EAX. Main thread only; a nesting deeper than the table runs the host's update alone.
extern "C" __attribute__((naked)) void BoothUpdateDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "mov eax, dword ptr [_g_boothUpdateDepth]\n"
        "cmp eax, 8\n"
        "jae 1f\n"
        "pop edx\n"
        "mov dword ptr [_g_boothUpdateReturn + eax*4], edx\n"
        "mov dword ptr [_g_boothUpdateScreen + eax*4], ecx\n"
        "inc dword ptr [_g_boothUpdateDepth]\n"
        "call dword ptr [_g_boothUpdateHost]\n"
        "push eax\n"
        "mov ecx, dword ptr [_g_boothUpdateDepth]\n"
        "push dword ptr [_g_boothUpdateScreen + ecx*4 - 4]\n"
        "call _BoothAfterUpdate\n"
        "add esp, 4\n"
        "dec dword ptr [_g_boothUpdateDepth]\n"
        "mov ecx, dword ptr [_g_boothUpdateDepth]\n"
        "mov edx, dword ptr [_g_boothUpdateReturn + ecx*4]\n"
        "pop eax\n"
        "jmp edx\n"
        "1:\n"
        "jmp dword ptr [_g_boothUpdateHost]\n"
        ".att_syntax prefix\n");
}

// After the host's message handler: a screen no longer running hides its 3D objects at once.
extern "C" void __cdecl BoothAfterMessage(uint32_t screen)
{
    GuardedCall(MessageBody, &screen);
}

// The booth message slot (0x60E02C), this-call with three stack arguments: the host's handler,
// then the body; the host's EAX kept, `ret 12` as the host's.
extern "C" __attribute__((naked)) void BoothMessageDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ecx\n"
        "push dword ptr [esp+16]\n"
        "push dword ptr [esp+16]\n"
        "push dword ptr [esp+16]\n"
        "call dword ptr [_g_boothMessageHost]\n"
        "push eax\n"
        "push dword ptr [esp+4]\n"
        "call _BoothAfterMessage\n"
        "add esp, 4\n"
        "pop eax\n"
        "lea esp, [esp+4]\n"
        "ret 12\n"
        ".att_syntax prefix\n");
}

// ---- the 3D patches

// The show handler's slot (0x60E048), the screen in ECX: a screen with a PreviewWindow and a 3D
// object shows the car through the host's 3D handler, any other through its picture handler.
extern "C" bool __cdecl BoothShowTakes3D(uint32_t screen)
{
    if (!ReadField(screen, kScreenWindow) || !ReadField(screen, kScreen3D)) return false;
    InterlockedIncrement(&g.shown);
    return true;
}

// On into the handler chosen with the caller's stack and ECX as they came.
extern "C" __attribute__((naked)) void BoothShowCarDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ecx\n"
        "push ecx\n"
        "call _BoothShowTakes3D\n"
        "add esp, 4\n"
        "pop ecx\n"
        "test al, al\n"
        "jz 1f\n"
        "jmp dword ptr [_g_boothShow3D]\n"
        "1:\n"
        "jmp dword ptr [_g_boothShowPicture]\n"
        ".att_syntax prefix\n");
}

// InsertPreviewObject's choice, the kind in EAX and the object in EDX: true for the model path.
extern "C" bool __cdecl BoothListTakesModel(int32_t kind, uint32_t object)
{
    if (kind != booth3d::kCarKind) return true;
    if (!booth3d::TakesModelPath(kind, ReadField(object, kObjectWindow) != 0)) return false;
    InterlockedIncrement(&g.listed);
    return true;
}

// Jumped to in place of InsertPreviewObject's `cmp eax, 2Eh; jne`: every register and the flags
// kept, on to the model path (0x48CAB7) or the picture path (0x48CA89).
extern "C" __attribute__((naked)) void BoothListCarDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push edx\n"
        "push eax\n"
        "call _BoothListTakesModel\n"
        "add esp, 8\n"
        "test al, al\n"
        "popad\n"
        "jz 1f\n"
        "popfd\n"
        "jmp dword ptr [_g_boothListModel]\n"
        "1:\n"
        "popfd\n"
        "jmp dword ptr [_g_boothListPicture]\n"
        ".att_syntax prefix\n");
}

// Load3DModel's choice, the object in EDI: true for the model path.
extern "C" bool __cdecl BoothLoadTakesModel(uint32_t object)
{
    int32_t kind = 0;
    if (!object || !SafeReadChecked(object + kObjectKind, &kind, sizeof kind)) return true;
    return booth3d::TakesModelPath(kind, ReadField(object, kObjectWindow) != 0);
}

// Jumped to in place of Load3DModel's `cmp; push esi; mov ebx, ecx; jne`: the two instructions it
// replaced, then every register and the flags kept, on to the model path (0x48CE95) or the
// picture path (0x48CE3A).
extern "C" __attribute__((naked)) void BoothLoadModelDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push esi\n"
        "mov ebx, ecx\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "push edi\n"
        "call _BoothLoadTakesModel\n"
        "add esp, 4\n"
        "test al, al\n"
        "popad\n"
        "jz 1f\n"
        "popfd\n"
        "jmp dword ptr [_g_boothLoadModel]\n"
        "1:\n"
        "popfd\n"
        "jmp dword ptr [_g_boothLoadPicture]\n"
        ".att_syntax prefix\n");
}

// The three offsets the window's method +0x2C gets for the object in ESI, its box the six
// floats from the host's [esp+18h] (min x, min y, min z, max x, max y, max z).
extern "C" void __cdecl BoothPlaceBody(uint32_t object, const float* box, float* out)
{
    const booth3d::Box b{box[0], box[1], box[2], box[3], box[4], box[5]};
    const bool car = IsCar(object);
    const booth3d::Offsets o = booth3d::PlaceOffsets(b, car);
    out[0] = o.x;
    out[1] = o.y;
    out[2] = o.z;
    if (!car) return;
    g.placed = object;
    g.dx = b.maxX - b.minX;
    g.dy = b.maxY - b.minY;
    g.dz = b.maxZ - b.minZ;
}

// In place of the host's computation of the offsets (22 bytes from 0x48B5DD): the x87 state
// kept, the three offsets pushed as the host pushes them (x on top), ECX the window and EDX its
// method table as the host loads them, the flags kept; on to the host's call at 0x48B5F3.
extern "C" __attribute__((naked)) void BoothPlaceCarDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "lea esp, [esp-12]\n"
        "lea esp, [esp-108]\n"
        "fnsave [esp]\n"
        "pushfd\n"
        "pushad\n"
        "cld\n"
        "lea eax, [esp+144]\n"
        "push eax\n"
        "lea eax, [esp+160+0x18]\n"
        "push eax\n"
        "push esi\n"
        "call _BoothPlaceBody\n"
        "add esp, 12\n"
        "popad\n"
        "popfd\n"
        "frstor [esp]\n"
        "lea esp, [esp+108]\n"
        "mov ecx, dword ptr [esi+0xAC]\n"
        "mov edx, dword ptr [ecx]\n"
        "jmp dword ptr [_g_boothPlaceBack]\n"
        ".att_syntax prefix\n");
}

// The scale of the object in ESI at `radius`; a car's first 64 are logged.
extern "C" float __cdecl BoothScaleBody(uint32_t object, float radius)
{
    float hostConstant = 0;
    SafeReadChecked(kHostScaleConstant, &hostConstant, sizeof hostConstant);
    const bool car = IsCar(object);
    const bool justPlaced = car && object == g.placed;
    const booth3d::Scale s = booth3d::CarScale(radius, car, justPlaced, g.dx, g.dy, g.dz, hostConstant);
    if (justPlaced) g.placed = 0;
    if (car && InterlockedIncrement(&g.scaleLines) <= booth3d::kScaleLines)
        Log("[booth3d] car box %.2f x %.2f x %.2f (radius %.2f): scale %.3f%s.", justPlaced ? g.dx : 0.0,
            justPlaced ? g.dy : 0.0, justPlaced ? g.dz : 0.0, static_cast<double>(radius), static_cast<double>(s.value),
            s.shrunk ? " - shrunk to fit the view" : "");
    return s.value;
}

// In place of the host's `fld [605294h]; fdiv [esp+14h]` (10 bytes from 0x48B622): the scale of
// the object in ESI at the radius in the host's [esp+14h] goes on the x87 stack, one value more
// as the host's left it, everything else kept; on to 0x48B62C.
extern "C" __attribute__((naked)) void BoothScaleCarDetour()
{
    __asm__(
        ".intel_syntax noprefix\n" VELTRA_X87_ANSWER_SAVE
        "push dword ptr [esp+148+0x14]\n"
        "push esi\n"
        "call _BoothScaleBody\n"
        "add esp, 8\n" VELTRA_X87_ANSWER_RESTORE
        "lea esp, [esp+4]\n"
        "jmp dword ptr [_g_boothScaleBack]\n"
        ".att_syntax prefix\n");
}

namespace {

// A screen slot that holds `target`, whose first bytes are `bytes`, given `detour`.
bool HookSlot(uintptr_t slot, uint32_t target, const uint8_t* bytes, size_t count, void (*detour)())
{
    uint32_t held = 0;
    if (!TryReadDword(slot, &held) || held != target || !BytesEqual(target, bytes, count)) return false;
    return PatchImportSlot(slot, reinterpret_cast<const void*>(detour));
}

struct Check {
    const char* reason;
    bool (*retail)();
};
bool DwordIs(uintptr_t at, uint32_t want)
{
    return BytesEqual(at, &want, sizeof want);
}
const Check kChecks[] = {
    {"InsertPreviewObject", [] { return BytesEqual(kInsertAt, kInsertBytes, sizeof kInsertBytes); }},
    {"Load3DModel", [] { return BytesEqual(kLoadAt, kLoadBytes, sizeof kLoadBytes); }},
    {"the booth's vtable", [] { return DwordIs(kShowSlot, kPictureHandler); }},
    {"the model handlers",
     [] {
         return BytesEqual(kPictureHandler, kPictureBytes, sizeof kPictureBytes) &&
                BytesEqual(k3DHandler, k3DBytes, sizeof k3DBytes) &&
                BytesEqual(0x48B587, kWindowReadBytes, sizeof kWindowReadBytes) &&
                BytesEqual(0x48B593, k3DReadBytes, sizeof k3DReadBytes);
     }},
    {"Nub's car scale", [] { return BytesEqual(kScaleAt, kScaleBytes, sizeof kScaleBytes); }},
    {"Nub's car placement", [] { return BytesEqual(kPlaceAt, kPlaceBytes, sizeof kPlaceBytes); }},
};

void FillJump(uint8_t* out, size_t length, uintptr_t at, void (*to)())
{
    for (size_t i = kRel32Bytes; i < length; ++i) out[i] = 0x90;
    PutRel32(out, kJumpRel32, at, to);
}

}  // namespace

bool InstallBooth3D()
{
    g.style = booth3d::ClampStyle(GetSettings()->gameplay_booth_style);
    g.updateHook = HookSlot(kUpdateSlot, g_boothUpdateHost, kUpdateBytes, sizeof kUpdateBytes, BoothUpdateDetour);
    Log("[booth3d] booth update hook %s (widescreen layout, 3D shown with the page).",
        g.updateHook ? "installed" : "NOT installed - slot or target does not match retail");
    g.messageHook =
        HookSlot(kMessageSlot, g_boothMessageHost, kMessageBytes, sizeof kMessageBytes, BoothMessageDetour);
    Log("[booth3d] booth exit hook %s (3D objects hidden the moment the booth starts to close).",
        g.messageHook ? "installed" : "NOT installed - slot or target does not match retail");

    for (const Check& c : kChecks) {
        if (c.retail()) continue;
        Log("[booth3d] %s does not match retail (another patch - Dravik' 3DPhoneBoothPreviewSupport? - may own it) - "
            "the booth stays as it is.",
            c.reason);
        return false;
    }
    FillJump(g_listJump, kListLen, kListAt, BoothListCarDetour);
    FillJump(g_loadJump, kLoadLen, kLoadAt, BoothLoadModelDetour);
    FillJump(g_scaleJump, kScaleLen, kScaleAt, BoothScaleCarDetour);
    FillJump(g_placeJump, kPlaceLen, kPlaceAt, BoothPlaceCarDetour);
    g_showSlotOurs = reinterpret_cast<uint32_t>(&BoothShowCarDetour);
    // All five or none: a page whose cars were listed as 3D but shown as pictures (or the other
    // way round) would show nothing on the pedestal.
    const SiteGroup group{kPatchSites, sizeof kPatchSites / sizeof kPatchSites[0], true};
    if (ApplySites(group).result != SitesResult::Applied) {
        Log("[booth3d] could not write the patches - the booth stays as it is.");
        return false;
    }
    g.installed = true;
    Log("[booth3d] installed: a phone booth page with a PreviewWindow shows 3D models on Nub's pedestal (%s; the page "
        "comes from the Veltra Models launcher mod, applied at level load).",
        booth3d::StyleWords(g.style));
    return true;
}

void ReportBooth3D()
{
    if (!g.installed) return;
    Log("[booth3d] session: %ld car(s) listed as 3D models, %ld shown on the pedestal; %ld message(s) handled with the "
        "3D hidden while the booth was not running (closing).",
        static_cast<long>(g.listed), static_cast<long>(g.shown), static_cast<long>(g.closingMessages));
}

bool IsBooth3DInstalled()
{
    return g.installed;
}

int GetBooth3DStyle()
{
    return static_cast<int>(g.style);
}

int SetBooth3DStyle(int style)
{
    const int stored = booth3d::ClampStyle(style);
    InterlockedExchange(&g.style, stored);
    return stored;
}
