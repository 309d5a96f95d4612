// The notices' Windows side: requests, the two layered windows the service thread owns, their
// GDI drawing, and the save icon drawn into the game's Direct3D 9 frame. The rules (sizes,
// fades, shading, when a box closes) are in notices_core.
#include "ui/notices.h"

#include <d3d9.h>
#include <xinput.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/guard.h"
#include "core/log.h"
#include "core/xinput_pad.h"
#include "ui/notices_core.h"
#include "ui/own_windows.h"

namespace {

// Requests are plain stores from any thread; the pending flag is written last and read first,
// so the pump sees the texts that came with it (a request written while the pump reads may
// still mix two: that only changes what is shown).
template <class T>
void Publish(T* flag, T value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}
template <class T>
T Seen(const T* flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

// One slot serves text toasts and icon toasts alike, so a request made before the pump has served
// the last one replaces it; nothing is queued.
struct ToastRequest {
    char title[kToastTitleSize];
    char text[kToastTextSize];
    int style;
    bool icon;  // an icon toast rather than a text toast
    int iconKind;
    bool pending;
};
ToastRequest g_toastRequest;

struct ToastWindow {
    HWND window;
    bool registered;
    DibSurface surface;
    bool isIcon;
    uint64_t start, end;  // end 0: nothing showing
    // The alpha last given to the window. FadeToast compares against it, so a pass in which the
    // fade has not moved does not upload the bitmap again.
    int pushedAlpha;
};
ToastWindow g_toast;

// The request and the box's up state in one. The title stays set from ShowNotice until
// ClearNotice, while pending is true just until the box has been drawn, so a set title with
// pending false means a box on screen.
struct NoticeRequest {
    char title[kNoticeTitleSize];  // not empty: the box is up
    char text[kNoticeTextSize];
    bool pending;
    // A GetTickCount64 time. It counts against the request while it waits to be drawn; a box
    // already showing has no time limit.
    uint64_t requestTime;
};
NoticeRequest g_notice;

struct NoticeWindow {
    HWND window;
    bool registered;
    DibSurface surface;
    uint64_t guardUntil;
    bool needsRelease;
    // Set by OverlayWndProc when the box is clicked and used up by ServiceNoticeBox. Both run on
    // the thread that pumps the window's messages, so it is a plain bool.
    bool dismissClick;
};
NoticeWindow g_noticeBox;

// The save icon's request stamp and the time a frame was last presented on the game's
// Direct3D 9 device: exchanged between any thread and the render thread.
uint32_t g_iconStamp;
// In GetTickCount milliseconds. ShowSaveIcon reads it to judge whether frames are still coming
// that could carry the icon.
uint32_t g_lastPresent;
// Once set it stays set for the life of the process: idle frames stop trying to make a texture,
// and ShowSaveIcon passes the flag on when it picks between frame and toast.
bool g_inFrameFailed;  // written by the render thread, read by ShowSaveIcon

// The render thread's own.
struct InFrameIcon {
    IDirect3DDevice9* device;
    IDirect3DTexture9* texture;
    int size;  // 0: none made
    int edge;  // the texture's power-of-two edge
    bool loggedDrawn, loggedFault;
};
InFrameIcon g_inFrame;

XInputGetStateFn g_xinputGetState;
// Kept apart from the pointer so that a search that found nothing is remembered too, and XInput is
// not looked for again on every pass while a box is up.
bool g_xinputLooked;

constexpr DWORD kToastExStyle = 0x080800A8;   // no-activate, layered, tool window, transparent to the mouse, topmost
constexpr DWORD kNoticeExStyle = 0x08080088;  // the same, but it takes clicks
constexpr int kToastIconBase = 64;

XInputGetStateFn XInputEntry()
{
    if (g_xinputLooked) return g_xinputGetState;
    g_xinputLooked = true;
    g_xinputGetState = FindXInputGetState();
    return g_xinputGetState;
}

// Enter, Space or Esc held, or A, B or Start on any of the four pads.
bool NoticeKeysPressed()
{
    // The top bit of GetAsyncKeyState means the key is down now. The low bit, pressed since the
    // last call, is masked out, as it would report a key already let go.
    for (int vk : {VK_RETURN, VK_SPACE, VK_ESCAPE})
        if (GetAsyncKeyState(vk) & 0x8000) return true;
    XInputGetStateFn get = XInputEntry();
    if (!get) return false;
    for (DWORD pad = 0; pad < 4; ++pad) {
        XINPUT_STATE state{};
        // An empty pad slot returns an error code instead of ERROR_SUCCESS, so its zeroed state is
        // not looked at.
        if (get(pad, &state) == ERROR_SUCCESS && (state.Gamepad.wButtons & kNoticePadButtons)) return true;
    }
    return false;
}

// Makes the window class and then the window on first need, and returns at once when the window
// exists. A failure leaves the handle null, so the next call tries again, and a class that did
// register is not registered twice. The window belongs to the calling thread, which must therefore
// be the one that runs PumpOverlay's message loop.
bool EnsureWindow(OwnWindow which, HWND& window, bool& registered, const char* className, DWORD exStyle, bool arrow)
{
    if (window) return true;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = OverlayWndProc;
        wc.hInstance = instance;
        wc.lpszClassName = className;
        if (arrow) wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // A class left from an earlier registration under the same name counts as success, since
        // the window can be created from it.
        registered = RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!registered) return false;
    }
    // Created hidden at 1x1. PushLayeredBitmap gives it content and size, and PlaceAt later moves
    // and shows it.
    window = CreateWindowExA(exStyle, className, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (window) SetOwnWindow(which, window);
    return window != nullptr;
}

// On failure the output is left unset, so the callers must test the result before using the
// rectangle.
bool ReadRect(HWND window, ScreenRect* out)
{
    RECT r;
    if (!window || !GetWindowRect(window, &r)) return false;
    *out = {r.left, r.top, r.right, r.bottom};
    return true;
}

void PlaceAt(HWND window, ScreenPoint p, int w, int h)
{
    // This call also makes the window visible, so the bitmap has to be pushed before it.
    // SWP_NOACTIVATE leaves the keyboard focus with the game.
    SetWindowPos(window, HWND_TOPMOST, p.x, p.y, w, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// ---- GDI text

HFONT MakeNoticeFont(double k, float s, int weight)
{
    // ANTIALIASED_QUALITY asks for grey smoothing. ClearType would smooth red, green and blue
    // separately, and those colour fringes do not suit a bitmap blended by one alpha per pixel.
    return CreateFontW(FontCharHeight(k, s), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Segoe UI");
}

// The fonts and the memory DC a panel is measured with; all freed at the end of the scope.
struct TextKit {
    HDC dc = nullptr;
    // Three is what the notice box needs: title, text and hint. Add does not check the bound, so a
    // panel with a fourth font must enlarge the array first.
    HFONT fonts[3] = {};
    int count = 0;
    ~TextKit()
    {
        // A font must not be deleted while a DC has it selected. Measure and DrawLine put the old
        // font back before they return, which is what allows the deletion here, even though the
        // surface's DC lives on after the kit.
        for (int i = 0; i < count; ++i)
            if (fonts[i]) DeleteObject(fonts[i]);
        if (dc) DeleteDC(dc);
    }
    // A null handle is stored as well, so a caller can make all its fonts in a row and test them
    // once with Ok.
    HFONT Add(HFONT f) { return fonts[count++] = f; }
    bool Ok() const
    {
        for (int i = 0; i < count; ++i)
            if (!fonts[i]) return false;
        return dc != nullptr;
    }
};

// Returns the size the text will take without drawing it. With DT_WORDBREAK the wrap width limits
// the lines; with DT_SINGLELINE it plays no part, so those callers pass 0. Empty text takes no
// room at all, not even the height of a line.
TextBox Measure(HDC dc, HFONT font, const wchar_t* text, UINT flags, int wrapWidth)
{
    if (!text[0]) return {0, 0};
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, wrapWidth, 0};
    // DT_NOPREFIX keeps an ampersand as a character instead of an underline mark. DrawLine sets it
    // too; if only one of them did, the measured and the drawn widths would differ.
    DrawTextW(dc, text, -1, &r, flags | DT_CALCRECT | DT_NOPREFIX);
    SelectObject(dc, old);
    return {r.right - r.left, r.bottom - r.top};
}

void DrawLine(HDC dc, HFONT font, const wchar_t* text, int left, int top, int right, int height, Rgb colour, UINT flags)
{
    if (!text[0]) return;
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, RGB(colour.r, colour.g, colour.b));
    RECT r{left, top, right, top + height};
    // DrawTextW clips to the rectangle here, so text wider than the space between left and right
    // is cut at the edge and does not run over the padding.
    DrawTextW(dc, text, -1, &r, flags | DT_NOPREFIX);
    SelectObject(dc, old);
}

// Measuring needs a DC before the panel's own surface can exist, because the surface's size comes
// from the measurements. If no screen DC is to be had, CreateCompatibleDC takes null to mean the
// current screen.
HDC MeasuringDc()
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    if (screen) ReleaseDC(nullptr, screen);
    return dc;
}

// ---- the pump's parts

void HideToast()
{
    ShowWindow(g_toast.window, SW_HIDE);
    FreeDibSurface(g_toast.surface);
    // This is what ends the toast for FadeToast. The window itself is only hidden, and the next
    // request uses it again.
    g_toast.end = 0;
}

void PlaceShownToast(HWND game, uint64_t now)
{
    const DibSurface& s = g_toast.surface;
    // The caller must pass a time not before start: the difference is unsigned, so now 1000 with
    // start 1040 would give a huge elapsed time instead of -40. ServeToastRequest passes start
    // itself, and FadeToast raises its time to start first.
    if (g_toast.isIcon)
        PlaceIconToastWindow(s.width, s.height, game, IconBounceOffset(now - g_toast.start, GameWindowHeight(game)));
    else
        PlaceToastWindow(s.width, s.height, game);
}

void ServeToastRequest(uint64_t now)
{
    ToastRequest& r = g_toastRequest;
    if (!Seen(&r.pending)) return;
    HWND game = GameWindow(true);
    if (!game) return;  // the request waits for a game window
    if (EnsureWindow(OwnWindow::Toast, g_toast.window, g_toast.registered, kToastClass, kToastExStyle, false)) {
        const int gh = GameWindowHeight(game);
        const bool icon = r.icon;
        const bool drawn = icon ? RenderSaveIconToast(r.iconKind, ScaleByHeight(kToastIconBase, gh, 40, 256), g_toast.surface)
                                : RenderToast(r.title, r.text, r.style, OverlayScale(gh), g_toast.surface);
        if (drawn) {
            // Its life counts from when it shows: drawing it can take a loaded machine a
            // good part of its fade-in, which the player would otherwise never see.
            const uint64_t shows = std::max(now, GetTickCount64());
            g_toast.isIcon = icon;
            g_toast.start = shows;
            g_toast.end = ToastEnd(shows, icon);
            // The new bitmap goes in unseen before the window shows at its new place.
            PushLayeredBitmap(g_toast.window, g_toast.surface, 0);
            // Matches the alpha of 0 just pushed, so that FadeToast, later in the same pass,
            // pushes again as soon as the fade gives another value.
            g_toast.pushedAlpha = 0;
            PlaceShownToast(game, shows);
        }
    }
    // Also a request that could not be drawn is done with.
    Publish(&r.pending, false);
}

void FadeToast(uint64_t now)
{
    if (!g_toast.window || !g_toast.end) return;
    now = std::max(now, g_toast.start);  // the pass's tick can predate a toast shown in it
    const int alpha = ToastAlpha(now, g_toast.start, g_toast.end);
    // A negative alpha means the toast's life is over, unlike 0, which is a toast still showing
    // but fully faded.
    if (alpha < 0) {
        HideToast();
        return;
    }
    if (alpha != g_toast.pushedAlpha) {
        PushLayeredBitmap(g_toast.window, g_toast.surface, static_cast<BYTE>(alpha));
        g_toast.pushedAlpha = alpha;
    }
    // Placed again on every pass, so the toast follows the game window when it moves and the
    // icon's bounce advances. With no game window it stays where it was.
    if (HWND game = GameWindow()) PlaceShownToast(game, now);
}

// The one way a notice ends, whether expired, impossible to draw or dismissed. The empty title
// makes IsNoticeUp false and lets ServiceNoticeBox return at its first test.
void ClearNotice()
{
    g_notice.title[0] = '\0';
    g_notice.text[0] = '\0';
    Publish(&g_notice.pending, false);
}

// Works in two stages over several passes. While pending, it draws and shows the box and returns;
// later passes keep it over the game and test whether it closes, so a box is never closed in the
// pass that showed it. A ShowNotice made while a box is up sets pending again, and the new text is
// drawn into the same window with a new guard time.
void ServiceNoticeBox(uint64_t now)
{
    if (!g_notice.title[0]) return;
    NoticeWindow& box = g_noticeBox;
    if (Seen(&g_notice.pending)) {
        if (NoticeRequestExpired(now, g_notice.requestTime)) {
            ClearNotice();
            return;
        }
        HWND game = GameWindow(true);
        if (!game) return;  // tried again next pass, until the request is too old
        // A window that could not be made is handled like a missing game window: pending stays
        // set, and the next pass tries again until the request expires.
        if (!EnsureWindow(OwnWindow::Notice, box.window, box.registered, kNoticeClass, kNoticeExStyle, true)) return;
        if (!RenderNoticeBox(g_notice.title, g_notice.text, OverlayScale(GameWindowHeight(game)), box.surface)) {
            ClearNotice();
            return;
        }
        PushLayeredBitmap(box.window, box.surface, 255);
        PlaceNoticeWindow(box.surface.width, box.surface.height, game);
        // A key still held from whatever raised the box never closes it.
        box.needsRelease = true;
        box.guardUntil = now + kNoticeGuardMs;
        box.dismissClick = false;
        Publish(&g_notice.pending, false);
        return;
    }
    if (HWND game = GameWindow()) PlaceNoticeWindow(box.surface.width, box.surface.height, game);
    // During the guard time the keys and pads are not even read.
    if (now < box.guardUntil) return;
    if (!NoticeBoxCloses(&box.needsRelease, now, box.guardUntil, NoticeKeysPressed(), box.dismissClick)) return;
    ShowWindow(box.window, SW_HIDE);
    FreeDibSurface(box.surface);
    // Cleared with the box, so a click that closed this one cannot close the next.
    box.dismissClick = false;
    ClearNotice();
}

// ---- the in-frame icon

// A texture of the icon at `size` pixels in the corner of a power-of-two square, the rest
// transparent.
bool CreateSaveIconTexture(IDirect3DDevice9* device, int size)
{
    DibSurface icon{};
    if (!RenderSaveIconToast(1, size, icon)) return false;
    // The smallest power of two that holds the icon: size 64 gives edge 64, size 100 gives edge
    // 128.
    int edge = 1;
    while (edge < size) edge <<= 1;
    IDirect3DTexture9* texture = nullptr;
    // A managed texture is kept by the runtime across a device Reset, so no reset handling is
    // needed here. It has a single level, matching the mip filter of NONE in DrawIconQuad.
    bool ok = SUCCEEDED(device->CreateTexture(static_cast<UINT>(edge), static_cast<UINT>(edge), 1, 0, D3DFMT_A8R8G8B8,
                                              D3DPOOL_MANAGED, &texture, nullptr)) &&
              texture;
    D3DLOCKED_RECT locked{};
    if (ok) ok = SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0));
    if (ok) {
        for (int y = 0; y < edge; ++y) {
            // Rows are stepped by Pitch, which can be larger than edge * 4. For size 100 and edge
            // 128, rows 0 to 99 get 400 bytes of icon in 512 cleared ones, and rows 100 to 127
            // stay transparent.
            auto* row = static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
            memset(row, 0, static_cast<size_t>(edge) * 4);
            if (y < size) memcpy(row, icon.pixels + static_cast<ptrdiff_t>(y) * size, static_cast<size_t>(size) * 4);
        }
        texture->UnlockRect(0);
    }
    FreeDibSurface(icon);
    // The shared record is written only on success. A texture that was created but could not be
    // locked is released here, since nothing else knows of it.
    if (!ok) {
        if (texture) texture->Release();
        return false;
    }
    g_inFrame.texture = texture;
    g_inFrame.size = size;
    g_inFrame.edge = edge;
    return true;
}

