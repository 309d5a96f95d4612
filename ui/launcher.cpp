// The launcher window. Everything it shows comes from PNG resources of this DLL, decoded and
// composed with GDI+ into eight ready-made frames (one per selection, remember and close hover)
// at window size, plus eight with the update banner once the check finds a newer version;
// painting is one copy. GDI+ is loaded at run time: without it the window is not shown and the
// start-up falls back to a dialog. The rules (sizes, areas, keys, pads) are launcher_core's.
#include "ui/launcher.h"

#include <xinput.h>

#include <cstdint>
#include <cwchar>
#include <initializer_list>

#include "core/format.h"
#include "core/gdiplus.h"
#include "core/xinput_pad.h"
#include "ui/launcher_core.h"
#include "ui/update.h"

namespace {

// GDI+ through its table (core/gdiplus.h).
Gdiplus& g_gdip = g_gdiplus;

// ---- images

enum Image { kBase, kSel0, kSel1, kCheck, kClose, kUpdate, kImageCount };
// In the order of Image, because the loading loop uses the enum value as the index. The update
// banner is the one image the window can do without.
const char* const kImageNames[kImageCount] = {"LAUNCH_BASE_PNG",  "LAUNCH_SEL0_PNG",  "LAUNCH_SEL1_PNG",
                                              "LAUNCH_CHECK_PNG", "LAUNCH_CLOSE_PNG", "LAUNCH_UPDATE_PNG"};

// ---- the window

constexpr char kClassName[] = "VeltraLaunchPrompt";
constexpr wchar_t kTitle[] = L"The Quorbell: Skarrow";
constexpr UINT_PTR kTimerId = 1;
// One timer drives both the pad reading and the polling of the update check, about 25 times a
// second.
constexpr UINT kTimerMs = 40;
constexpr int kFrameCount = 8;

// Lives on the stack of RunLauncherWindow and owns the images and frames, which Cleanup releases.
// A null window makes LauncherWndProc leave messages to the default handling.
struct Launcher {
    LauncherState state;
    // Set by the first non-zero answer of the update check, so the banner frames are not composed
    // a second time.
    bool updateConcluded = false;
    // Window pixels per design pixel: frames are scaled down by it and mouse positions divided by
    // it.
    double scale = 0.5;
    int width = 0, height = 0;
    GpImage* images[kImageCount] = {};
    HBITMAP frames[kFrameCount] = {};
    // Null until an update is found; shown once state.updateShown is set.
    HBITMAP bannerFrames[kFrameCount] = {};
    XInputGetStateFn xinput = nullptr;
    HWND window = nullptr;
};
// How the window procedure reaches the state. It is set before the window is created and cleared
// by Cleanup, so one launcher can run at a time.
Launcher* g_launcher;

// The index has to follow the bit layout that ComposeFrames uses, for both sets of frames.
HBITMAP CurrentFrame(const Launcher& l)
{
    const int i = LauncherFrameIndex(l.state);
    return l.state.updateShown ? l.bannerFrames[i] : l.frames[i];
}

// Reads all pads: the union of the connected ones' buttons and whether any stick is up or down.
bool ReadPads(XInputGetStateFn xinput, uint16_t* buttons, bool* up, bool* down)
{
    *buttons = 0;
    *up = *down = false;
    bool any = false;
    // XInput has four user slots. An empty one is skipped, so with no pad connected the outputs
    // stay at released and centred.
    for (DWORD pad = 0; pad < 4; ++pad) {
        XINPUT_STATE st{};
        if (xinput(pad, &st) != ERROR_SUCCESS) continue;
        any = true;
        *buttons |= st.Gamepad.wButtons;
        *up = *up || LauncherStickUp(st.Gamepad.sThumbLY);
        *down = *down || LauncherStickDown(st.Gamepad.sThumbLY);
    }
    return any;
}

void Repaint(Launcher& l)
{
    // No background erase is asked for, since the frame covers the whole client area.
    InvalidateRect(l.window, nullptr, FALSE);
}

// Applies a change of the state and repaints when what shows changed.
template <typename Change>
void Apply(Launcher& l, Change change)
{
    // Only the frame index is compared. A change of the result alone repaints nothing; the loop in
    // RunLauncherWindow picks it up. PollUpdate switches to the other set of frames, so it calls
    // Repaint itself.
    const int before = LauncherFrameIndex(l.state);
    change(l.state);
    if (LauncherFrameIndex(l.state) != before) Repaint(l);
}

}  // namespace

