// The shock blur and the colour grade at the Direct3D 9 end of scene.
//
// Contract: both passes run on the thread that calls EndScene, under a fault guard, and are the
// only code that makes their textures; they are released there too (a switch turned off, a
// device changed, a failure) or by a Reset detour, which runs on the thread that resets the
// device. The menu's setters, on the service thread, only store the switch. Neither pass draws
// on a device whose Reset no hook of ours covers: a default-pool texture held across a Reset
// makes the game's Reset fail.
#include "render/effects/post.h"

#include <d3d9.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/queue.h"
#include "render/device/table_slots.h"
#include "render/effects/post_core.h"

using d3d::Object;

namespace {

// The host's RenderManager, and its shock strength (f32).
constexpr uintptr_t kRenderManager = 0x6C87B4;
constexpr uintptr_t kShockStrength = 0x6C;
constexpr int kSlotReset = 16;
constexpr int kMaxResetVtables = 4;

IDirect3DDevice9* Device(Object* device)
{
    return static_cast<IDirect3DDevice9*>(device);
}

unsigned long Hr(HRESULT hr)
{
    return static_cast<unsigned long>(hr);
}

bool Once(uint8_t* flag)
{
    if (*flag) return false;
    *flag = 1;
    return true;
}

// A render-target texture in the default pool of the render target's size and format.
struct TargetCopy {
    IDirect3DTexture9* texture;
    UINT width, height;
    D3DFORMAT format;