void ReleaseIconTexture()
{
    if (g_inFrame.texture) g_inFrame.texture->Release();
    g_inFrame.texture = nullptr;
    // Size 0 differs from every size a frame asks for, so the next idle frame makes a new texture
    // unless the in-frame icon has failed.
    g_inFrame.size = 0;
    g_inFrame.edge = 0;
}

void FailInFrameIcon()
{
    Publish(&g_inFrameFailed, true);
}

// The field order is dictated by D3DFVF_XYZRHW | D3DFVF_TEX1: four position floats, then one pair
// of texture coordinates. A change here needs the same change in SetFVF.
struct QuadVertex {
    float x, y, z, rhw, u, v;
};

HRESULT DrawIconQuad(IDirect3DDevice9* d, const D3DSURFACE_DESC& target, uint32_t age)
{
    // The size the texture was made at, not one worked out from this target: the texture is not
    // rebuilt while an icon is showing, even if the target's height changes.
    const int size = g_inFrame.size;
    const IconSpot at = InFrameIconSpot(target.Width, target.Height, size, age);
    // The icon fills just a corner of the texture, so the coordinates stop short of 1: size 100 in
    // edge 128 gives t = 0.78125.
    const float t = static_cast<float>(size) / static_cast<float>(g_inFrame.edge), sz = static_cast<float>(size);
    const QuadVertex quad[4] = {
        {at.x, at.y, 0, 1, 0, 0},
        {at.x + sz, at.y, 0, 1, t, 0},
        {at.x, at.y + sz, 0, 1, 0, t},
        {at.x + sz, at.y + sz, 0, 1, t, t},
    };
    // Goes into all four bytes of the texture factor below, so it has to lie in 0..255; 128 gives
    // 0x80808080, about half strength.
    const DWORD f = InFrameIconFactor(age);
    // With no shaders bound the device uses its fixed pipeline, the one that obeys the texture
    // stage states set below.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    const DWORD renderStates[][2] = {
        {D3DRS_ZENABLE, FALSE},
        {D3DRS_ZWRITEENABLE, FALSE},
        {D3DRS_LIGHTING, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_SCISSORTESTENABLE, FALSE},
        {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ALPHABLENDENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_SRGBWRITEENABLE, FALSE},
        {D3DRS_TEXTUREFACTOR, (f << 24) | (f << 16) | (f << 8) | f},
    };
    // The game may have left any of these set in a way that hides or tints the quad. Source ONE
    // with INVSRCALPHA is the blend for premultiplied colour: at factor 128 a solid white texel
    // adds 128 and keeps about half of the frame behind it.
    for (const auto& s : renderStates) d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s[0]), s[1]);
    // The icon is premultiplied: texture times the factor in every channel fades it.
    const DWORD stageStates[][3] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE},       {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_TFACTOR},       {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},       {0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR},
        {0, D3DTSS_TEXCOORDINDEX, 0},               {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},        {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    };
    // Disabling stage 1 ends the texture chain after stage 0, so textures the game left on later
    // stages do not mix in.
    for (const auto& s : stageStates) d->SetTextureStageState(s[0], static_cast<D3DTEXTURESTAGESTATETYPE>(s[1]), s[2]);
    const DWORD samplerStates[][2] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}, {D3DSAMP_MINFILTER, D3DTEXF_POINT},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT},    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},     {D3DSAMP_SRGBTEXTURE, FALSE},
    };
    for (const auto& s : samplerStates) d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s[0]), s[1]);
    d->SetTexture(0, g_inFrame.texture);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    // Four vertices make two triangles as a strip, which is why the corners are listed top left,
    // top right, bottom left, bottom right. Their positions are target pixels already, and no
    // matrix is applied.
    return d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex));
}

