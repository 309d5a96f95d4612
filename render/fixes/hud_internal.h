#pragma once
// What the files of the widescreen HUD layout share: the host's engine-view and Drawable
// layout they all check against, the state of the layout, and the steps one file asks of
// another. hud.cpp installs and owns the state; hud_measure.cpp measures the window;
// hud_groups.cpp moves a group through its Drawable; hud_layout.cpp lays the gameplay HUD out
// after each HUD Update; hud_views.cpp serves the radar's and the card sparkle's engine views;
// hud_booth.cpp and hud_bonus.cpp lay out the phone booth's screen and the bonus game's menu.
// All on the host's main thread unless said.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "render/fixes/hud_core.h"

namespace hud_detail {

// The engine view's method table and what it must hold.
constexpr uint32_t kViewVtable = 0x5F4AE4;
constexpr uint32_t kViewDisplay = 0x53D550, kViewGet = 0x53C8B0, kViewPos = 0x53C9A0, kViewTranslate = 0x53C9C0;
// The FeGroup Drawable's method table: get position at +0x0C, set position at +0x48; the two
// functions a this-adjusting thunk in another Drawable's table must lead to.
constexpr uint32_t kDrawableVtable = 0x5F53C4;
constexpr uint32_t kDrawableGet = 0x540BD0, kDrawableSet = 0x540CC0;
constexpr uint32_t kThunkGetTarget = 0x544A00, kThunkSetTarget = 0x544970;

// The engine view's set-up, view object in ESI, at the load of its left (fld dword ptr
// [esi+7Ch]; fadd dword ptr [esi+0C0h]): both instructions are replaced and the detour returns by
// a jump to the instruction after them.
constexpr uintptr_t kViewport = 0x53D3AD, kViewportBack = 0x53D3B6;

using TranslateFn = void(__thiscall*)(uint32_t self, int32_t dx, int32_t dy);

constexpr size_t kGroupRecords = 32;

struct GroupRecord {
    uint32_t group;
    int32_t applied;
    int32_t lastX;
    bool originKnown, logged, rebaseLogged;
};

// The lines each part of the layout logs once, in one record, so that one clear (a new HUD
// object, a new window measure, the switch changed) gives every part its lines again. The
// groups' own lines are flagged in their records.
struct Once {
    bool targets, applied, incomplete, off, radar, coinFault, full, map3d, mapHole, view3dMismatch, viewHoleMismatch,
        view3dFault, viewHoleFault;
    bool coin;   // the coin counter's line
    bool booth;  // the phone booth's line
    bool bonus;  // the bonus game menu's line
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
    bool coinApplied = false;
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

extern Hud g;

// The phone booth's screen and the bonus game's menu, laid out by their own host code beside the
// gameplay HUD's Update.
struct Sides {
    // The booth screen's four groups and its car view as last laid out (the view with the offset
    // it carries): the next HUD Update puts them back.
    bool boothRestore = false;
    uint32_t boothGroups[4] = {};
    uint32_t boothView = 0;
    int32_t boothViewApplied = 0;
    // The bonus game's menu and its two prompt groups as last laid out.
    uint32_t bonusMenu = 0;
    uint32_t bonusGroups[2] = {};
};

extern Sides g_sides;

inline void* P(uint32_t v)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

inline const char* OnOff(bool on)
{
    return on ? "On" : "Off";
}

// hud.cpp: any thread asks for the once-only lines again; the layout clears them (main thread).
void RequestClearOnce();
void ClearOnce();

// hud_measure.cpp: the window measure, at most once a second (any thread), and the measure last
// taken.
void HudRefreshClientSize();
HudMeasure Measure();

// hud_groups.cpp: moves a group to `offset` from where the host put it, by the change from the
// offset it carries (a group not yet tracked gets a record); forgets a group the table no longer
// follows.
bool HudMoveGroup(uint32_t group, int32_t offset, const char* name);
void HudForgetGroup(uint32_t group);

// hud_views.cpp: the radar's two engine views follow the map group at `mapRight` (0 while the
// layout is off).
void HudAlignRadarViewport(uint32_t hud, int32_t mapRight);

// hud_booth.cpp: the booth's groups and car view back where the host put them, once after each
// booth layout.
void HudBoothRestore();

// hud_bonus.cpp: the bonus game's prompts follow the edges through the menu's HandleMessage, when
// the slot still holds the host's method as it stands in the retail build.
void InstallBonusMenuHook();

}  // namespace hud_detail

// The naked detours the installer places (hud_layout.cpp, hud_views.cpp).
extern "C" {
extern void* g_hudUpdateTrampoline;
void HudUpdateDetour();
void HudViewportDetour();
}