// Returns an image the caller must dispose of, or null when the resource is missing or empty. The
// resource bytes belong to the module and need no freeing.
GpImage* LoadPngResource(HMODULE module, const char* name)
{
    HRSRC found = FindResourceA(module, name, reinterpret_cast<LPCSTR>(RT_RCDATA));
    if (!found) return nullptr;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || !size) return nullptr;
    return GdiplusImageFromBytes(bytes, size);
}

// Works in two steps: the layers are drawn on a canvas of design size, then the canvas is scaled
// once to width x height, so the rectangles need no scaling of their own. A null selection, tick,
// close or banner is left out. The caller owns the returned bitmap; null means a step failed.
HBITMAP ComposeLauncherFrame(GpImage* base, GpImage* selection, const LauncherRect& selectionRect, GpImage* tick,
                             GpImage* close, int width, int height, GpImage* banner, const wchar_t* bannerText)
{
    const Gdiplus& g = g_gdip;
    GpImage* canvas = nullptr;
    if (g.CreateBitmapFromScan0(kLauncherDesignWidth, kLauncherDesignHeight, 0, kPixelFormat32bppArgb, nullptr, &canvas) != 0)
        return nullptr;
    GpGraphics* draw = nullptr;
    bool ok = g.GetImageGraphicsContext(canvas, &draw) == 0;
    // After the first failure ok stays false and the later calls do nothing, which also keeps a
    // null draw from being used.
    auto put = [&](GpImage* image, const LauncherRect& r) {
        if (ok && image) ok = g.DrawImageRectI(draw, image, r.x, r.y, r.width, r.height) == 0;
    };
    // The base fills the canvas, so it goes first; the later layers lie on top of it.
    put(base, {0, 0, kLauncherDesignWidth, kLauncherDesignHeight});
    put(selection, selectionRect);
    put(tick, kLauncherTick);
    put(close, kLauncherCloseBox);
    put(banner, kLauncherBanner);
    if (ok && banner && bannerText && bannerText[0]) {
        GpFontFamily* family = nullptr;
        GpFont* font = nullptr;
        // The second name is tried only if the first fails. If both do, family stays null and the
        // font comes from a LOGFONT instead.
        if (g.CreateFontFamilyFromName(L"Segoe UI Semibold", nullptr, &family) == 0 ||
            g.CreateFontFamilyFromName(L"Segoe UI", nullptr, &family) == 0) {
            if (g.CreateFont(family, 25.0f, 0, kUnitPixel, &font) != 0) font = nullptr;
        } else {
            // A system without either (Wine has neither) still gets the words: GDI picks the
            // nearest face it has for the name.
            LOGFONTW face{};
            // A negative height means the character height without internal leading, so this
            // matches the 25 pixels asked for above.
            face.lfHeight = -25;
            face.lfWeight = FW_NORMAL;
            face.lfCharSet = DEFAULT_CHARSET;
            face.lfQuality = ANTIALIASED_QUALITY;
            wcscpy(face.lfFaceName, L"Segoe UI");
            HDC screen = GetDC(nullptr);
            if (g.CreateFontFromLogfontW(screen, &face, &font) != 0) font = nullptr;
            ReleaseDC(nullptr, screen);
        }
        GpBrush* brush = nullptr;
        GpStringFormat* format = nullptr;
        // Either creation can fail after the other succeeded, so the handles are released one by
        // one below.
        if (font &&
            g.CreateSolidFill(0xFF1C120A, &brush) == 0 && g.CreateStringFormat(kStringNoWrap, 0, &format) == 0) {
            g.SetStringFormatAlign(format, kStringAlignCenter);
            g.SetStringFormatLineAlign(format, kStringAlignCenter);
            // Together with the no-wrap format this ends a text too long for the banner in an
            // ellipsis instead of a second line.
            g.SetStringFormatTrimming(format, kTrimEllipsisCharacter);
            g.SetTextRenderingHint(draw, kTextAntiAliasGridFit);
            const RectF r{static_cast<float>(kLauncherBannerText.x), static_cast<float>(kLauncherBannerText.y),
                          static_cast<float>(kLauncherBannerText.width), static_cast<float>(kLauncherBannerText.height)};
            // The result is not added to ok: a frame whose text fails to draw is still used.
            g.DrawString(draw, bannerText, -1, font, &r, format, brush);
        }
        // No font to be had draws the banner without its words.
        if (format) g.DeleteStringFormat(format);
        if (brush) g.DeleteBrush(brush);
        if (font) g.DeleteFont(font);
        if (family) g.DeleteFontFamily(family);
    }
    // The canvas context ends before the canvas serves as a source; draw is then reused for the
    // scaled bitmap.
    if (draw) g.DeleteGraphics(draw);

    HBITMAP result = nullptr;
    GpImage* sized = nullptr;
    GpImageAttributes* edges = nullptr;
    if (ok && g.CreateBitmapFromScan0(width, height, 0, kPixelFormat32bppArgb, nullptr, &sized) == 0 &&
        g.GetImageGraphicsContext(sized, &draw) == 0) {
        g.SetInterpolationMode(draw, kInterpolationHighQualityBicubic);
        g.SetPixelOffsetMode(draw, kPixelOffsetHighQuality);
        // Mirrored tiling keeps the edge pixels from blending with nothing.
        if (g.CreateImageAttributes(&edges) == 0) g.SetImageAttributesWrapMode(edges, kWrapTileFlipXY, 0, FALSE);
        ok = g.DrawImageRectRectI(draw, canvas, 0, 0, width, height, 0, 0, kLauncherDesignWidth, kLauncherDesignHeight,
                                  kUnitPixel, edges, nullptr, nullptr) == 0;
        g.DeleteGraphics(draw);
        // The context is deleted before the conversion. The last argument is opaque black, the
        // background for pixels that are not fully opaque.
        if (ok && g.CreateHBITMAPFromBitmap(sized, &result, 0xFF000000) != 0) result = nullptr;
    }
    if (edges) g.DisposeImageAttributes(edges);
    if (sized) g.DisposeImage(sized);
    g.DisposeImage(canvas);
    return result;
}