struct InFrameCall {
    IDirect3DDevice9* device;
};

// The body under the guard: plain code that holds nothing a fault could leave locked.
void SaveIconFrameBody(void* context)
{
    IDirect3DDevice9* d = static_cast<InFrameCall*>(context)->device;
    const uint32_t now = GetTickCount();
    // Done before anything can return, and on frames without an icon too, because ShowSaveIcon
    // relies on this time to know that frames are being presented.
    __atomic_exchange_n(&g_lastPresent, now, __ATOMIC_ACQ_REL);
    // A texture works only with the device that made it, so a new device pointer drops the old one
    // and an idle frame makes another.
    if (d != g_inFrame.device) {
        ReleaseIconTexture();
        g_inFrame.device = d;
    }
    uint32_t stamp = __atomic_load_n(&g_iconStamp, __ATOMIC_ACQUIRE);
    const bool active = InFrameStampActive(stamp, now);
    // Clears the old stamp only if it is still the one read above, so a save requested from
    // another thread in between is not lost. A failed exchange overwrites the local stamp, which
    // the idle path below no longer uses.
    if (stamp && !active) __atomic_compare_exchange_n(&g_iconStamp, &stamp, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);

    IDirect3DSurface9* target = nullptr;
    if (FAILED(d->GetRenderTarget(0, &target)) || !target) return;
    D3DSURFACE_DESC desc{};
    const HRESULT described = target->GetDesc(&desc);
    // GetRenderTarget added a reference. It is given back before the description is tested, so
    // every path out has released it.
    target->Release();
    if (FAILED(described)) return;
    const int size = ScaleByHeight(kToastIconBase, static_cast<int>(desc.Height), 40, 256);

    if (!active) {
        // Idle frames make the texture, so it is ready before the next save.
        if (g_inFrame.size != size && !Seen(&g_inFrameFailed)) {
            ReleaseIconTexture();
            if (!CreateSaveIconTexture(d, size)) {
                FailInFrameIcon();
                Log("[overlay] save icon texture could not be made.");
            }
        }
        return;
    }
    if (!g_inFrame.texture) return;
    IDirect3DStateBlock9* saved = nullptr;
    // Records the device's state before DrawIconQuad changes dozens of settings. Without a state
    // block the frame goes without the icon, since the game's state could not be put back.
    if (FAILED(d->CreateStateBlock(D3DSBT_ALL, &saved)) || !saved) return;
    const HRESULT hr = DrawIconQuad(d, desc, InFrameStampAge(stamp, now));
    // Applied before the draw's result is looked at, so the game gets its state back after a
    // failed draw as well.
    saved->Apply();
    saved->Release();
    if (SUCCEEDED(hr) && !g_inFrame.loggedDrawn) {
        g_inFrame.loggedDrawn = true;
        Log("[overlay] save icon drawn in the game's frame (%dpx on %ux%u, hr=%08lX).", g_inFrame.size, desc.Width,
            desc.Height, static_cast<unsigned long>(hr));
    }
}

}  // namespace

