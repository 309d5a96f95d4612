// The widescreen HUD layout. The host lays its gameplay HUD out for 640x480 and, in a wider
// window, keeps every element inside the middle 4:3 area. After each HUD Update (an inline detour
// on the Update, object in ESI) the groups at the left and right edges move out to the window's
// edges through their Drawables, the coin counter's X follows them and the radar's two engine
// views move with the map group. Everything is in the host's 640x480 HUD units; the arithmetic
// is in hud_core.cpp. Turned off live, the next Update puts every tracked group back.
#include "render/fixes/hud.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/fixes/hud_core.h"

namespace {

// The host's HUD Update, object in ESI, one stack argument it pops: push ecx;
// cmp dword ptr [esi+8], 2.
constexpr uintptr_t kHudUpdate = 0x4804F0;
constexpr uint8_t kHudUpdateBytes[] = {0x51, 0x83, 0x7E, 0x08, 0x02};

// The engine view's set-up, view object in ESI, at the load of its left (fld dword ptr
// [esi+7Ch]; fadd dword ptr [esi+0C0h]): both instructions are replaced and the detour returns by
// a jump to the instruction after them. The view's width (a fraction of the screen's width) is the
// float at ESP+28h there; its dimension words at +84h and +88h, its vertical offset at +0C4h.
constexpr uintptr_t kViewport = 0x53D3AD, kViewportBack = 0x53D3B6;
constexpr uint32_t kViewWidthWord = 0x84, kViewVertical = 0xC4;
// The card sparkle's view is the one of 620 x 460.
constexpr int32_t kSparkleViewWidth = 620, kSparkleViewHeight = 460;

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

// The engine view's method table and what it must hold.
constexpr uint32_t kViewVtable = 0x5F4AE4;
constexpr uint32_t kViewDisplay = 0x53D550, kViewGet = 0x53C8B0, kViewPos = 0x53C9A0, kViewTranslate = 0x53C9C0;
// The FeGroup Drawable's method table: get position at +0x0C, set position at +0x48; the two
// functions a this-adjusting thunk in another Drawable's table must lead to.
constexpr uint32_t kDrawableVtable = 0x5F53C4;
constexpr uint32_t kDrawableGet = 0x540BD0, kDrawableSet = 0x540CC0;
constexpr uint32_t kThunkGetTarget = 0x544A00, kThunkSetTarget = 0x544970;

// The coin counter's compare of its x with 1.0 (fcomp dword ptr [617BF4h]); its operand.
constexpr uintptr_t kCoinBound = 0x5065A5, kCoinBoundOperand = 0x5065AA, kCoinBoundFloat = 0x617BF4;
constexpr uint8_t kCoinBoundBytes[] = {0xD9, 0x41, 0x28, 0xD8, 0x1D, 0xF4, 0x7B, 0x61, 0x00};
const float kWideCoinBound = 8.0f;

// The HUD object's overlays, event handlers and radar; the coin X the counter is drawn at.
constexpr uint32_t kHudOverlays = 0x248, kHudHandlers = 0x3A4, kHudMap = 0x19C;
constexpr uintptr_t kCoinX = 0x6CFB28;

constexpr size_t kGroupRecords = 32;
constexpr int kGroups = 15;

struct GroupRecord {
    uint32_t group;
    int32_t applied;
    int32_t lastX;
    bool originKnown, logged, rebaseLogged;
};

struct Once {
    bool targets, applied, incomplete, off, radar, coinFault, full, map3d, mapHole, view3dMismatch, viewHoleMismatch,
        view3dFault, viewHoleFault;
};

struct Hud {
    volatile bool on = true;
    bool installed = false, reachExtended = false;
    CRITICAL_SECTION measureLock;
    DWORD measuredAt = 0;
    bool measured = false;
    volatile LONG width = 0, height = 0;
    HudMeasure m{};
    uint32_t lastHud = 0;
    GroupRecord groups[kGroupRecords] = {};
    size_t count = 0;
    int32_t coinBase = 0, coinLast = 0;
    bool coinApplied = false, coinLogged = false;
    DWORD incompleteSince = 0;
    bool incompleteTiming = false;
    Once once{};
    // Raised by any thread that wants the once-only lines again; the layout clears them.
    volatile LONG onceRequests = 0;
    LONG onceCleared = 0;
    // The radar's width scale and its two views as the viewport code sees them: written by the
    // layout, read by the viewport hook, both on the main thread.
    float radarScale = 1.0f;
    uint32_t radarViews[2] = {};
    // The viewport hook is in: the card sparkle's correction is served even when the Update hook
    // could not follow it.
    bool viewportHooked = false;
    // The card sparkle's correction, written by the service thread and read by the hook on its
    // next pass; what the host gave the view on its last pass; how often it passed.
    volatile float sparkleLeftScale = 1.0f, sparkleWidthScale = 1.0f, sparkleNudgeX = 0.0f, sparkleNudgeY = 0.0f;
    volatile float sparkleHostLeft = 0.0f, sparkleHostWidth = 0.0f;
    volatile LONG sparklePasses = 0;
    LONG sparkleLoggedPasses = -1;
    float sparkleLoggedScale = 0.0f;
};

Hud g;

// The phone booth's screen and the bonus game's menu, laid out by their own host code beside the
// gameplay HUD's Update.
struct Sides {
    // The booth screen's four groups and its car view as last laid out (the view with the offset
    // it carries): the next HUD Update puts them back.
    bool boothRestore = false;
    uint32_t boothGroups[4] = {};
    uint32_t boothView = 0;
    int32_t boothViewApplied = 0;
    bool boothLogged = false;
    // The bonus game's menu and its two prompt groups as last laid out.
    uint32_t bonusMenu = 0;
    uint32_t bonusGroups[2] = {};
    bool bonusLogged = false;
};

Sides g_sides;

void* P(uint32_t v)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

const char* OnOff(bool on)
{
    return on ? "On" : "Off";
}

const char* Ok(bool ok)
{
    return ok ? "ok" : "BAD";
}

void RequestClearOnce()
{
    InterlockedIncrement(&g.onceRequests);
}

// Main thread.
void ClearOnce()
{
    g.once = Once{};
    g.coinLogged = false;
    g_sides.boothLogged = g_sides.bonusLogged = false;
    g.incompleteTiming = false;
    for (size_t i = 0; i < g.count; ++i) g.groups[i].logged = g.groups[i].rebaseLogged = false;
}

// The game window: the largest client area among this process's visible, unowned top-level
// windows.
struct WindowSearch {
    DWORD pid;
    LONG area, w, h;
};

BOOL CALLBACK NoteWindow(HWND hwnd, LPARAM param)
{
    WindowSearch* s = reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER)) return TRUE;
    RECT rc;
    if (!GetClientRect(hwnd, &rc)) return TRUE;
    const LONG w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w > 0 && h > 0 && w * h > s->area) *s = WindowSearch{s->pid, w * h, w, h};
    return TRUE;
}

