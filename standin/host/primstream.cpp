// The host's immediate-mode batches through its Direct3D 8 driver's prim stream
// (standin/driver/), on the --render d3d8 device: every frame the same list of batches, each
// reset (a whole-buffer lock of the next ring buffer), written, flushed (unlocked and drawn);
// beside them the host's own vertex-buffer locks from two call sites of its code (image.S), and
// the frame read back.
//
// Options:
//   --prim-batches LIST  the batches of every frame, comma-separated: a vertex count (20-byte
//                        vertices, so above 825 is over the buffer), "e" (a batch of vertex
//                        size 0: an empty flush) or "u" (a flush with no reset before it: a
//                        flush while unlocked). The frame is only the batches' triangles.
//   --host-vb-locks      each frame the host locks a managed 4096-byte buffer whole from one
//                        call site and a default-pool 8192-byte buffer twice at 512 bytes from
//                        offset 1024 from another
//   --driver-at F        the driver module is loaded from the host's folder before frame F
//   --driver-changed     the driver's flush begins with another encoding of its first move
//                        (89 CE for 8B F1) as soon as the driver is loaded
// Record lines: "prim_driver" (frame, module) when --driver-at loads it, "prim_changed" (ok);
// "prim_stream" once the stream is made on the device (hr, the ring's class and its Lock and
// Unlock slots as they stood then), "prim_sites" (a, b: the return addresses of the host's two
// lock calls); "prim_frame" after each frame's batches (n, resets, drawn: batches the driver
// drew this frame, lock: the back buffer's read, hash: FNV-1a of the frame's pixels, host: the
// HRESULTs of its own locks, 0 when all succeeded); "prim_slots" at the end (lock, unlock: the
// class's slots 11 and 12 then).
#include <windows.h>

#include <d3d8.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/outside.h"
#include "host.h"
#include "primstream.h"

// The two call sites (stdcall, by address: the host range's names carry no decoration).
extern "C" {
extern char host_LockVertexBufferA[];
extern char host_LockVertexBufferB[];
extern char host_LockVertexBufferA_return[];
extern char host_LockVertexBufferB_return[];
}

namespace {

constexpr int kVertexBytes = 20;  // XYZRHW + diffuse
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
constexpr uint32_t kFlushOffset = 0xA7C0;

struct Batch {
    bool reset = true;
    uint32_t vertices = 0;
    int32_t vertexSize = kVertexBytes;
};

using HostLockFn = HRESULT(__stdcall*)(void* buffer, UINT offset, UINT size, BYTE** data, DWORD flags);

struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
};

using CreateFn = void*(__cdecl*)(IDirect3DDevice8*, HRESULT*);
using BatchFn = HRESULT(__cdecl*)(void*, bool, uint32_t, int32_t, const void*, uint32_t);
using DrawsFn = uint32_t(__cdecl*)(const void*);
using BufferFn = void*(__cdecl*)(const void*, int);
using DestroyFn = void(__cdecl*)(void*);

std::vector<Batch> g_batches;
bool g_wanted, g_hostLocks, g_changed, g_changeDone, g_made;
int g_driverAt;
void* g_stream;
HMODULE g_driver;
BatchFn g_batch;
DrawsFn g_draws;
DestroyFn g_destroy;
IDirect3DVertexBuffer8* g_hostManaged;
IDirect3DVertexBuffer8* g_hostDefault;
uint32_t g_ringTable;
std::vector<Vertex> g_vertices;

std::string Folder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

void ParseBatches(const char* list)
{
    for (const char* p = list; *p;) {
        Batch b;
        if (*p == 'e') b.vertexSize = 0, b.vertices = 30;
        else if (*p == 'u') b.reset = false;
        else b.vertices = static_cast<uint32_t>(strtoul(p, nullptr, 10));
        g_batches.push_back(b);
        p = strchr(p, ',');
        if (!p) break;
        ++p;
    }
}

// The driver's flush begins with the other encoding of mov esi, ecx: the same code, other bytes.
void ChangeDriver()
{
    g_changeDone = true;
    auto* at = reinterpret_cast<uint8_t*>(g_driver) + kFlushOffset + 1;
    DWORD old = 0;
    bool ok = VirtualProtect(at, 2, PAGE_EXECUTE_READWRITE, &old) != 0;
    if (ok) {
        at[0] = 0x89;
        at[1] = 0xCE;
        VirtualProtect(at, 2, old, &old);
        FlushInstructionCache(GetCurrentProcess(), at, 2);
    }
    Record("prim_changed ok=%d", ok ? 1 : 0);
}

