// What the alpha mip chains cost and give, in one run on a real Direct3D 9 device:
// - the upload of a single-level texture whose chain is built here (lock, write level 0, unlock:
//   the unlock builds levels 1 and up), for 256 x 256 and 1024 x 1024 in A8R8G8B8 as a cut-out
//   and as a soft texture and in A4R4G4B4, as a ratio against the same upload of a texture whose
//   chain the device generates, with that generation forced (GenerateMipSubLevels) as a first
//   draw would;
// - what each level of a cut-out keeps: the share of texels passing a 0.5 alpha test, against
//   the plain box filter a driver uses;
// - a draw through the draw-time check (its texture known and checked: the table probe only)
//   against the same draw before the device class was patched, on a device class of our own
//   that does nothing, and on the real device.
// Each figure is the minimum of several runs [their spread]. Needs a display (Xvfb under Wine).
// Run on demand; it fails nothing.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "render/device/d3d_abi.h"
#include "render/effects/alphamips.h"
#include "render/effects/alphamips_core.h"

namespace {

constexpr int kRuns = 7;

// Level 0 of a pattern: thin opaque strands on clear (a cut-out), or a smooth alpha ramp (soft).
std::vector<uint8_t> Pattern(bool strands, D3DFORMAT format, UINT side)
{
    const size_t bpp = format == D3DFMT_A8R8G8B8 ? 4 : 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(side) * side * bpp);
    for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x) {
            const uint8_t alpha = strands ? (((x + 2 * y) % 5 == 0) ? 255 : 0) : static_cast<uint8_t>(20 + 210 * (x + y) / (2 * side));
            uint8_t* p = &bytes[(static_cast<size_t>(y) * side + x) * bpp];
            if (bpp == 4) {
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 90;
                p[3] = alpha;
            } else {
                const uint16_t v = static_cast<uint16_t>((alpha >> 4) << 12 | (x & 15) << 8 | (y & 15) << 4 | 9);
                memcpy(p, &v, 2);
            }
        }
    return bytes;
}

HRESULT Upload(IDirect3DTexture9* t, const std::vector<uint8_t>& bytes, UINT side, size_t bpp)
{
    D3DLOCKED_RECT locked{};
    HRESULT hr = t->LockRect(0, &locked, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (UINT y = 0; y < side; ++y)
        memcpy(static_cast<uint8_t*>(locked.pBits) + y * static_cast<size_t>(locked.Pitch), &bytes[y * side * bpp],
               side * bpp);
    return t->UnlockRect(0);
}

// Milliseconds for making a texture, uploading its level 0 and having its chain: ours (the full
// chain, built at the unlock) or the device's (generated, forced). Each run makes `count`
// textures.
Runs UploadMs(IDirect3DDevice9* device, D3DFORMAT format, UINT side, const std::vector<uint8_t>& bytes, bool ours)
{
    const size_t bpp = format == D3DFMT_A8R8G8B8 ? 4 : 2;
    const int count = side >= 1024 ? 4 : 48;
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        for (int i = 0; i < count; ++i) {
            IDirect3DTexture9* t = nullptr;
            if (FAILED(device->CreateTexture(side, side, ours ? 0 : 1, ours ? 0 : D3DUSAGE_AUTOGENMIPMAP, format,
                                             D3DPOOL_MANAGED, &t, nullptr)))
                return runs;
            Upload(t, bytes, side, bpp);
            if (!ours) t->GenerateMipSubLevels();
            t->Release();
        }
        runs.Add((Now() - start) * 1e3 / count);
    }
    return runs;
}

// ---- draws

HRESULT __stdcall NothingGetRenderState(void*, DWORD, DWORD* value)
{
    *value = 1;
    return D3D_OK;
}
HRESULT __stdcall NothingGetTexture(void*, DWORD, void** out)
{
    *out = nullptr;
    return D3D_OK;
}
HRESULT __stdcall NothingSetTexture(void*, DWORD, void*)
{
    return D3D_OK;
}
HRESULT __stdcall NothingDraw(void*, UINT, UINT, UINT)
{
    return D3D_OK;
}
HRESULT __stdcall NothingDrawIndexed(void*, UINT, INT, UINT, UINT, UINT, UINT)
{
    return D3D_OK;
}