    void Release()
    {
        IDirect3DTexture9* t = texture;
        texture = nullptr;
        width = height = 0;
        format = D3DFMT_UNKNOWN;
        if (t) t->Release();
    }
    bool Matches(const D3DSURFACE_DESC& d) const
    {
        return texture && width == d.Width && height == d.Height && format == d.Format;
    }
    HRESULT Make(Object* device, const D3DSURFACE_DESC& d)
    {
        Release();
        IDirect3DTexture9* t = nullptr;
        const HRESULT hr = Device(device)->CreateTexture(d.Width, d.Height, 1, D3DUSAGE_RENDERTARGET, d.Format,
                                                         D3DPOOL_DEFAULT, &t, nullptr);
        if (FAILED(hr) || !t) return FAILED(hr) ? hr : E_FAIL;
        texture = t;
        width = d.Width;
        height = d.Height;
        format = d.Format;
        return hr;
    }
};

struct Blur {
    uint8_t enabled;
    TargetCopy feedback;
    uint8_t seeded;
    Object* device;  // the device the feedback texture belongs to
    BlurShock shock;
    int64_t frequency;
    int64_t last;  // the counter at the last feedback pass
    uint8_t failed, activeLogged, notAppliedLogged;
};
Blur g_blur;

struct Grade {
    uint8_t enabled;
    TargetCopy copy;
    Object* lastDevice;
    uint8_t resetHooked;
    // What slot 16 held in each table whose Reset leads here.
    SavedMethodTable<1, kMaxResetVtables> resets;
    uint8_t failed, notAppliedLogged, activeLogged;
};
Grade g_grade;

bool Enabled(const uint8_t* flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

const char* OnOff(bool on)
{
    return on ? "ENABLED" : "off";
}

int64_t Counter()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// The grade's question, which the blur asks too: does a Reset hook of ours cover this device?
bool HasResetHook(Object* device)
{
    return __atomic_load_n(&g_grade.resetHooked, __ATOMIC_ACQUIRE) || GradeHookResetVtable(device);
}

// ---- the blur

// The blur's state once the switch is off: nothing held, no shock running, no timing.
void BlurClearAll()
{
    BlurRelease();
    g_blur.shock = {};
    g_blur.last = 0;
    g_blur.device = nullptr;
}

void BlurFail(const char* format, HRESULT hr)
{
    BlurRelease();
    if (Once(&g_blur.failed)) Log(format, Hr(hr));
}

// Keeps the feedback texture when it matches the render target; false skips the frame.
bool BlurEnsureTarget(Object* device, const D3DSURFACE_DESC& desc)
{
    Blur& b = g_blur;
    if (b.feedback.Matches(desc)) return true;
    b.seeded = 0;
    const HRESULT hr = b.feedback.Make(device, desc);
    if (FAILED(hr)) {
        BlurFail("[blur] D3D9 feedback texture creation failed hr=%08lX.", hr);
        return false;
    }
    Log("[blur] D3D9 feedback target %ux%u fmt=%d created.", desc.Width, desc.Height, static_cast<int>(desc.Format));
    return true;
}

void SetBlurStates(IDirect3DDevice9* d, IDirect3DTexture9* texture)
{
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, texture);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetFVF(kBlurFvf);
}

void BlurPass(void* context)
{
    Object* device = context;
    IDirect3DDevice9* d = Device(device);
    Blur& b = g_blur;
    uint32_t manager = 0;
    if (!TryReadDword(kRenderManager, &manager) || !manager) return;
    // A freed manager faults here, under the guard.
    const float strength = *reinterpret_cast<const volatile float*>(manager + kShockStrength);
    const BlurShockResult shock = BlurShockFrame(b.shock, strength);
    switch (shock.step) {
    case BlurShockStep::Idle:
        return;
    case BlurShockStep::Ended:
        b.seeded = 0;
        Log("[blur] shock ended after %u rendered frame(s), peak alpha=%.3f.", static_cast<unsigned>(shock.frames),
            static_cast<double>(shock.peak));
        return;
    case BlurShockStep::Started:
        if (!b.frequency) {
            LARGE_INTEGER f;
            QueryPerformanceFrequency(&f);
            b.frequency = f.QuadPart;
        }
        b.last = Counter();
        b.seeded = 0;  // every shock's first frame only seeds
        Log("[blur] shock detected (alpha=%.3f); seeding previous-frame feedback.", static_cast<double>(shock.strength));
        break;
    case BlurShockStep::Running:
        break;
    }
    if (!HasResetHook(device)) {
        if (Once(&b.notAppliedLogged))
            Log("[blur] not applied: no device Reset hook, and the feedback target would block a Reset.");
        return;
    }
    IDirect3DSurface9* target = nullptr;
    if (FAILED(d->GetRenderTarget(0, &target)) || !target) return;
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* history = nullptr;
    if (!BlurEnsureTarget(device, desc) || FAILED(b.feedback.texture->GetSurfaceLevel(0, &history)) || !history) {
        target->Release();
        return;
    }
    if (!b.seeded) {
        const HRESULT hr = d->StretchRect(target, nullptr, history, nullptr, D3DTEXF_NONE);
        history->Release();
        target->Release();
        if (SUCCEEDED(hr)) b.seeded = 1;
        else BlurFail("[blur] D3D9 history seed failed hr=%08lX; will retry.", hr);
        return;
    }
    IDirect3DStateBlock9* saved = nullptr;
    if (SUCCEEDED(d->CreateStateBlock(D3DSBT_ALL, &saved)) && saved) saved->Capture();
    SetBlurStates(d, b.feedback.texture);
    const int64_t now = Counter();
    const double dt = BlurFrameSeconds(now, b.last, b.frequency);
    b.last = now;
    const double blend = BlurBlend(shock.strength, dt);
    const uint32_t alpha = BlurAlphaByte(blend);
    BlurVertex quad[4];
    BlurQuad(desc.Width, desc.Height, BlurVertexColour(alpha), quad);
    const HRESULT drawn = d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(BlurVertex));
    d->SetTexture(0, nullptr);
    const HRESULT copied = d->StretchRect(target, nullptr, history, nullptr, D3DTEXF_NONE);
    history->Release();
    target->Release();
    if (saved) {
        saved->Apply();
        saved->Release();
    }
    if (FAILED(copied)) {
        BlurFail("[blur] D3D9 feedback update failed hr=%08lX; will retry.", copied);
    } else if (SUCCEEDED(drawn) && Once(&b.activeLogged)) {
        Log("[blur] Dravik D3D9 temporal feedback active (alpha=%.3f, blend=%u/255, dt=%.2f ms, zoom=%.2f px).",
            static_cast<double>(shock.strength), alpha, dt * 1000.0, static_cast<double>(BlurZoom(desc.Height)));
    }
}

