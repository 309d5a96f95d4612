// The launcher's "Lens Flare" hack as far as the host sees it: inside the Direct3D 9 frame's
// scene, each flare makes a new occlusion query around a small quad and then waits for its
// answer with flushing GetData calls, from this library's own code.
#include <d3d9.h>

#include <cstdlib>

#include "hacks.h"

namespace {

// A flare that never answers must not hang the game: after this long the wait gives up.
constexpr DWORD kWaitLimitMs = 5000;

struct FlareVertex {
    float x, y, z, rhw, u, v;
};

void DrawFlare(IDirect3DDevice9* device, int i)
{
    const float x = 8.0f + 12.0f * static_cast<float>(i), y = 8.0f;
    const FlareVertex quad[4] = {
        {x, y, 0.1f, 1.0f, 0.0f, 0.0f},
        {x + 8.0f, y, 0.1f, 1.0f, 1.0f, 0.0f},
        {x, y + 8.0f, 0.1f, 1.0f, 0.0f, 1.0f},
        {x + 8.0f, y + 8.0f, 0.1f, 1.0f, 1.0f, 1.0f},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(FlareVertex));
}

void AskFlare(IDirect3DDevice9* device, int i)
{
    IDirect3DQuery9* query = nullptr;
    HRESULT hr = device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
    if (FAILED(hr) || !query) {
        Record("flare frame=%d n=%d create=%08lX", CurrentFrame(), i, static_cast<unsigned long>(hr));
        return;
    }
    query->Issue(D3DISSUE_BEGIN);
    DrawFlare(device, i);
    query->Issue(D3DISSUE_END);
    DWORD pixels = 0;
    unsigned calls = 0;
    const DWORD start = GetTickCount();
    do {
        hr = query->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH);
        ++calls;
    } while (hr == S_FALSE && GetTickCount() - start < kWaitLimitMs);
    Record("flare frame=%d n=%d query=%08X hr=%08lX pixels=%lu calls=%u", CurrentFrame(), i,
           reinterpret_cast<unsigned>(query), static_cast<unsigned long>(hr), pixels, calls);
    query->Release();
}

}  // namespace

// Called by the host's Direct3D 9 frame between its draw and EndScene.
extern "C" __declspec(dllexport) void HacksLensFlares(IDirect3DDevice9* device)
{
    static const int flares = [] {
        const char* n = Option("--hacks-flares");
        return n ? atoi(n) : 0;
    }();
    if (!device) return;
    for (int i = 0; i < flares; ++i) AskFlare(device, i);
}