// The window measure, at most once a second; any thread.
void HudRefreshClientSize()
{
    EnterCriticalSection(&g.measureLock);
    const DWORD now = GetTickCount();
    if (!g.measured || now - g.measuredAt >= 1000) {
        g.measured = true;
        g.measuredAt = now;
        WindowSearch s{GetCurrentProcessId(), 0, 0, 0};
        EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&s));
        const HudMeasure m = MeasureHud(s.w, s.h);
        if (m.edge != g.m.edge || m.width != g.m.width || m.height != g.m.height) {
            g.m = m;
            RequestClearOnce();
            Log("[hud] client %dx%d (%.3f:1): gameplay extensions left=%d mapRight=%d itemRight=%d px.", m.width,
                m.height, m.height ? static_cast<double>(m.width) / m.height : 0.0, m.edge, m.mapRight, m.itemRight);
        }
    }
    LeaveCriticalSection(&g.measureLock);
}

HudMeasure Measure()
{
    EnterCriticalSection(&g.measureLock);
    const HudMeasure m = g.m;
    LeaveCriticalSection(&g.measureLock);
    return m;
}

// ---- Drawables

using GetPosFn = void(__thiscall*)(uint32_t self, int32_t* x, int32_t* y);
using SetPosFn = void(__thiscall*)(uint32_t self, int32_t x, int32_t y);
using TranslateFn = void(__thiscall*)(uint32_t self, int32_t dx, int32_t dy);

uint32_t ThunkTarget(uint32_t code)
{
    uint8_t bytes[14];
    if (!SafeReadChecked(code, bytes, sizeof bytes)) return 0;
    return ResolveVtordispThunk(code, bytes, sizeof bytes);
}

struct DrawableMove {
    uint32_t group;
    int32_t delta;
    const char* name;
    GroupRecord* record;
    int stage;
    bool ok;
};