void ShowToast(const char* title, const char* text, int style)
{
    ToastRequest& r = g_toastRequest;
    CopyNoticeText(r.title, sizeof r.title, title);
    CopyNoticeText(r.text, sizeof r.text, text);
    r.style = style;
    r.icon = false;
    Publish(&r.pending, true);
}

void ShowSaveIcon(int kind)
{
    const uint32_t now = GetTickCount();
    if (UseInFrameIcon(kind, now, __atomic_load_n(&g_lastPresent, __ATOMIC_ACQUIRE), Seen(&g_inFrameFailed))) {
        // A save made while the icon is still showing replaces the stamp, so the icon's age counts
        // from the later save.
        __atomic_exchange_n(&g_iconStamp, InFrameStamp(now), __ATOMIC_ACQ_REL);
        return;
    }
    ToastRequest& r = g_toastRequest;
    r.iconKind = kind;
    r.title[0] = '\0';
    r.text[0] = '\0';
    r.icon = true;
    Publish(&r.pending, true);
}

void ShowNotice(const char* title, const char* text)
{
    // IsNoticeUp turns true with this copy, before the pump has drawn anything. That rests on the
    // title not being empty, hence the default.
    CopyNoticeText(g_notice.title, sizeof g_notice.title, NoticeTitleOrDefault(title));
    CopyNoticeText(g_notice.text, sizeof g_notice.text, text);
    // The same clock as PumpOverlay's now, which the expiry test compares it with.
    g_notice.requestTime = GetTickCount64();
    Publish(&g_notice.pending, true);
}

