/*
 * Runs the in-game settings menu: a layered window that never takes the focus, centred over the
 * game window. The rows come from menu_rows.inc, included twice under different macros to make the
 * access table and the extra snapshot reads. Key handlers move g_nav or go through RowKey, which
 * opens a page, runs an action or changes a setting. MenuPump, called over and over, draws from a
 * cached MenuLive snapshot and repaints only when the redraw hash changes. Opening, acting on a
 * row and ageing all renew that snapshot.
 */
#include "ui/menu.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/format.h"
#include "core/settings.h"
#include "gameplay/autosave.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/booth3d.h"
#include "gameplay/cars.h"
#include "gameplay/cellcars.h"
#include "gameplay/eax.h"
#include "gameplay/dialogue.h"
#include "gameplay/loadcont.h"
#include "gameplay/missions.h"
#include "gameplay/phoneanswer.h"
#include "gameplay/racecomplete.h"
#include "gameplay/racemusic.h"
#include "gameplay/soundswitch.h"
#include "gameplay/respawn.h"
#include "gameplay/steeranim.h"
#include "gameplay/tutorial_voice.h"
#include "gameplay/nearmiss.h"
#include "gameplay/waspdialog.h"
#include "population/brakelights.h"
#include "population/peds.h"
#include "population/pedpaths.h"
#include "population/pedvar.h"
#include "population/traffic.h"
#include "population/traffic_drivers.h"
#include "population/traffic_junctions.h"
#include "population/traffic_presets.h"
#include "population/traffic_variety.h"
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
#include "render/fixes/iconfix.h"
#include "render/fixes/seamfix.h"
#include "render/fixes/zwrite.h"
#include "sim/glass_sort.h"
#include "sim/npcsync.h"
#include "sim/particles.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "ui/notices.h"
#include "ui/notices_core.h"
#include "ui/option_queue.h"
#include "ui/options.h"
#include "ui/startup.h"
#include "ui/update.h"
#include "world/drawdist.h"
#include "world/entcost.h"
#include "world/loader_pacing.h"
#include "world/prop_rules.h"
#include "world/zone_lead.h"
#include "world/zone_wide.h"
#include "world/zone_window.h"
#include "world/residency.h"