void MoveDrawableBody(void* context)
{
    DrawableMove& mv = *static_cast<DrawableMove*>(context);
    GroupRecord& r = *mv.record;
    const char* name = mv.name;
    mv.stage = 1;
    const uint32_t vb = SafeReadPtr(mv.group + 4);
    uint32_t draw = 0, drawVt = 0, get = 0, set = 0;
    int slot = 0, off = 0, found = 0;
    bool methodsBad = false;
    uint32_t badGet = 0, badSet = 0;
    for (int s = 1; s <= 3 && vb; ++s) {
        int32_t d = 0;
        if (!SafeReadChecked(vb + 4 * s, &d, sizeof d) || d < -256 || d > 256) continue;
        const uint32_t candidate = mv.group + d + 4;
        const uint32_t vt = SafeReadPtr(candidate);
        if (!r.logged)
            Log("[hud] target %-16s candidate slot=%d off=%d iface=%p vt=%p.", name, s, d, P(candidate), P(vt));
        mv.stage = 2;
        if (!vt) continue;
        const uint32_t g0 = SafeReadDword(vt + 0x0C), s0 = SafeReadDword(vt + 0x48);
        bool drawable = vt == kDrawableVtable;
        if (!drawable) {
            const uint32_t tg = ThunkTarget(g0), ts = ThunkTarget(s0);
            if (tg || ts) {
                if (tg == kThunkGetTarget && ts == kThunkSetTarget)
                    drawable = true;
                else {
                    methodsBad = true;
                    badGet = g0;
                    badSet = s0;
                }
            }
        }
        if (!drawable) continue;
        if (found) {
            if (!r.logged) Log("[hud] target %-16s ambiguous Drawable candidates %d and %d.", name, slot, s);
            r.logged = true;
            return;
        }
        found = s;
        slot = s;
        off = d;
        draw = candidate;
        drawVt = vt;
        get = g0;
        set = s0;
    }
    if (!found) {
        if (!r.logged) {
            if (methodsBad)
                Log("[hud] target %-16s Drawable methods mismatch get=%p set=%p.", name, P(badGet), P(badSet));
            else
                Log("[hud] target %-16s no FeGroup Drawable vtable match (wanted=%p).", name, P(kDrawableVtable));
        }
        r.logged = true;
        return;
    }
    mv.stage = 3;
    int32_t x = 0, y = 0;
    reinterpret_cast<GetPosFn>(get)(draw, &x, &y);
    int32_t move = mv.delta;
    if (r.originKnown && x != r.lastX) {
        move = mv.delta + r.applied;
        if (!r.rebaseLogged)
            Log("[hud] target %-16s origin was reset %d->%d; rebased with desired offset %+d -> %d.", name, r.lastX, x,
                r.applied + mv.delta, x + move);
        r.rebaseLogged = true;
    }
    mv.stage = 4;
    int32_t ax = x, ay = y;
    if (move != 0) {
        reinterpret_cast<SetPosFn>(set)(draw, x + move, y);
        reinterpret_cast<GetPosFn>(get)(draw, &ax, &ay);
    }
    mv.stage = 5;
    const bool ok = ax == x + move && ay == y;
    if (!r.logged)
        Log("[hud] target %-16s group=%p vb=%p slot=%d off=%d draw=%p vt=%p get=%p set=%p origin=(%d,%d) wanted=%+d "
            "after=(%d,%d) %s.",
            name, P(mv.group), P(vb), slot, off, P(draw), P(drawVt), P(get), P(set), x, y, move, ax, ay,
            ok ? "OK" : "REJECTED");
    r.logged = true;
    if (ok) {
        r.lastX = ax;
        r.originKnown = true;
    }
    mv.ok = ok;
}

bool HudMoveDrawable(uint32_t group, int32_t delta, const char* name, GroupRecord& r)
{
    DrawableMove mv{group, delta, name, &r, 0, false};
    if (!GuardedCall(MoveDrawableBody, &mv)) {
        if (!r.logged) Log("[hud] target %-16s raised exception at stage %d (group=%p).", name, mv.stage, P(group));
        r.logged = true;
        return false;
    }
    return mv.ok;
}

bool HudMoveGroup(uint32_t group, int32_t offset, const char* name)
{
    if (!group) return false;
    GroupRecord* r = nullptr;
    for (size_t i = 0; i < g.count && !r; ++i)
        if (g.groups[i].group == group) r = &g.groups[i];
    if (!r) {
        if (g.count == kGroupRecords) {
            if (!g.once.full) Log("[hud] group table FULL - %s not moved.", name);
            g.once.full = true;
            return false;
        }
        r = &g.groups[g.count++];
        *r = GroupRecord{group, 0, 0, false, false, false};
    }
    if (!HudMoveDrawable(group, offset - r->applied, name, *r)) return false;
    r->applied = offset;
    return true;
}

// ---- the radar's engine views

struct ViewTranslate {
    uint32_t view;
    int32_t dx;
    const char* name;
    bool* mismatchLogged;
    uint32_t out;
    bool ok;
};

void TranslateViewBody(void* context)
{
    ViewTranslate& t = *static_cast<ViewTranslate*>(context);
    const uint32_t vb = SafeReadPtr(t.view + 4);
    int32_t d = 0;
    if (!vb || !SafeReadChecked(vb + 4, &d, sizeof d) || d < -256 || d > 256) return;
    const uint32_t sub = t.view + d + 4;
    const uint32_t vt = SafeReadDword(sub);
    const uint32_t get = vt ? SafeReadDword(vt + 0x0C) : 0, pos = vt ? SafeReadDword(vt + 0x48) : 0,
                   translate = vt ? SafeReadDword(vt + 0x54) : 0;
    if (vt != kViewVtable || get != kViewGet || pos != kViewPos || translate != kViewTranslate) {
        if (!*t.mismatchLogged)
            Log("[hud] %-8s engine Drawable mismatch obj=%p vb=%p off=%d draw=%p vt=%p get=%p pos=%p translate=%p.",
                t.name, P(t.view), P(vb), d, P(sub), P(vt), P(get), P(pos), P(translate));
        *t.mismatchLogged = true;
        return;
    }
    int32_t disp = 0;
    if (!SafeReadChecked(sub - 4, &disp, sizeof disp) || disp < -512 || disp > 512) return;
    t.out = sub - disp - 300;
    reinterpret_cast<TranslateFn>(translate)(sub, t.dx, 0);
    t.ok = true;
}

