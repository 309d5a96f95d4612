// The host's own renderer: a Direct3D 8 device on its window.
#include <d3d8.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hud_picture.h"
#include "png.h"
#include "primstream.h"
#include "render_device.h"

namespace {

// A stateless set of types, constants and static functions that render::Renderer takes as its
// template argument, so the shared renderer reaches Direct3D 8 through these names alone. Where
// this API differs in a signature or a field name, the wrapper absorbs the difference.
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
    // Slots count from IUnknown's QueryInterface at 0. This 15 and the one for CreateDevice index
    // different interfaces' tables, so they don't clash.
    static constexpr int kSlotPresent = 15;
    static constexpr int kSlotCreateTexture = 20;
    static constexpr int kSlotBeginScene = 34;
    static constexpr int kSlotEndScene = 35;
    // Direct3D 8 has no separate sampler states: filters are texture stage states, which is why
    // this slot and the D3DTSS ids above belong together.
    static constexpr int kSlotSetState = 63;  // SetTextureStageState
    static constexpr int kSlotCreateDevice = 15;  // IDirect3D8

    // Fills only the fields named here, and Flags is OR-ed into, so the caller must pass a
    // structure whose other fields and Flags already hold sane values.
    static void FillPresentParameters(PresentParameters& p, HWND window, uint32_t adapterFormat, unsigned width,
                                      unsigned height)
    {
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        // Direct3D 8 knows no "unknown" back buffer format: windowed, it must be the desktop's.
        p.BackBufferFormat = static_cast<D3DFORMAT>(adapterFormat);
        p.BackBufferCount = 1;
        // After Present a discarded back buffer's contents are undefined, so the drawing functions
        // below do their reading before they present.
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.hDeviceWindow = window;
        p.Windowed = TRUE;
        // The device creates and binds the depth surface itself, so target and depth can be
        // cleared together without a surface being made here.
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        p.FullScreen_PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;  // the only one allowed windowed
        // The view reads its patches back from the back buffer.
        if (ViewWanted() || FixesDraws() || HudDraws() || EntCostPatchesWanted() || PrimStreamDraws()) p.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    }
    // Direct3D 8 has no extended interface. These two only give the template something to compile
    // against, and answer with plain failure values in keeping with kHasEx.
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
    // The state comes as a plain DWORD, so an entry of kStateIds can be passed as it is; the cast
    // to the enum happens here.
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

// The single renderer behind the entry points at the end of the file. The drawing functions use
// its device without testing it, so FrameD3d8 must check for null first.
render::Renderer<Api8> g_renderer;

// ---- The view of the level (view.cpp): its frame in place of the textured quad.
struct ViewVertex {
    // The member order and the 16 byte size must match kFvfXyzDiffuse, position first and then
    // colour, because DrawPrimitiveUP is given sizeof(ViewVertex) as its stride.
    float x, y, z;
    DWORD colour;
};
constexpr DWORD kFvfXyzDiffuse = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr float kViewNear = 1.0f;
constexpr float kViewFovY = 1.0f;  // radians
constexpr DWORD kViewClear = 0xFF000000;
// White has bits set in every channel, so it reads as non-zero in each back buffer format, while
// the clear colour reads as 0 once PixelAt has dropped the alpha.
constexpr DWORD kViewObject = 0xFFFFFFFF;

// The projection of a camera at the origin looking down +z, its far plane the live mDrawDist.
D3DMATRIX ViewProjection(float farPlane, float aspect)
{
    // Half the field of view gives the vertical scale: 1 / tan(0.5) is about 1.830. At an aspect
    // of 4:3 the horizontal scale is then about 1.373.
    const float yScale = 1.0f / tanf(kViewFovY / 2), xScale = yScale / aspect;
    D3DMATRIX m{};
    m._11 = xScale;
    m._22 = yScale;
    // Together with _43 this maps the near plane to depth 0 and the far plane to 1. With far =
    // 1000, z = 1 gives 1.001 - 1.001 = 0, and z = 1000 gives 1000 / 1000 = 1. farPlane must
    // differ from kViewNear or the division is by zero.
    m._33 = farPlane / (farPlane - kViewNear);
    // Copies the view-space z into w, so the divide by w makes the perspective.
    m._34 = 1.0f;
    m._43 = -kViewNear * farPlane / (farPlane - kViewNear);
    return m;
}

// A pixel's colour as the back buffer holds it, 0 for black.
DWORD PixelAt(const D3DLOCKED_RECT& locked, D3DFORMAT format, unsigned x, unsigned y)
{
    // Rows are stepped by Pitch, in bytes, because a locked row may be longer than its visible
    // pixels.
    const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * static_cast<unsigned>(locked.Pitch);
    if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
        uint16_t p;
        memcpy(&p, row + 2 * x, 2);
        // The top bit of the 5-5-5 formats is alpha or unused. Without the mask an opaque black
        // 0x8000 would count as lit.
        return format == D3DFMT_R5G6B5 ? p : p & 0x7FFF;
    }
    // Every other format is read as 32 bits per pixel. Dropping the top byte turns a cleared
    // 0xFF000000 into 0.
    DWORD p;
    memcpy(&p, row + 4 * x, 4);
    return p & 0xFFFFFF;
}

