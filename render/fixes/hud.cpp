// The widescreen HUD layout. The host lays its gameplay HUD out for 640x480 and, in a wider
// window, keeps every element inside the middle 4:3 area. After each HUD Update (an inline detour
// on the Update, object in ESI) the groups at the left and right edges move out to the window's
// edges through their Drawables, the coin counter's X follows them and the radar's two engine
// views move with the map group. Everything is in the host's 640x480 HUD units; the arithmetic
// is in hud_core.cpp. Turned off live, the next Update puts every tracked group back.
//
// This file checks the retail layout, installs the hooks, owns the layout's state and its
// switch; hud_internal.h names the files that do the rest.
#include "render/fixes/hud.h"

#include <windows.h>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/fixes/hud_internal.h"

using namespace hud_detail;

namespace {

// The host's HUD Update, object in ESI, one stack argument it pops: push ecx;
// cmp dword ptr [esi+8], 2.
constexpr uintptr_t kHudUpdate = 0x4804F0;
constexpr uint8_t kHudUpdateBytes[] = {0x51, 0x83, 0x7E, 0x08, 0x02};

struct ByteCheck {
    uintptr_t at;
    uint8_t bytes[16];
    size_t size;
};
// The retail layout the groups' places are read from, in the order of the verification line.
enum { kCheckCaller, kCheckOverlays, kCheckEvents, kCheckCoin, kCheckMapGet, kCheckMapViews, kCheckTranslate, kCheckViewport, kCheckDisplay, kChecks };
const ByteCheck kByteChecks[kChecks] = {
    // push ebp; call the Update.
    {0x48013D, {0x55, 0xE8, 0xAD, 0x03, 0x00, 0x00}, 6},
    // The constructor: lea edi, [esi+248h]; mov ecx, 13 (the overlays).
    {0x47F59E, {0x8D, 0xBE, 0x48, 0x02, 0x00, 0x00, 0xB9, 0x0D, 0x00, 0x00, 0x00}, 11},
    // lea edi, [esi+3A4h]; mov ecx, 8 (the event handlers).
    {0x47F5AB, {0x8D, 0xBE, 0xA4, 0x03, 0x00, 0x00, 0xB9, 0x08, 0x00, 0x00, 0x00}, 11},
    // CoinManager::HUDRender: mov edx, [6589CCh]; mov eax, [6CFB28h] (the coin X); push edx; push eax.
    {0x48F010, {0x8B, 0x15, 0xCC, 0x89, 0x65, 0x00, 0xA1, 0x28, 0xFB, 0x6C, 0x00, 0x52, 0x50}, 13},
    // mov eax, [esp+4]; mov eax, [ecx+eax*4+19Ch] (the CHudMap); ret 4.
    {0x4870D0, {0x8B, 0x44, 0x24, 0x04, 0x8B, 0x84, 0x81, 0x9C, 0x01, 0x00, 0x00, 0xC2, 0x04, 0x00}, 14},
    // push edi; mov edi, eax; mov eax, [edi+8]; mov ecx, [eax+4]: the map's 3D and hole views.
    {0x491660, {0x57, 0x8B, 0xF8, 0x8B, 0x47, 0x08, 0x8B, 0x48, 0x04, 0x8B}, 10},
    // The engine view's translate: sub ecx, [ecx-4]; jmp.
    {0x53C9C0, {0x2B, 0x49, 0xFC, 0xE9, 0xB8, 0xFA, 0xFF, 0xFF}, 8},
    // The viewport: fld dword ptr [esi+7Ch]; fadd dword ptr [esi+0C0h].
    {0x53D3AD, {0xD9, 0x46, 0x7C, 0xD8, 0x86, 0xC0, 0x00, 0x00, 0x00}, 9},
    // The display thunk: sub ecx, [ecx-4]; jmp.
    {0x53D550, {0x2B, 0x49, 0xFC, 0xE9, 0xE8, 0xFF, 0xFF, 0xFF}, 8},
};

// The coin counter's compare of its x with 1.0 (fcomp dword ptr [617BF4h]); its operand.
constexpr uintptr_t kCoinBound = 0x5065A5, kCoinBoundOperand = 0x5065AA, kCoinBoundFloat = 0x617BF4;
constexpr uint8_t kCoinBoundBytes[] = {0xD9, 0x41, 0x28, 0xD8, 0x1D, 0xF4, 0x7B, 0x61, 0x00};
const float kWideCoinBound = 8.0f;

const char* Ok(bool ok)
{
    return ok ? "ok" : "BAD";
}

}  // namespace

