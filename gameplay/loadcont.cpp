// The loading-screen Continue prompt's Windows side: the game-flow sites and the loading
// screen's slots, their stubs and bodies, the Continue inputs, the picture's texture and its
// draw at the end of the scene. The rules (when a switch is held, the style, the geometry and
// the pulse) are loadcont_core's.
//
// How a hold runs: every switch attempt of the game flow passes GameFlow::OnTimerDone's compare
// of the current and the next context (0x432E1C); the first attempt from the loading context (8)
// to a level (9 or 10) starts a hold and answers "no switch" (on at 0x432E44), until the player
// presses Continue after the inputs were seen up, or no picture was drawn for 2 s; the host then
// switches (0x432E26). While holding, LoadingGameplayContext::OnUpdate's call through +0x3C is
// left out, and the loading screen's bar and its "Loading" text are hidden through the
// screen's own drawables.
#include "gameplay/loadcont.h"

#include <windows.h>

#include <d3d9.h>

#include <cstring>
#include <initializer_list>

#include "core/data_files.h"
#include "core/gdiplus.h"
#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/player_services.h"
#include "core/settings.h"
#include "core/sites.h"
#include "core/xinput_pad.h"
#include "gameplay/bonus_replay.h"
#include "gameplay/dialogue.h"
#include "gameplay/loadcont_core.h"
#include "gameplay/tutorial_voice.h"
#include "world/residency.h"

extern "C" {
// What the stubs read: the flag the update call tests in place, and where they go on.
volatile uint8_t g_lcHolding;
uint32_t g_lcSwitchPath = 0x432E26;
uint32_t g_lcNoSwitchPath = 0x432E44;
uint32_t g_lcCaptureHost = 0x470020;
void LoadContOnScreen(uint32_t screen);
}

namespace {

// ---- the sites
// GameFlow::OnTimerDone: mov eax, [edi+8]; mov edx, [edi+0Ch]; cmp eax, edx; je 432E44h.
constexpr uintptr_t kOnTimerDone = 0x432E1C;
constexpr uint8_t kOnTimerDoneBytes[] = {0x8B, 0x47, 0x08, 0x8B, 0x57, 0x0C, 0x3B, 0xC2, 0x74, 0x1E};
// Its switch path: mov ecx, [edi+eax*4+20h] (the current context's object).
constexpr uintptr_t kSwitchPath = 0x432E26;
constexpr uint8_t kSwitchPathBytes[] = {0x8B, 0x4C, 0x87, 0x20};
// Its path without a switch: mov eax, [edi+8]; cmp eax, 0Bh.
constexpr uintptr_t kNoSwitchPath = 0x432E44;
constexpr uint8_t kNoSwitchPathBytes[] = {0x8B, 0x47, 0x08, 0x83, 0xF8, 0x0B};
// LoadingGameplayContext::OnUpdate: mov edi, [esp+0Ch]; then mov edx, [eax]; push edi;
// mov ecx, eax; call [edx+3Ch]; then push edi; mov ecx, esi; call.
constexpr uintptr_t kOnUpdate = 0x4314B9;
constexpr uint8_t kOnUpdateBytes[] = {0x8B, 0x7C, 0x24, 0x0C, 0x8B};
constexpr uintptr_t kUpdateCall = 0x4314BD;
constexpr uint8_t kUpdateCallBytes[] = {0x8B, 0x10, 0x57, 0x8B, 0xC8, 0xFF, 0x52, 0x3C};
constexpr uintptr_t kUpdateAfter = 0x4314C5;
constexpr uint8_t kUpdateAfterBytes[] = {0x57, 0x8B, 0xCE, 0xE8};

const HostSite kCompared[] = {
    {kOnTimerDone, sizeof kOnTimerDoneBytes, kOnTimerDoneBytes, nullptr},
    {kSwitchPath, sizeof kSwitchPathBytes, kSwitchPathBytes, nullptr},
    {kNoSwitchPath, sizeof kNoSwitchPathBytes, kNoSwitchPathBytes, nullptr},
    {kOnUpdate, sizeof kOnUpdateBytes, kOnUpdateBytes, nullptr},
    {kUpdateCall, sizeof kUpdateCallBytes, kUpdateCallBytes, nullptr},
    {kUpdateAfter, sizeof kUpdateAfterBytes, kUpdateAfterBytes, nullptr},
};

// CGuiScreenLoading: its method table, slot 1 (HandleMessage) and slot 4 (the screen's capture).
constexpr uint32_t kScreenVtable = 0x610374;
constexpr uintptr_t kHandleMessageSlot = 0x610378;
constexpr uint32_t kHandleMessage = 0x46FB70;
// mov eax, [esp+4]; sub esp, 14h; push ebx; mov ebx, [esp+20h]
constexpr uint8_t kHandleMessageBytes[] = {0x8B, 0x44, 0x24, 0x04, 0x83, 0xEC, 0x14, 0x53, 0x8B, 0x5C, 0x24, 0x20};
constexpr uintptr_t kCaptureSlot = 0x610384;
constexpr uint32_t kCapture = 0x470020;
// push edi; mov edi, ecx; call 4A8E60h; mov ecx, 2
constexpr uint8_t kCaptureBytes[] = {0x57, 0x8B, 0xF9, 0xE8, 0x38, 0x8E, 0x03, 0x00, 0xB9, 0x02, 0x00, 0x00, 0x00};
// The "Loading" text drawable's method table and its visibility entry.
constexpr uint32_t kTextVtable = 0x5F515C;
constexpr uintptr_t kTextVisibleSlot = 0x5F51B4;
constexpr uint32_t kTextVisible = 0x53F480;
// The screen's page, its bar drawables, and a drawable's visibility (+0x58, argument 1 shows).
constexpr uint32_t kScreenPage = 0x20;
constexpr uint32_t kBarFirst = 0xA4, kBarSecond = 0x10C;
constexpr uint32_t kVisibleMethod = 0x58;
constexpr uint32_t kPageFind = 0x04, kElementFind = 0x24;

// The game flow.
constexpr uint32_t kFlowCurrent = 8, kFlowNext = 0xC;

using Method1 = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t argument);
using HandleMessageFn = uint32_t(__attribute__((thiscall)) *)(uint32_t self, uint32_t, uint32_t, uint32_t);