// Declared ahead because KeepLastFrame needs it before its definition.
DWORD Rgb(const D3DLOCKED_RECT& locked, D3DFORMAT format, unsigned x, unsigned y);

// The last view frame as Present shows it, for --last-frame.
struct LastFrame {
    // Stays empty until a view frame has been locked and kept; CloseD3d8 takes an empty rgb to
    // mean there is nothing to write.
    unsigned width = 0, height = 0;
    std::vector<uint32_t> rgb;
};
LastFrame g_lastFrame;

// Must run while the surface is locked. Each call overwrites the frame before it, storing rows
// from the top down without the pitch's padding.
void KeepLastFrame(const D3DLOCKED_RECT& locked, const D3DSURFACE_DESC& desc)
{
    g_lastFrame.width = desc.Width;
    g_lastFrame.height = desc.Height;
    g_lastFrame.rgb.resize(static_cast<size_t>(desc.Width) * desc.Height);
    for (unsigned y = 0; y < desc.Height; ++y)
        for (unsigned x = 0; x < desc.Width; ++x) g_lastFrame.rgb[static_cast<size_t>(y) * desc.Width + x] = Rgb(locked, desc.Format, x, y);
}

// Every object that passed its test drawn as a quad over its patch at its own depth; then the
// back buffer is locked and each patch's centre read before the frame is presented.
void DrawViewD3d8(int n)
{
    IDirect3DDevice8* d = g_renderer.device;
    const unsigned width = g_renderer.settings.width, height = g_renderer.settings.height;
    const float farPlane = ViewFarPlane();
    // A far plane too close to the near one, too large, or not a number fails this test. The frame
    // is then still cleared, read and presented, but no quad is drawn.
    const bool farOk = farPlane > kViewNear * 2 && farPlane < 1e7f;
    const D3DMATRIX identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const D3DMATRIX projection = ViewProjection(farOk ? farPlane : 2 * kViewNear, static_cast<float>(width) / height);
    d->Clear(0, nullptr, render::kClearTargetAndZ, kViewClear, 1.0f, 0);
    HRESULT begin = d->BeginScene();
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    d->SetTransform(D3DTS_PROJECTION, &projection);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    // With the depth test off, quads can't hide each other by depth. Clipping stays on, so an
    // object beyond the far plane still loses its quad and its patch stays black.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_CLIPPING, TRUE);
    d->SetTexture(0, nullptr);
    // Colour and alpha both come straight from the vertex, so no texture or earlier stage setting
    // can tint the patches.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetVertexShader(kFvfXyzDiffuse);
    const float xScale = projection._11, yScale = projection._22;
    int drawn = 0;
    for (int i = 0; i < ViewPatchCount(); ++i) {
        const ViewPatch p = ViewPatchAt(i, width, height);
        if (!p.drawn || !farOk) continue;
        // The patch's corners put back through the projection at the object's depth.
        auto corner = [&](float px, float py) {
            // Pixels become clip coordinates from -1 to 1, with y turned upwards. At width 640, px
            // = 480 gives nx = 0.5; at depth 100 and xScale 1.373 that is x = 36.4, which projects
            // back to 36.4 * 1.373 / 100 = 0.5.
            const float nx = 2 * px / width - 1, ny = 1 - 2 * py / height;
            return ViewVertex{nx * p.depth / xScale, ny * p.depth / yScale, p.depth, kViewObject};
        };
        // Top left, top right, bottom left, bottom right: the order in which a strip of two
        // triangles covers the rectangle.
        const ViewVertex quad[4] = {corner(p.x0, p.y0), corner(p.x1, p.y0), corner(p.x0, p.y1), corner(p.x1, p.y1)};
        // Counts the calls the device accepted, not the quads that can be seen; a fully clipped
        // quad still adds one.
        if (SUCCEEDED(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ViewVertex)))) ++drawn;
    }
    HRESULT end = d->EndScene();
    IDirect3DSurface8* back = nullptr;
    HRESULT get = d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    // From here lock carries the first failure of the chain, whichever step it came from, and each
    // later step runs only on success.
    HRESULT lock = SUCCEEDED(get) ? back->GetDesc(&desc) : get;
    if (SUCCEEDED(lock)) lock = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(lock)) {
        // Patches that were not drawn are read too. They report 0 unless another object's quad
        // covers their centre.
        for (int i = 0; i < ViewPatchCount(); ++i) {
            const ViewPatch p = ViewPatchAt(i, width, height);
            const unsigned cx = static_cast<unsigned>((p.x0 + p.x1) / 2), cy = static_cast<unsigned>((p.y0 + p.y1) / 2);
            ViewPatchLit(i, PixelAt(locked, desc.Format, cx, cy) != 0 ? 1 : 0);
        }
        if (g_renderer.settings.lastFrame) KeepLastFrame(locked, desc);
        back->UnlockRect();
    }
    // GetBackBuffer added a reference. Leaving it held would make a later Reset of the device
    // fail.
    if (back) back->Release();
    HRESULT present = d->Present(nullptr, nullptr, nullptr, nullptr);
    Record("view_frame api=8 n=%d far=%.1f drawn=%d begin=%08lX end=%08lX lock=%08lX format=%u present=%08lX", n,
           static_cast<double>(farPlane), drawn, render::Hr(begin), render::Hr(end), render::Hr(lock),
           static_cast<unsigned>(desc.Format), render::Hr(present));
}