bool HudTranslateView(uint32_t view, int32_t dx, const char* name, bool* logged, bool* mismatchLogged, bool* faultLogged,
                      uint32_t* out)
{
    ViewTranslate t{view, dx, name, mismatchLogged, 0, false};
    if (!GuardedCall(TranslateViewBody, &t)) {
        if (!*faultLogged) Log("[hud] %-8s engine view translation raised an exception (obj=%p).", name, P(view));
        *faultLogged = true;
        return false;
    }
    if (!t.ok) return false;
    if (!*logged)
        Log("[hud] %-8s engine view translated %+d (obj=%p draw=%p renderThis=%p vt=%p).", name, dx, P(view),
            P(view + SafeReadDword(SafeReadPtr(view + 4) + 4) + 4), P(t.out), P(kViewVtable));
    *logged = true;
    *out = t.out;
    return true;
}

// The radar's views follow the map group; the width scale is the viewport's (read on its pass).
void HudAlignRadarViewport(uint32_t hud, int32_t mapRight)
{
    const Settings* s = GetSettings();
    const HudRadar radar = HudRadarAlignment(Measure(), g.on, mapRight, static_cast<float>(s->hud_radar_min_scale),
                                             static_cast<float>(s->hud_radar_ring_follow));
    g.radarScale = radar.scale;
    const uint32_t map = SafeReadPtr(hud + kHudMap);
    if (!map) return;
    const uint32_t view3d = SafeReadPtr(map + 8), hole = SafeReadPtr(map + 0xC);
    uint32_t out = 0;
    const bool ok3d = view3d && HudTranslateView(view3d, radar.viewX, "map-3d", &g.once.map3d, &g.once.view3dMismatch,
                                                 &g.once.view3dFault, &out);
    g.radarViews[0] = ok3d ? out : 0;
    out = 0;
    const bool okHole = hole && HudTranslateView(hole, radar.viewX, "map-hole", &g.once.mapHole, &g.once.viewHoleMismatch,
                                                 &g.once.viewHoleFault, &out);
    g.radarViews[1] = okHole ? out : 0;
    if (ok3d && okHole && !g.once.radar) {
        g.once.radar = true;
        Log("[hud] 3D radar viewport aligned: frame=%+d width=%d scale=%.4f shift=%+d viewX=%+d (CHudMap=%p map=%p "
            "hole=%p).",
            mapRight, static_cast<int>(SafeReadDword(map + 0x18)), static_cast<double>(radar.scale), radar.shift,
            radar.viewX, P(map), P(view3d), P(hole));
    }
}

// ---- the coin counter

void FixCoinBody(void*)
{
    int32_t current = 0;
    if (!SafeReadChecked(kCoinX, &current, sizeof current) || current == 0) return;
    const bool changed = g.coinApplied && current != g.coinLast;
    const bool rebased = changed && HudCoinXIsNewBase(g.coinApplied, current, g.coinLast);
    if (!g.coinApplied || rebased) g.coinBase = current;
    const int32_t base = g.coinBase ? g.coinBase : current;
    int32_t target = HudCoinTargetX(Measure(), g.on, g.reachExtended, base);
    if (target == 0) target = base;
    if (target != current) SafeWriteChecked(kCoinX, &target, sizeof target);
    int32_t after = 0;
    SafeReadChecked(kCoinX, &after, sizeof after);
    if (!g.coinLogged || rebased)
        Log("[hud] CoinManager HUD coin X @%08X: base=%d current=%d target=%d shift=%+d after=%d %s%s.",
            static_cast<unsigned>(kCoinX), base, current, target, target - base, after,
            after == target ? "OK" : "REJECTED", rebased ? " (rebased)" : "");
    g.coinLogged = true;
    if (after == target) {
        g.coinLast = target;
        g.coinApplied = true;
    }
}

void HudFixCoinX()
{
    if (!GuardedCall(FixCoinBody, nullptr)) {
        if (!g.once.coinFault) Log("[hud] CoinManager HUD coin X adjustment raised an exception.");
        g.once.coinFault = true;
    }
}

// ---- the phone booth's screen