// ---- the grade

void GradeFail(const char* format, HRESULT hr)
{
    GradeRelease();
    if (Once(&g_grade.failed)) Log(format, Hr(hr));
}

bool GradeEnsureCopyTexture(Object* device, const D3DSURFACE_DESC& desc)
{
    Grade& g = g_grade;
    if (g.copy.Matches(desc)) return true;
    const HRESULT hr = g.copy.Make(device, desc);
    if (FAILED(hr)) {
        GradeFail("[grade] copy texture creation failed hr=%08lX; grade skipped.", hr);
        return false;
    }
    Log("[grade] copy target %ux%u fmt=%d created.", desc.Width, desc.Height, static_cast<int>(desc.Format));
    return true;
}

void SetGradeStates(IDirect3DDevice9* d, IDirect3DTexture9* texture)
{
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_ZWRITEENABLE, 0);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_FOGENABLE, 0);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, 0);
    d->SetRenderState(D3DRS_STENCILENABLE, 0);
    // Red, green and blue: the frame's alpha stays as drawn.
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, kGradeTextureFactor);
    for (DWORD stage = 0; stage < 3; ++stage) {
        d->SetTexture(stage, stage == 1 ? nullptr : texture);
        d->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        d->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetSamplerState(stage, D3DSAMP_SRGBTEXTURE, 0);
        d->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, stage == 0 ? D3DTA_TEXTURE : D3DTA_CURRENT);
    }
    d->SetRenderState(D3DRS_SRGBWRITEENABLE, 0);
    // t (1 - t), then k t (1 - t), then t - k t (1 - t).
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    d->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    d->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
    d->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    d->SetFVF(kGradeFvf);
}

void GradePass(void* context)
{
    Object* device = context;
    IDirect3DDevice9* d = Device(device);
    Grade& g = g_grade;
    IDirect3DSurface9* target = nullptr;
    if (FAILED(d->GetRenderTarget(0, &target)) || !target) return;
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    if (!GradeEnsureCopyTexture(device, desc)) {
        target->Release();
        return;
    }
    IDirect3DSurface9* copy = nullptr;
    HRESULT hr = g.copy.texture->GetSurfaceLevel(0, &copy);
    if (SUCCEEDED(hr) && copy) {
        hr = d->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_NONE);
        copy->Release();
    }
    if (FAILED(hr) || !copy) {
        target->Release();
        GradeFail("[grade] back buffer copy failed hr=%08lX; will retry.", FAILED(hr) ? hr : E_FAIL);
        return;
    }
    IDirect3DStateBlock9* saved = nullptr;
    if (SUCCEEDED(d->CreateStateBlock(D3DSBT_ALL, &saved)) && saved) saved->Capture();
    SetGradeStates(d, g.copy.texture);
    GradeVertex quad[4];
    GradeQuad(desc.Width, desc.Height, quad);
    const HRESULT drawn = d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(GradeVertex));
    for (DWORD stage = 0; stage < 3; ++stage) d->SetTexture(stage, nullptr);
    target->Release();
    if (saved) {
        saved->Apply();
        saved->Release();
    }
    if (SUCCEEDED(drawn)) {
        if (Once(&g.activeLogged))
            Log("[grade] Xbox colour grade active on %ux%u (fmt=%d).", desc.Width, desc.Height,
                static_cast<int>(desc.Format));
    } else if (Once(&g.failed)) {
        Log("[grade] grade draw failed hr=%08lX.", Hr(drawn));
    }
}

void** TableOf(Object* device)
{
    return reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(device)));
}

}  // namespace

// ---- installers and the chain's steps

void InstallBlur()
{
    const bool on = GetSettings()->gfx_motion_blur != 0;
    __atomic_store_n(&g_blur.enabled, on ? 1 : 0, __ATOMIC_RELEASE);
    Log("[blur] Xbox shock blur %s; awaiting Dravik D3D9 device (live toggle).", OnOff(on));
}