// A colour as 0xRRGGBB whatever the back buffer's format.
DWORD Rgb(const D3DLOCKED_RECT& locked, D3DFORMAT format, unsigned x, unsigned y)
{
    const DWORD p = PixelAt(locked, format, x, y);
    // Each channel is stretched to the full 0 to 255 range by integer division: 5-bit 31 gives
    // 255, 16 gives 16 * 255 / 31 = 131. So 0xF800 becomes 0xFF0000.
    if (format == D3DFMT_R5G6B5)
        return ((p >> 11 & 0x1F) * 255 / 31) << 16 | ((p >> 5 & 0x3F) * 255 / 63) << 8 | (p & 0x1F) * 255 / 31;
    if (format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5)
        return ((p >> 10 & 0x1F) * 255 / 31) << 16 | ((p >> 5 & 0x1F) * 255 / 31) << 8 | (p & 0x1F) * 255 / 31;
    return p;
}

// The zone objects' picture (entcost.cpp): each object the frame's world render drew as a white
// patch of its own on a black frame, in rows of eight; each patch's centre read back.
struct PatchVertex {
    // Positions are already in pixels. With rhw present the device skips the transforms, so this
    // path sets no matrices.
    float x, y, z, rhw;
    DWORD colour;
};
constexpr DWORD kFvfXyzrhwDiffuse = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr int kPatchColumns = 8;