namespace {

// Written by the service thread only; the open flag is published to the window registry for
// the other threads (IsMenuOpen).
MenuNav g_nav;
// Act hands it a row's value text from before and after each change, and ToggleMenu asks it for
// the notice to show when the menu closes.
ReloadMemo g_memo;
// Both voice group functions take its address, so what they leave here lasts from one key press to
// the next.
int g_voiceRemembered = -1;

// One zeroed instance exists: a null window means not created yet, an empty bodyFace means the
// fonts are not picked yet. The window and its surface outlive a closing of the menu and are used
// again at the next opening.
struct MenuWindow {
    HWND window;
    bool registered;
    bool painted;
    // Hash of the last picture that was both rendered and pushed to the window; it means something
    // only once painted is true.
    uint32_t lastHash;
    DibSurface surface;
    char titleFace[LF_FACESIZE];
    char bodyFace[LF_FACESIZE];
    bool lookAgain;  // the game window is searched afresh at the next pass: the menu opened
    bool shown;      // shown at `placed` since it was last hidden
    RECT placed;
};
MenuWindow g_menu;
uint32_t g_pumpCount;

constexpr DWORD kMenuExStyle = 0x080800A8;  // no-activate, layered, tool window, transparent to the mouse, topmost

// ---- the row table's getters and setters where a row needs a few words more than the feature
// offers

// The master row's value is the master-off flag.
void SetMasterOff(bool off)
{
    SetMasterSwitch(!off);
}

// The voice toggles of the group "All Voice Lines", in member order (the [art] bit 18 after them
// is the row's own value).
struct VoiceLineMember {
    bool (*available)();
    bool (*get)();
    void (*set)(bool on);
    bool defaultOn;
};
// The index ties a toggle to its member: ReadVoiceLineToggles fills the array in this order and
// CycleVoiceLines writes it back by the same index.
const VoiceLineMember kVoiceLineMembers[] = {
    {IsWaspDialogInstalled, IsWaspDialogEnabled, SetWaspDialogEnabled, true},
    {IsNearMissInstalled, IsNearMissLinesEnabled, SetNearMissLinesEnabled, true},
    {IsNearMissWreckLinesInstalled, IsNearMissWreckLinesEnabled, SetNearMissWreckLinesEnabled, true},
    {IsNearMissTrafficLinesAvailable, IsNearMissTrafficLinesEnabled, SetNearMissTrafficLinesEnabled, true},
    {IsRaceCompleteInstalled, IsRaceCompleteEnabled, SetRaceCompleteEnabled, true},
    {IsPhoneAnswerInstalled, IsPhoneAnswerEnabled, SetPhoneAnswerEnabled, false},
};
constexpr size_t kVoiceLineMemberCount = sizeof kVoiceLineMembers / sizeof kVoiceLineMembers[0];

// The caller must give room for kVoiceLineMemberCount entries.
void ReadVoiceLineToggles(VoiceLineToggle* out)
{
    for (size_t i = 0; i < kVoiceLineMemberCount; ++i) {
        const VoiceLineMember& m = kVoiceLineMembers[i];
        out[i] = {m.available(), m.get(), m.defaultOn};
    }
}

int VoiceLinesState(uint32_t artMask)
{
    VoiceLineToggle toggles[kVoiceLineMemberCount];
    ReadVoiceLineToggles(toggles);
    return VoiceLinesGroupState(toggles, kVoiceLineMemberCount, artMask, &g_voiceRemembered);
}

// The row's setter: the [art] bit 18, after CycleVoiceLines set the toggles.
void SetVoiceLinesMask(uint32_t mask)
{
    SetArtFix(18, (mask >> 18) & 1u);
}

// The toggles' setters in member order, whether or not each is available; the bit follows in
// the row's setter.
uint32_t CycleVoiceLines(uint32_t mask, int delta)
{
    VoiceLineToggle toggles[kVoiceLineMemberCount];
    ReadVoiceLineToggles(toggles);
    // The state is taken before the cycle changes the toggles. A negative one means that no setter
    // is called below, though the mask from the cycle is still returned.
    const int before = VoiceLinesGroupState(toggles, kVoiceLineMemberCount, mask, &g_voiceRemembered);
    const uint32_t after = CycleVoiceLinesGroup(toggles, kVoiceLineMemberCount, mask, delta, &g_voiceRemembered);
    if (before >= 0)
        for (size_t i = 0; i < kVoiceLineMemberCount; ++i) kVoiceLineMembers[i].set(toggles[i].on);
    return after;
}

// Gives StepCameraFov the two-argument form that a step row calls, reading the console's own field
// of view at each step.
float StepFovPastConsole(float fov, int delta)
{
    return StepCameraFov(fov, delta, GetConsoleCameraFov());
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

// Has the plain signature that RowAccess::run needs, so a back row can be an ordinary action.
void MenuPopPage()
{
    MenuNavPop(g_nav);
}

// ---- the row table, menu_rows.inc: what each row reads into the snapshot and what its keys call

int32_t GetTrafficCarsChoice()
{
    return TrafficCarsChoiceOfMode(GetTrafficCarMode());
}

void SetTrafficCarsChoice(int32_t choice)
{
    SetTrafficCarMode(TrafficCarsModeOfChoice(choice));
}

// How the keys and the tests reach one row. Pointers that a kind of row does not use are null and
// must be tested: a link has none of them, an action only run, and an [art] row has no read.
struct RowAccess {
    int id;
    void (*read)(MenuLive& v);           // a setting's value into the snapshot
    void (*act)(bool enter, int delta);  // a setting's keys: Enter, or Left/Right by delta
    double (*get)();                     // a setting's value through its getter
    void (*set)(double value);           // a setting's setter
    void (*run)();                       // an action
    bool anyKey;                         // an action that Left and Right run too
};

// A setting's value read into its snapshot field; its getter and setter for the tests.
#define ROW_VALUE(field, get) [](MenuLive& v) { v.field = static_cast<decltype(MenuLive::field)>(get()); }
// The setter casts the double to the type of the snapshot field, so a fraction written to an
// integer field is cut off.
#define ROW_GET_SET(field, get, set)                       \
    []() -> double { return static_cast<double>(get()); }, \
        [](double x) { set(static_cast<decltype(MenuLive::field)>(x)); }
// Enter flips the value, Right always means on and Left always off, so pressing Right twice leaves
// it on.
#define MENU_SWITCH(page, id, caption, field, get, set, on, off, texts, unless, description) \
    {id, ROW_VALUE(field, get),                                                              \
     [](bool enter, int delta) {                                                             \
         const bool isOn = IsOnValue(get(), on, off);                                        \
         set(enter ? (isOn ? off : on) : delta > 0 ? on : off);                              \
     },                                                                                      \
     ROW_GET_SET(field, get, set), nullptr, false},
// Unlike a switch, the direction is ignored: Enter, Left and Right all flip the value.
#define MENU_TOGGLE(page, id, caption, field, get, set, on, off, texts, unless, description)     \
    {id, ROW_VALUE(field, get), [](bool, int) { set(IsOnValue(get(), on, off) ? off : on); }, \
     ROW_GET_SET(field, get, set), nullptr, false},
#define MENU_LIST(page, id, caption, field, get, set, steps, texts, unless, slider, description)              \
    {id, ROW_VALUE(field, get),                                                                             \
     [](bool enter, int delta) { set(ListStep(static_cast<int32_t>(get()), enter, delta, steps)); }, \
     ROW_GET_SET(field, get, set), nullptr, false},
// Enter counts as one step to the right.
#define MENU_STEP(page, id, caption, field, get, set, step, texts, unless, slider, description)          \
    {id, ROW_VALUE(field, get), [](bool enter, int delta) { set(step(get(), enter ? 1 : delta)); }, \
     ROW_GET_SET(field, get, set), nullptr, false},
#define MENU_KEYS(page, id, caption, field, get, set, enter, leftRight, texts, unless, slider, description) \
    {id, ROW_VALUE(field, get), [](bool isEnter, int delta) { isEnter ? enter() : leftRight(delta); },          \
     ROW_GET_SET(field, get, set), nullptr, false},
// The value is one bit of the art fixes, reached by its number: Enter flips it, Right sets it and
// Left clears it.
#define MENU_ART(page, id, bit, caption, description)                                                        \
    {id, nullptr, [](bool enter, int delta) { SetArtFix(bit, enter ? !IsArtFixOn(bit) : delta > 0); },     \
     []() -> double { return IsArtFixOn(bit) ? 1 : 0; }, [](double x) { SetArtFix(bit, x != 0); }, nullptr, \
     false},
// The entry is empty but must be there: RowKey gives up on a row it cannot find here before it
// asks whether the row is a link.
#define MENU_LINK(page, id, to, caption, description) {id, nullptr, nullptr, nullptr, nullptr, nullptr, false},
#define MENU_ACTION(page, id, caption, run, keys, unless, description) \
    {id, nullptr, nullptr, nullptr, nullptr, run, keys},
// With kAnyKey, Left and Right leave the page just as Enter does.
#define MENU_BACK(id, caption, description) {id, nullptr, nullptr, nullptr, nullptr, MenuPopPage, kAnyKey},
// Expands to nothing in this first pass, so that only rows make table entries; the second pass
// below turns it round.
#define MENU_READ(field, expression)
const RowAccess kRowAccess[] = {
#include "ui/menu_rows.inc"
};
#undef MENU_SWITCH
#undef MENU_TOGGLE
#undef MENU_LIST
#undef MENU_STEP
#undef MENU_KEYS
#undef MENU_ART
#undef MENU_LINK
#undef MENU_ACTION
#undef MENU_BACK
#undef MENU_READ
// For the second inclusion the row macros are empty and each MENU_READ becomes one assignment into
// v, which makes the list the body of the function below. A new kind of row needs a definition in
// both passes.
#define MENU_SWITCH(...)
#define MENU_TOGGLE(...)
#define MENU_LIST(...)
#define MENU_STEP(...)
#define MENU_KEYS(...)
#define MENU_ART(...)
#define MENU_LINK(...)
#define MENU_ACTION(...)
#define MENU_BACK(...)
#define MENU_READ(field, expression) v.field = expression;
void ReadWhatTheTextsRead(MenuLive& v)
{
#include "ui/menu_rows.inc"
}
#undef MENU_SWITCH
#undef MENU_TOGGLE
#undef MENU_LIST
#undef MENU_STEP
#undef MENU_KEYS
#undef MENU_ART
#undef MENU_LINK
#undef MENU_ACTION
#undef MENU_BACK
#undef MENU_READ
#undef ROW_VALUE
#undef ROW_GET_SET

// Null for an id that is not in the table; every caller tests for it.
const RowAccess* FindAccess(int row)
{
    for (const RowAccess& a : kRowAccess)
        if (a.id == row) return &a;
    return nullptr;
}

// The snapshot the pump draws from: taken again when it is marked stale (the menu opened, a
// key acted) and once it has served kMenuSnapshotPasses passes.
struct {
    MenuLive live;
    bool fresh;
    uint32_t age;  // pump passes since it was taken
    // Counts each snapshot stored, by the pump or after a key, for GetMenuSnapshotCount.
    uint32_t taken;
} g_snapshot;

void KeepSnapshot(const MenuLive& live)
{
    g_snapshot.live = live;
    g_snapshot.fresh = true;
    g_snapshot.age = 0;
    ++g_snapshot.taken;
}

// The reference is to the shared snapshot itself, so its contents change at the next KeepSnapshot.
// While it is fresh, calls cost no new reading of the settings.
const MenuLive& PumpSnapshot()
{
    if (!g_snapshot.fresh) KeepSnapshot(TakeMenuSnapshot());
    return g_snapshot.live;
}

void AgePumpSnapshot()
{
    // If kMenuSnapshotPasses were 3, a snapshot taken in one pass would serve that pass and the
    // next two, and the third pass after it would take a new one. This picks up settings changed
    // outside the menu.
    if (++g_snapshot.age >= kMenuSnapshotPasses) g_snapshot.fresh = false;
}

void TakeSnapshotAtNextPass()
{
    g_snapshot.fresh = false;
}

// Adapts MenuRowText to the callback that TakeReloadNotice expects; the context pointer is not
// used. Each call takes a whole new snapshot, so the text shows the value at the time of closing.
void RowTexts(int row, char* caption, size_t captionSize, char* value, size_t valueSize, void*)
{
    MenuRowText(row, caption, captionSize, value, valueSize);
}

// One row action with the reload memo around it; the snapshot after it is the pump's.
template <class Action>
void Act(int row, Action action)
{
    // The old text comes from a new snapshot, not the pump's, which may be several passes old and
    // would then blame this key for a change made elsewhere.
    char caption[64], old[64], now[64];
    MenuRowTextFrom(TakeMenuSnapshot(), row, caption, sizeof caption, old, sizeof old);
    action();
    // Storing this reading lets the next pass draw the new value without taking another one.
    KeepSnapshot(TakeMenuSnapshot());
    MenuRowTextFrom(g_snapshot.live, row, caption, sizeof caption, now, sizeof now);
    RememberReloadRow(g_memo, row, old, now);
}

// What a key does on a row: Enter (enter) or Left/Right (delta).
void RowKey(int row, bool enter, int delta)
{
    // The order matters: a link is settled first, then an action, and only a setting goes through
    // Act and its reload memo. Unknown rows do nothing.
    const RowAccess* a = FindAccess(row);
    if (!a) return;
    const int page = PageOfLinkRow(row);
    if (page >= 0) {
        // Left on a link does nothing, as going back belongs to the back key and the back rows.
        if (enter || delta > 0) MenuNavPush(g_nav, page);
        return;
    }
    if (a->run) {
        if (enter || a->anyKey) a->run();
        // An action may change settings that the rows show, so the cached snapshot is dropped.
        TakeSnapshotAtNextPass();
        return;
    }
    if (a->act) Act(row, [a, enter, delta] { a->act(enter, delta); });
}

bool Acting()
{
    // While a notice is up the menu stays open but its keys are dead.
    return g_nav.open && !IsNoticeUp();
}

// ---- the window

// The game window as one pass reads it: where the panel goes, its scale and the rows that fit.
struct GameView {
    HWND game;
    bool placed;  // its rectangle was read
    RECT rect;
    float scale;
    int fit;
};

// Always returns usable numbers: with no game window, or one whose sizes cannot be read, the scale
// stays 1 and the row count kMenuViewRows. The caller must test placed before using rect.
GameView ReadGameView(bool fresh)
{
    GameView g{GameWindow(fresh), false, {}, 1.0f, kMenuViewRows};
    if (!g.game) return g;
    g.placed = GetWindowRect(g.game, &g.rect) != 0;
    if (g.placed) g.scale = MenuScale(g.rect.bottom - g.rect.top);
    RECT client;
    // A minimised window has an empty client area; the default row count then stays instead of a
    // fit worked out from zero height.
    if (GetClientRect(g.game, &client) && client.bottom - client.top > 0)
        g.fit = MenuRowsThatFitIn(client.bottom - client.top, g.scale);
    return g;
}

bool EnsureMenuWindow()
{
    if (g_menu.window) return true;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!g_menu.registered) {
        WNDCLASSA wc{};
        // No paint handler is needed, because the picture reaches the layered window as a whole
        // bitmap from PushLayeredBitmap.
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = kMenuClass;
        // A class left registered under this name counts as success, so a second registration does
        // not block the menu.
        g_menu.registered = RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!g_menu.registered) return false;
    }
    // Created hidden and one pixel in size; MenuPump gives it its real place and shows it. It must
    // be created on the thread that runs the pump, as PeekMessage only sees windows of its own
    // thread.
    g_menu.window = CreateWindowExA(kMenuExStyle, kMenuClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (g_menu.window) SetOwnWindow(OwnWindow::Menu, g_menu.window);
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

// The text is taken as code page 1252 and drawn as UTF-16, so it looks the same under any system
// code page. DT_NOPREFIX keeps an ampersand in a caption from becoming an underline.
void DrawMenuText(HDC dc, const char* text, int left, int top, int right, int bottom, UINT format, Rgb colour)
{
    wchar_t wide[256];
    WideFrom1252(text, wide, 256);
    SetTextColor(dc, Ref(colour));
    RECT r{left, top, right, bottom};
    DrawTextW(dc, wide, -1, &r, format | DT_NOPREFIX);
}

// Measures with the font selected in dc, so the font the text is drawn with must be selected
// first. DT_CALCRECT only sizes the rectangle and draws nothing.
int MenuTextWidth(HDC dc, const char* text)
{
    wchar_t wide[256];
    WideFrom1252(text, wide, 256);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, wide, -1, &r, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    return r.right - r.left;
}

// The right and bottom edges are not filled, so rectangles that share an edge do not overlap.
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

// Needs PickFaces to have run, or the face name is still empty. The caller owns the font.
HFONT MakeMenuFont(double k, float s, int weight)
{
    return MakeFont(g_menu.bodyFace, k, s, weight);
}

// CreateFont succeeds even for a face that is not installed, as GDI puts another in its place.
// Selecting the font and asking for the name actually in use shows whether the wanted one is
// there.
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
    // bodyFace is filled last, so once it is set both faces are known and the search is not
    // repeated.
    if (g_menu.bodyFace[0]) return;
    auto pick = [dc](char* out, std::initializer_list<const char*> faces, const char* fallback) {
        // The fallback is written first and stays if none of the wanted faces is installed.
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

// Draws a triangle centred in its band. With half 9, height 6 and mid 100, the up arrow has its
// base at y 103 and its tip at 96, the down arrow its base at 97 and its tip at 104.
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
    // Polygon outlines with the current pen, so a pen of the same colour avoids an edge in the
    // default black.
    HPEN pen = CreatePen(PS_SOLID, 1, Ref(c));
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Polygon(dc, p, 3);
    // The old objects go back first, since GDI does not properly delete a brush or pen that is
    // still selected.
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
    // False if even one font could not be made; the destructor still frees the others.
    bool Ok() const { return title && row && description && hint && note; }
};

// Draws row i of the view with its top at y, on a panel W pixels wide. Kind 2 is a centred caption
// alone, kind 1 has a mark at the right instead of a value, and other kinds show the value and
// perhaps a slider. The row font must already be selected, as the slider's place depends on
// measured text.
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
    // Selected is tested first: grey would be hard to read on the gold bar, so an unavailable row
    // under the cursor is drawn dark.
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
        // 0xBB is the double right angle mark in code page 1252.
        DrawMenuText(dc, "\xBB", M, y, W - S(6, s) - M, y + R, right, value);
        return;
    }
    char shown[64];
    // The angle brackets widen the value, so the slider is placed from this text and not from
    // r.value.
    FormatString(shown, sizeof shown, selected ? "< %s >" : "%s", r.value);
    DrawMenuText(dc, shown, M, y, W - S(6, s) - M, y + R, right, value);
    // A negative slider means that the row has none.
    if (r.slider < 0 || r.unavailable) return;
    const int trackW = S(64, s), trackH = std::max(2, S(4, s));
    const int top = y + (R - trackH) / 2;
    const int x = MenuSliderLeft(W, s, MenuTextWidth(dc, shown), MenuTextWidth(dc, r.caption));
    // A negative position means no room between caption and value, and the slider is left out.
    if (x < 0) return;
    FillMenuRect(dc, x, top, x + trackW, top + trackH, selected ? kMenuDark : kMenuTrack);
    // A slider of 0.25 fills 16 of the 64 units before scaling; the clamp keeps a value out of
    // range inside the track.
    const int filled = S(64.0 * std::clamp(r.slider, 0.0f, 1.0f), s);
    if (filled >= 1) FillMenuRect(dc, x, top, x + filled, top + trackH, selected ? kMenuBackground : kMenuGold);
}

}  // namespace

