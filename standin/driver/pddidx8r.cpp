// The host's Direct3D 8 driver module as far as the host's tests need it: it is loaded under its
// name (the outside launcher looks it up), and it draws immediate-mode batches through a
// d3dPrimStream (prim_stream.S: its reset and flush at their offsets in the module) that cycles
// through eight managed vertex buffers of 16512 bytes on the host's device, each batch locking a
// buffer whole. Linked without start files (the stream's code must open the module's code), so
// nothing here needs the runtime's start-up: no static constructors, the heap through the system.
#include <windows.h>

#include <d3d8.h>

#include <cstdint>

namespace {

constexpr UINT kBufferBytes = 16512;
constexpr int kRing = 8;
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

struct Stream {
    uint32_t unused0;
    uint32_t vertices;             // +0x04
    IDirect3DDevice8* device;      // +0x08
    uint32_t unused1[4];
    int32_t vertexSize;            // +0x1C
    uint8_t unused2[0x12C - 0x20];
    IDirect3DVertexBuffer8* ring[kRing];  // +0x12C
    IDirect3DVertexBuffer8* current;      // +0x14C
    uint8_t locked;                       // +0x150
    uint8_t pad[3];
    int32_t position;                     // +0x154
    void* data;                           // +0x158
    uint32_t draws;                       // +0x15C batches drawn
    HRESULT lastDraw;                     // +0x160
};
static_assert(__builtin_offsetof(Stream, vertexSize) == 0x1C, "the stream's vertex size");
static_assert(__builtin_offsetof(Stream, ring) == 0x12C, "the stream's ring");
static_assert(__builtin_offsetof(Stream, current) == 0x14C, "the buffer in use");
static_assert(__builtin_offsetof(Stream, locked) == 0x150, "the lock byte");
static_assert(__builtin_offsetof(Stream, position) == 0x154, "the ring position");
static_assert(__builtin_offsetof(Stream, data) == 0x158, "the locked data");

}  // namespace

extern "C" {

// Called by the flush (cdecl): the batch drawn from the buffer in use, as many whole triangles
// as the buffer holds.
void __cdecl pddi_DrawBatch(Stream* s)
{
    if (s->vertexSize <= 0 || !s->current) return;
    uint32_t vertices = s->vertices;
    const uint32_t fit = kBufferBytes / static_cast<uint32_t>(s->vertexSize);
    if (vertices > fit) vertices = fit;
    if (vertices < 3) return;
    s->device->SetVertexShader(kFvf);
    s->device->SetStreamSource(0, s->current, static_cast<UINT>(s->vertexSize));
    s->lastDraw = s->device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, vertices / 3);
    if (SUCCEEDED(s->lastDraw)) ++s->draws;
}

HRESULT __cdecl pddi_StreamReset(Stream* s);
void __cdecl pddi_StreamFlush(Stream* s);

// The stream on `device`: its eight buffers managed, of 16512 bytes each. Null when a buffer
// could not be made (*hr says why).
__declspec(dllexport) Stream* __cdecl pddi_StreamCreate(IDirect3DDevice8* device, HRESULT* hr)
{
    auto* s = static_cast<Stream*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Stream)));
    if (!s) return nullptr;
    s->device = device;
    s->position = kRing - 1;  // the first reset takes buffer 0
    for (int i = 0; i < kRing; ++i) {
        *hr = device->CreateVertexBuffer(kBufferBytes, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &s->ring[i]);
        if (FAILED(*hr)) {
            for (int k = 0; k < i; ++k) s->ring[k]->Release();
            HeapFree(GetProcessHeap(), 0, s);
            return nullptr;
        }
    }
    return s;
}

// One batch: reset, `vertices` of `vertexSize` bytes from `source` written to the locked buffer
// (at most the buffer), the counts set, flush. `reset` false flushes without a reset first (a
// flush while unlocked). Answers the reset's HRESULT (S_OK without one).
__declspec(dllexport) HRESULT __cdecl pddi_StreamBatch(Stream* s, bool reset, uint32_t vertices, int32_t vertexSize,
                                                       const void* source, uint32_t sourceBytes)
{
    HRESULT hr = S_OK;
    if (reset) {
        hr = pddi_StreamReset(s);
        if (SUCCEEDED(hr) && s->data && source) {
            uint32_t n = sourceBytes < kBufferBytes ? sourceBytes : kBufferBytes;
            auto* to = static_cast<uint8_t*>(s->data);
            const auto* from = static_cast<const uint8_t*>(source);
            while (n--) *to++ = *from++;
        }
        s->vertices = vertices;
        s->vertexSize = vertexSize;
    }
    pddi_StreamFlush(s);
    return hr;
}

__declspec(dllexport) uint32_t __cdecl pddi_StreamDraws(const Stream* s)
{
    return s->draws;
}

// The buffer of the ring at `index`, for the host's record.
__declspec(dllexport) void* __cdecl pddi_StreamBuffer(const Stream* s, int index)
{
    return index >= 0 && index < kRing ? s->ring[index] : nullptr;
}

__declspec(dllexport) void __cdecl pddi_StreamDestroy(Stream* s)
{
    if (!s) return;
    for (int i = 0; i < kRing; ++i)
        if (s->ring[i]) s->ring[i]->Release();
    HeapFree(GetProcessHeap(), 0, s);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

}  // extern "C"
