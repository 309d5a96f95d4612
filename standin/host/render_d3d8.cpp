// The host's own renderer: a Direct3D 8 device on its window.
#include <d3d8.h>

#include "render_device.h"

namespace {

struct Api8 {
    static constexpr int kVersion = 8;
    static constexpr const char* kModule = "d3d8.dll";
    static constexpr const char* kCreateName = "Direct3DCreate8";
    static constexpr bool kHasAutoGen = false;  // D3DUSAGE_AUTOGENMIPMAP
    static constexpr bool kHasEx = false;
    static constexpr const char* kCreateExName = "";
    static constexpr UINT kSdkVersion = 220;
    using Interface = IDirect3D8;
    using Device = IDirect3DDevice8;
    using Texture = IDirect3DTexture8;
    using Caps = D3DCAPS8;
    using DisplayMode = D3DDISPLAYMODE;
    using PresentParameters = D3DPRESENT_PARAMETERS;
    using Format = D3DFORMAT;
    using Pool = D3DPOOL;
    using DevType = D3DDEVTYPE;
    using ResourceType = D3DRESOURCETYPE;
    using Primitive = D3DPRIMITIVETYPE;
    using LockedRect = D3DLOCKED_RECT;
    using SurfaceDesc = D3DSURFACE_DESC;

    // In the order of render::FilterState.
    static constexpr DWORD kStateIds[] = {D3DTSS_MINFILTER, D3DTSS_MAGFILTER, D3DTSS_MIPFILTER,
                                          D3DTSS_MAXANISOTROPY, D3DTSS_MIPMAPLODBIAS};
    // IDirect3DDevice8 method slots.
    static constexpr int kSlotReset = 14;
    static constexpr int kSlotPresent = 15;
    static constexpr int kSlotCreateTexture = 20;
    static constexpr int kSlotBeginScene = 34;
    static constexpr int kSlotEndScene = 35;
    static constexpr int kSlotSetState = 63;  // SetTextureStageState
    static constexpr int kSlotCreateDevice = 15;  // IDirect3D8

    static void FillPresentParameters(PresentParameters& p, HWND window, uint32_t adapterFormat, unsigned width,
                                      unsigned height)
    {
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        // Direct3D 8 knows no "unknown" back buffer format: windowed, it must be the desktop's.
        p.BackBufferFormat = static_cast<D3DFORMAT>(adapterFormat);
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;  // the only one allowed windowed
    }
    static Interface* CreateInterfaceEx(void*, UINT) { return nullptr; }
    static HRESULT CreateDeviceEx(Interface*, HWND, DWORD, PresentParameters*, Device**) { return E_NOTIMPL; }
    static uint32_t Interval(const PresentParameters& p) { return p.FullScreen_PresentationInterval; }
    // Direct3D 8 has no getter for the parameters a device runs with.
    static bool RunningInterval(Device*, uint32_t*) { return false; }
    static HRESULT CreateTexture(Device* d, UINT w, UINT h, UINT levels, DWORD usage, Format f, Pool pool,
                                 Texture** out)
    {
        return d->CreateTexture(w, h, levels, usage, f, pool, out);
    }
    static HRESULT SetState(Device* d, DWORD stage, DWORD state, DWORD value)
    {
        return d->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), value);
    }
    static HRESULT GetState(Device* d, DWORD stage, DWORD state, DWORD* value)
    {
        return d->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(state), value);
    }
    // Direct3D 8 takes a fixed-function vertex format where a vertex shader handle goes.
    static HRESULT SetVertexFormat(Device* d, DWORD fvf) { return d->SetVertexShader(fvf); }
};

render::Renderer<Api8> g_renderer;

}  // namespace

void OpenD3d8(HWND window, const RenderSettings& settings)
{
    render::OpenRenderer(g_renderer, window, settings);
}

void FrameD3d8(int n)
{
    render::RenderFrameOn(g_renderer, n);
}

void CloseD3d8()
{
    render::CloseRenderer(g_renderer);
}

// Direct3D 8 has no getter for the parameters a device runs with: its back buffer says.
void RecordMultisample8(void* device, int n, const char* when, unsigned asked)
{
    IDirect3DSurface8* back = nullptr;
    D3DSURFACE_DESC desc{};
    HRESULT hr = static_cast<IDirect3DDevice8*>(device)->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(hr) && back) {
        hr = back->GetDesc(&desc);
        back->Release();
    }
    Record("multisample api=8 n=%d when=%s asked=%u backbuffer=%u back_hr=%08lX", n, when, asked,
           static_cast<unsigned>(desc.MultiSampleType), static_cast<unsigned long>(hr));
}