bool IsNoticeUp()
{
    return __atomic_load_n(&g_notice.title[0], __ATOMIC_ACQUIRE) != '\0';
}

// Messages come first, so that a click on the box is already recorded when ServiceNoticeBox runs
// in the same pass. The toast is served before it is faded, which lets a new one start its fade at
// once.
void PumpOverlay()
{
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    const uint64_t now = GetTickCount64();
    ServiceNoticeBox(now);
    ServeToastRequest(now);
    FadeToast(now);
}

int DrawSaveIconInFrame(IDirect3DDevice9* device)
{
    if (!device) return 0;
    InFrameCall call{device};
    if (GuardedCall(SaveIconFrameBody, &call)) return 1;
    if (!g_inFrame.loggedFault) {
        g_inFrame.loggedFault = true;
        Log("[overlay] guarded save icon draw faulted; skipped.");
    }
    // After a fault the texture is not made again, though later frames still enter the guarded
    // body, and the fault is logged once.
    FailInFrameIcon();
    return 0;
}

int WideFrom1252(const char* text, wchar_t* out, int capacity)
{
    if (!out || capacity <= 0) return 0;
    out[0] = L'\0';
    if (!text) return 0;
    // Each byte of code page 1252 becomes one UTF-16 unit. Text that does not fit comes out empty,
    // not cut: 70 characters into a buffer of 64 make the conversion fail and return 0. Length 0
    // skips the call, which treats it as an error.
    const int length = static_cast<int>(strnlen(text, 255));
    const int n = length ? MultiByteToWideChar(1252, 0, text, length, out, capacity - 1) : 0;
    out[n > 0 ? n : 0] = L'\0';
    return n > 0 ? n : 0;
}

