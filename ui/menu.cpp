#include "ui/menu.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/format.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "gameplay/missions.h"
#include "population/peds.h"
#include "render/device/capture.h"
#include "render/device/next_start.h"
#include "render/effects/aa.h"
#include "render/effects/alphamips.h"
#include "render/effects/filtering.h"
#include "render/effects/post.h"
#include "render/fixes/art_fixes.h"
#include "render/fixes/billboardz.h"
#include "render/fixes/camcut.h"
#include "render/fixes/camera.h"
#include "render/fixes/hud.h"
#include "render/fixes/seamfix.h"
#include "sim/scheduler.h"
#include "ui/notices.h"
#include "ui/notices_core.h"
#include "ui/options.h"
#include "ui/startup.h"
#include "ui/update.h"
#include "world/drawdist.h"

namespace {

// Written by the service thread only; the open flag is read by other threads as a plain byte.
MenuNav g_nav;
ReloadMemo g_memo;
int g_voiceRemembered = -1;

struct MenuWindow {
    HWND window;
    bool registered;
    bool painted;
    uint32_t lastHash;
    DibSurface surface;
    char titleFace[LF_FACESIZE];
    char bodyFace[LF_FACESIZE];
};
MenuWindow g_menu;
uint32_t g_pumpCount;

constexpr DWORD kMenuExStyle = 0x080800A8;  // no-activate, layered, tool window, transparent to the mouse, topmost

MenuLive ReadLive()
{
    MenuLive v{};
    v.masterOff = IsMasterOff();
    v.physicsMode = GetPhysicsMode();
    v.textureFilter = GetTextureFilter();
    v.textureFilterCount = GetTextureFilterModeCount();
    v.textureFilterName = GetTextureFilterModeName(v.textureFilter);
    v.mipmaps = IsMipmapsEnabled();
    v.lodBias = GetLodBias();
    v.d3dHooksNext = GetD3dHooksNext();
    v.d3dHooksRunning = GetSettings()->gfx_d3d_hooks != 0;
    v.hdFonts = GetHdFonts();
    v.hdMenuArt = GetHdMenuArt();
    v.hudGold = GetHudGold();
    v.hudLightBar = GetHudLightBar();
    v.hdWorldIcons = GetHdWorldIcons();
    v.artMask = GetArtFixMask();
    v.drawDistOn = IsDrawDistOn();
    v.propDistLevel = GetPropDistLevel();
    v.pedsInstalled = IsPedsInstalled();
    v.pedsLevel = GetPedsLevel();
    v.pedsLevelCount = GetPedsLevelCount();
    v.pedsLevelName = GetPedsLevelName(v.pedsLevel);
    v.updaterInstalled = IsUpdaterInstalled();
    v.updateCheckOn = v.updaterInstalled && IsUpdateCheckOn();
    v.voiceLinesState = VoiceLinesGroupState(v.artMask, &g_voiceRemembered);
    v.autosave = IsAutosaveEnabled();
    v.autosaveNotice = IsAutosaveNoticeEnabled();
    v.hardModeAvailable = HardModeAvailable();
    v.hardMode = GetHardModeDifficulty();
    v.gameDevice9 = HasGameDevice9();
    v.antiAliasing = GetAntiAliasing();
    v.transparencyAa = IsTransparencyAaEnabled();
    v.shockBlur = IsBlurEnabled();
    v.colourGrade = IsGradeEnabled();
    v.alphaMips = IsAlphaMipsEnabled();
    v.seamBackdrop = IsSeamFixBackdropEnabled();
    v.seamCutout = IsSeamFixCutoutEnabled();
    v.billboardZ = IsBillboardZEnabled();
    v.camCutInstalled = IsCamCutFixInstalled();
    v.camCut = IsCamCutFixEnabled();
    v.startupPrompt = IsStartupPromptOn();
    v.hudWidescreen = IsHudWidescreenEnabled();
    v.cameraFov = GetCameraFov();
    v.cameraDistance = GetCameraDistance();
    v.cameraHeight = GetCameraHeight();
    v.cameraFovConsole = IsCameraFovConsole();
    return v;
}

// The plain switches: Enter inverts, Right sets on, Left sets off.
struct SwitchRow {
    int row;
    bool (*get)();
    void (*set)(bool);
};
constexpr SwitchRow kSwitchRows[] = {
    {kRowAlphaMips, IsAlphaMipsEnabled, SetAlphaMipsEnabled},
    {kRowBackdropSeams, IsSeamFixBackdropEnabled, SetSeamFixBackdropEnabled},
    {kRowCutoutEdges, IsSeamFixCutoutEnabled, SetSeamFixCutoutEnabled},
    {kRowTreeOverlap, IsBillboardZEnabled, SetBillboardZEnabled},
    {kRowIntroCamera, IsCamCutFixEnabled, SetCamCutFixEnabled},
    {kRowStartupPrompt, IsStartupPromptOn, SetStartupPromptOn},
    {kRowHudWidescreen, IsHudWidescreenEnabled, SetHudWidescreenEnabled},
    {kRowMipmaps, IsMipmapsEnabled, SetMipmapsEnabled},
    {kRowTransparencyAa, IsTransparencyAaEnabled, SetTransparencyAaEnabled},
    {kRowShockBlur, IsBlurEnabled, SetBlurEnabled},
    {kRowColourGrade, IsGradeEnabled, SetGradeEnabled},
};

const SwitchRow* FindSwitchRow(int row)
{
    for (const SwitchRow& s : kSwitchRows)
        if (s.row == row) return &s;
    return nullptr;
}

void RowTexts(int row, char* caption, size_t captionSize, char* value, size_t valueSize, void*)
{
    MenuRowText(row, caption, captionSize, value, valueSize);
}

void SetVoiceLinesMask(uint32_t mask)
{
    SetArtFix(18, (mask >> 18) & 1u);
}

// One row action with the reload memo around it.
template <class Action>
void Act(int row, Action action)
{
    char caption[64], old[64], now[64];
    MenuRowText(row, caption, sizeof caption, old, sizeof old);
    action();
    MenuRowText(row, caption, sizeof caption, now, sizeof now);
    RememberReloadRow(g_memo, row, old, now);
}

void CheckForUpdatesNow()
{
    if (RunUpdaterVisible())
        ShowNotice("Updater Opened",
                   "The updater checks for a new version in its own window. If there is one, it downloads it and asks "
                   "you to close the game to install it.");
    else
        ShowNotice("Updater Not Found",
                   "The Veltra updater is not installed. Download the latest version from the Veltra website instead.");
}

bool Acting()
{
    return g_nav.open && !IsNoticeUp();
}

// ---- the window

float CurrentMenuScale()
{
    RECT r;
    HWND game = FindGameWindow();
    if (!game || !GetWindowRect(game, &r)) return 1.0f;
    return MenuScale(r.bottom - r.top);
}

bool EnsureMenuWindow()
{
    if (g_menu.window) return true;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!g_menu.registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = kMenuClass;
        g_menu.registered = RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!g_menu.registered) return false;
    }
    g_menu.window = CreateWindowExA(kMenuExStyle, kMenuClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    return g_menu.window != nullptr;
}