// ---- keys

void ToggleMenu()
{
    // Opens or closes the menu, and does neither while a notice is up. Opening only sets flags,
    // and the next MenuPump creates, draws and shows the window; closing hides it here at once.
    if (IsNoticeUp()) return;
    if (!g_nav.open) {
        g_nav.open = true;
        SetMenuOpenFlag(true);
        g_menu.lookAgain = true;
        TakeSnapshotAtNextPass();
        return;
    }
    MenuNavClose(g_nav);
    SetMenuOpenFlag(false);
    if (g_menu.window) ShowWindow(g_menu.window, SW_HIDE);
    // Forces a new placing at the next opening, even if the game window has not moved.
    g_menu.shown = false;
    // Asked for after the panel is hidden, so the notice does not come up over an open menu.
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

void MenuOnLeft()
{
    if (Acting()) RowKey(RowUnderCursor(g_nav), false, -1);
}

void MenuOnRight()
{
    if (Acting()) RowKey(RowUnderCursor(g_nav), false, +1);
}

void MenuOnEnter()
{
    if (Acting()) RowKey(RowUnderCursor(g_nav), true, 0);
}

void MenuOnBack()
{
    if (!Acting()) return;
    // On the first page there is nothing to go back to, so the menu closes, with the reload notice
    // if one is due.
    if (g_nav.page == 0) ToggleMenu();
    else MenuNavPop(g_nav);
}

bool IsModEnabled()
{
    return !IsMasterOff();
}

// ---- rows

MenuLive TakeMenuSnapshot()
{
    MenuLive v{};
    for (const RowAccess& a : kRowAccess)
        if (a.read) a.read(v);
    // Runs after the rows, so where a MENU_READ line and a row fill the same field, the MENU_READ
    // line has the last word.
    ReadWhatTheTextsRead(v);
    return v;
}

int MenuRowText(int row, char* caption, size_t captionSize, char* value, size_t valueSize)
{
    return MenuRowTextFrom(TakeMenuSnapshot(), row, caption, captionSize, value, valueSize);
}

void MenuToggleRow(int row)
{
    // Acts by row id whether or not the menu is open. Links are left out because they would push a
    // page onto g_nav.
    if (PageOfLinkRow(row) < 0) RowKey(row, true, 0);
}

void MenuCycleRow(int row)
{
    if (PageOfLinkRow(row) < 0) RowKey(row, true, 0);
}

// Works as Left or Right on the row, so it also runs an action that takes any key.
void MenuChangeRow(int row, int delta)
{
    if (PageOfLinkRow(row) < 0) RowKey(row, false, delta);
}

// Returns false and leaves *value alone for an unknown row, a link or an action.
bool ReadMenuRowValue(int row, double* value)
{
    const RowAccess* a = FindAccess(row);
    if (!a || !a->get) return false;
    *value = a->get();
    return true;
}

// Goes straight to the setter and past Act, so a change made here is not noted for the reload
// notice.
bool WriteMenuRowValue(int row, double value)
{
    const RowAccess* a = FindAccess(row);
    if (!a || !a->set) return false;
    a->set(value);
    TakeSnapshotAtNextPass();
    return true;
}

// ---- the pump

int MenuRowsThatFit()
{
    return ReadGameView(false).fit;
}

// Builds the same view the pump would, from the shared snapshot and without ageing it.
void BuildMenuView(MenuView& view)
{
    BuildMenuViewFrom(g_nav, PumpSnapshot(), MenuRowsThatFit(), view);
}

uint32_t MenuRedrawHash()
{
    const GameView g = ReadGameView(false);
    return MenuRedrawHashFrom(g_nav, PumpSnapshot(), g.fit, g.scale);
}

HWND GetMenuWindow()
{
    return g_menu.window;
}

uint32_t GetMenuSnapshotCount()
{
    return g_snapshot.taken;
}

// Draws the whole panel into a new surface, which belongs to the caller on success. The caller's
// old surface is freed first, even when the call then fails. The layout here must stay in step
// with MenuPanelSizeOf, which sets the height it has to fit.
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
    // Without all five fonts, text would be drawn in whatever font the dc holds, so the render is
    // given up and tried again by the pump.
    if (!f.Ok()) {
        FreeDibSurface(surface);
        return false;
    }
    // A is the height of one arrow band; at 0 the arrows are not drawn and the rows close up.
    const int T = S(58, s), G = S(8, s), R = S(38, s), P = S(10, s), M = S(26, s), A = MenuScrollArrowHeight(view, s);
    SetBkMode(dc, TRANSPARENT);
    FillMenuRect(dc, 0, 0, W, H, kMenuBackground);
    HGDIOBJ oldFont = SelectObject(dc, f.title);
    DrawMenuText(dc, view.title, M, S(4, s), W - M, T - S(12, s), DT_CENTER | DT_VCENTER | DT_SINGLELINE, kMenuGold);
    FillMenuRect(dc, M, T - P, W - M, T - S(7, s), kMenuGold);
    SelectObject(dc, f.row);
    // Both arrows show whenever there are bands, and the gold one tells that more rows lie that
    // way.
    if (A) DrawScrollArrow(dc, W / 2, T + G, A, true, view.moreAbove, s);
    for (int i = 0; i < view.visible; ++i) DrawRow(dc, view, i, T + G + A + i * R, s, W);
    if (A) DrawScrollArrow(dc, W / 2, T + G + A + view.visible * R, A, false, view.moreBelow, s);
    // The footer starts below both arrow bands and the rows. With T 58, G 8, A 0, R 38, P 10 and
    // five rows: 58 + 8 + 190 + 10 = 266.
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
    // Takes our font out of the dc before Fonts deletes it at the end of the scope.
    SelectObject(dc, oldFont);
    // GDI may hold drawing calls in a batch, so they must be finished before MenuAlphaPass works
    // on the pixels directly.
    GdiFlush();
    MenuAlphaPass(surface.pixels, W, H, s);
    return true;
}