namespace hud_detail {

Hud g;
Sides g_sides;

void RequestClearOnce()
{
    InterlockedIncrement(&g.onceRequests);
}

// Main thread.
void ClearOnce()
{
    g.once = Once{};
    g.incompleteTiming = false;
    for (size_t i = 0; i < g.count; ++i) g.groups[i].logged = g.groups[i].rebaseLogged = false;
}

}  // namespace hud_detail

void InstallHudWidescreen()
{
    InitializeCriticalSection(&g.measureLock);
    const Settings* s = GetSettings();
    g.on = s->hud_gameplay_widescreen != 0;

    bool ok[kChecks];
    for (int i = 0; i < kChecks; ++i) ok[i] = BytesEqual(kByteChecks[i].at, kByteChecks[i].bytes, kByteChecks[i].size);
    const uint32_t viewVt[4] = {SafeReadDword(kViewVtable), SafeReadDword(kViewVtable + 0x0C),
                                SafeReadDword(kViewVtable + 0x48), SafeReadDword(kViewVtable + 0x54)};
    const bool viewOk = viewVt[0] == kViewDisplay && viewVt[1] == kViewGet && viewVt[2] == kViewPos &&
                        viewVt[3] == kViewTranslate;
    const uint32_t dGet = SafeReadDword(kDrawableVtable + 0x0C), dSet = SafeReadDword(kDrawableVtable + 0x48);
    const bool drawableOk = dGet == kDrawableGet && dSet == kDrawableSet;
    Log("[hud] retail verification: Update=004804F0 caller=0048013D(%s) overlays=+248x13(%s) events=+3A4x8(%s) "
        "coinX=006CFB28(%s) hudMap=+19C->+8/+C(%s/%s) p3dVT=%08X translate=%08X(%s/%s) viewport=%08X(%s) "
        "displayThunk=%08X(%s) DrawableVT=%08X get=%08X set=%08X(%s).",
        Ok(ok[kCheckCaller]), Ok(ok[kCheckOverlays]), Ok(ok[kCheckEvents]), Ok(ok[kCheckCoin]), Ok(ok[kCheckMapGet]), Ok(ok[kCheckMapViews]),
        static_cast<unsigned>(kViewVtable), static_cast<unsigned>(kViewTranslate), Ok(viewOk), Ok(ok[kCheckTranslate]),
        0x53D3ADu, Ok(ok[kCheckViewport]), static_cast<unsigned>(kViewDisplay), Ok(ok[kCheckDisplay]),
        static_cast<unsigned>(kDrawableVtable), dGet, dSet, Ok(drawableOk));
    bool all = viewOk && drawableOk;
    for (bool b : ok) all = all && b;
    if (!all) {
        Log("[hud] gameplay widescreen NOT installed: retail HUD layout verification failed.");
        return;
    }
    // The viewport hook first: once in, it stays and serves the card sparkle even when the Update
    // hook does not follow.
    const ByteCheck& viewport = kByteChecks[kCheckViewport];
    const InlineHookSite viewportSite{kViewport, static_cast<int>(viewport.size), viewport.bytes,
                                      static_cast<int>(viewport.size), HudViewportDetour, nullptr};
    g.viewportHooked = InstallInlineHook(viewportSite);
    const InlineHookSite update{kHudUpdate, 5, kHudUpdateBytes, sizeof kHudUpdateBytes, HudUpdateDetour,
                                &g_hudUpdateTrampoline};
    if (!g.viewportHooked || !InstallInlineHook(update)) {
        Log("[hud] gameplay widescreen hook NOT installed (signature/build mismatch).");
        return;
    }
    g.installed = true;
    Log("[hud] gameplay widescreen Update + dynamic radar viewport hooks installed (ESI ABI, initial=%s).",
        OnOff(g.on));

    float bound = 0;
    const bool reach = BytesEqual(kCoinBound, kCoinBoundBytes, sizeof kCoinBoundBytes) &&
                       SafeReadChecked(kCoinBoundFloat, &bound, sizeof bound) && bound == 1.0f;
    const float* wide = &kWideCoinBound;
    g.reachExtended = reach && WriteHostCode(kCoinBoundOperand, &wide, sizeof wide);
    Log("[hud] HUD coin reach %s.", g.reachExtended ? "extended (CoinManager::HUDRender x bound)"
                                                    : "NOT extended (HUDRender does not match retail)");
    InstallBonusMenuHook();
}

bool IsHudWidescreenEnabled()
{
    return g.on;
}

void SetHudWidescreenEnabled(bool on)
{
    if (on == g.on) return;
    g.on = on;
    RequestClearOnce();
    Log("[hud] gameplay widescreen live setting -> %s.", OnOff(on));
}