volatile HRESULT g_sink;

// Each run starts with the device idle (`drain`): Wine's device hands draws to a thread of its
// own, and a run that finds the last one's draws still queued waits for them.
Runs NsPerDraw(d3d::Object* device, int count, void (*drain)(void*) = nullptr, void* context = nullptr)
{
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        if (drain) drain(context);
        const auto draw = d3d::Slot<d3d::DrawPrimitiveFn>(device, d3d::kDrawPrimitive9);
        HRESULT sum = 0;
        const double start = Now();
        for (int i = 0; i < count; ++i) sum |= draw(device, D3DPT_TRIANGLESTRIP, 0, 2);
        runs.Add((Now() - start) * 1e9 / count);
        g_sink = sum;
    }
    return runs;
}

void Drain(void* context)
{
    auto* query = static_cast<IDirect3DQuery9*>(context);
    if (!query) return;
    query->Issue(D3DISSUE_END);
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) SwitchToThread();
}

void Row(const char* what, const Runs& ours, const Runs& base, const char* unit)
{
    printf("%-58s %9.3f %s [%.3f-%.3f]  %5.2f x  (baseline %.3f %s [%.3f-%.3f])\n", what, ours.least, unit, ours.least,
           ours.most, ours.least / base.least, base.least, unit, base.least, base.most);
}

// The share of a packed 8-bit level's texels that pass a 0.5 alpha test.
double Passing(const std::vector<uint8_t>& level)
{
    size_t pass = 0;
    for (size_t i = 3; i < level.size(); i += 4) pass += level[i] >= 128;
    return static_cast<double>(pass) / static_cast<double>(level.size() / 4);
}

void CoverageTable(UINT side)
{
    const auto level0 = Pattern(true, D3DFMT_A8R8G8B8, side);
    printf("\ncut-out strands %ux%u, share passing a 0.5 alpha test per level (level 0: %.3f)\n", side, side,
           Passing(level0));
    printf("  level   size   built here   box filter\n");
    uint32_t levels = 1;
    for (UINT s = side; s > 1; s /= 2) ++levels;
    AlphaMipChain ours, box;
    AlphaMipChainAllocate(ours, 21, side, side, levels);
    AlphaMipChainAllocate(box, 21, side, side, levels);
    AlphaMipChainStart(ours, level0.data(), side * 4, -1);
    AlphaMipChainStart(box, level0.data(), side * 4, 1);  // soft: a plain box, no scale
    while (AlphaMipChainNextLevel(ours) && AlphaMipChainNextLevel(box)) {
        std::vector<uint8_t> a(static_cast<size_t>(ours.lw) * ours.lh * 4), b(a.size());
        AlphaMipChainWriteLevel(ours, a.data(), ours.lw * 4);
        AlphaMipChainWriteLevel(box, b.data(), box.lw * 4);
        printf("  %5u  %4ux%-4u   %.3f        %.3f\n", ours.level, ours.lw, ours.lh, Passing(a), Passing(b));
        if (ours.level + 1 < levels) {
            AlphaMipChainAdvance(ours);
            AlphaMipChainAdvance(box);
        }
    }
    AlphaMipChainFree(ours);
    AlphaMipChainFree(box);
}

}  // namespace