// The booth's car view, its engine sub-object's method table and the table's slot that moves
// it (this-call (dx, dy)); the booth coin's HUD x and its flags; the CoinManager, whose float at
// +0x28 is the coin's x as a fraction of the screen's height right of the middle.
constexpr uintptr_t kBoothCarView = 0x6C892C;
constexpr uint32_t kBoothViewVtable = 0x5F4E54;
constexpr uintptr_t kBoothViewMove = 0x5F4EB0;
constexpr uintptr_t kBoothCoinX = 0x6CFB10, kBoothCoinFlags = 0x6CFB14;
constexpr uintptr_t kCoinManager = 0x6C8450;

struct BoothViewMove {
    uint32_t view;
    int32_t delta;
    bool ok;
};

void MoveBoothViewBody(void* context)
{
    BoothViewMove& mv = *static_cast<BoothViewMove*>(context);
    const uint32_t vb = SafeReadPtr(mv.view + 4);
    int32_t d = 0;
    if (!vb || !SafeReadChecked(vb + 4, &d, sizeof d)) return;
    const uint32_t sub = mv.view + d + 4;
    if (SafeReadDword(sub) != kBoothViewVtable) return;
    const uint32_t move = SafeReadDword(kBoothViewMove);
    if (!move) return;
    if (mv.delta != 0) reinterpret_cast<TranslateFn>(move)(sub, mv.delta, 0);
    mv.ok = true;
}

// Moves the booth's car view to `offset` by the change from the offset it carries; a view other
// than the one last moved carries none.
bool HudMoveBoothView(uint32_t view, int32_t offset)
{
    if (!view) return false;
    if (view != g_sides.boothView) {
        g_sides.boothView = view;
        g_sides.boothViewApplied = 0;
    }
    BoothViewMove mv{view, offset - g_sides.boothViewApplied, false};
    if (!GuardedCall(MoveBoothViewBody, &mv) || !mv.ok) return false;
    g_sides.boothViewApplied = offset;
    return true;
}

void BoothCoinBody(void* context)
{
    const int32_t s = *static_cast<const int32_t*>(context);
    uint8_t flags = 0;
    if (!SafeReadChecked(kBoothCoinFlags, &flags, sizeof flags) || !(flags & 1)) return;
    const uint32_t manager = SafeReadPtr(kCoinManager);
    float x = 0;
    if (!manager || !SafeReadChecked(manager + 0x28, &x, sizeof x) || x < -5.0f) return;
    int32_t hudX = 0;
    if (!SafeReadChecked(kBoothCoinX, &hudX, sizeof hudX)) return;
    const float v = ::HudBoothCoinPosition(hudX, s, g.reachExtended);
    SafeWriteChecked(manager + 0x28, &v, sizeof v);
}

// The booth's coin follows its sides; a coin the host has hidden (below -5) stays hidden.
void HudBoothCoinPosition(int32_t s)
{
    GuardedCall(BoothCoinBody, &s);
}

// The booth's groups and car view back where the host put them, once after each booth layout.
void HudBoothRestore()
{
    if (!g_sides.boothRestore) return;
    for (uint32_t group : g_sides.boothGroups) HudMoveGroup(group, 0, "booth-restore");
    HudMoveBoothView(g_sides.boothView, 0);
    g_sides.boothRestore = false;
}

// ---- the bonus game's menu

// A group the table no longer follows: its record goes, the rest keep their order.
void HudForgetGroup(uint32_t group)
{
    if (!group) return;
    for (size_t i = 0; i < g.count; ++i)
        if (g.groups[i].group == group) {
            for (size_t j = i + 1; j < g.count; ++j) g.groups[j - 1] = g.groups[j];
            --g.count;
            return;
        }
}

// ---- the layout

struct Target {
    const char* name;
    uint32_t group;
    int32_t offset;
};

// The overlays of the table's first rows, the ones that move to the left edge.
constexpr int kEdgeOverlays = 8;
constexpr int kEdgeOverlay[kEdgeOverlays] = {0, 1, 2, 3, 4, 5, 7, 11};
constexpr int kMapRow = 8;

uint32_t Overlay(uint32_t hud, int i)
{
    return SafeReadPtr(hud + kHudOverlays + 4 * i);
}

uint32_t Handler(uint32_t hud, int i)
{
    return SafeReadPtr(hud + kHudHandlers + 4 * i);
}

uint32_t Field(uint32_t object, uint32_t at)
{
    return object ? SafeReadPtr(object + at) : 0;
}

