// The engine views inside the HUD that no group move reaches: the radar's 3D map, drawn through
// two engine views that follow the map group and are narrowed by the window's aspect, and the
// card sparkle's view, whose left and width are corrected. The viewport hook inside the host's
// engine view set-up serves both on each pass; the service thread computes the sparkle's
// correction.
#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/fixes/hud.h"
#include "render/fixes/hud_internal.h"

namespace hud_detail {

namespace {

// The view's width (a fraction of the screen's width) is the float at ESP+28h in the set-up's
// frame; its dimension words at +84h and +88h, its vertical offset at +0C4h.
constexpr uint32_t kViewWidthWord = 0x84, kViewVertical = 0xC4;
// The card sparkle's view is the one of 620 x 460.
constexpr int32_t kSparkleViewWidth = 620, kSparkleViewHeight = 460;
// The HUD object's radar (CHudMap).
constexpr uint32_t kHudMap = 0x19C;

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

}  // namespace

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

}  // namespace hud_detail

using namespace hud_detail;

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