int main()
{
    // FPU_PRESERVE: the clock's doubles keep their precision.
    BenchDevice9 bench(64, 64, WS_OVERLAPPEDWINDOW, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE);
    IDirect3DDevice9* device = bench.device;
    if (!device) {
        printf("no Direct3D 9 device\n");
        return 0;
    }
    // Armed on the device's texture class, as the first texture through the CreateTexture hook
    // arms it; the upload path of every texture of the class goes through the wrap from then on.
    InstallAlphaMips();
    IDirect3DTexture9* first = nullptr;
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr);
    AlphaMipsArm(reinterpret_cast<d3d::Object*>(first));

    printf("upload of level 0 with its chain, built here against the device's generated chain\n");
    const struct {
        const char* name;
        D3DFORMAT format;
        bool strands;
    } kinds[] = {{"A8R8G8B8 cut-out", D3DFMT_A8R8G8B8, true},
                 {"A8R8G8B8 soft", D3DFMT_A8R8G8B8, false},
                 {"A4R4G4B4 cut-out", D3DFMT_A4R4G4B4, true}};
    for (UINT side : {256u, 1024u})
        for (const auto& k : kinds) {
            const auto bytes = Pattern(k.strands, k.format, side);
            const Runs ours = UploadMs(device, k.format, side, bytes, true);
            const Runs generated = UploadMs(device, k.format, side, bytes, false);
            char what[96];
            snprintf(what, sizeof what, "%s %ux%u", k.name, side, side);
            Row(what, ours, generated, "ms");
        }

    CoverageTable(256);

    // A texture with a table entry: on stage 0, its first draw settles it, every later one probes.
    IDirect3DTexture9* cutout = nullptr;
    device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cutout, nullptr);
    Upload(cutout, Pattern(true, D3DFMT_A8R8G8B8, 64), 64, 4);

    printf("\na draw through the draw-time check, its texture known and checked, against the unpatched draw\n");
    // The real device first: the check is patched into one device class at a time, and the
    // do-nothing class below takes it over.
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    IDirect3DVertexBuffer9* vb = nullptr;
    device->CreateVertexBuffer(4 * sizeof(Vertex), 0, D3DFVF_XYZRHW | D3DFVF_TEX1, D3DPOOL_MANAGED, &vb, nullptr);
    void* vertices = nullptr;
    if (vb && SUCCEEDED(vb->Lock(0, 0, &vertices, 0))) {
        const Vertex quad[4] = {{0, 0, 0, 1, 0, 0}, {8, 0, 0, 1, 1, 0}, {0, 8, 0, 1, 0, 1}, {8, 8, 0, 1, 1, 1}};
        memcpy(vertices, quad, sizeof quad);
        vb->Unlock();
    }
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetTexture(0, cutout);
    auto* real = reinterpret_cast<d3d::Object*>(device);
    IDirect3DQuery9* idle = nullptr;
    device->CreateQuery(D3DQUERYTYPE_EVENT, &idle);
    device->BeginScene();
    const Runs realBefore = NsPerDraw(real, 50000, Drain, idle);
    AlphaMipsPatchDevice(real);
    device->SetTexture(0, cutout);  // through the check's SetTexture now
    const Runs realAfter = NsPerDraw(real, 50000, Drain, idle);
    device->EndScene();
    if (idle) idle->Release();
    Row("Direct3D 9 device (Wine's)", realAfter, realBefore, "ns");

    // A device class of our own that does nothing: only the check's own cost shows.
    void* table[119] = {};
    table[d3d::kGetRenderState9] = reinterpret_cast<void*>(NothingGetRenderState);
    table[d3d::kGetTexture9] = reinterpret_cast<void*>(NothingGetTexture);
    table[d3d::kSetTexture9] = reinterpret_cast<void*>(NothingSetTexture);
    table[d3d::kDrawPrimitive9] = reinterpret_cast<void*>(NothingDraw);
    table[d3d::kDrawIndexedPrimitive9] = reinterpret_cast<void*>(NothingDrawIndexed);
    struct {
        void** vtable;
    } nothing{table};
    auto* fake = reinterpret_cast<d3d::Object*>(&nothing);
    const Runs fakeBefore = NsPerDraw(fake, 2000000);
    AlphaMipsPatchDevice(fake);
    d3d::Slot<d3d::SetTextureFn>(fake, d3d::kSetTexture9)(fake, 0, reinterpret_cast<d3d::Object*>(cutout));
    const Runs fakeAfter = NsPerDraw(fake, 2000000);
    Row("do-nothing device class", fakeAfter, fakeBefore, "ns");
    if (vb) vb->Release();
    cutout->Release();
    first->Release();
    return 0;
}