void LogTargets(uint32_t hud, const HudMeasure& m, const Target* t)
{
    Log("[hud] target table hud=%p overlays@%p events@%p edgeLeft=%d mapRight=%d itemRight=%d.", P(hud),
        P(hud + kHudOverlays), P(hud + kHudHandlers), m.edge, m.mapRight, m.itemRight);
    for (int i = 0; i < kEdgeOverlays; ++i)
        Log("[hud] raw %-16s overlay[%d]=%p.", t[i].name, kEdgeOverlay[i], P(Overlay(hud, kEdgeOverlay[i])));
    const uint32_t card = Handler(hud, 0), coin = Handler(hud, 1);
    const uint32_t cardGroup = Field(card, 4), coinGroup = Field(coin, 4);
    Log("[hud] raw map              overlay[12]=%p.", P(Overlay(hud, 12)));
    Log("[hud] raw mission-objective handler[3]=%p group=%p.", P(Handler(hud, 3)), P(Field(Handler(hud, 3), 4)));
    Log("[hud] raw item-dropped     handler[7]=%p group=%p.", P(Handler(hud, 7)), P(Field(Handler(hud, 7), 4)));
    Log("[hud] raw item-collected   card[0]=%p coin[1]=%p cardGroup=%p coinGroup=%p %s.", P(card), P(coin),
        P(cardGroup), P(coinGroup), cardGroup == coinGroup ? "SHARED" : "DIFFERENT");
    Log("[hud] raw card-text        card[0]+18=%p.", P(Field(card, 0x18)));
    Log("[hud] raw items-complete   card[0]+2C=%p.", P(Field(card, 0x2C)));
    Log("[hud] raw items-count      coin[1]+1C=%p.", P(Field(coin, 0x1C)));
}

}  // namespace

extern "C" {
void* g_hudUpdateTrampoline;
void __cdecl HudWidescreenLayout(uint32_t hud);
}

// The HUD Update's detour: the object in ESI, one stack argument that the Update pops. The host's
// Update runs first through the trampoline with the same ESI and argument; every register and the
// flags it leaves are kept around the layout.
extern "C" __attribute__((naked)) void HudUpdateDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push dword ptr [esp+4]\n"
            "call dword ptr [_g_hudUpdateTrampoline]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push esi\n"
            "call _HudWidescreenLayout\n"
            "add esp, 4\n"
            "popad\n"
            "popfd\n"
            "ret 4\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl HudWidescreenLayout(uint32_t hud)
{
    if (!hud) return;
    HudBoothRestore();
    if (hud != g.lastHud) {
        g.lastHud = hud;
        g.count = 0;
        ClearOnce();
    }
    HudRefreshClientSize();
    const LONG requests = g.onceRequests;
    if (requests != g.onceCleared) {
        g.onceCleared = requests;
        ClearOnce();
    }
    const HudMeasure m = Measure();
    if (!g.on) {
        for (size_t i = 0; i < g.count; ++i) HudMoveGroup(g.groups[i].group, 0, "vanilla-restore");
        HudFixCoinX();
        HudAlignRadarViewport(hud, 0);
        if (!g.once.off)
            Log("[hud] widescreen OFF: restored %d tracked groups; retail HUD layout active.", static_cast<int>(g.count));
        g.once.off = true;
        return;
    }
    const uint32_t card = Handler(hud, 0), coin = Handler(hud, 1);
    const int32_t e = m.edge;
    const Target table[kGroups] = {
        {"damage", Overlay(hud, kEdgeOverlay[0]), -e},
        {"proximity", Overlay(hud, kEdgeOverlay[1]), -e},
        {"collectibles", Overlay(hud, kEdgeOverlay[2]), -e},
        {"timer", Overlay(hud, kEdgeOverlay[3]), -e},
        {"race-position", Overlay(hud, kEdgeOverlay[4]), -e},
        {"lap", Overlay(hud, kEdgeOverlay[5]), -e},
        {"par-time", Overlay(hud, kEdgeOverlay[6]), -e},
        {"message", Overlay(hud, kEdgeOverlay[7]), -e},
        {"map", Overlay(hud, 12), m.mapRight},
        {"mission-objective", Field(Handler(hud, 3), 4), -e},
        {"item-dropped", Field(Handler(hud, 7), 4), -e},
        {"item-collected", Field(card, 4), m.itemRight},
        {"count-follows-coin", Field(coin, 0x1C),
         HudCountFollowsCoinOffset(m, g.on, g.reachExtended, g.coinBase != 0, g.coinBase)},
        {"card-text-cancel", Field(card, 0x18), -m.itemRight},
        {"complete-cancel", Field(card, 0x2C), -m.itemRight},
    };
    if (!g.once.targets) LogTargets(hud, m, table);
    g.once.targets = true;
    int moved = 0;
    for (int i = 0; i < kGroups; ++i) {
        if (HudMoveGroup(table[i].group, table[i].offset, table[i].name)) ++moved;
        if (i == kMapRow) HudAlignRadarViewport(hud, m.mapRight);
    }
    HudFixCoinX();
    if (moved == kGroups) {
        if (!g.once.applied) Log("[hud] gameplay widescreen anchors applied to %d edge groups.", moved);
        g.once.applied = true;
    } else if (e >= 1) {
        const DWORD now = GetTickCount();
        if (!g.incompleteTiming) {
            g.incompleteTiming = true;
            g.incompleteSince = now;
        } else if (now - g.incompleteSince >= 2000 && !g.once.incomplete) {
            g.once.incomplete = true;
            Log("[hud] anchor pass incomplete after 2s: %d/15 groups ready (tracked=%d).", moved,
                static_cast<int>(g.count));
        }
    }
}