void InstallGrade()
{
    const bool on = GetSettings()->gfx_xbox_colour_grade != 0;
    __atomic_store_n(&g_grade.enabled, on ? 1 : 0, __ATOMIC_RELEASE);
    Log("[grade] Xbox colour grade %s (R^1.046 G^1.094 B^1.155, applied at the Dravik D3D9 EndScene; live toggle).",
        OnOff(on));
}

void BlurEndScene(Object* device)
{
    if (!device) return;
    Blur& b = g_blur;
    if (!Enabled(&b.enabled)) {
        // Switched off from the menu: what the blur holds goes here, on the drawing thread.
        if (b.feedback.texture || b.shock.active || b.last) BlurClearAll();
        return;
    }
    if (device != b.device) {
        // A texture of one device is nothing another may draw with.
        BlurRelease();
        b.device = device;
    }
    if (!GuardedCall(BlurPass, device) && Once(&b.failed))
        Log("[blur] guarded D3D9 feedback pass faulted; frame skipped.");
}

void GradeEndScene(Object* device)
{
    if (!device) return;
    Grade& g = g_grade;
    if (!Enabled(&g.enabled)) {
        if (g.copy.texture) GradeRelease();
        return;
    }
    if (device != g.lastDevice) {
        GradeRelease();
        g.lastDevice = device;
    }
    if (!HasResetHook(device)) {
        if (Once(&g.notAppliedLogged))
            Log("[grade] not applied: no device Reset hook, and the copy target would block a Reset.");
        return;
    }
    GuardedCall(GradePass, device);
}

namespace {

// Slot 16, Reset: the release is the first step of one.
constexpr int kResetSlot = 16;

}  // namespace

// While the command queue runs, the end of scene that draws with these textures runs on its
// worker, and a Reset that comes through the device's table reaches the queue's own drain only
// after this: the worker is let finish what it has first, or it would draw with a texture freed
// under it. Called on the worker, or with nothing queued, there is nothing to wait for.
void BlurRelease()
{
    QueueDrainIfRenderThread(kResetSlot);
    g_blur.feedback.Release();
    g_blur.seeded = 0;
}

void GradeRelease()
{
    QueueDrainIfRenderThread(kResetSlot);
    g_grade.copy.Release();
}

// ---- the Reset hooks

void GradeNoteResetCodeHook(bool on)
{
    __atomic_store_n(&g_grade.resetHooked, on ? 1 : 0, __ATOMIC_RELEASE);
    Log("[grade] device Reset code hook %s", on ? "live" : "unavailable - the device vtable will be used");
}

bool GradeHookResetVtable(Object* device)
{
    void** vt = TableOf(device);
    if (!vt) return false;
    if (__atomic_load_n(&vt[kSlotReset], __ATOMIC_ACQUIRE) == reinterpret_cast<void*>(GradeResetVtableDetour))
        return true;
    Grade& g = g_grade;
    const auto* record =
        PatchTableSlots(g.resets, vt, {kSlotReset}, {reinterpret_cast<void*>(GradeResetVtableDetour)});
    if (!record) return false;
    Log("[grade] device Reset hooked through vtable %p slot 16 (was %p).", static_cast<void*>(vt), record->method[0]);
    return true;
}

HRESULT __stdcall GradeResetVtableDetour(Object* device, void* parameters)
{
    const auto saved = g_grade.resets.Method<d3d::ResetFn>(TableOf(device), 0);
    BlurRelease();
    GradeRelease();
    if (!saved) return D3DERR_INVALIDCALL;
    return saved(device, parameters);
}

// ---- menu accessors

bool IsBlurEnabled()
{
    return Enabled(&g_blur.enabled);
}

void SetBlurEnabled(bool on)
{
    __atomic_store_n(&g_blur.enabled, on ? 1 : 0, __ATOMIC_RELEASE);
    Log("[blur] live toggle -> %s", OnOff(on));
}

bool IsGradeEnabled()
{
    return Enabled(&g_grade.enabled);
}

void SetGradeEnabled(bool on)
{
    __atomic_store_n(&g_grade.enabled, on ? 1 : 0, __ATOMIC_RELEASE);
    Log("[grade] live toggle -> %s", OnOff(on));
}