void SeeDriver()
{
    if (!g_driver) g_driver = GetModuleHandleA(outside::kHostDriverModule);
    if (g_driver && g_changed && !g_changeDone) ChangeDriver();
}

// The batch's triangles in its own column of the frame, their colours by the frame and the
// batch, so that a buffer drawn with an earlier frame's data shows.
void FillBatch(const Batch& b, int index, int frame, unsigned width, unsigned height)
{
    g_vertices.resize(b.vertices ? b.vertices : 1);
    const float columns = static_cast<float>(g_batches.size());
    const float x0 = static_cast<float>(width) * static_cast<float>(index) / columns;
    const float cellW = static_cast<float>(width) / columns;
    const uint32_t triangles = b.vertices / 3;
    const uint32_t rows = triangles ? (triangles + 7) / 8 : 1;
    const float cellH = static_cast<float>(height) / static_cast<float>(rows > 0 ? rows : 1);
    for (uint32_t t = 0; t < triangles; ++t) {
        const float x = x0 + cellW * static_cast<float>(t % 8) / 8.0f, y = cellH * static_cast<float>(t / 8);
        const float w = cellW / 8.0f, h = cellH;
        const DWORD colour = 0xFF000000u | ((frame * 37u + t * 11u) & 0xFF) << 16 | ((index * 53u + 40u) & 0xFF) << 8 |
                             ((frame * 5u + t) & 0xFF);
        g_vertices[3 * t] = {x, y, 0.5f, 1.0f, colour};
        g_vertices[3 * t + 1] = {x + w, y, 0.5f, 1.0f, colour};
        g_vertices[3 * t + 2] = {x, y + h, 0.5f, 1.0f, colour};
    }
}

void MakeStream(IDirect3DDevice8* device)
{
    g_made = true;
    auto create = reinterpret_cast<CreateFn>(GetProcAddress(g_driver, "pddi_StreamCreate"));
    g_batch = reinterpret_cast<BatchFn>(GetProcAddress(g_driver, "pddi_StreamBatch"));
    g_draws = reinterpret_cast<DrawsFn>(GetProcAddress(g_driver, "pddi_StreamDraws"));
    g_destroy = reinterpret_cast<DestroyFn>(GetProcAddress(g_driver, "pddi_StreamDestroy"));
    auto buffer = reinterpret_cast<BufferFn>(GetProcAddress(g_driver, "pddi_StreamBuffer"));
    HRESULT hr = E_FAIL;
    if (create && g_batch && g_draws && g_destroy && buffer) g_stream = create(device, &hr);
    uint32_t lock = 0, unlock = 0;
    if (g_stream) {
        g_ringTable = *static_cast<uint32_t*>(buffer(g_stream, 0));
        lock = reinterpret_cast<uint32_t*>(g_ringTable)[11];
        unlock = reinterpret_cast<uint32_t*>(g_ringTable)[12];
    }
    Record("prim_stream hr=%08lX table=%08X lock=%08X unlock=%08X", static_cast<unsigned long>(hr), g_ringTable, lock,
           unlock);
    if (g_hostLocks) {
        device->CreateVertexBuffer(4096, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &g_hostManaged);
        device->CreateVertexBuffer(8192, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, kFvf, D3DPOOL_DEFAULT, &g_hostDefault);
        Record("prim_sites a=%08X b=%08X", reinterpret_cast<uint32_t>(host_LockVertexBufferA_return),
               reinterpret_cast<uint32_t>(host_LockVertexBufferB_return));
    }
}