// ---- the engine views' viewport

// What the viewport code gets for a view on each pass, main thread: the radar's two views their
// width narrowed by the radar's scale, the card sparkle's view its left and width corrected and
// its vertical offset set; any other view as the host has it. `left` is the left the host
// computed, exactly as it stood on the x87 stack; `width` the float in the host's frame.
extern "C" void __cdecl HudViewportPass(uint32_t view, long double* left, float* width)
{
    if (view && (view == g.radarViews[0] || view == g.radarViews[1])) {
        *width *= g.radarScale;
        return;
    }
    int32_t size[2];
    if (!SafeReadChecked(view + kViewWidthWord, size, sizeof size) || size[0] != kSparkleViewWidth ||
        size[1] != kSparkleViewHeight)
        return;
    const float hostLeft = static_cast<float>(*left);
    g.sparkleHostLeft = hostLeft;
    const HudSparkle c{1.0f, g.sparkleLeftScale, g.sparkleWidthScale, g.sparkleNudgeX, 0.0f};
    *left = HudSparkleLeft(c, hostLeft);
    const float nudgeY = g.sparkleNudgeY;
    SafeWriteChecked(view + kViewVertical, &nudgeY, sizeof nudgeY);
    g.sparkleHostWidth = *width;
    *width = HudSparkleWidth(c, *width);
    InterlockedIncrement(&g.sparklePasses);
}

extern "C" {
uint32_t g_hudViewportBack = kViewportBack;
}

// The viewport hook, entered by a jump from the set-up with the host's frame at ESP (its width
// at ESP+28h) and the view in ESI. It performs the two instructions it replaced, so it leaves one
// value more on the x87 stack (the view's left, maybe corrected), and keeps every register and
// the flags. The left waits in memory, all 80 bits of it, while the pass runs.
extern "C" __attribute__((naked)) void HudViewportDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "fld dword ptr [esi+0x7C]\n"
            "fadd dword ptr [esi+0xC0]\n"
            "pushfd\n"
            "pushad\n"
            "sub esp, 12\n"
            "fstp tbyte ptr [esp]\n"
            "cld\n"
            "lea eax, [esp+12+36+0x28]\n"
            "push eax\n"
            "lea eax, [esp+4]\n"
            "push eax\n"
            "push esi\n"
            "call _HudViewportPass\n"
            "add esp, 12\n"
            "fld tbyte ptr [esp]\n"
            "add esp, 12\n"
            "popad\n"
            "popfd\n"
            "jmp dword ptr [_g_hudViewportBack]\n"
            ".att_syntax prefix\n");
}

// ---- the phone booth's screen and the bonus game's menu, laid out by their own host code

void HudWidescreenPhoneBooth(uint32_t screen)
{
    // Until the Update hook is in nothing would ever put the booth back.
    if (!g.installed) return;
    HudRefreshClientSize();
    const HudMeasure m = Measure();
    const int32_t s = g.on && m.edge > 0 ? m.edge : 0;
    struct BoothGroup {
        uint32_t at;
        int32_t offset;
        const char* name;
    };
    const BoothGroup rows[4] = {
        {0x2D80, s, "booth-stats"}, {0x2DA0, -s, "booth-damage"}, {0x6C, s, "booth-accept"}, {0x70, s, "booth-back"}};
    int moved = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t group = SafeReadPtr(screen + rows[i].at);
        g_sides.boothGroups[i] = group;
        if (HudMoveGroup(group, rows[i].offset, rows[i].name)) ++moved;
    }
    if (HudMoveBoothView(SafeReadPtr(kBoothCarView), s)) ++moved;
    HudBoothCoinPosition(s);
    g_sides.boothRestore = true;
    if (!g_sides.boothLogged) Log("[hud] phone booth: edge %d, sides %+d, %d of 5 groups moved.", m.edge, s, moved);
    g_sides.boothLogged = true;
}

namespace {

// The bonus game's menu: its HandleMessage at 0x496E80 in the vtable slot 0x60D190 (sub esp, 0Ch;
// push ebx; mov ebx, [esp+14h]: the message; cmp ebx, 4Dh).
constexpr uintptr_t kBonusSlot = 0x60D190;
constexpr uint32_t kBonusHandleMessage = 0x496E80;
constexpr uint8_t kBonusHandleMessageBytes[] = {0x83, 0xEC, 0x0C, 0x53, 0x8B, 0x5C, 0x24, 0x14, 0x83, 0xFB, 0x4D};
constexpr uint32_t kBonusAccept = 0x6C, kBonusBack = 0x70;

}  // namespace

extern "C" {
void* g_bonusHandleMessage;
void __cdecl BonusMenuLayout(uint32_t menu, uint32_t message);
}