struct State {
    bool installed = false;
    volatile bool enabled = false;
    LoadContHold hold;
    volatile uint32_t drawCount = 0;
    bool bonusWarp = false;
    bool textHook = false, barHook = false;
    volatile uint32_t screen = 0;
    bool textHidden = false;
    volatile int32_t promptStyle = 1;
    bool xinputTried = false;
    XInputGetStateFn xinputGetState = nullptr;
    IDirect3DTexture9* textures[kLoadContStyleCount] = {};
    uint32_t textureWidth[kLoadContStyleCount] = {}, textureHeight[kLoadContStyleCount] = {};
    IDirect3DDevice9* textureDevice = nullptr;
    bool gdiplusStarted = false;
    ULONG_PTR gdiplusToken = 0;
    bool loggedDrawn = false, drawFailed = false, barFault = false, textNotFound = false;
    void (*levelLoadNote)() = nullptr;
};
State g;

void SetHolding(bool on)
{
    g.hold.holding = on;
    g_lcHolding = on ? 1 : 0;
}

// ---- host objects, under the guard

// A front-end element adjusted to its virtual base: its address + `vbptr` + the displacement at
// `offset` of the table its dword at `vbptr` points to.
uint32_t VirtualBase(uint32_t object, uint32_t vbptr, uint32_t offset)
{
    const uint32_t table = *reinterpret_cast<const uint32_t*>(object + vbptr);
    return object + vbptr + *reinterpret_cast<const int32_t*>(table + offset);
}

void SetDrawableVisible(uint32_t drawable, uint32_t show)
{
    const uint32_t table = *reinterpret_cast<const uint32_t*>(drawable);
    reinterpret_cast<Method1>(*reinterpret_cast<const uint32_t*>(table + kVisibleMethod))(drawable, show);
}