void DrawZonePatchesD3d8(int n)
{
    IDirect3DDevice8* d = g_renderer.device;
    const unsigned width = g_renderer.settings.width, height = g_renderer.settings.height;
    const int count = EntCostPatchCount();
    // Rounds up to whole rows: 8 objects need (8 + 7) / 8 = 1 row, 9 need 2. No objects give 0
    // rows, which the next line guards against as a divisor.
    const int rows = (count + kPatchColumns - 1) / kPatchColumns;
    const float w = static_cast<float>(width) / kPatchColumns, h = static_cast<float>(height) / (rows > 0 ? rows : 1);
    d->Clear(0, nullptr, render::kClearTargetAndZ, kViewClear, 1.0f, 0);
    d->BeginScene();
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetVertexShader(kFvfXyzrhwDiffuse);
    for (int i = 0; i < count; ++i) {
        // A skipped object leaves its cell black instead of moving the others up, so index and
        // position stay tied for the reading below.
        if (!EntCostPatchDrawn(i)) continue;
        // A quad fills the middle 60 percent of its cell, leaving black between neighbours. At
        // width 640 a cell is 80 wide, so object 9, in column 1, spans x = 96 to 144.
        const float x0 = w * static_cast<float>(i % kPatchColumns) + w * 0.2f, y0 = h * static_cast<float>(i / kPatchColumns) + h * 0.2f;
        const float x1 = x0 + w * 0.6f, y1 = y0 + h * 0.6f;
        const PatchVertex quad[4] = {{x0, y0, 0.5f, 1.0f, kViewObject},
                                     {x1, y0, 0.5f, 1.0f, kViewObject},
                                     {x0, y1, 0.5f, 1.0f, kViewObject},
                                     {x1, y1, 0.5f, 1.0f, kViewObject}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(PatchVertex));
    }
    d->EndScene();
    IDirect3DSurface8* back = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    HRESULT lock = d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(lock)) lock = back->GetDesc(&desc);
    if (SUCCEEDED(lock)) lock = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(lock)) {
        for (int i = 0; i < count; ++i) {
            // The cell's centre is also the quad's centre: for object 9 at width 640 it is 80 *
            // 1.5 = 120, midway between 96 and 144.
            const unsigned cx = static_cast<unsigned>(w * (static_cast<float>(i % kPatchColumns) + 0.5f));
            const unsigned cy = static_cast<unsigned>(h * (static_cast<float>(i / kPatchColumns) + 0.5f));
            EntCostPatchLit(n, i, PixelAt(locked, desc.Format, cx, cy) != 0);
        }
        back->UnlockRect();
    } else {
        // When the lock fails EntCostPatchLit is not called for this frame; this record is the
        // only trace.
        Record("zone_patches frame=%d lock=%08lX", n, render::Hr(lock));
    }
    if (back) back->Release();
    d->Present(nullptr, nullptr, nullptr, nullptr);
}

// The render fixes' picture (fixes.cpp): each quad by the states its host object holds, with
// the depth buffer on, then the probes read back from the locked back buffer.
void DrawFixesD3d8(int n)
{
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
    };
    IDirect3DDevice8* d = g_renderer.device;
    const float width = static_cast<float>(g_renderer.settings.width), height = static_cast<float>(g_renderer.settings.height);
    // The capacity passed to FixesPicture must match this array, as the drawing loop trusts the
    // count it returns.
    FixQuad quads[16];
    const int count = FixesPicture(quads, 16);
    d->Clear(0, nullptr, render::kClearTargetAndZ, kViewClear, 1.0f, 0);
    d->BeginScene();
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // A quad at the same depth as one drawn before it still passes, so among equals the later one
    // wins.
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    for (int i = 0; i < count; ++i) {
        const FixQuad& q = quads[i];
        // Every state that differs between quads is set anew for each one, so nothing carries over
        // from the quad before.
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, q.blend);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, q.alphaTest);
        // Turns a 0 to 1 reference into the 0 to 255 the device expects, rounding to nearest: 0.5
        // gives 127.5 + 0.5 = 128.
        d->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(q.alphaRef * 255.0f + 0.5f));
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d->SetRenderState(D3DRS_ZWRITEENABLE, q.zWrite);
        d->SetRenderState(D3DRS_ZENABLE, q.zTest ? D3DZB_TRUE : D3DZB_FALSE);
        // Quad corners are fractions of the window, so the same picture fits any size.
        const float x0 = q.x0 * width, x1 = q.x1 * width, y0 = q.y0 * height, y1 = q.y1 * height;
        const Vertex v[4] = {{x0, y0, q.depth, 1, q.argb}, {x1, y0, q.depth, 1, q.argb}, {x0, y1, q.depth, 1, q.argb},
                             {x1, y1, q.depth, 1, q.argb}};
        d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex));
    }
    d->EndScene();
    DWORD colours[16] = {};
    // Capped to the size of colours, so probes past the sixteenth are not read.
    const int probes = FixesProbeCount() < 16 ? FixesProbeCount() : 16;
    IDirect3DSurface8* back = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    HRESULT lock = d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(lock)) lock = back->GetDesc(&desc);
    if (SUCCEEDED(lock)) lock = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(lock)) {
        for (int i = 0; i < probes; ++i) {
            float x, y;
            FixesProbeAt(i, &x, &y);
            // Probes are fractions as well: 0.5 at width 640 reads column 320. They must stay
            // below 1, since 1.0 would land one past the last pixel.
            colours[i] = Rgb(locked, desc.Format, static_cast<unsigned>(x * width), static_cast<unsigned>(y * height));
        }
        back->UnlockRect();
    }
    if (back) back->Release();
    d->Present(nullptr, nullptr, nullptr, nullptr);
    if (FAILED(lock)) Record("fix_frame n=%d lock=%08lX", n, render::Hr(lock));
    else FixesPictureRead(n, reinterpret_cast<const uint32_t*>(colours), probes);
}