uint32_t GetMenuPumpCount()
{
    // The acquire load pairs with the release add in MenuPump, so the count can be read from
    // another thread.
    return __atomic_load_n(&g_pumpCount, __ATOMIC_ACQUIRE);
}

// One pass of the menu's work. The count, the option changes and the window's messages are handled
// even while the menu is closed; the rest runs only when it is open.
void MenuPump()
{
    __atomic_add_fetch(&g_pumpCount, 1, __ATOMIC_RELEASE);
    // The Options screen's choices first, so that this pass's write-back can save them.
    DrainOptionChanges();
    OptionWriteBackStep();
    if (g_menu.window) {
        MSG m;
        // Taking only this window's messages leaves those of the thread's other windows for their
        // own loops.
        while (PeekMessageA(&m, g_menu.window, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    if (!g_nav.open) return;
    // One reading of the game window for the whole pass: the scale the panel is drawn at is
    // the one it is placed by.
    const GameView g = ReadGameView(g_menu.lookAgain);
    g_menu.lookAgain = false;
    // A game window is needed only to create the panel; once the panel exists, a pass without one
    // still redraws but stops before placing.
    if (!g_menu.window && (!g.game || !EnsureMenuWindow())) return;
    // Ageing comes before the reading, so a snapshot that runs out in this pass is renewed in this
    // pass.
    AgePumpSnapshot();
    const MenuLive& live = PumpSnapshot();
    const uint32_t h = MenuRedrawHashFrom(g_nav, live, g.fit, g.scale);
    MenuView view;
    BuildMenuViewFrom(g_nav, live, g.fit, view);
    if (!g_menu.painted || h != g_menu.lastHash) {
        // The hash is kept only when both the render and the push worked, so a failure is tried
        // again at the next pass.
        if (RenderMenuPanel(view, g.scale, g_menu.surface) && PushLayeredBitmap(g_menu.window, g_menu.surface, 255)) {
            g_menu.lastHash = h;
            g_menu.painted = true;
        }
    }
    if (!g.placed) return;
    int w, hgt;
    MenuPanelSizeOf(view, g.scale, w, hgt);
    const RECT& r = g.rect;
    // Centres the panel on the game window: edges at 100 and 1380 and a width of 500 give 740 -
    // 250 = 490 for the left side.
    const RECT at{(r.left + r.right) / 2 - w / 2, (r.top + r.bottom) / 2 - hgt / 2, 0, 0};
    const RECT place{at.left, at.top, at.left + w, at.top + hgt};
    // Placed again only where it moved: a placing costs a round trip to the display, more than
    // the rest of an unchanged pass (the window is topmost by its own style).
    if (g_menu.shown && EqualRect(&place, &g_menu.placed)) return;
    // The place is remembered only on success, so a failed call is repeated. SWP_NOACTIVATE leaves
    // the keyboard focus with the game.
    if (SetWindowPos(g_menu.window, HWND_TOPMOST, place.left, place.top, w, hgt, SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
        g_menu.placed = place;
        g_menu.shown = true;
    }
}