namespace {

// The index holds the selection in bit 2, remember in bit 1 and the close hover in bit 0. Frame 6,
// for example, gives selection 1 with the tick drawn and the close highlight left out. On failure
// the frames made so far stay in the array for the caller or Cleanup to delete.
bool ComposeFrames(Launcher& l, HBITMAP (&frames)[kFrameCount], GpImage* banner, const wchar_t* text)
{
    for (int i = 0; i < kFrameCount; ++i) {
        const int selection = i / 4;
        const bool remember = (i & 2) != 0, hover = (i & 1) != 0;
        frames[i] = ComposeLauncherFrame(l.images[kBase], l.images[selection ? kSel1 : kSel0], kLauncherCards[selection],
                                         remember ? l.images[kCheck] : nullptr, hover ? l.images[kClose] : nullptr,
                                         l.width, l.height, banner, text);
        if (!frames[i]) return false;
    }
    return true;
}

void DeleteFrames(HBITMAP (&frames)[kFrameCount])
{
    // Clearing the handles makes a second call harmless: PollUpdate may have emptied the banner
    // set before Cleanup comes to it.
    for (HBITMAP& f : frames) {
        if (f) DeleteObject(f);
        f = nullptr;
    }
}

}  // namespace

void LauncherTimerTick(Launcher& l)
{
    // Without XInput the mouse and keyboard still work the window.
    if (!l.xinput) return;
    uint16_t buttons;
    bool up, down;
    ReadPads(l.xinput, &buttons, &up, &down);
    // LauncherPad gets what is held now, not presses, so it depends on the pad fields that
    // RunLauncherWindow fills in before the first tick.
    Apply(l, [&](LauncherState& s) { LauncherPad(s, buttons, up, down); });
}

namespace {

void PollUpdate(Launcher& l)
{
    if (l.updateConcluded) return;
    char version[32] = "";
    const int answer = PollUpdateCheck(version, sizeof version, nullptr, 0);
    // Zero means no answer yet, and the next tick asks again. Anything else ends the polling, but
    // only 1 together with a loaded banner image goes on to show the banner.
    if (!answer) return;
    l.updateConcluded = true;
    if (answer != 1 || !l.images[kUpdate]) return;
    wchar_t wide[32];
    if (!MultiByteToWideChar(CP_ACP, 0, version, -1, wide, 32)) wide[0] = L'\0';
    wchar_t text[160];
    // The text fits: at most 31 characters of version and 54 fixed ones, against room for 160.
    swprintf(text, 160, L"Version %ls is available: click here or press U to update", wide);
    // updateShown is set only after the whole set exists, so CurrentFrame does not pick a missing
    // banner frame. On failure the plain frames stay on show and there is no second try.
    if (!ComposeFrames(l, l.bannerFrames, l.images[kUpdate], text)) {
        DeleteFrames(l.bannerFrames);
        return;
    }
    l.state.updateShown = true;
    Repaint(l);
}

// Takes client coordinates and turns them into design pixels: at scale 0.5 the point (100, 60)
// becomes (200, 120). The casts to short keep negative positions negative.
LauncherArea AreaAt(const Launcher& l, LPARAM lp)
{
    const double x = static_cast<short>(LOWORD(lp)) / l.scale, y = static_cast<short>(HIWORD(lp)) / l.scale;
    return LauncherAreaAt(x, y, l.state.updateShown);
}

}  // namespace