// HandleMessage in the bonus game menu's method table: this-call, ECX the menu, three stack
// arguments (the message first) that the method pops. The host's method runs first with the
// same ECX and arguments; its EAX (the answer its caller keeps), the other registers and the
// flags it leaves are kept around the layout.
extern "C" __attribute__((naked)) void BonusMenuHandleMessageDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "push dword ptr [esp+16]\n"
            "push dword ptr [esp+16]\n"
            "push dword ptr [esp+16]\n"
            "call dword ptr [_g_bonusHandleMessage]\n"
            "pushfd\n"
            "pushad\n"
            "cld\n"
            "push dword ptr [esp+44]\n"
            "push dword ptr [esp+40]\n"
            "call _BonusMenuLayout\n"
            "add esp, 8\n"
            "popad\n"
            "popfd\n"
            "lea esp, [esp+4]\n"
            "ret 12\n"
            ".att_syntax prefix\n");
}

extern "C" void __cdecl BonusMenuLayout(uint32_t menu, uint32_t message)
{
    if (message != 0 || !menu) return;
    HudRefreshClientSize();
    const HudMeasure m = Measure();
    const int32_t b = HudBonusPromptOffset(g.on ? m.edge : 0);
    const uint32_t accept = SafeReadPtr(menu + kBonusAccept), back = SafeReadPtr(menu + kBonusBack);
    if (menu != g_sides.bonusMenu || accept != g_sides.bonusGroups[0] || back != g_sides.bonusGroups[1]) {
        HudForgetGroup(g_sides.bonusGroups[0]);
        HudForgetGroup(g_sides.bonusGroups[1]);
        if (menu != g_sides.bonusMenu) g_sides.bonusLogged = false;
        g_sides.bonusMenu = menu;
        g_sides.bonusGroups[0] = accept;
        g_sides.bonusGroups[1] = back;
    }
    int moved = 0;
    if (HudMoveGroup(accept, b, "minigame-accept")) ++moved;
    if (HudMoveGroup(back, b, "minigame-back")) ++moved;
    if (!g_sides.bonusLogged) Log("[hud] bonus game menu: edge %d, prompts %+d, %d of 2 moved.", m.edge, b, moved);
    g_sides.bonusLogged = true;
}

namespace {

// The bonus game's prompts follow the edges through the menu's HandleMessage, when the slot still
// holds the host's method as it stands in the retail build.
void InstallBonusMenuHook()
{
    uint32_t held = 0;
    bool hooked = false;
    if (TryReadDword(kBonusSlot, &held) && held == kBonusHandleMessage &&
        BytesEqual(kBonusHandleMessage, kBonusHandleMessageBytes, sizeof kBonusHandleMessageBytes)) {
        g_bonusHandleMessage = P(held);
        hooked = PatchImportSlot(kBonusSlot, reinterpret_cast<const void*>(&BonusMenuHandleMessageDetour));
    }
    Log("[hud] bonus game menu prompts %s.",
        hooked ? "hooked (HandleMessage vtable slot)" : "NOT hooked - slot or HandleMessage does not match retail");
}

}  // namespace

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

// The card sparkle's correction for the viewport hook's next pass, and its line once per change
// of the scale.
void PollHudWidescreenScale()
{
    if (!g.viewportHooked) return;
    HudRefreshClientSize();
    const Settings* s = GetSettings();
    const HudMeasure m = Measure();
    const int32_t mode = s->hud_card_sparkle_fix;
    const HudSparkle c =
        HudSparkleCorrection(m, g.on, mode, static_cast<float>(s->hud_radar_min_scale),
                             static_cast<float>(s->hud_card_sparkle_nudge_x), static_cast<float>(s->hud_card_sparkle_nudge_y));
    g.sparkleLeftScale = c.leftScale;
    g.sparkleWidthScale = c.widthScale;
    g.sparkleNudgeX = c.nudgeX;
    g.sparkleNudgeY = c.nudgeY;
    const LONG passes = g.sparklePasses;
    if (passes < 1 || (g.sparkleLoggedPasses != -1 && c.scale == g.sparkleLoggedScale)) return;
    g.sparkleLoggedPasses = passes;
    g.sparkleLoggedScale = c.scale;
    const float hostLeft = g.sparkleHostLeft, hostWidth = g.sparkleHostWidth;
    Log("[hud] card sparkle view: the game gave left %.4f width %.4f (of the screen's width); card_sparkle_fix %d, "
        "scale %.4f -> left %.4f width %.4f, nudge x %+.4f y %+.4f. Window %dx%d.",
        static_cast<double>(hostLeft), static_cast<double>(hostWidth), static_cast<int>(mode),
        static_cast<double>(c.scale), static_cast<double>(HudSparkleLeft(c, hostLeft)),
        static_cast<double>(HudSparkleWidth(c, hostWidth)), static_cast<double>(c.nudgeX),
        static_cast<double>(c.nudgeY), m.width, m.height);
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