// ---- drawing

int S(double k, float s)
{
    return ScaledPixels(k, s);
}

COLORREF Ref(Rgb c)
{
    return RGB(c.r, c.g, c.b);
}

void DrawMenuText(HDC dc, const char* text, int left, int top, int right, int bottom, UINT format, Rgb colour)
{
    wchar_t wide[256];
    WideFrom1252(text, wide, 256);
    SetTextColor(dc, Ref(colour));
    RECT r{left, top, right, bottom};
    DrawTextW(dc, wide, -1, &r, format | DT_NOPREFIX);
}

int MenuTextWidth(HDC dc, const char* text)
{
    wchar_t wide[256];
    WideFrom1252(text, wide, 256);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, wide, -1, &r, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    return r.right - r.left;
}

void FillMenuRect(HDC dc, int left, int top, int right, int bottom, Rgb colour)
{
    HBRUSH brush = CreateSolidBrush(Ref(colour));
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

HFONT MakeFont(const char* face, double k, float s, int weight)
{
    return CreateFontA(FontCharHeight(k, s), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, face);
}

HFONT MakeMenuFont(double k, float s, int weight)
{
    return MakeFont(g_menu.bodyFace, k, s, weight);
}

bool PickFontFace(HDC dc, const char* face)
{
    HFONT f = CreateFontA(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, face);
    if (!f) return false;
    HGDIOBJ old = SelectObject(dc, f);
    char got[LF_FACESIZE] = "";
    GetTextFaceA(dc, sizeof got, got);
    SelectObject(dc, old);
    DeleteObject(f);
    return lstrcmpiA(got, face) == 0;
}

void PickFaces(HDC dc)
{
    if (g_menu.bodyFace[0]) return;
    auto pick = [dc](char* out, std::initializer_list<const char*> faces, const char* fallback) {
        FormatString(out, LF_FACESIZE, "%s", fallback);
        for (const char* face : faces)
            if (PickFontFace(dc, face)) {
                FormatString(out, LF_FACESIZE, "%s", face);
                return;
            }
    };
    pick(g_menu.titleFace, {"Comic Sans MS", "Kristen ITC", "Segoe Print", "Arial Black"}, "Arial Black");
    pick(g_menu.bodyFace, {"Comic Sans MS", "Franklin Gothic Medium", "Segoe UI", "Tahoma", "Arial"}, "Arial");
}

void DrawScrollArrow(HDC dc, int centreX, int bandTop, int bandHeight, bool up, bool active, float s)
{
    const int half = S(9, s), height = S(6, s), mid = bandTop + bandHeight / 2;
    POINT p[3];
    if (up) {
        p[0] = {centreX - half, mid + height / 2};
        p[1] = {centreX + half, mid + height / 2};
        p[2] = {centreX, mid - height / 2 - 1};
    } else {
        p[0] = {centreX - half, mid - height / 2};
        p[1] = {centreX + half, mid - height / 2};
        p[2] = {centreX, mid + height / 2 + 1};
    }
    const Rgb c = active ? kMenuGold : kMenuTrack;
    HBRUSH brush = CreateSolidBrush(Ref(c));
    HPEN pen = CreatePen(PS_SOLID, 1, Ref(c));
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Polygon(dc, p, 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// The fonts of one render; freed at the end of the scope.
struct Fonts {
    HFONT title, row, description, hint, note;
    ~Fonts()
    {
        for (HFONT f : {title, row, description, hint, note})
            if (f) DeleteObject(f);
    }
    bool Ok() const { return title && row && description && hint && note; }
};

void DrawRow(HDC dc, const MenuView& view, int i, int y, float s, int W)
{
    const MenuRow& r = view.rows[i];
    const int R = S(38, s), M = S(26, s), G = S(8, s);
    const bool selected = i == view.selected;
    if (selected) {
        HBRUSH brush = CreateSolidBrush(Ref(kMenuGold));
        HPEN pen = CreatePen(PS_SOLID, 1, Ref(kMenuGold));
        HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
        RoundRect(dc, S(9, s), y + S(2, s), W - S(9, s), y + R - S(2, s), G, G);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(brush);
        DeleteObject(pen);
    }
    const Rgb caption = selected ? kMenuDark : r.unavailable ? kMenuGrey : kMenuCaption;
    const Rgb value = selected ? kMenuDark : r.unavailable ? kMenuGrey : kMenuGold;
    if (r.kind == 2) {
        DrawMenuText(dc, r.caption, M, y, W - M, y + R, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                     selected ? kMenuDark : kMenuGold);
        return;
    }
    DrawMenuText(dc, r.caption, M + S(6, s), y, W - M, y + R, DT_LEFT | DT_VCENTER | DT_SINGLELINE, caption);
    const UINT right = DT_RIGHT | DT_VCENTER | DT_SINGLELINE;
    if (r.kind == 1) {
        DrawMenuText(dc, "\xBB", M, y, W - S(6, s) - M, y + R, right, value);
        return;
    }
    char shown[64];
    FormatString(shown, sizeof shown, selected ? "< %s >" : "%s", r.value);
    DrawMenuText(dc, shown, M, y, W - S(6, s) - M, y + R, right, value);
    if (r.slider < 0 || r.unavailable) return;
    const int trackW = S(64, s), trackH = std::max(2, S(4, s));
    const int top = y + (R - trackH) / 2;
    const int x = MenuSliderLeft(W, s, MenuTextWidth(dc, shown), MenuTextWidth(dc, r.caption));
    if (x < 0) return;
    FillMenuRect(dc, x, top, x + trackW, top + trackH, selected ? kMenuDark : kMenuTrack);
    const int filled = S(64.0 * std::clamp(r.slider, 0.0f, 1.0f), s);
    if (filled >= 1) FillMenuRect(dc, x, top, x + filled, top + trackH, selected ? kMenuBackground : kMenuGold);
}

}  // namespace

// ---- keys

void ToggleMenu()
{
    if (IsNoticeUp()) return;
    if (!g_nav.open) {
        g_nav.open = true;
        return;
    }
    MenuNavClose(g_nav);
    if (g_menu.window) ShowWindow(g_menu.window, SW_HIDE);
    const ReloadNotice n = TakeReloadNotice(g_memo, RowTexts, nullptr);
    if (n.count > 0) ShowNotice(n.title, n.text);
}

void MenuOnUp()
{
    if (Acting()) MenuNavUp(g_nav);
}

void MenuOnDown()
{
    if (Acting()) MenuNavDown(g_nav);
}

namespace {
void LeftOrRight(int delta)
{
    if (!Acting()) return;
    const int row = RowUnderCursor(g_nav);
    if (row == kNoRow) return;
    if (row == kRowBack) {
        MenuNavPop(g_nav);
        return;
    }
    const int page = PageOfLinkRow(row);
    if (page >= 0) {
        if (delta > 0) MenuNavPush(g_nav, page);
        return;
    }
    Act(row, [row, delta] { MenuChangeRow(row, delta); });
}
}  // namespace

void MenuOnLeft()
{
    LeftOrRight(-1);
}

void MenuOnRight()
{
    LeftOrRight(+1);
}

void MenuOnEnter()
{
    if (!Acting()) return;
    const int row = RowUnderCursor(g_nav);
    if (row == kNoRow) return;
    if (row == kRowBack) {
        MenuNavPop(g_nav);
        return;
    }
    if (row == kRowResetAll) {
        ResetAllOptions();
        return;
    }
    if (row == kRowCheckNow) {
        CheckForUpdatesNow();
        return;
    }
    const int page = PageOfLinkRow(row);
    if (page >= 0) {
        MenuNavPush(g_nav, page);
        return;
    }
    Act(row, [row] {
        switch (row) {
        case kRowPropDist:
        case kRowPedDensity:
        case kRowTextureFilter:
        case kRowHdFonts:
        case kRowHudLightBar:
        case kRowHudFrame:
        case kRowHdMenuArt:
        case kRowAntiAliasing:
            MenuCycleRow(row);
            break;
        case kRowSharpness:
        case kRowCameraFov:
        case kRowCameraDistance:
        case kRowCameraHeight:
            MenuChangeRow(row, +1);
            break;
        default:
            MenuToggleRow(row);
            break;
        }
    });
}

void MenuOnBack()
{
    if (!Acting()) return;
    if (g_nav.page == 0) ToggleMenu();
    else MenuNavPop(g_nav);
}

bool IsMenuOpen()
{
    return __atomic_load_n(&g_nav.open, __ATOMIC_RELAXED);
}

bool IsModEnabled()
{
    return !IsMasterOff();
}

// ---- rows

int MenuRowText(int row, char* caption, size_t captionSize, char* value, size_t valueSize)
{
    return MenuRowTextFrom(ReadLive(), row, caption, captionSize, value, valueSize);
}

void MenuToggleRow(int row)
{
    const int bit = ArtBitOfRow(row);
    if (bit >= 0) {
        SetArtFix(bit, !IsArtFixOn(bit));
        return;
    }
    if (const SwitchRow* s = FindSwitchRow(row)) {
        s->set(!s->get());
        return;
    }
    switch (row) {
    case kRowMaster:
        SetMasterSwitch(IsMasterOff());
        break;
    case kRowPhysics:
        SetPhysicsMode((GetPhysicsMode() + 1) % 3);
        break;
    case kRowD3dHooks:
        SetD3dHooksNext(!GetD3dHooksNext());
        break;
    case kRowHdWorldIcons:
        SetHdWorldIcons(GetHdWorldIcons() ? 0 : 1);
        break;
    case kRowVoiceLines:
        SetVoiceLinesMask(CycleVoiceLinesGroup(GetArtFixMask(), +1, &g_voiceRemembered));
        break;
    case kRowUpdateCheck:
        SetUpdateCheckOn(!IsUpdateCheckOn());
        break;
    case kRowAutosave:
        SetAutosaveEnabled(!IsAutosaveEnabled());
        break;
    case kRowAutosaveNotice:
        SetAutosaveNoticeEnabled(!IsAutosaveNoticeEnabled());
        break;
    case kRowDifficulty:
        SetHardModeDifficulty(GetHardModeDifficulty() ? 0 : 1);
        break;
    default:
        break;
    }
}

void MenuCycleRow(int row)
{
    switch (row) {
    case kRowPropDist:
        SetPropDistLevel(ListNext(GetPropDistLevel(), 5));
        break;
    case kRowPedDensity:
        SetPedsLevel(ListNext(GetPedsLevel(), GetPedsLevelCount()));
        break;
    case kRowTextureFilter:
        SetTextureFilter(ListNext(GetTextureFilter(), GetTextureFilterModeCount()));
        break;
    case kRowHdFonts:
        SetHdFonts(GetHdFonts() ? 0 : 1);
        break;
    case kRowHdMenuArt:
        SetHdMenuArt(GetHdMenuArt() ? 0 : 1);
        break;
    case kRowHudFrame:
        SetHudGold(GetHudGold() == 2 ? 1 : 2);
        break;
    case kRowHudLightBar:
        SetHudLightBar(GetHudLightBar() == 2 ? 1 : 2);
        break;
    case kRowAntiAliasing:
        SetAntiAliasing(AaLevelOf((AaRungOf(GetAntiAliasing()) + 1) % 5));
        break;
    default:
        break;
    }
}

void MenuChangeRow(int row, int delta)
{
    const bool up = delta > 0;
    const int bit = ArtBitOfRow(row);
    if (bit >= 0) {
        SetArtFix(bit, up ? 1 : 0);
        return;
    }
    if (const SwitchRow* s = FindSwitchRow(row)) {
        s->set(up);
        return;
    }
    switch (row) {
    case kRowMaster:
        SetMasterSwitch(up);
        break;
    case kRowPhysics:
        SetPhysicsMode(GetPhysicsMode() + delta);
        break;
    case kRowResetAll:
        ResetAllOptions();
        break;
    case kRowPropDist:
        SetPropDistLevel(GetPropDistLevel() + delta);
        break;
    case kRowPedDensity:
        SetPedsLevel(GetPedsLevel() + delta);
        break;
    case kRowTextureFilter:
        SetTextureFilter(GetTextureFilter() + delta);
        break;
    case kRowSharpness:
        SetLodBias(SharpnessStep(GetLodBias(), delta));
        break;
    case kRowCameraFov:
        SetCameraFov(StepCameraFov(GetCameraFov(), delta, GetConsoleCameraFov()));
        break;
    case kRowCameraDistance:
        SetCameraDistance(StepCameraValue(GetCameraDistance(), delta));
        break;
    case kRowCameraHeight:
        SetCameraHeight(StepCameraValue(GetCameraHeight(), delta));
        break;
    case kRowD3dHooks:
        SetD3dHooksNext(up);
        break;
    case kRowHdFonts:
        SetHdFonts(up ? 1 : 0);
        break;
    case kRowHdMenuArt:
        SetHdMenuArt(up ? 1 : 0);
        break;
    case kRowHudFrame:
        SetHudGold(up ? 2 : 1);
        break;
    case kRowHudLightBar:
        SetHudLightBar(up ? 2 : 1);
        break;
    case kRowHdWorldIcons:
        SetHdWorldIcons(up ? 1 : 0);
        break;
    case kRowVoiceLines:
        SetVoiceLinesMask(CycleVoiceLinesGroup(GetArtFixMask(), delta, &g_voiceRemembered));
        break;
    case kRowUpdateCheck:
        SetUpdateCheckOn(up);
        break;
    case kRowAutosave:
    case kRowAutosaveNotice:
        // Either side inverts.
        MenuToggleRow(row);
        break;
    case kRowDifficulty:
        SetHardModeDifficulty(up ? 1 : 0);
        break;
    case kRowAntiAliasing:
        SetAntiAliasing(AaLevelOf(AaRungOf(GetAntiAliasing()) + delta));
        break;
    default:
        break;
    }
}

// ---- the pump

int MenuRowsThatFit()
{
    HWND game = FindGameWindow();
    RECT client;
    if (!game || !GetClientRect(game, &client) || client.bottom - client.top <= 0) return kMenuViewRows;
    return MenuRowsThatFitIn(client.bottom - client.top, CurrentMenuScale());
}

void BuildMenuView(MenuView& view)
{
    BuildMenuViewFrom(g_nav, ReadLive(), MenuRowsThatFit(), view);
}

uint32_t MenuRedrawHash()
{
    return MenuRedrawHashFrom(g_nav, ReadLive(), MenuRowsThatFit(), CurrentMenuScale());
}

HWND GetMenuWindow()
{
    return g_menu.window;
}

bool RenderMenuPanel(const MenuView& view, float s, DibSurface& surface)
{
    FreeDibSurface(surface);
    if (view.visible < 1 || view.visible > kMenuViewRows) return false;
    int W, H;
    MenuPanelSizeOf(view, s, W, H);
    if (W <= 31 || H <= 31) return false;
    if (!MakeDibSurface(surface, W, H)) return false;
    HDC dc = surface.dc;
    PickFaces(dc);
    Fonts f{MakeFont(g_menu.titleFace, 28, s, 700), MakeMenuFont(21, s, 600), MakeMenuFont(14, s, 400),
            MakeMenuFont(15, s, 400), MakeMenuFont(13, s, 400)};
    if (!f.Ok()) {
        FreeDibSurface(surface);
        return false;
    }
    const int T = S(58, s), G = S(8, s), R = S(38, s), P = S(10, s), M = S(26, s), A = MenuScrollArrowHeight(view, s);
    SetBkMode(dc, TRANSPARENT);
    FillMenuRect(dc, 0, 0, W, H, kMenuBackground);
    HGDIOBJ oldFont = SelectObject(dc, f.title);
    DrawMenuText(dc, view.title, M, S(4, s), W - M, T - S(12, s), DT_CENTER | DT_VCENTER | DT_SINGLELINE, kMenuGold);
    FillMenuRect(dc, M, T - P, W - M, T - S(7, s), kMenuGold);
    SelectObject(dc, f.row);
    if (A) DrawScrollArrow(dc, W / 2, T + G, A, true, view.moreAbove, s);
    for (int i = 0; i < view.visible; ++i) DrawRow(dc, view, i, T + G + A + i * R, s, W);
    if (A) DrawScrollArrow(dc, W / 2, T + G + A + view.visible * R, A, false, view.moreBelow, s);
    const int y0 = T + G + A + view.visible * R + A + P;
    int y1 = y0;
    if (view.description[0]) {
        SelectObject(dc, f.description);
        DrawMenuText(dc, view.description, M, y0, W - M, y0 + S(46, s), DT_CENTER | DT_WORDBREAK, kMenuGrey);
        y1 = y0 + S(46, s);
    }
    FillMenuRect(dc, M, y1, W - M, y1 + S(2, s), kMenuTrack);
    SelectObject(dc, f.hint);
    const UINT line = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    int y = y1 + S(2, s) + S(4, s);
    DrawMenuText(dc, view.hint1, 0, y, W, y1 + S(2, s) + S(22, s), line, kMenuHint);
    y = y1 + S(2, s) + S(22, s);
    if (view.hint2[0]) {
        DrawMenuText(dc, view.hint2, 0, y, W, y + S(18, s), line, kMenuHint);
        y += S(18, s);
    }
    if (view.reloadNote) {
        SelectObject(dc, f.note);
        DrawMenuText(dc, "* restart the level to take effect", 0, y, W, y + S(20, s), line, kMenuHint);
    }
    SelectObject(dc, oldFont);
    GdiFlush();
    MenuAlphaPass(surface.pixels, W, H, s);
    return true;
}

uint32_t GetMenuPumpCount()
{
    return __atomic_load_n(&g_pumpCount, __ATOMIC_ACQUIRE);
}

void MenuPump()
{
    __atomic_add_fetch(&g_pumpCount, 1, __ATOMIC_RELEASE);
    OptionWriteBackStep();
    if (g_menu.window) {
        MSG m;
        while (PeekMessageA(&m, g_menu.window, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    if (!g_nav.open) return;
    if (!g_menu.window) {
        if (!FindGameWindow() || !EnsureMenuWindow()) return;
    }
    const uint32_t h = MenuRedrawHash();
    if (!g_menu.painted || h != g_menu.lastHash) {
        MenuView view;
        BuildMenuView(view);
        if (RenderMenuPanel(view, CurrentMenuScale(), g_menu.surface) && PushLayeredBitmap(g_menu.window, g_menu.surface, 255)) {
            g_menu.lastHash = h;
            g_menu.painted = true;
        }
    }
    HWND game = FindGameWindow();
    RECT r;
    if (!game || !GetWindowRect(game, &r)) return;
    MenuView view;
    BuildMenuView(view);
    int w, hgt;
    // The scale from the same reading of the window as the place.
    MenuPanelSizeOf(view, MenuScale(r.bottom - r.top), w, hgt);
    SetWindowPos(g_menu.window, HWND_TOPMOST, (r.left + r.right) / 2 - w / 2, (r.top + r.bottom) / 2 - hgt / 2, w, hgt,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
}