bool IsLoadingScreen(uint32_t screen)
{
    uint32_t vtable = 0;
    return screen && TryReadDword(screen, &vtable) && vtable == kScreenVtable;
}

struct BarCall {
    uint32_t screen;
};
void HideBarBody(void* context)
{
    const uint32_t screen = static_cast<BarCall*>(context)->screen;
    if (const uint32_t first = *reinterpret_cast<const uint32_t*>(screen + kBarFirst))
        SetDrawableVisible(VirtualBase(first, 4, 8), 0);
    if (const uint32_t second = *reinterpret_cast<const uint32_t*>(screen + kBarSecond))
        SetDrawableVisible(VirtualBase(second, 0, 4), 0);
}

struct FindCall {
    uint32_t screen;
    uint32_t found;
};
const char kLoadingName[] = "Loading";
void FindTextBody(void* context)
{
    auto* c = static_cast<FindCall*>(context);
    const uint32_t page = *reinterpret_cast<const uint32_t*>(c->screen + kScreenPage);
    const uint32_t name = reinterpret_cast<uint32_t>(kLoadingName);
    const uint32_t pageTable = *reinterpret_cast<const uint32_t*>(page);
    const uint32_t element = reinterpret_cast<Method1>(*reinterpret_cast<const uint32_t*>(pageTable + kPageFind))(page, name);
    if (!element) return;
    const uint32_t holder = VirtualBase(element, 4, 8);
    const uint32_t holderTable = *reinterpret_cast<const uint32_t*>(holder);
    const uint32_t found =
        reinterpret_cast<Method1>(*reinterpret_cast<const uint32_t*>(holderTable + kElementFind))(holder, name);
    if (!found) return;
    const uint32_t text = VirtualBase(VirtualBase(found, 4, 0xC), 4, 4);
    if (*reinterpret_cast<const uint32_t*>(text) == kTextVtable &&
        *reinterpret_cast<const uint32_t*>(kTextVisibleSlot) == kTextVisible)
        c->found = text;
}

struct ShowCall {
    uint32_t text, show;
};
void ShowTextBody(void* context)
{
    auto* c = static_cast<ShowCall*>(context);
    SetDrawableVisible(c->text, c->show);
}

// ---- the Continue inputs

bool ForegroundIsOurs()
{
    HWND front = GetForegroundWindow();
    DWORD process = 0;
    if (front) GetWindowThreadProcessId(front, &process);
    return front && process == GetCurrentProcessId();
}

bool ContinuePressed()
{
    if (IsPlayerMenuOpen()) return false;
    if (ForegroundIsOurs())
        for (int vk : {VK_SPACE, VK_RETURN, VK_LBUTTON})
            if (GetAsyncKeyState(vk) & 0x8000) return true;
    if (!g.xinputTried) {
        g.xinputTried = true;
        g.xinputGetState = FindXInputGetState();
    }
    if (!g.xinputGetState) return false;
    for (DWORD pad = 0; pad < 4; ++pad) {
        XINPUT_STATE state;
        memset(&state, 0, sizeof state);
        if (g.xinputGetState(pad, &state) == ERROR_SUCCESS && (state.Gamepad.wButtons & kLoadContPadButtons)) return true;
    }
    return false;
}

// ---- the picture

bool LogDrawFailureOnce()
{
    if (g.drawFailed) return false;
    g.drawFailed = true;
    return true;
}

void ReleaseTextures()
{
    for (int s = 0; s < kLoadContStyleCount; ++s) {
        if (g.textures[s]) g.textures[s]->Release();
        g.textures[s] = nullptr;
        g.textureWidth[s] = g.textureHeight[s] = 0;
    }
}

