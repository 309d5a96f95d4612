// Anti-aliasing on a real Direct3D 9 device, each figure beside its baseline from the same run:
// - a high-contrast diagonal edge drawn at 0x and at the level forcing gives (the default
//   setting, lowered to what the card offers): the resolved frame's error against the edge's
//   exact coverage of each pixel, and the time a frame takes;
// - a game's SetRenderState through the transparency gate in the device's slot 57, against the
//   plain call before the gate went in: ALPHATESTENABLE switched every call (the gate then
//   writes render state 181 too, on NVIDIA), and a state the gate only passes on.
// Each time is the minimum of several runs [their spread]. Needs a display (Xvfb under Wine).
// Run on demand; it fails nothing.
#include <windows.h>

#include <d3d9.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "bench/bench_clock.h"
#include "render/device/capture.h"
#include "render/effects/aa.h"

namespace {

constexpr int kRuns = 9;
constexpr unsigned kWidth = 320, kHeight = 240;

struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
};

// The share of pixel (x, y) inside the triangle (0,0), (w,0), (0,h), whose long side runs
// corner to corner: exact enough at 64 x 64 points a pixel (an error below 1/4096 a pixel).
// Direct3D 9 puts a pixel's centre on whole coordinates: pixel (x, y) spans x - 0.5 to x + 0.5.
double Coverage(unsigned x, unsigned y)
{
    constexpr int kSteps = 64;
    int inside = 0;
    for (int i = 0; i < kSteps; ++i)
        for (int j = 0; j < kSteps; ++j) {
            const double px = x - 0.5 + (i + 0.5) / kSteps, py = y - 0.5 + (j + 0.5) / kSteps;
            inside += px / kWidth + py / kHeight < 1.0;
        }
    return static_cast<double>(inside) / (kSteps * kSteps);
}

struct Frame {
    IDirect3DDevice9* device = nullptr;
    D3DMULTISAMPLE_TYPE level = D3DMULTISAMPLE_NONE;
};

Frame MakeDevice(IDirect3D9* d3d, HWND window, bool forced)
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    if (forced) AaPickMultisample(d3d, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &pp, "bench");
    Frame f;
    f.level = pp.MultiSampleType;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &f.device)))
        f.device = nullptr;
    return f;
}

void DrawEdge(IDirect3DDevice9* d)
{
    const Vertex triangle[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {kWidth, 0, 0.5f, 1, 0xFFFFFFFF},
                                {0, kHeight, 0.5f, 1, 0xFFFFFFFF}};
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    d->BeginScene();
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex));
    d->EndScene();
}

// Mean |resolved value - coverage| over the pixels the edge crosses; -1 when unreadable.
double EdgeError(IDirect3DDevice9* d)
{
    DrawEdge(d);
    IDirect3DSurface9 *back = nullptr, *resolved = nullptr, *copy = nullptr;
    D3DSURFACE_DESC desc{};
    double error = -1;
    if (SUCCEEDED(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && SUCCEEDED(back->GetDesc(&desc)) &&
        SUCCEEDED(d->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved,
                                        nullptr)) &&
        SUCCEEDED(d->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_NONE)) &&
        SUCCEEDED(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                 nullptr)) &&
        SUCCEEDED(d->GetRenderTargetData(resolved, copy))) {
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            double sum = 0;
            unsigned crossed = 0;
            for (unsigned y = 0; y < kHeight; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                    y * static_cast<unsigned>(locked.Pitch));
                for (unsigned x = 0; x < kWidth; ++x) {
                    const double c = Coverage(x, y);
                    if (c <= 0.0 || c >= 1.0) continue;
                    sum += std::fabs(((row[x] >> 8) & 0xFF) / 255.0 - c);
                    ++crossed;
                }
            }
            copy->UnlockRect();
            error = crossed ? sum / crossed : 0;

        }
    }
    for (IDirect3DSurface9* s : {back, resolved, copy})
        if (s) s->Release();
    return error;
}

Runs MsPerFrame(IDirect3DDevice9* d, int frames)
{
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        for (int i = 0; i < frames; ++i) {
            DrawEdge(d);
            d->Present(nullptr, nullptr, nullptr, nullptr);
        }
        runs.Add((Now() - start) * 1e3 / frames);
    }
    return runs;
}

