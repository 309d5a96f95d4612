// The outside launcher's renderer: a Direct3D 9 device on the host's window.
#include <d3d9.h>

#include "readback9.h"
#include "render_device.h"

namespace {

// The version description that Renderer and its templates are instantiated with. Everything is
// static, so no object is ever made, and the templates reach each member by name.
struct Api9 {
    static constexpr int kVersion = 9;
    static constexpr const char* kModule = "d3d9.dll";
    static constexpr const char* kCreateName = "Direct3DCreate9";
    static constexpr bool kHasAutoGen = true;  // D3DUSAGE_AUTOGENMIPMAP
    static constexpr bool kHasEx = true;
    static constexpr const char* kCreateExName = "Direct3DCreate9Ex";
    static constexpr UINT kSdkVersion = 32;
    using Interface = IDirect3D9;
    using Device = IDirect3DDevice9;
    using Texture = IDirect3DTexture9;
    using Caps = D3DCAPS9;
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
    static constexpr DWORD kStateIds[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER,
                                          D3DSAMP_MAXANISOTROPY, D3DSAMP_MIPMAPLODBIAS};
    // IDirect3DDevice9 method slots.
    static constexpr int kSlotReset = 16;
    static constexpr int kSlotPresent = 17;
    static constexpr int kSlotCreateTexture = 23;
    static constexpr int kSlotBeginScene = 41;
    static constexpr int kSlotEndScene = 42;
    static constexpr int kSlotSetState = 69;  // SetSamplerState
    // Counted in the interface's own method table, so it does not clash with Reset, which is also
    // 16 but in the device's table.
    static constexpr int kSlotCreateDevice = 16;  // IDirect3D9

    // The unnamed parameter is the adapter's format, not needed here. Fields not set here keep the
    // caller's zeros, and OpenRenderer adds the multisample type afterwards.
    static void FillPresentParameters(PresentParameters& p, HWND window, uint32_t, unsigned width, unsigned height)
    {
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = D3DFMT_UNKNOWN;  // windowed: the desktop's format
        p.BackBufferCount = 1;
        // Multisampling is allowed only with this swap effect. It also leaves the back buffer
        // undefined after Present, so the frame's hash has to be taken before it.
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        // DrawScene clears target and depth together, and that Clear fails without a depth buffer.
        // The device owns this one, so ResetDevice has nothing to release for it.
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    }
    // Unlike Direct3DCreate9, this entry point returns an HRESULT and hands the interface out
    // through a pointer, hence its own function type. Failure becomes null, which OpenRenderer
    // tests.
    static Interface* CreateInterfaceEx(void* create, UINT sdk)
    {
        IDirect3D9Ex* ex = nullptr;
        auto fn = reinterpret_cast<HRESULT(WINAPI*)(UINT, IDirect3D9Ex**)>(create);
        return SUCCEEDED(fn(sdk, &ex)) ? ex : nullptr;
    }
    // The downcast is unchecked: d3d must come from CreateInterfaceEx, which OpenRenderer ensures
    // by choosing both calls with the same flag.
    static HRESULT CreateDeviceEx(Interface* d3d, HWND window, DWORD behaviour, PresentParameters* pp, Device** out)
    {
        IDirect3DDevice9Ex* device = nullptr;
        HRESULT hr = static_cast<IDirect3D9Ex*>(d3d)->CreateDeviceEx(0, D3DDEVTYPE_HAL, window, behaviour, pp, nullptr,
                                                                      &device);
        *out = device;
        return hr;
    }
    static uint32_t Interval(const PresentParameters& p) { return p.PresentationInterval; }
    static bool RunningInterval(Device* d, uint32_t* out)
    {
        IDirect3DSwapChain9* chain = nullptr;
        if (FAILED(d->GetSwapChain(0, &chain)) || !chain) return false;
        D3DPRESENT_PARAMETERS p{};
        HRESULT hr = chain->GetPresentParameters(&p);
        // GetSwapChain added a reference, so it is dropped whether or not the query succeeded.
        chain->Release();
        *out = p.PresentationInterval;
        return SUCCEEDED(hr);
    }
    static HRESULT CreateTexture(Device* d, UINT w, UINT h, UINT levels, DWORD usage, Format f, Pool pool,
                                 Texture** out)
    {
        return d->CreateTexture(w, h, levels, usage, f, pool, out, nullptr);
    }
    static HRESULT SetState(Device* d, DWORD stage, DWORD state, DWORD value)
    {
        return d->SetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), value);
    }
    static HRESULT GetState(Device* d, DWORD stage, DWORD state, DWORD* value)
    {
        return d->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), value);
    }
    static HRESULT SetVertexFormat(Device* d, DWORD fvf) { return d->SetFVF(fvf); }
    // FNV-1a over the back buffer's pixels, row by row: resolved into a plain target (the back
    // buffer may be multisampled), then copied to system memory.
    static HRESULT HashBackBuffer(Device* d, uint32_t* hash)
    {
        std::vector<uint32_t> pixels;
        D3DSURFACE_DESC desc{};
        const HRESULT hr = ReadResolvedBackBuffer9(d, pixels, desc);
        // The hash is left unwritten on failure; the callers start it at 0 and record that beside
        // the error.
        if (FAILED(hr)) return hr;
        uint32_t h = 2166136261u;
        // Each pixel goes in lowest byte first: 0xFF102030 is fed as 30, 20, 10, FF. The product
        // wraps at 32 bits, as FNV-1a requires.
        for (uint32_t p : pixels)
            for (int byte = 0; byte < 4; ++byte) h = (h ^ ((p >> (8 * byte)) & 0xFF)) * 16777619u;
        *hash = h;
        return hr;
    }
};

// Holds the device, textures and frame count between the calls below. Close before opening again,
// as OpenRenderer overwrites the interface pointer without releasing it.
render::Renderer<Api9> g_renderer;

}  // namespace

void OpenD3d9(HWND window, const RenderSettings& settings)
{
    render::OpenRenderer(g_renderer, window, settings);
}

// Count n from 1: the filter table is indexed from n - 1. Without a device nothing is drawn.
void FrameD3d9(int n)
{
    render::RenderFrameOn(g_renderer, n);
}

// Also valid after a failed open, since device and interface are each checked for null.
void CloseD3d9()
{
    render::CloseRenderer(g_renderer);
}

void ExitPendingD3d9(int calls)
{
    if (g_renderer.device) {
        // The mask keeps the value within 0 to 255 and makes each call differ from the one before:
        // 255 is followed by 0.
        for (int i = 0; i < calls; ++i) g_renderer.device->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i & 0xFF));
        Record("exit_pending api=9 calls=%d", calls);
    }
    HostExit(0);
}