// The style's picture decoded into a managed texture of the next power-of-two size, the rest
// transparent black; null when it cannot be had.
IDirect3DTexture9* LoadContMakeTexture(IDirect3DDevice9* device, int style)
{
    if (!g.gdiplusStarted) {
        GdiplusStartupInput input;
        if (!LoadGdiplus() || g_gdiplus.Startup(&g.gdiplusToken, &input, nullptr) != 0) return nullptr;
        g.gdiplusStarted = true;
    }
    size_t size = 0;
    const void* png = FindDataResource(LoadContPromptStyles[style].png, &size);
    GpImage* bitmap = png ? GdiplusImageFromBytes(png, size) : nullptr;
    if (!bitmap) return nullptr;
    UINT width = 0, height = 0;
    g_gdiplus.GetImageWidth(bitmap, &width);
    g_gdiplus.GetImageHeight(bitmap, &height);
    const uint32_t texW = LoadContPowerOfTwo(width), texH = LoadContPowerOfTwo(height);
    IDirect3DTexture9* texture = nullptr;
    GpRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    GpBitmapData bits{};
    if (width && height && g_gdiplus.BitmapLockBits(bitmap, &all, kImageLockRead, kPixelFormat32bppArgb, &bits) == 0) {
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(device->CreateTexture(texW, texH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)) &&
            texture) {
            if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
                for (uint32_t y = 0; y < texH; ++y) {
                    auto* row = static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch;
                    memset(row, 0, static_cast<size_t>(texW) * 4);
                    if (y < height)
                        memcpy(row, static_cast<const uint8_t*>(bits.scan0) + static_cast<ptrdiff_t>(y) * bits.stride,
                               static_cast<size_t>(width) * 4);
                }
                texture->UnlockRect(0);
                g.textureWidth[style] = texW;
                g.textureHeight[style] = texH;
            } else {
                texture->Release();
                texture = nullptr;
            }
        } else {
            texture = nullptr;
        }
        g_gdiplus.BitmapUnlockBits(bitmap, &bits);
    }
    g_gdiplus.DisposeImage(bitmap);
    return texture;
}

struct QuadVertex {
    float x, y, z, rhw, u, v;
};

HRESULT DrawQuad(IDirect3DDevice9* d, IDirect3DTexture9* texture, const LoadContGeometry& at, DWORD factor)
{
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
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_SRGBWRITEENABLE, FALSE},
        {D3DRS_TEXTUREFACTOR, factor},
    };
    for (const auto& s : renderStates) d->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s[0]), s[1]);
    d->SetTexture(0, texture);
    // The picture's colour as it is, its alpha times the pulse.
    const DWORD stageStates[][3] = {
        {0, D3DTSS_TEXCOORDINDEX, 0},           {0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
        {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},   {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR},   {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    };
    for (const auto& s : stageStates) d->SetTextureStageState(s[0], static_cast<D3DTEXTURESTAGESTATETYPE>(s[1]), s[2]);
    const DWORD samplerStates[][2] = {
        {D3DSAMP_MINFILTER, D3DTEXF_LINEAR}, {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},    {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}, {D3DSAMP_SRGBTEXTURE, FALSE},
    };
    for (const auto& s : samplerStates) d->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(s[0]), s[1]);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    const QuadVertex quad[4] = {
        {at.x0, at.y0, 0, 1, 0, 0},
        {at.x0 + at.w, at.y0, 0, 1, at.umax, 0},
        {at.x0, at.y0 + at.h, 0, 1, 0, at.vmax},
        {at.x0 + at.w, at.y0 + at.h, 0, 1, at.umax, at.vmax},
    };
    return d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex));
}