volatile HRESULT g_sink;

Runs NsPerSetState(IDirect3DDevice9* d, D3DRENDERSTATETYPE state, DWORD first, DWORD second, int count)
{
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        HRESULT sum = 0;
        const double start = Now();
        for (int i = 0; i < count; ++i) sum |= d->SetRenderState(state, (i & 1) ? second : first);
        runs.Add((Now() - start) * 1e9 / count);
        g_sink = sum;
    }
    return runs;
}

void Row(const char* what, const Runs& r, const char* unit, const Runs& base)
{
    printf("%-58s %8.3f %s [%.3f-%.3f]  %5.2f x\n", what, r.least, unit, r.least, r.most, r.least / base.least);
}

}  // namespace

int main()
{
    HWND window = CreateWindowExA(0, "STATIC", "bench", WS_OVERLAPPEDWINDOW, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    HMODULE module = LoadLibraryA("d3d9.dll");
    auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9")) : nullptr;
    IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
    if (!d3d) {
        printf("no Direct3D 9 (is a display set?)\n");
        return 1;
    }
    InstallAntiAliasing();
    Frame plain = MakeDevice(d3d, window, false);
    Frame forced = MakeDevice(d3d, window, true);
    if (!plain.device || !forced.device) {
        printf("no Direct3D 9 device\n");
        return 1;
    }

    constexpr int kFrames = 200;
    const double plainError = EdgeError(plain.device), forcedError = EdgeError(forced.device);
    const Runs plainFrame = MsPerFrame(plain.device, kFrames), forcedFrame = MsPerFrame(forced.device, kFrames);
    printf("a %ux%u diagonal edge, white over black; the setting %dx gives %dx here\n", kWidth, kHeight,
           GetAntiAliasing(), static_cast<int>(forced.level));
    printf("%-58s %8.4f\n", "edge error at 0x (mean |value - coverage|, edge pixels)", plainError);
    printf("%-58s %8.4f  %5.2f x\n", "edge error at the forced level", forcedError,
           plainError > 0 ? forcedError / plainError : 0.0);
    printf("frame time, the minimum of %d runs of %d frames [the runs' spread]\n", kRuns, kFrames);
    Row("a frame at 0x", plainFrame, "ms", plainFrame);
    Row("a frame at the forced level", forcedFrame, "ms", plainFrame);
    forced.device->Release();

    // The transparency gate on the game's device: the adapter read 120 frames after its capture.
    constexpr int kCalls = 2000000;
    IDirect3DDevice9* d = plain.device;
    const Runs alphaDirect = NsPerSetState(d, D3DRS_ALPHATESTENABLE, TRUE, FALSE, kCalls);
    const Runs otherDirect = NsPerSetState(d, D3DRS_ZENABLE, TRUE, FALSE, kCalls);
    GfxContext9().gameDevice = d;
    for (int frame = 0; frame < 121; ++frame) GfxTickTransparencyAa();
    if ((*reinterpret_cast<void***>(d))[57] != reinterpret_cast<void*>(AaSetRenderStateGate)) {
        printf("the gate did not go in (not an NVIDIA adapter?)\n");
        return 1;
    }
    const Runs alphaGated = NsPerSetState(d, D3DRS_ALPHATESTENABLE, TRUE, FALSE, kCalls);
    const Runs otherGated = NsPerSetState(d, D3DRS_ZENABLE, TRUE, FALSE, kCalls);
    printf("SetRenderState, the minimum of %d runs of %d calls [the runs' spread]\n", kRuns, kCalls);
    Row("ALPHATESTENABLE on and off, plain", alphaDirect, "ns", alphaDirect);
    Row("ALPHATESTENABLE on and off, gated (state 181 follows)", alphaGated, "ns", alphaDirect);
    Row("ZENABLE on and off, plain", otherDirect, "ns", otherDirect);
    Row("ZENABLE on and off, gated (passed on)", otherGated, "ns", otherDirect);
    GfxContext9().gameDevice = nullptr;
    d->Release();
    d3d->Release();
    return 0;
}