// Measures both lines on a separate DC, lets LayoutToast turn the sizes into a panel, and only
// then makes the surface and draws. The old surface is freed first, so after a failure the caller
// has no picture left to show.
bool RenderToast(const char* title, const char* text, int style, float s, DibSurface& surface)
{
    FreeDibSurface(surface);
    wchar_t wtitle[kToastTitleSize], wtext[kToastTextSize];
    WideFrom1252(title, wtitle, static_cast<int>(kToastTitleSize));
    WideFrom1252(text, wtext, static_cast<int>(kToastTextSize));
    TextKit kit;
    kit.dc = MeasuringDc();
    HFONT titleFont = kit.Add(MakeNoticeFont(19, s, 600)), textFont = kit.Add(MakeNoticeFont(13, s, 400));
    if (!kit.Ok()) return false;
    const UINT line = DT_SINGLELINE | DT_LEFT;
    const TextBox t = Measure(kit.dc, titleFont, wtitle, line, 0), x = Measure(kit.dc, textFont, wtext, line, 0);
    const bool hasText = wtext[0] != L'\0';
    const ToastLayout L = LayoutToast(s, t, x, hasText, style);
    if (!MakeDibSurface(surface, L.width, L.height)) return false;
    // Otherwise DrawTextW would fill a background box behind the letters.
    SetBkMode(surface.dc, TRANSPARENT);
    DrawLine(surface.dc, titleFont, wtitle, L.textLeft, L.titleTop, L.width - L.sidePad, t.height, kToastTitleColour, line);
    if (hasText)
        DrawLine(surface.dc, textFont, wtext, L.textLeft, L.textTop, L.width - L.sidePad, x.height, kToastTextColour, line);
    // GDI may hold drawing calls back in a batch. They must be finished before ShadeToast works on
    // the pixels directly, or late text could land on top of the shading.
    GdiFlush();
    ShadeToast(surface.pixels, L);
    return true;
}