struct DrawCall {
    IDirect3DDevice9* device;
};
// The body under the guard: plain code that holds nothing a fault could leave locked.
void DrawPromptBody(void* context)
{
    IDirect3DDevice9* d = static_cast<DrawCall*>(context)->device;
    if (d != g.textureDevice) {
        ReleaseTextures();
        g.textureDevice = d;
    }
    const int style = LoadContPromptStyle(g.promptStyle);
    if (!g.textures[style]) g.textures[style] = LoadContMakeTexture(d, style);
    IDirect3DTexture9* texture = g.textures[style];
    if (!texture) {
        if (LogDrawFailureOnce()) Log("[loadcont] prompt texture could not be made.");
        return;
    }
    IDirect3DSurface9* target = nullptr;
    if (FAILED(d->GetRenderTarget(0, &target)) || !target) return;
    D3DSURFACE_DESC desc{};
    const HRESULT described = target->GetDesc(&desc);
    target->Release();
    if (FAILED(described)) return;
    const LoadContPromptPicture& picture = LoadContPromptStyles[style];
    const LoadContGeometry at = LoadContPlace(desc.Width, desc.Height, picture.width, picture.height,
                                              g.textureWidth[style], g.textureHeight[style]);
    const DWORD factor = LoadContPulseColour(GetTickCount() - g.hold.holdStartMs);
    IDirect3DStateBlock9* saved = nullptr;
    if (FAILED(d->CreateStateBlock(D3DSBT_ALL, &saved)) || !saved) return;
    const HRESULT hr = DrawQuad(d, texture, at, factor);
    d->SetTexture(0, nullptr);
    saved->Apply();
    saved->Release();
    if (FAILED(hr)) {
        if (LogDrawFailureOnce()) Log("[loadcont] prompt draw failed hr=%08lX.", static_cast<unsigned long>(hr));
        return;
    }
    __atomic_add_fetch(&g.drawCount, 1u, __ATOMIC_ACQ_REL);
    if (!g.loggedDrawn) {
        g.loggedDrawn = true;
        Log("[loadcont] prompt drawn at %.0fx%.0f on %ux%u.", static_cast<double>(at.w), static_cast<double>(at.h),
            desc.Width, desc.Height);
    }
}

// ---- a hold's start

void StartHold()
{
    const int32_t style = IsTutorialVoiceInstalled() ? GetTutorialVoiceStyle() : GetSettings()->gameplay_tutorial_voice;
    g.promptStyle = LoadContPromptStyle(style);
    Log("[loadcont] level loaded - holding the loading screen for a Continue press (prompt style %d).",
        static_cast<int>(g.promptStyle));
    LoadContShowLoadingText(false);
    if (g.barHook) LoadContHideLoadingBar(g.screen);
    if (g.textHook)
        Log("[loadcont] \"Loading\" text %s.", g.textHidden ? "hidden while the prompt shows" : "NOT hidden");
    if (RequestWholeMapFromLoadScreen()) Log("[loadcont] whole-map request sent from the loading screen.");
}

// The loading screen's slots, both in one page of the method table: slot 4 first, slot 1 while
// the page is writable. Answers whether slot 4 went in.
bool HookScreenSlots()
{
    const HostProtectLock lock;
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(kCaptureSlot), 4, PAGE_READWRITE, &old)) return false;
    *reinterpret_cast<volatile uint32_t*>(kCaptureSlot) = reinterpret_cast<uint32_t>(LoadContCaptureScreenDetour);
    uint32_t handler = 0;
    if (TryReadDword(kHandleMessageSlot, &handler) && handler == kHandleMessage &&
        BytesEqual(kHandleMessage, kHandleMessageBytes, sizeof kHandleMessageBytes)) {
        g.barHook = true;
        *reinterpret_cast<volatile uint32_t*>(kHandleMessageSlot) = reinterpret_cast<uint32_t>(&LoadContHandleMessageDetour);
    } else {
        Log("[loadcont] CGuiScreenLoading::HandleMessage does not match retail - the loading bar stays on screen during "
            "the Continue prompt.");
    }
    DWORD ignored = 0;
    VirtualProtect(reinterpret_cast<void*>(kCaptureSlot), 4, old, &ignored);
    return true;
}

}  // namespace

// ---- the stubs

// GameFlow::OnTimerDone, jumped to with EDI the GameFlow. The replaced compare of the current and
// the next context; a switch attempt asks LoadContShouldHold with EAX and EDX kept (and ECX,
// which the host's switch path loads anew) and goes on without a switch when it holds.
extern "C" __attribute__((naked)) void LoadContOnTimerDoneDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "mov eax, dword ptr [edi+8]\n"
            "mov edx, dword ptr [edi+12]\n"
            "cmp eax, edx\n"
            "je 2f\n"
            "push ecx\n"
            "push edx\n"
            "push eax\n"
            "pushfd\n"
            "cld\n"
            "push edx\n"
            "push eax\n"
            "call _LoadContShouldHold\n"
            "add esp, 8\n"
            "popfd\n"
            "test eax, eax\n"
            "pop eax\n"
            "pop edx\n"
            "pop ecx\n"
            "jnz 2f\n"
            "jmp dword ptr [_g_lcSwitchPath]\n"
            "2:\n"
            "jmp dword ptr [_g_lcNoSwitchPath]\n"
            ".att_syntax prefix\n");
}

