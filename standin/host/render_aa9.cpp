// What the Direct3D 9 frame records for anti-aliasing: the multisample type the device runs
// with, how smooth a hard diagonal edge comes out once the back buffer is resolved, and what
// render state 181 (the driver's supersampling switch) holds around an alpha-tested draw.
#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "host.h"
#include "readback9.h"
#include "render.h"

namespace {

IDirect3DDevice9* Device(void* device)
{
    return static_cast<IDirect3DDevice9*>(device);
}

unsigned long Hr(HRESULT hr)
{
    return static_cast<unsigned long>(hr);
}

constexpr DWORD kEdgeColour = 0xFFFFFFFFu;  // the triangle, over a frame cleared to black
constexpr D3DRENDERSTATETYPE kSupersampleState = static_cast<D3DRENDERSTATETYPE>(181);

struct EdgeVertex {
    float x, y, z, rhw;
    DWORD colour;
};

// What the resolved back buffer holds: pixels of either colour, and those between them.
struct EdgeCount {
    unsigned between = 0, edge = 0, ground = 0;
};

EdgeCount CountPixels(const std::vector<uint32_t>& pixels)
{
    EdgeCount c;
    for (uint32_t p : pixels) {
        const uint32_t green = (p >> 8) & 0xFF;
        if (green == 0xFF) ++c.edge;
        else if (green == 0) ++c.ground;
        else ++c.between;
    }
    return c;
}

}  // namespace

void RecordMultisample9(void* device, int n, const char* when, unsigned asked)
{
    IDirect3DSwapChain9* chain = nullptr;
    D3DPRESENT_PARAMETERS pp{};
    HRESULT chainHr = Device(device)->GetSwapChain(0, &chain);
    if (SUCCEEDED(chainHr) && chain) {
        chainHr = chain->GetPresentParameters(&pp);
        chain->Release();
    }
    IDirect3DSurface9* back = nullptr;
    D3DSURFACE_DESC desc{};
    HRESULT backHr = Device(device)->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(backHr) && back) {
        backHr = back->GetDesc(&desc);
        back->Release();
    }
    // The adapter as Direct3D names it to the game: whose driver switches it would find.
    D3DADAPTER_IDENTIFIER9 id{};
    IDirect3D9* d3d = nullptr;
    if (SUCCEEDED(Device(device)->GetDirect3D(&d3d)) && d3d) {
        d3d->GetAdapterIdentifier(0, 0, &id);
        d3d->Release();
    }
    Record("multisample api=9 n=%d when=%s asked=%u swapchain=%u quality=%lu backbuffer=%u chain_hr=%08lX "
           "back_hr=%08lX vendor=%08lX",
           n, when, asked, static_cast<unsigned>(pp.MultiSampleType), static_cast<unsigned long>(pp.MultiSampleQuality),
           static_cast<unsigned>(desc.MultiSampleType), Hr(chainHr), Hr(backHr), static_cast<unsigned long>(id.VendorId));
}

// A white triangle over the black frame whose long side runs corner to corner: one diagonal
// edge, at no angle a pixel grid meets evenly.
HRESULT DrawEdge9(void* device, unsigned width, unsigned height)
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const EdgeVertex triangle[3] = {
        {0.0f, 0.0f, 0.5f, 1.0f, kEdgeColour},
        {w, 0.0f, 0.5f, 1.0f, kEdgeColour},
        {0.0f, h, 0.5f, 1.0f, kEdgeColour},
    };
    IDirect3DDevice9* d = Device(device);
    d->SetTexture(0, nullptr);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    return d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(EdgeVertex));
}

// The back buffer after the scene, resolved to one sample a pixel as Present would show it:
// at 0x every pixel is one of the two colours, multisampled the pixels the edge crosses lie
// between them.
void RecordEdge9(void* device, int n)
{
    std::vector<uint32_t> pixels;
    D3DSURFACE_DESC desc{};
    const HRESULT hr = ReadResolvedBackBuffer9(Device(device), pixels, desc);
    const EdgeCount count = CountPixels(pixels);
    Record("edge api=9 n=%d multisample=%u format=%u between=%u edge=%u ground=%u hr=%08lX", n,
           static_cast<unsigned>(desc.MultiSampleType), static_cast<unsigned>(desc.Format), count.between, count.edge,
           count.ground, Hr(hr));
}

AlphaTestProbe AlphaTestBegin9(void* device)
{
    IDirect3DDevice9* d = Device(device);
    AlphaTestProbe p{};
    d->GetRenderState(kSupersampleState, &p.before);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->GetRenderState(kSupersampleState, &p.during);
    return p;
}

void AlphaTestEnd9(void* device, int n, const AlphaTestProbe& probe)
{
    IDirect3DDevice9* d = Device(device);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    DWORD after = 0, alphaTest = 0;
    d->GetRenderState(kSupersampleState, &after);
    d->GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
    Record("alphatest api=9 n=%d before=%08lX during=%08lX after=%08lX alphatest_after=%lu", n, probe.before,
           probe.during, after, alphaTest);
}