// Follows the same steps as RenderToast, but title and text may wrap over several lines, so their
// measured heights decide how tall the box gets. The hint stays on one line.
bool RenderNoticeBox(const char* title, const char* text, float s, DibSurface& surface)
{
    FreeDibSurface(surface);
    wchar_t wtitle[kNoticeTitleSize], wtext[kNoticeTextSize], whint[64];
    WideFrom1252(title, wtitle, static_cast<int>(kNoticeTitleSize));
    WideFrom1252(text, wtext, static_cast<int>(kNoticeTextSize));
    WideFrom1252("Press Enter, A or click to continue", whint, 64);
    TextKit kit;
    kit.dc = MeasuringDc();
    HFONT titleFont = kit.Add(MakeNoticeFont(22, s, 600)), textFont = kit.Add(MakeNoticeFont(16, s, 400)),
          hintFont = kit.Add(MakeNoticeFont(13, s, 400));
    if (!kit.Ok()) return false;
    const int wrap = NoticeWrapWidth(s);
    const UINT wrapped = DT_WORDBREAK | DT_CENTER, line = DT_SINGLELINE | DT_CENTER;
    const TextBox t = Measure(kit.dc, titleFont, wtitle, wrapped, wrap), x = Measure(kit.dc, textFont, wtext, wrapped, wrap),
                  h = Measure(kit.dc, hintFont, whint, line, 0);
    const bool hasText = wtext[0] != L'\0';
    const NoticeLayout L = LayoutNotice(s, t, x, h, hasText);
    if (!MakeDibSurface(surface, L.width, L.height)) return false;
    SetBkMode(surface.dc, TRANSPARENT);
    const int right = L.width - L.pad;
    DrawLine(surface.dc, titleFont, wtitle, L.pad, L.titleTop, right, t.height, kGold, wrapped);
    if (hasText) DrawLine(surface.dc, textFont, wtext, L.pad, L.textTop, right, x.height, kNoticeTextColour, wrapped);
    DrawLine(surface.dc, hintFont, whint, L.pad, L.hintTop, right, h.height, kNoticeHintColour, line);
    GdiFlush();
    ShadeNoticeBox(surface.pixels, L);
    return true;
}