// LoadingGameplayContext::OnUpdate's call through +0x3C of the object in EAX with EDI its one
// argument (thiscall, callee pops): left out while a hold lasts.
extern "C" __attribute__((naked)) void LoadContUpdateCallDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "cmp byte ptr [_g_lcHolding], 0\n"
            "jne 1f\n"
            "mov edx, dword ptr [eax]\n"
            "push edi\n"
            "mov ecx, eax\n"
            "call dword ptr [edx+0x3C]\n"
            "1:\n"
            "ret\n"
            ".att_syntax prefix\n");
}

// CGuiScreenLoading's slot 4 (thiscall, ECX the screen, no stack arguments): the screen noted,
// then on into the host's own method with ECX as it came.
extern "C" __attribute__((naked)) void LoadContCaptureScreenDetour()
{
    __asm__(".intel_syntax noprefix\n"
            "push ecx\n"
            "pushfd\n"
            "cld\n"
            "push ecx\n"
            "call _LoadContOnScreen\n"
            "add esp, 4\n"
            "popfd\n"
            "pop ecx\n"
            "jmp dword ptr [_g_lcCaptureHost]\n"
            ".att_syntax prefix\n");
}

extern "C" void LoadContOnScreen(uint32_t screen)
{
    g.screen = screen;
    LoadContShowLoadingText(true);
}

uint32_t __attribute__((thiscall)) LoadContHandleMessageDetour(uint32_t screen, uint32_t message, uint32_t param1,
                                                               uint32_t param2)
{
    const uint32_t answer = reinterpret_cast<HandleMessageFn>(kHandleMessage)(screen, message, param1, param2);
    // The host's handler may show the bar again: hidden after every message.
    if (g.hold.holding) LoadContHideLoadingBar(screen);
    return answer;
}

extern "C" uint32_t LoadContShouldHold(int32_t current, int32_t next)
{
    if (LoadContLoadBegins(current, next)) {
        if (g.levelLoadNote) g.levelLoadNote();
        g.bonusWarp = TakeBonusReplayWarp();
        if (g.bonusWarp) Log("[loadcont] this load is a bonus mission warp - no Continue prompt.");
    }
    const uint32_t now = GetTickCount();
    const LoadContAttempt attempt{current, next, g.enabled, g.bonusWarp, now,
                                  __atomic_load_n(&g.drawCount, __ATOMIC_ACQUIRE)};
    switch (LoadContBeforeInputs(g.hold, attempt)) {
    case LoadContAnswer::Go:
        SetHolding(false);
        return 0;
    case LoadContAnswer::Started:
        SetHolding(true);
        StartHold();
        return 1;
    case LoadContAnswer::GaveUp:
        SetHolding(false);
        LoadContShowLoadingText(true);
        Log("[loadcont] no prompt could be drawn (no Direct3D 9 EndScene - Dravik' Direct3D 9 hack off?) - the level "
            "starts without waiting.");
        return 0;
    case LoadContAnswer::ReadInputs:
        break;
    }
    bool pressedGo = false;
    uint32_t heldMs = 0;
    if (LoadContAfterInputs(g.hold, now, ContinuePressed(), &pressedGo, &heldMs)) return 1;
    SetHolding(false);
    Log("[loadcont] Continue pressed after %lu ms - starting the level.", static_cast<unsigned long>(heldMs));
    return 0;
}

void LoadContHideLoadingBar(uint32_t screen)
{
    if (!IsLoadingScreen(screen)) return;
    BarCall call{screen};
    if (!GuardedCall(HideBarBody, &call) && !g.barFault) {
        g.barFault = true;
        Log("[loadcont] the loading bar could not be hidden (fault) - it stays on screen.");
    }
}

