// The launcher's "Lens Flare" hack as far as the host sees it: inside the Direct3D 9 frame's
// scene, each flare makes a new occlusion query around a small quad and then waits for its
// answer with flushing GetData calls, from this library's own code.
//   --hacks-flares N          N flares a frame
//   --hacks-flares-from F:N   from frame F on, N flares a frame instead
//   --hacks-flares-hidden L   the flares of the comma-separated list L (by index) lie behind a
//                             nearer quad drawn first: 0 pixels pass
//   --hacks-flares-keep       each flare's query is made once and asked again every frame, as a
//                             later launcher build might do
//   --hacks-flares-event      every frame also an event query, asked with a flushing GetData
// HacksHookGetData is the query class's GetData hook of a launcher build that hooks it itself:
// given the method it replaces, it answers its own, which calls that one. The test folder's
// Direct3D layer puts it in (query_getdata_hacks), before any query is read.
// Recorded: "flare" (frame, n, query, hr, pixels, calls, us: the wait's length, left: what the
// library's Release of the query left, -1 for a kept one), "flare_event".
#include <d3d9.h>

#include <cstdlib>
#include <cstring>

#include "hacks.h"

namespace {

// A flare that never answers must not hang the game: after this long the wait gives up.
constexpr DWORD kWaitLimitMs = 5000;
constexpr int kMaxFlares = 64;

struct FlareVertex {
    float x, y, z, rhw, u, v;
};

void DrawQuad(IDirect3DDevice9* device, int i, float z, float grow)
{
    // Rows of 24 across the stand-in's 320-pixel window.
    const float x = 8.0f + 12.0f * static_cast<float>(i % 24) - grow, y = 8.0f + 12.0f * static_cast<float>(i / 24) - grow;
    const float size = 8.0f + 2.0f * grow;
    const FlareVertex quad[4] = {
        {x, y, z, 1.0f, 0.0f, 0.0f},
        {x + size, y, z, 1.0f, 1.0f, 0.0f},
        {x, y + size, z, 1.0f, 0.0f, 1.0f},
        {x + size, y + size, z, 1.0f, 1.0f, 1.0f},
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(FlareVertex));
}

bool Hidden(int i)
{
    static const char* list = Option("--hacks-flares-hidden");
    if (!list) return false;
    for (const char* at = list; *at && *at != ' ' && *at != '"';) {
        char* end = nullptr;
        const long n = strtol(at, &end, 10);
        if (end == at) break;
        if (n == i) return true;
        at = *end == ',' ? end + 1 : end;
    }
    return false;
}

int FlareCount()
{
    static const int flares = [] {
        const char* n = Option("--hacks-flares");
        return n ? atoi(n) : 0;
    }();
    static int fromFrame = 0, fromCount = 0;
    static const bool parsed = [] {
        if (const char* from = Option("--hacks-flares-from")) {
            fromFrame = atoi(from);
            if (const char* colon = strchr(from, ':')) fromCount = atoi(colon + 1);
        }
        return true;
    }();
    (void)parsed;
    const int n = fromFrame > 0 && CurrentFrame() >= fromFrame ? fromCount : flares;
    return n < kMaxFlares ? n : kMaxFlares;
}

IDirect3DQuery9* g_kept[kMaxFlares];

void AskFlare(IDirect3DDevice9* device, int i)
{
    static const bool keep = Option("--hacks-flares-keep") != nullptr;
    IDirect3DQuery9* query = keep ? g_kept[i] : nullptr;
    HRESULT hr = S_OK;
    if (!query) hr = device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query);
    if (FAILED(hr) || !query) {
        Record("flare frame=%d n=%d create=%08lX", CurrentFrame(), i, static_cast<unsigned long>(hr));
        return;
    }
    if (keep) g_kept[i] = query;
    // Behind a nearer quad that writes depth: none of the flare's pixels pass.
    if (Hidden(i)) DrawQuad(device, i, 0.05f, 2.0f);
    query->Issue(D3DISSUE_BEGIN);
    DrawQuad(device, i, 0.1f, 0.0f);
    query->Issue(D3DISSUE_END);
    DWORD pixels = 0xFFFFFFFFu;
    unsigned calls = 0;
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceCounter(&start);
    const DWORD startMs = GetTickCount();
    do {
        hr = query->GetData(&pixels, sizeof pixels, D3DGETDATA_FLUSH);
        ++calls;
    } while (hr == S_FALSE && GetTickCount() - startMs < kWaitLimitMs);
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);
    // What the library's Release leaves: 0 when its reference was the last.
    const long left = keep ? -1 : static_cast<long>(query->Release());
    Record("flare frame=%d n=%d query=%08X hr=%08lX pixels=%lu calls=%u us=%lld left=%ld", CurrentFrame(), i,
           reinterpret_cast<unsigned>(query), static_cast<unsigned long>(hr), pixels, calls,
           (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart, left);
}

void AskEvent(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    HRESULT hr = device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    if (FAILED(hr) || !query) {
        Record("flare_event frame=%d create=%08lX", CurrentFrame(), static_cast<unsigned long>(hr));
        return;
    }
    query->Issue(D3DISSUE_END);
    BOOL done = FALSE;
    unsigned calls = 0;
    const DWORD startMs = GetTickCount();
    do {
        hr = query->GetData(&done, sizeof done, D3DGETDATA_FLUSH);
        ++calls;
    } while (hr == S_FALSE && GetTickCount() - startMs < kWaitLimitMs);
    Record("flare_event frame=%d hr=%08lX done=%d calls=%u", CurrentFrame(), static_cast<unsigned long>(hr), done ? 1 : 0,
           calls);
    query->Release();
}

}  // namespace

namespace {
using GetDataFn = HRESULT(WINAPI*)(IDirect3DQuery9*, void*, DWORD, DWORD);
GetDataFn g_hookedGetData;

HRESULT WINAPI OwnGetData(IDirect3DQuery9* query, void* data, DWORD size, DWORD flags)
{
    return g_hookedGetData(query, data, size, flags);
}
}  // namespace

extern "C" __declspec(dllexport) void* WINAPI HacksHookGetData(void* original)
{
    g_hookedGetData = reinterpret_cast<GetDataFn>(original);
    return reinterpret_cast<void*>(&OwnGetData);
}

// Called by the host's Direct3D 9 frame between its draw and EndScene.
extern "C" __declspec(dllexport) void HacksLensFlares(IDirect3DDevice9* device)
{
    if (!device) return;
    const int flares = FlareCount();
    for (int i = 0; i < flares; ++i) AskFlare(device, i);
    static const bool event = Option("--hacks-flares-event") != nullptr;
    if (event) AskEvent(device);
}