// The host's own locks: whole and managed from one site, ranged in the default pool from the
// other (twice).
HRESULT HostLocks()
{
    if (!g_hostManaged || !g_hostDefault) return E_FAIL;
    BYTE* data = nullptr;
    HRESULT worst = S_OK;
    HRESULT hr = reinterpret_cast<HostLockFn>(host_LockVertexBufferA)(g_hostManaged, 0, 0, &data, 0);
    if (SUCCEEDED(hr)) {
        memset(data, 0, 4096);
        g_hostManaged->Unlock();
    } else {
        worst = hr;
    }
    for (int i = 0; i < 2; ++i) {
        hr = reinterpret_cast<HostLockFn>(host_LockVertexBufferB)(g_hostDefault, 1024, 512, &data, 0);
        if (SUCCEEDED(hr)) {
            memset(data, 0, 512);
            g_hostDefault->Unlock();
        } else {
            worst = hr;
        }
    }
    return worst;
}

uint32_t FrameHash(IDirect3DDevice8* d, HRESULT* lock)
{
    IDirect3DSurface8* back = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    uint32_t hash = 2166136261u;
    *lock = d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(*lock)) *lock = back->GetDesc(&desc);
    if (SUCCEEDED(*lock)) *lock = back->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (SUCCEEDED(*lock)) {
        const unsigned bytes = desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5 ? 2 : 4;
        for (unsigned y = 0; y < desc.Height; ++y) {
            const auto* row = static_cast<const uint8_t*>(locked.pBits) + y * static_cast<unsigned>(locked.Pitch);
            for (unsigned x = 0; x < desc.Width * bytes; ++x) {
                // the unused byte of an X8R8G8B8 pixel says nothing of the picture
                if (bytes == 4 && x % 4 == 3) continue;
                hash = (hash ^ row[x]) * 16777619u;
            }
        }
        back->UnlockRect();
    }
    if (back) back->Release();
    return hash;
}

}  // namespace

void PrimStreamOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--prim-batches") && i + 1 < argc) {
            g_wanted = true;
            ParseBatches(argv[++i]);
        } else if (!strcmp(argv[i], "--host-vb-locks")) {
            g_hostLocks = true;
        } else if (!strcmp(argv[i], "--driver-at") && i + 1 < argc) {
            g_driverAt = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--driver-changed")) {
            g_changed = true;
        }
    }
}

void PrimStreamPrepareHost()
{
    SeeDriver();
}

void PrimStreamBeforeFrame(int frame)
{
    if (frame == g_driverAt && !g_driver) {
        g_driver = LoadLibraryA((Folder() + outside::kHostDriverModule).c_str());
        Record("prim_driver frame=%d module=%08X", frame, reinterpret_cast<uint32_t>(g_driver));
    }
    SeeDriver();
}

bool PrimStreamDraws()
{
    return g_wanted;
}

void PrimStreamFrame(void* device, int n, unsigned width, unsigned height)
{
    auto* d = static_cast<IDirect3DDevice8*>(device);
    if (g_driver && !g_made) MakeStream(d);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    d->BeginScene();
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const uint32_t drawnBefore = g_stream ? g_draws(g_stream) : 0;
    int resets = 0;
    if (g_stream) {
        for (size_t i = 0; i < g_batches.size(); ++i) {
            const Batch& b = g_batches[i];
            FillBatch(b, static_cast<int>(i), n, width, height);
            const uint32_t bytes = (b.vertices / 3) * 3 * sizeof(Vertex);
            g_batch(g_stream, b.reset, b.vertices, b.vertexSize, g_vertices.data(), bytes);
            if (b.reset) ++resets;
        }
    }
    const HRESULT host = g_hostLocks ? HostLocks() : S_OK;
    d->EndScene();
    HRESULT lock = E_FAIL;
    const uint32_t hash = FrameHash(d, &lock);
    d->Present(nullptr, nullptr, nullptr, nullptr);
    Record("prim_frame n=%d resets=%d drawn=%u lock=%08lX hash=%08X host=%08lX", n, resets,
           g_stream ? g_draws(g_stream) - drawnBefore : 0, static_cast<unsigned long>(lock), hash,
           static_cast<unsigned long>(host));
}

void PrimStreamEnd()
{
    if (g_ringTable)
        Record("prim_slots lock=%08X unlock=%08X", reinterpret_cast<uint32_t*>(g_ringTable)[11],
               reinterpret_cast<uint32_t*>(g_ringTable)[12]);
    if (g_stream && g_destroy) g_destroy(g_stream);
    g_stream = nullptr;
    if (g_hostManaged) g_hostManaged->Release();
    if (g_hostDefault) g_hostDefault->Release();
    g_hostManaged = g_hostDefault = nullptr;
}