bool RenderSaveIconToast(int kind, int size, DibSurface& surface)
{
    FreeDibSurface(surface);
    if (kind == 0 || size < 8) return false;
    if (!MakeDibSurface(surface, size, size)) return false;
    // The pixels are written directly, with no GDI drawing before them, so no GdiFlush is needed.
    SaveIconPixels(surface.pixels, size, size);
    return true;
}

bool PushLayeredBitmap(HWND window, const DibSurface& surface, BYTE constantAlpha)
{
    if (!window || !surface.dc) return false;
    POINT source{0, 0};
    SIZE size{surface.width, surface.height};
    // The constant alpha scales the bitmap's own alpha, which lets a toast fade without being
    // drawn again: 128 shows a solid pixel at about half strength. AC_SRC_ALPHA expects
    // premultiplied colour.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha, AC_SRC_ALPHA};
    HDC screen = GetDC(nullptr);
    // The null position leaves the window where it is, while its size becomes that of the surface.
    const BOOL ok = UpdateLayeredWindow(window, screen, nullptr, &size, surface.dc, &source, 0, &blend, ULW_ALPHA);
    if (screen) ReleaseDC(nullptr, screen);
    return ok != FALSE;
}

void PlaceToastWindow(int w, int h, HWND game)
{
    ScreenRect r;
    // If the game window's rectangle cannot be read, the toast is neither moved nor shown by this
    // call.
    if (ReadRect(game, &r)) PlaceAt(g_toast.window, ToastPosition(r, w, h), w, h);
}

void PlaceIconToastWindow(int w, int h, HWND game, int offset)
{
    ScreenRect r;
    if (ReadRect(game, &r)) PlaceAt(g_toast.window, IconToastPosition(r, w, h, offset), w, h);
}

void PlaceNoticeWindow(int w, int h, HWND game)
{
    ScreenRect r;
    if (ReadRect(game, &r)) PlaceAt(g_noticeBox.window, NoticePosition(r, w, h), w, h);
}

// Serves both window classes. The toast's style lets the mouse through, so the clicks that arrive
// are the notice box's.
LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A click never activates the box, as its style says; Wine's default procedure would
    // activate it all the same (and then hiding it waits on a window manager).
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
        // Only noted here. ServiceNoticeBox decides about closing, so that the guard time applies
        // to clicks as well as keys.
        g_noticeBox.dismissClick = true;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