uint32_t LoadContFindLoadingText(uint32_t screen)
{
    if (!IsLoadingScreen(screen) || !SafeReadPtr(screen + kScreenPage)) return 0;
    FindCall call{screen, 0};
    if (!GuardedCall(FindTextBody, &call)) return 0;
    return call.found;
}

void LoadContShowLoadingText(bool show)
{
    if (!g.textHook || show == !g.textHidden) return;
    const uint32_t text = LoadContFindLoadingText(g.screen);
    if (!text) {
        if (!g.textNotFound) {
            g.textNotFound = true;
            Log("[loadcont] the loading screen's \"Loading\" text was not found as expected - it stays on screen.");
        }
        return;
    }
    ShowCall call{text, show ? 1u : 0u};
    if (GuardedCall(ShowTextBody, &call)) g.textHidden = !show;
}

void LoadContDrawPrompt(IDirect3DDevice9* device)
{
    if (!g_lcHolding || !device) return;
    DrawCall call{device};
    if (!GuardedCall(DrawPromptBody, &call) && LogDrawFailureOnce()) Log("[loadcont] guarded prompt draw faulted; skipped.");
}

// ---- the installer

void SetLoadContLevelLoadNote(void (*note)())
{
    g.levelLoadNote = note;
}

bool InstallLoadCont()
{
    g.enabled = GetSettings()->gameplay_loading_continue != 0;
    for (const HostSite& site : kCompared) {
        if (!BytesEqual(site.address, site.expected, site.length)) {
            Log("[loadcont] GameFlow::OnTimerDone (%08X) or LoadingGameplayContext::OnUpdate (%08X) does not match "
                "retail - the loading-screen Continue prompt is unavailable.",
                static_cast<unsigned>(kOnTimerDone), static_cast<unsigned>(kUpdateCall));
            return false;
        }
    }
    uint8_t call[sizeof kUpdateCallBytes], jump[sizeof kOnTimerDoneBytes];
    memset(call, 0x90, sizeof call);
    memset(jump, 0x90, sizeof jump);
    PutRel32(call, kCallRel32, kUpdateCall, &LoadContUpdateCallDetour);
    PutRel32(jump, kJumpRel32, kOnTimerDone, &LoadContOnTimerDoneDetour);
    const HostSite written[] = {
        {kUpdateCall, sizeof call, kUpdateCallBytes, call},
        {kOnTimerDone, sizeof jump, kOnTimerDoneBytes, jump},
    };
    // Both or neither: a refused second write puts the first one back.
    if (ApplySites({written, 2, true}).result != SitesResult::Applied) {
        Log("[loadcont] GameFlow::OnTimerDone (%08X) or LoadingGameplayContext::OnUpdate (%08X) could not be made "
            "writable - nothing changed; the loading-screen Continue prompt is unavailable.",
            static_cast<unsigned>(kOnTimerDone), static_cast<unsigned>(kUpdateCall));
        return false;
    }
    g.installed = true;

    uint32_t slot = 0, textSlot = 0;
    if (TryReadDword(kCaptureSlot, &slot) && slot == kCapture && BytesEqual(kCapture, kCaptureBytes, sizeof kCaptureBytes) &&
        TryReadDword(kTextVisibleSlot, &textSlot) && textSlot == kTextVisible) {
        g.textHook = HookScreenSlots();
    } else {
        Log("[loadcont] CGuiScreenLoading does not match retail - the \"Loading\" text stays on screen during the "
            "Continue prompt.");
    }
    Log("[loadcont] installed at %08X: a new level waits on its loading screen for a Continue press (%s; [gameplay] "
        "loading_continue, menu Loading).",
        static_cast<unsigned>(kOnTimerDone), g.enabled ? "ON" : "off");
    return true;
}

bool IsLoadContInstalled()
{
    return g.installed;
}

bool IsLoadContEnabled()
{
    return g.enabled;
}

void SetLoadContEnabled(bool on)
{
    g.enabled = on;
    Log("[loadcont] live toggle -> %s", on ? "ON" : "off");
}