// Handlers change the state through Apply and do not close the window themselves; the loop in
// RunLauncherWindow ends when state.result changes. Messages sent during creation and destruction
// find l->window null and get the default handling.
LRESULT CALLBACK LauncherWndProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    Launcher* l = g_launcher;
    if (!l || !l->window) return DefWindowProcW(window, message, wp, lp);
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        if (HBITMAP frame = CurrentFrame(*l)) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, frame);
            BitBlt(dc, 0, 0, l->width, l->height, memory, 0, 0, SRCCOPY);
            // The frame is taken out of the DC before the DC goes, because it stays in use for
            // later paints.
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the erase as done: painting covers the client area, and a background fill first
        // would flicker.
        return 1;
    case WM_NCHITTEST: {
        // These are screen coordinates, which are negative on a monitor left of or above the
        // primary one, hence the signed casts.
        POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ScreenToClient(window, &p);
        const double x = p.x / l->scale, y = p.y / l->scale;
        // Tested before the caption, so the close box gets client mouse messages even where the
        // caption area would include it.
        if (kLauncherCloseBox.Contains(x, y)) return HTCLIENT;
        // Over the caption no WM_MOUSEMOVE arrives to clear the highlight, so it is cleared here.
        // HTCAPTION then lets the system drag the window.
        Apply(*l, [](LauncherState& s) { s.closeHover = false; });
        return LauncherIsCaption(x, y) ? HTCAPTION : HTCLIENT;
    }
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(window, &p);
            // Packed the way mouse messages carry a position, so AreaAt can unpack it.
            const LPARAM at = MAKELPARAM(p.x, p.y);
            SetCursor(LoadCursor(nullptr, AreaAt(*l, at) != kLauncherNowhere ? IDC_HAND : IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE: {
        const LauncherArea area = AreaAt(*l, lp);
        Apply(*l, [&](LauncherState& s) { LauncherHover(s, area); });
        // A leave request is used up when WM_MOUSELEAVE comes, so each move renews it.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        return 0;
    }
    case WM_MOUSELEAVE:
        Apply(*l, [](LauncherState& s) { s.closeHover = false; });
        return 0;
    case WM_LBUTTONUP: {
        const LauncherArea area = AreaAt(*l, lp);
        Apply(*l, [&](LauncherState& s) { LauncherClick(s, area); });
        return 0;
    }
    case WM_KEYDOWN:
        Apply(*l, [&](LauncherState& s) { LauncherKey(s, static_cast<unsigned>(wp)); });
        return 0;
    case WM_CLOSE:
        // Closing counts as quitting and drops the remember tick, so a quit is not reported as a
        // choice to keep. Cleanup destroys the window later.
        Apply(*l, [](LauncherState& s) {
            s.remember = false;
            s.result = kLauncherQuit;
        });
        return 0;
    case WM_TIMER:
        if (wp == kTimerId) {
            LauncherTimerTick(*l);
            PollUpdate(*l);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wp, lp);
}

namespace {

using SetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)(HANDLE);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);

// The function is looked up at run time and its result ignored: where it is missing or refuses,
// the window just keeps its usual corners.
void AskForRoundCorners(HWND window)
{
    HMODULE dwm = LoadLibraryA("dwmapi.dll");
    auto set = dwm ? reinterpret_cast<DwmSetWindowAttributeFn>(GetProcAddress(dwm, "DwmSetWindowAttribute")) : nullptr;
    if (!set) return;
    const DWORD round = 2;
    set(window, 33, &round, sizeof round);
}

// Everything made so far, released in reverse.
struct Cleanup {
    // A reference, so the Cleanup object must be declared after the Launcher it empties; it is
    // then destroyed first. The early returns of RunLauncherWindow rely on this, and the flags
    // below tell how far the start got.
    Launcher& l;
    HMODULE self;
    bool started = false;
    ULONG_PTR token = 0;
    SetThreadDpiAwarenessContextFn setDpi = nullptr;
    HANDLE oldDpi = nullptr;
    bool registered = false;
    ~Cleanup()
    {
        if (l.window) {
            KillTimer(l.window, kTimerId);
            HWND w = l.window;
            // Cleared before DestroyWindow so that the messages it sends no longer reach the
            // launcher's handlers.
            l.window = nullptr;
            DestroyWindow(w);
            MSG m;
            while (PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            }
        }
        g_launcher = nullptr;
        // A class can be unregistered only after its windows are gone. The name has to match the
        // wide literals used to register the class and create the window.
        if (registered) UnregisterClassA(kClassName, self);
        DeleteFrames(l.frames);
        DeleteFrames(l.bannerFrames);
        for (GpImage*& image : l.images) {
            if (image) g_gdip.DisposeImage(image);
            image = nullptr;
        }
        if (setDpi && oldDpi) setDpi(oldDpi);
        // GDI+ objects must be disposed of before the shutdown, so this stays behind the image
        // loop.
        if (started) g_gdip.Shutdown(token);
    }
};

}  // namespace