// The gameplay HUD's picture (hud_picture.cpp): each of its boxes filled in its colour, then
// the whole back buffer read back before the frame is presented.
void DrawHudD3d8(int n)
{
    IDirect3DDevice8* d = g_renderer.device;
    const unsigned width = g_renderer.settings.width, height = g_renderer.settings.height;
    HudBox boxes[kHudMaxBoxes];
    // Filled in by HudPictureBoxes and handed back to HudPictureRead, which ties the pixels to the
    // boxes they were made from.
    int update = 0;
    const int count = HudPictureBoxes(width, height, boxes, kHudMaxBoxes, &update);
    d->Clear(0, nullptr, render::kClearTargetAndZ, kViewClear, 1.0f, 0);
    d->BeginScene();
    for (int i = 0; i < count; ++i) {
        // Clearing a rectangle fills it without vertices or render states. The right and bottom
        // edges are exclusive, and where boxes overlap the later one shows.
        const D3DRECT r{boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1};
        d->Clear(1, &r, D3DCLEAR_TARGET, 0xFF000000 | boxes[i].rgb, 1.0f, 0);
    }
    d->EndScene();
    IDirect3DSurface8* back = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    HRESULT lock = d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(lock)) lock = back->GetDesc(&desc);
    // The copy below walks the configured size, so a back buffer of another size is turned into a
    // failure before it could be read out of bounds.
    if (SUCCEEDED(lock) && (desc.Width != width || desc.Height != height)) lock = E_FAIL;
    if (SUCCEEDED(lock)) lock = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(lock)) {
        std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) rgb[static_cast<size_t>(y) * width + x] = Rgb(locked, desc.Format, x, y);
        // The pixels are in rgb by now, so the surface is unlocked before HudPictureRead runs and
        // well before Present.
        back->UnlockRect();
        // With no boxes the black frame is still presented, but nothing is reported.
        if (count > 0) HudPictureRead(n, update, width, height, rgb.data());
    }
    if (back) back->Release();
    d->Present(nullptr, nullptr, nullptr, nullptr);
    if (FAILED(lock)) Record("hud_picture n=%d lock=%08lX", n, render::Hr(lock));
}

}  // namespace

void OpenD3d8(HWND window, const RenderSettings& settings)
{
    render::OpenRenderer(g_renderer, window, settings);
}

void FrameD3d8(int n)
{
    // The tests run in order of precedence and one path is taken per call: fixes, view, HUD, zone
    // patches, primitive stream. With no device all of them fall through to RenderFrameOn.
    if (FixesDraws() && g_renderer.device) {
        DrawFixesD3d8(n);
        return;
    }
    if (ViewDraws() && g_renderer.device) {
        DrawViewD3d8(n);
        return;
    }
    if (HudDraws() && g_renderer.device) {
        DrawHudD3d8(n);
        return;
    }
    if (EntCostPatchesWanted() && g_renderer.device) {
        DrawZonePatchesD3d8(n);
        return;
    }
    if (PrimStreamDraws() && g_renderer.device) {
        PrimStreamFrame(g_renderer.device, n, g_renderer.settings.width, g_renderer.settings.height);
        return;
    }
    render::RenderFrameOn(g_renderer, n);
}

void CloseD3d8()
{
    // Runs before CloseRenderer, while the renderer has not yet been closed.
    PrimStreamEnd();
    if (const char* path = g_renderer.settings.lastFrame) {
        // Only DrawViewD3d8 fills the kept frame, so a run that never drew a view skips WritePng
        // and records ok=0.
        const bool ok = !g_lastFrame.rgb.empty() && WritePng(path, g_lastFrame.width, g_lastFrame.height, g_lastFrame.rgb.data());
        Record("last_frame w=%u h=%u ok=%d path=%s", g_lastFrame.width, g_lastFrame.height, ok ? 1 : 0, path);
    }
    render::CloseRenderer(g_renderer);
}

// Direct3D 8 has no getter for the parameters a device runs with: its back buffer says.
void RecordMultisample8(void* device, int n, const char* when, unsigned asked)
{
    // The caller must pass an IDirect3DDevice8, as the cast below can't check it. If a call fails,
    // desc stays zeroed and the record shows backbuffer=0, so back_hr has to be read along with
    // it.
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