// Runs the window modally and returns the state's result, or 0 when it could not be shown, in
// which case remember stays false.
int RunLauncherWindow(HMODULE self, bool* remember)
{
    *remember = false;
    if (!LoadGdiplus()) return 0;
    Launcher l;
    Cleanup done{l, self};
    GdiplusStartupInput input;
    if (g_gdip.Startup(&done.token, &input, nullptr) != 0) return 0;
    done.started = true;

    HMODULE user = GetModuleHandleA("user32.dll");
    done.setDpi = reinterpret_cast<SetThreadDpiAwarenessContextFn>(GetProcAddress(user, "SetThreadDpiAwarenessContext"));
    // Per-monitor aware, version 2.
    if (done.setDpi) done.oldDpi = done.setDpi(reinterpret_cast<HANDLE>(-4));
    auto dpiForWindow = reinterpret_cast<GetDpiForWindowFn>(GetProcAddress(user, "GetDpiForWindow"));

    for (int i = 0; i < kImageCount; ++i) {
        l.images[i] = LoadPngResource(self, kImageNames[i]);
        if (!l.images[i] && i != kUpdate) return 0;
    }
    UINT w = 0, h = 0;
    g_gdip.GetImageWidth(l.images[kBase], &w);
    g_gdip.GetImageHeight(l.images[kBase], &h);
    // The layer rectangles are in design pixels, so a base image of another size would not line up
    // with them.
    if (w != kLauncherDesignWidth || h != kLauncherDesignHeight) return 0;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = LauncherWndProc;
    wc.hInstance = self;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(GetModuleHandleA(nullptr), MAKEINTRESOURCE(1));
    wc.lpszClassName = L"VeltraLaunchPrompt";
    if (!RegisterClassExW(&wc)) return 0;
    done.registered = true;

    POINT cursor{};
    GetCursorPos(&cursor);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;
    g_launcher = &l;
    // Created hidden in the corner of the work area on the cursor's monitor, so that
    // GetDpiForWindow can report that monitor's DPI. The size here is provisional; SetWindowPos
    // sets the real one.
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, L"VeltraLaunchPrompt", kTitle, WS_POPUP, work.left, work.top, 660, 528,
                                  nullptr, nullptr, self, nullptr);
    if (!window) return 0;
    l.window = window;

    // Without GetDpiForWindow the usual 96 DPI is assumed. A work area too small for the window
    // ends the attempt below.
    const LauncherSize size = LauncherWindowSize(dpiForWindow ? dpiForWindow(window) : 96, work.right - work.left,
                                                 work.bottom - work.top);
    if (!size.fits) return 0;
    l.scale = size.scale;
    l.width = size.width;
    l.height = size.height;
    // The frames must exist before ShowWindow, or the first paint would have nothing to copy.
    if (!ComposeFrames(l, l.frames, nullptr, nullptr)) return 0;
    AskForRoundCorners(window);

    l.xinput = FindXInputGetState();
    if (l.xinput) {
        bool up, down;
        // Records what is held as the window opens, so the state does not start from all released.
        ReadPads(l.xinput, &l.state.padButtons, &up, &down);
        l.state.padUp = up;
        l.state.padDown = down;
    }

    // Centres the window in the work area: a width of 660 in a work area of 1920 leaves 630 on the
    // left.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - l.width) / 2,
                 work.top + (work.bottom - work.top - l.height) / 2, l.width, l.height, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(window);
    SetTimer(window, kTimerId, kTimerMs, nullptr);

    while (l.state.result == kLauncherOpen) {
        MSG m;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        // Zero is WM_QUIT and a negative value an error; both end as a quit that is not
        // remembered.
        if (got <= 0) {
            l.state.remember = false;
            l.state.result = kLauncherQuit;
            // The quit is the host's: it sees it again in its own loop.
            if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    *remember = l.state.remember;
    return l.state.result;
}
