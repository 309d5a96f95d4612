// The busy frame (--scene busy, Direct3D 9): a frame drawn as a game of its time draws one, with
// many small calls. `--draws N` indexed draws (a grid of overlapping textured quads), from a
// managed vertex and index buffer and, every fourth draw, from a dynamic vertex buffer locked
// DISCARD at its first lock of the frame and NOOVERWRITE after; render states, transforms,
// textures and streams set again with the values they already hold; a rectangle cleared between
// the draws; the Gets a game makes of what it set; an event query issued before each EndScene,
// the one of the frame before polled with FLUSH after it. The record's "busy" line counts the
// frame's calls by method (`device_calls` those of the device, `calls` all) and the main
// thread's time inside them (`call_us`; the query's polls apart, `poll_us`), the time from the
// frame before's Present to this one's (`period_us`) and what the clock itself adds to each timed
// call (`clock_us`); its "busy_us" line the time in calls by method, in microseconds.
// `--drain-gets 0` leaves GetStreamSource and GetIndices out of the Gets; `--read-states 0`
// leaves out the frame's read-back of its filter states. `--work-us N` spins N microseconds of game work before the
// frame's first call; `--release-at N` draws two textures of their own at frame N and releases
// each right after its draw, one on the main thread and one on a thread of its own.
// `--upload-kb N` writes N KB a frame through a dynamic buffer locked whole (`uploaded_kb` in
// the record since the start), and draws the last of it.
//
// `--stateblock-at N` begins a state block after frame N's draws and sets states again after it,
// as a post pass does; `--buffers-at N` creates (and releases) vertex buffers of 64, 65 and 70,000
// bytes, the last in the default pool, and index buffers at frame N ("busy_buffer" lines);
// `--buffers-again-at N` does the same once more at frame N.
//
// The "busy_redundant" line counts, per method, the frame's Sets that repeat a value in force
// since its BeginScene: render states below 256, transforms 0-31 and 256-259 by their whole
// matrix, texture stages 0-7, streams 0-3 by buffer, offset and stride, the index buffer; up to
// the frame's first state block, after which nothing is counted.
#include <d3d9.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host.h"
#include "render.h"

namespace {

struct Vertex {
    float x, y, z, u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr UINT kQuadBytes = 4 * sizeof(Vertex);
constexpr UINT kDynamicQuads = 64;  // quads the dynamic buffer holds before a frame starts over
// The upload buffer (--upload-kb): 60 KB of quads, each lock the whole of it.
constexpr UINT kUploadQuads = 768;
constexpr UINT kUploadBytes = kUploadQuads * kQuadBytes;

// What the record counts, in its order.
enum Kind {
    kClear,
    kBeginScene,
    kEndScene,
    kPresent,
    kSetRenderState,
    kSetTransform,
    kSetTexture,
    kSetStreamSource,
    kSetIndices,
    kSetFVF,
    kDrawIndexedPrimitive,
    kGetRenderState,
    kGetTransform,
    kGetTexture,
    kGetStreamSource,
    kGetIndices,
    kGetFVF,
    kBeginStateBlock,
    kEndStateBlock,
    kCreateVertexBuffer,
    kCreateIndexBuffer,
    kDeviceKinds,  // the kinds above are device methods, those below methods of other objects
    kLock = kDeviceKinds,
    kUnlock,
    kIssue,
    kGetData,
    kRelease,
    kKinds
};
constexpr const char* kKindNames[kKinds] = {
    "Clear",      "BeginScene",     "EndScene",     "Present",         "SetRenderState", "SetTransform",
    "SetTexture", "SetStreamSource", "SetIndices",  "SetFVF",          "DrawIndexedPrimitive",
    "GetRenderState", "GetTransform", "GetTexture", "GetStreamSource", "GetIndices",     "GetFVF",
    "BeginStateBlock", "EndStateBlock", "CreateVertexBuffer", "CreateIndexBuffer",
    "Lock",       "Unlock",         "Issue",        "GetData",         "Release"};

struct Busy {
    IDirect3DVertexBuffer9* quad = nullptr;     // managed: one quad
    IDirect3DIndexBuffer9* indices = nullptr;   // managed: its two triangles
    IDirect3DVertexBuffer9* dynamic = nullptr;  // default pool, dynamic
    IDirect3DVertexBuffer9* upload = nullptr;   // default pool, dynamic, locked whole
    unsigned long long uploaded = 0;            // bytes written into it since the start
    // Event queries, one for each of the last two frames: a frame waits for the one before it.
    IDirect3DQuery9* queries[2] = {};
    bool failed = false;
    // The frame in progress.
    unsigned counts[kKinds] = {};
    LONGLONG kindTicks[kKinds] = {};
    LONGLONG callTicks = 0;  // in every counted call but the query's polls
    LONGLONG pollTicks = 0;
    LONGLONG frameStart = 0;
    LONGLONG lastPresentEnd = 0;  // when the frame before's Present returned; 0 before the first
    double clockUs = 0;           // what timing one call adds to it: the clock read twice
    unsigned gets = 0, getsOk = 0, polls = 0, dynamicUsed = 0;
    bool waitOwn = true;  // no query of the frame before is issued yet
    bool uploads = false;  // the frames upload through the upload buffer
    HRESULT query_hr = S_OK;
};
Busy g_busy;

// The repeats of the frame by the filter's rules (see the top of the file).
enum Repeat { kRepeatRenderState, kRepeatTransform, kRepeatTexture, kRepeatStream, kRepeatIndices, kRepeats };
constexpr const char* kRepeatNames[kRepeats] = {"SetRenderState", "SetTransform", "SetTexture", "SetStreamSource",
                                                "SetIndices"};
struct StreamValue {
    void* buffer;
    UINT offset, stride;
};
struct Repeats {
    bool counting = false;
    bool stateValid[256] = {};
    DWORD state[256] = {};
    bool transformValid[36] = {};
    D3DMATRIX transform[36] = {};
    bool textureValid[8] = {};
    void* texture[8] = {};
    bool streamValid[4] = {};
    StreamValue stream[4] = {};
    bool indicesValid = false;
    void* indices = nullptr;
    unsigned count[kRepeats] = {};
};
Repeats g_repeats;

void RepeatsBeginScene()
{
    g_repeats = Repeats{};
    g_repeats.counting = true;
}
// Compares with the value in force and takes the new one.
template <class T>
void Track(Repeat kind, bool& valid, T& held, const T& value)
{
    if (!g_repeats.counting) return;
    if (valid && !memcmp(&held, &value, sizeof value)) ++g_repeats.count[kind];
    held = value;
    valid = true;
}
void TrackRenderState(DWORD state, DWORD value)
{
    if (state < 256) Track(kRepeatRenderState, g_repeats.stateValid[state], g_repeats.state[state], value);
}
void TrackTransform(DWORD state, const D3DMATRIX& m)
{
    const int at = state < 32 ? static_cast<int>(state) : state >= 256 && state <= 259 ? static_cast<int>(state - 224) : -1;
    if (at >= 0) Track(kRepeatTransform, g_repeats.transformValid[at], g_repeats.transform[at], m);
}
void TrackTexture(DWORD stage, void* texture)
{
    if (stage < 8) Track(kRepeatTexture, g_repeats.textureValid[stage], g_repeats.texture[stage], texture);
}
void TrackStream(UINT stream, void* buffer, UINT offset, UINT stride)
{
    if (stream >= 4) return;
    const StreamValue value{buffer, offset, stride};
    Track(kRepeatStream, g_repeats.streamValid[stream], g_repeats.stream[stream], value);
}
void TrackIndices(void* indices)
{
    Track(kRepeatIndices, g_repeats.indicesValid, g_repeats.indices, indices);
}

// The device's Sets as the frame makes them, each counted, timed and tracked.
HRESULT SetRenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE state, DWORD value);
HRESULT SetTransform(IDirect3DDevice9* d, D3DTRANSFORMSTATETYPE state, const D3DMATRIX& m);

LONGLONG Ticks()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}
double Micros(LONGLONG ticks)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(f.QuadPart);
}

// One call, counted and timed.
template <class F>
auto Call(Kind kind, F&& f)
{
    const LONGLONG a = Ticks();
    auto result = f();
    const LONGLONG took = Ticks() - a;
    (kind == kGetData ? g_busy.pollTicks : g_busy.callTicks) += took;
    g_busy.kindTicks[kind] += took;
    ++g_busy.counts[kind];
    return result;
}

HRESULT SetRenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE state, DWORD value)
{
    TrackRenderState(state, value);
    return Call(kSetRenderState, [&] { return d->SetRenderState(state, value); });
}
HRESULT SetTransform(IDirect3DDevice9* d, D3DTRANSFORMSTATETYPE state, const D3DMATRIX& m)
{
    TrackTransform(state, m);
    return Call(kSetTransform, [&] { return d->SetTransform(state, &m); });
}
HRESULT SetTexture(IDirect3DDevice9* d, DWORD stage, IDirect3DBaseTexture9* texture)
{
    TrackTexture(stage, texture);
    return Call(kSetTexture, [&] { return d->SetTexture(stage, texture); });
}
HRESULT SetStream(IDirect3DDevice9* d, IDirect3DVertexBuffer9* buffer, UINT stride)
{
    TrackStream(0, buffer, 0, stride);
    return Call(kSetStreamSource, [&] { return d->SetStreamSource(0, buffer, 0, stride); });
}
HRESULT SetIndices(IDirect3DDevice9* d, IDirect3DIndexBuffer9* indices)
{
    TrackIndices(indices);
    return Call(kSetIndices, [&] { return d->SetIndices(indices); });
}

void Spin(int us)
{
    if (us <= 0) return;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const LONGLONG end = Ticks() + f.QuadPart * us / 1000000;
    while (Ticks() < end) {
    }
}

D3DMATRIX Identity()
{
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

void Quad(Vertex* v, float du)
{
    const Vertex q[4] = {{-0.5f, -0.5f, 0.0f, du, 1.0f},
                         {-0.5f, 0.5f, 0.0f, du, 0.0f},
                         {0.5f, -0.5f, 0.0f, du + 1.0f, 1.0f},
                         {0.5f, 0.5f, 0.0f, du + 1.0f, 0.0f}};
    memcpy(v, q, sizeof q);
}

// Every buffer the frame makes is a "busy_buffer" line, frame 0 for those of its set-up.
void RecordBuffer(int n, bool vertex, UINT bytes, D3DPOOL pool, HRESULT hr)
{
    Record("busy_buffer n=%d kind=%s bytes=%u pool=%d hr=%08lX", n, vertex ? "vb" : "ib", bytes, static_cast<int>(pool),
           static_cast<unsigned long>(hr));
}

HRESULT MakeDynamic(IDirect3DDevice9* d)
{
    HRESULT hr = d->CreateVertexBuffer(kDynamicQuads * kQuadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf,
                                       D3DPOOL_DEFAULT, &g_busy.dynamic, nullptr);
    RecordBuffer(0, true, kDynamicQuads * kQuadBytes, D3DPOOL_DEFAULT, hr);
    if (SUCCEEDED(hr) && g_busy.uploads) {
        hr = d->CreateVertexBuffer(kUploadBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT,
                                   &g_busy.upload, nullptr);
        RecordBuffer(0, true, kUploadBytes, D3DPOOL_DEFAULT, hr);
    }
    return hr;
}

HRESULT MakeQueries(IDirect3DDevice9* d)
{
    HRESULT hr = S_OK;
    for (auto*& q : g_busy.queries)
        if (SUCCEEDED(hr)) hr = d->CreateQuery(D3DQUERYTYPE_EVENT, &q);
    return hr;
}

// The clock's own part in a timed call, taken as Call takes a call's time, the least of a few
// rounds: a clock that is slow to read (a system call on some machines) is most of a quick call's time.
double ClockCostUs()
{
    double least = 1e300;
    for (int round = 0; round < 5; ++round) {
        LONGLONG sum = 0;
        constexpr int kReads = 2000;
        for (int i = 0; i < kReads; ++i) {
            const LONGLONG a = Ticks();
            sum += Ticks() - a;
        }
        least = std::min(least, Micros(sum) / kReads);
    }
    return least;
}

bool SetUp(IDirect3DDevice9* d)
{
    if (g_busy.quad || g_busy.failed) return !g_busy.failed;
    g_busy.clockUs = ClockCostUs();
    HRESULT vb = d->CreateVertexBuffer(kQuadBytes, D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED, &g_busy.quad, nullptr);
    RecordBuffer(0, true, kQuadBytes, D3DPOOL_MANAGED, vb);
    void* p = nullptr;
    if (SUCCEEDED(vb) && SUCCEEDED(vb = g_busy.quad->Lock(0, 0, &p, 0))) {
        Quad(static_cast<Vertex*>(p), 0.0f);
        g_busy.quad->Unlock();
    }
    HRESULT ib = d->CreateIndexBuffer(6 * sizeof(WORD), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                      &g_busy.indices, nullptr);
    RecordBuffer(0, false, 6 * sizeof(WORD), D3DPOOL_MANAGED, ib);
    if (SUCCEEDED(ib) && SUCCEEDED(ib = g_busy.indices->Lock(0, 0, &p, 0))) {
        const WORD idx[6] = {0, 1, 2, 2, 1, 3};
        memcpy(p, idx, sizeof idx);
        g_busy.indices->Unlock();
    }
    HRESULT dyn = MakeDynamic(d);
    HRESULT query = MakeQueries(d);
    g_busy.failed = FAILED(vb) || FAILED(ib) || FAILED(dyn) || FAILED(query);
    Record("busy_setup api=9 vb=%08lX ib=%08lX dynamic=%08lX query=%08lX", static_cast<unsigned long>(vb),
           static_cast<unsigned long>(ib), static_cast<unsigned long>(dyn), static_cast<unsigned long>(query));
    return !g_busy.failed;
}

// Where draw i of `draws` stands: a grid of quads a little larger than their cells, so that
// each overlaps its neighbours and the order of the draws shows.
D3DMATRIX World(int i, int draws, int n)
{
    int side = 1;
    while (side * side < draws) ++side;
    const float cell = 2.0f / static_cast<float>(side);
    D3DMATRIX m = Identity();
    m._11 = m._22 = cell * 1.3f;
    m._41 = -1.0f + cell * (static_cast<float>(i % side) + 0.5f) + static_cast<float>(n % 16) * 0.002f;
    m._42 = 1.0f - cell * (static_cast<float>(i / side) + 0.5f);
    m._43 = 0.5f;
    return m;
}

// Vertices for a dynamic draw: the quad with its texture moved by the frame and the draw.
bool FillDynamic(int n, int j, UINT* firstVertex)
{
    if (g_busy.dynamicUsed >= kDynamicQuads) g_busy.dynamicUsed = 0;
    const UINT at = g_busy.dynamicUsed++;
    const DWORD flags = at == 0 ? D3DLOCK_DISCARD : D3DLOCK_NOOVERWRITE;
    void* p = nullptr;
    HRESULT hr = Call(kLock, [&] { return g_busy.dynamic->Lock(at * kQuadBytes, kQuadBytes, &p, flags); });
    if (FAILED(hr) || !p) return false;
    Quad(static_cast<Vertex*>(p), static_cast<float>(n % 8) * 0.125f + static_cast<float>(j) * 0.01f);
    Call(kUnlock, [&] { return g_busy.dynamic->Unlock(); });
    *firstVertex = at * 4;
    return true;
}

struct Set {
    DWORD alpha = 0;
    D3DMATRIX world{};
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexBuffer9* stream = nullptr;
};

HRESULT Draw(IDirect3DDevice9* d, int n, int i, int draws, IDirect3DBaseTexture9* texture, Set& last)
{
    last.alpha = i % 3 == 0 ? TRUE : FALSE;
    SetRenderState(d, D3DRS_LIGHTING, FALSE);
    SetRenderState(d, D3DRS_CULLMODE, D3DCULL_NONE);
    SetRenderState(d, D3DRS_ALPHABLENDENABLE, last.alpha);
    last.world = World(i, draws, n);
    SetTransform(d, D3DTS_WORLD, last.world);
    last.texture = texture;
    SetTexture(d, 0, texture);
    UINT base = 0;
    last.stream = g_busy.quad;
    if (i % 4 == 3 && FillDynamic(n, i, &base)) last.stream = g_busy.dynamic;
    SetStream(d, last.stream, sizeof(Vertex));
    SetIndices(d, g_busy.indices);
    Call(kSetFVF, [&] { return d->SetFVF(kFvf); });
    return Call(kDrawIndexedPrimitive,
                [&] { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(base), 0, 4, 0, 2); });
}

// The frame's uploads: `kb` KB written through the upload buffer, locked whole with DISCARD each
// time, every quad of each lock moved by the frame and the lock; the last lock's quad at the
// frame's number drawn in the top left corner.
void Upload(IDirect3DDevice9* d, int n, int kb, Set& last)
{
    const unsigned locks = (static_cast<unsigned>(kb) * 1024 + kUploadBytes - 1) / kUploadBytes;
    for (unsigned l = 0; l < locks; ++l) {
        void* p = nullptr;
        HRESULT hr = Call(kLock, [&] { return g_busy.upload->Lock(0, 0, &p, D3DLOCK_DISCARD); });
        if (FAILED(hr) || !p) return;
        for (UINT q = 0; q < kUploadQuads; ++q)
            Quad(static_cast<Vertex*>(p) + 4 * q, static_cast<float>((n * 7 + static_cast<int>(l + q)) % 32) / 32.0f);
        Call(kUnlock, [&] { return g_busy.upload->Unlock(); });
        g_busy.uploaded += kUploadBytes;
    }
    last.world = Identity();
    last.world._11 = last.world._22 = 0.3f;
    last.world._41 = -0.8f;
    last.world._42 = 0.8f;
    last.world._43 = 0.25f;
    Call(kSetTransform, [&] { return d->SetTransform(D3DTS_WORLD, &last.world); });
    last.stream = g_busy.upload;
    Call(kSetStreamSource, [&] { return d->SetStreamSource(0, last.stream, 0, sizeof(Vertex)); });
    const INT base = static_cast<INT>(4 * (static_cast<UINT>(n) % kUploadQuads));
    Call(kDrawIndexedPrimitive, [&] { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 0, 4, 0, 2); });
}

// The Gets of what the frame set last; each answer is checked against it. Without `drainGets`
// the stream and index Gets are left out.
void Gets(IDirect3DDevice9* d, const Set& last, bool drainGets)
{
    auto check = [](bool ok) {
        ++g_busy.gets;
        g_busy.getsOk += ok ? 1 : 0;
    };
    DWORD alpha = 7;
    check(SUCCEEDED(Call(kGetRenderState, [&] { return d->GetRenderState(D3DRS_ALPHABLENDENABLE, &alpha); })) &&
          alpha == last.alpha);
    D3DMATRIX world{};
    check(SUCCEEDED(Call(kGetTransform, [&] { return d->GetTransform(D3DTS_WORLD, &world); })) &&
          !memcmp(&world, &last.world, sizeof world));
    IDirect3DBaseTexture9* texture = nullptr;
    check(SUCCEEDED(Call(kGetTexture, [&] { return d->GetTexture(0, &texture); })) && texture == last.texture);
    if (texture) Call(kRelease, [&] { return texture->Release(); });
    if (drainGets) {
        IDirect3DVertexBuffer9* stream = nullptr;
        UINT offset = 1, stride = 0;
        check(SUCCEEDED(Call(kGetStreamSource, [&] { return d->GetStreamSource(0, &stream, &offset, &stride); })) &&
              stream == last.stream && offset == 0 && stride == sizeof(Vertex));
        if (stream) Call(kRelease, [&] { return stream->Release(); });
        IDirect3DIndexBuffer9* indices = nullptr;
        check(SUCCEEDED(Call(kGetIndices, [&] { return d->GetIndices(&indices); })) && indices == g_busy.indices);
        if (indices) Call(kRelease, [&] { return indices->Release(); });
    }
    DWORD fvf = 0;
    check(SUCCEEDED(Call(kGetFVF, [&] { return d->GetFVF(&fvf); })) && fvf == kFvf);
}

// A texture of one colour, made for the release.
IDirect3DTexture9* Solid(IDirect3DDevice9* d, DWORD colour)
{
    IDirect3DTexture9* t = nullptr;
    if (FAILED(d->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)) || !t) return nullptr;
    D3DLOCKED_RECT r{};
    if (SUCCEEDED(t->LockRect(0, &r, nullptr, 0))) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                static_cast<DWORD*>(r.pBits)[y * (r.Pitch / 4) + x] = (x / 8 + y / 8) % 2 ? colour : 0xFF101010u;
        t->UnlockRect(0);
    }
    return t;
}

DWORD WINAPI ReleaseOnThread(LPVOID p)
{
    return static_cast<IDirect3DTexture9*>(p)->Release();
}

// Two textures drawn once each and released right after the draw: one by the main thread, one
// by a thread of its own, while the draw may still be waiting to reach the device.
void DrawAndRelease(IDirect3DDevice9* d, int n, int draws, IDirect3DBaseTexture9* after, Set& last)
{
    for (int which = 0; which < 2; ++which) {
        IDirect3DTexture9* t = Solid(d, which ? 0xFF2040E0u : 0xFFE04020u);
        if (!t) {
            Record("busy_release n=%d thread=%s made=0", n, which ? "other" : "main");
            continue;
        }
        Draw(d, n, which * 5 + 2, draws, t, last);
        last.texture = after;
        SetTexture(d, 0, after);
        if (which == 0) {
            const ULONG refs = Call(kRelease, [&] { return t->Release(); });
            Record("busy_release n=%d thread=main refs=%lu", n, refs);
            continue;
        }
        DWORD tid = 0, refs = 99;
        HANDLE thread = CreateThread(nullptr, 0, ReleaseOnThread, t, 0, &tid);
        const bool ended = thread && WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
        if (ended) GetExitCodeThread(thread, &refs);
        if (thread) CloseHandle(thread);
        Record("busy_release n=%d thread=other tid=%lu ended=%d refs=%lu", n, tid, ended ? 1 : 0, refs);
    }
}

// A post pass after the draws: a state block recorded and let go, then states set again that
// the frame already holds. From the block on nothing is counted as a repeat.
void PostPass(IDirect3DDevice9* d, int n)
{
    g_repeats.counting = false;
    const HRESULT begin = Call(kBeginStateBlock, [&] { return d->BeginStateBlock(); });
    SetRenderState(d, D3DRS_LIGHTING, FALSE);
    IDirect3DStateBlock9* block = nullptr;
    const HRESULT end = Call(kEndStateBlock, [&] { return d->EndStateBlock(&block); });
    if (block) Call(kRelease, [&] { return block->Release(); });
    SetRenderState(d, D3DRS_LIGHTING, FALSE);
    SetRenderState(d, D3DRS_CULLMODE, D3DCULL_NONE);
    SetIndices(d, g_busy.indices);
    Record("busy_stateblock n=%d begin=%08lX end=%08lX", n, static_cast<unsigned long>(begin),
           static_cast<unsigned long>(end));
}

// Buffers of set sizes, made and let go at once.
void CreateBuffers(IDirect3DDevice9* d, int n)
{
    const struct {
        bool vertex;
        UINT bytes;
        DWORD usage;
        D3DPOOL pool;
    } buffers[] = {{true, 64, 0, D3DPOOL_MANAGED},          {true, 65, 0, D3DPOOL_MANAGED},
                   {true, 70000, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT}, {false, 600, 0, D3DPOOL_MANAGED},
                   {false, 4096, 0, D3DPOOL_MANAGED}};
    for (const auto& b : buffers) {
        IUnknown* made = nullptr;
        HRESULT hr;
        if (b.vertex) {
            IDirect3DVertexBuffer9* vb = nullptr;
            hr = Call(kCreateVertexBuffer, [&] { return d->CreateVertexBuffer(b.bytes, b.usage, kFvf, b.pool, &vb, nullptr); });
            made = vb;
        } else {
            IDirect3DIndexBuffer9* ib = nullptr;
            hr = Call(kCreateIndexBuffer,
                      [&] { return d->CreateIndexBuffer(b.bytes, b.usage, D3DFMT_INDEX16, b.pool, &ib, nullptr); });
            made = ib;
        }
        if (made) Call(kRelease, [&] { return made->Release(); });
        RecordBuffer(n, b.vertex, b.bytes, b.pool, hr);
    }
}

}  // namespace

int BusyParseOption(RenderSettings& s, const char* arg, const char* next)
{
    if (!strcmp(arg, "--scene") && next) {
        s.busy = !strcmp(next, "busy");
        return 2;
    }
    struct {
        const char* name;
        int* value;
    } const options[] = {{"--draws", &s.draws},
                         {"--work-us", &s.workUs},
                         {"--release-at", &s.releaseAt},
                         {"--upload-kb", &s.uploadKb},
                         {"--stateblock-at", &s.stateblockAt},
                         {"--buffers-at", &s.buffersAt},
                         {"--buffers-again-at", &s.buffersAgainAt},
                         {"--drain-gets", &s.drainGets},
                         {"--read-states", &s.readStates}};
    for (const auto& o : options)
        if (!strcmp(arg, o.name) && next) {
            *o.value = atoi(next);
            return 2;
        }
    return 0;
}

bool BusyScene9(void* device, int n, const RenderSettings& s, void* const* textures, int textureCount,
                BusyResults* out)
{
    auto* d = static_cast<IDirect3DDevice9*>(device);
    g_busy.uploads = s.uploadKb > 0;
    if (!SetUp(d) || textureCount <= 0) return false;
    for (auto& c : g_busy.counts) c = 0;
    for (auto& t : g_busy.kindTicks) t = 0;
    g_busy.callTicks = g_busy.pollTicks = 0;
    g_busy.gets = g_busy.getsOk = g_busy.polls = g_busy.dynamicUsed = 0;
    g_busy.frameStart = Ticks();
    Spin(s.workUs);
    const DWORD colour = 0xFF000000u | (static_cast<DWORD>(n * 4) & 0xFF) << 8 | 0x30;
    out->clear = Call(kClear, [&] { return d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0); });
    if (n == s.buffersAt || n == s.buffersAgainAt) CreateBuffers(d, n);
    out->begin = Call(kBeginScene, [&] { return d->BeginScene(); });
    RepeatsBeginScene();
    const D3DMATRIX identity = Identity();
    SetTransform(d, D3DTS_VIEW, identity);
    SetTransform(d, D3DTS_PROJECTION, identity);
    SetRenderState(d, D3DRS_ZENABLE, D3DZB_TRUE);
    SetRenderState(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    SetRenderState(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Set last;
    out->draw = S_OK;
    const int draws = s.draws > 0 ? s.draws : 1;
    for (int i = 0; i < draws; ++i) {
        auto* texture = static_cast<IDirect3DBaseTexture9*>(textures[i % textureCount]);
        HRESULT hr = Draw(d, n, i, draws, texture, last);
        if (FAILED(hr) && SUCCEEDED(out->draw)) out->draw = hr;
        if (i == draws / 2) {
            // A rectangle cleared over the first half, which the second half draws over in part.
            const LONG w = static_cast<LONG>(s.width), h = static_cast<LONG>(s.height);
            const D3DRECT rect{(n * 3) % (w / 2), h / 4, (n * 3) % (w / 2) + w / 6, h / 4 + h / 5};
            Call(kClear, [&] { return d->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFC0C0C0u, 1.0f, 0); });
        }
    }
    if (n == s.releaseAt) DrawAndRelease(d, n, draws, static_cast<IDirect3DBaseTexture9*>(textures[0]), last);
    if (s.uploadKb > 0) Upload(d, n, s.uploadKb, last);
    if (n == s.stateblockAt) PostPass(d, n);
    Gets(d, last, s.drainGets != 0);
    IDirect3DQuery9* issued = g_busy.queries[n % 2];
    Call(kIssue, [&] { return issued->Issue(D3DISSUE_END); });
    out->end = Call(kEndScene, [&] { return d->EndScene(); });
    // The frame before this one (the first frame and the first after a Reset: this one) polled
    // until the device is through it, as a game keeps the device at most a frame ahead, with a
    // deadline of its own.
    IDirect3DQuery9* waited = g_busy.waitOwn ? issued : g_busy.queries[(n + 1) % 2];
    g_busy.waitOwn = false;
    const DWORD deadline = GetTickCount() + 20000;
    HRESULT q;
    do {
        ++g_busy.polls;
        q = Call(kGetData, [&] { return waited->GetData(nullptr, 0, D3DGETDATA_FLUSH); });
    } while (q == S_FALSE && static_cast<LONG>(GetTickCount() - deadline) < 0);
    g_busy.query_hr = q;
    return true;
}

HRESULT BusyPresent9(void* device, int n, int draws)
{
    auto* d = static_cast<IDirect3DDevice9*>(device);
    HRESULT present = Call(kPresent, [&] { return d->Present(nullptr, nullptr, nullptr, nullptr); });
    const LONGLONG presented = Ticks();
    const double frameUs = Micros(presented - g_busy.frameStart);
    const double periodUs = g_busy.lastPresentEnd ? Micros(presented - g_busy.lastPresentEnd) : 0.0;
    g_busy.lastPresentEnd = presented;
    unsigned calls = 0, deviceCalls = 0;
    char text[640];
    int used = 0;
    for (int k = 0; k < kKinds; ++k) {
        calls += g_busy.counts[k];
        if (k < kDeviceKinds) deviceCalls += g_busy.counts[k];
        used += snprintf(text + used, sizeof text - static_cast<size_t>(used), " %s=%u", kKindNames[k], g_busy.counts[k]);
    }
    Record("busy api=9 n=%d tid=%lu draws=%d calls=%u device_calls=%u call_us=%.1f poll_us=%.1f frame_us=%.1f period_us=%.1f "
           "clock_us=%.3f gets=%u gets_ok=%u query=%08lX polls=%u uploaded_kb=%llu%s",
           n, GetCurrentThreadId(), draws, calls, deviceCalls, Micros(g_busy.callTicks), Micros(g_busy.pollTicks), frameUs,
           periodUs, g_busy.clockUs, g_busy.gets,
           g_busy.getsOk, static_cast<unsigned long>(g_busy.query_hr), g_busy.polls, g_busy.uploaded / 1024, text);
    used = 0;
    for (int k = 0; k < kKinds; ++k)
        used += snprintf(text + used, sizeof text - static_cast<size_t>(used), " %s=%.1f", kKindNames[k],
                         Micros(g_busy.kindTicks[k]));
    Record("busy_us api=9 n=%d%s", n, text);
    used = 0;
    for (int k = 0; k < kRepeats; ++k)
        used += snprintf(text + used, sizeof text - static_cast<size_t>(used), " %s=%u", kRepeatNames[k], g_repeats.count[k]);
    Record("busy_redundant api=9 n=%d%s", n, text);
    g_repeats.counting = false;
    return present;
}

// The dynamic buffer and the query live in the default pool's way: a Reset waits for them to go.
void BusyBeforeReset9()
{
    for (auto** b : {&g_busy.dynamic, &g_busy.upload}) {
        if (*b) (*b)->Release();
        *b = nullptr;
    }
    for (auto*& q : g_busy.queries) {
        if (q) q->Release();
        q = nullptr;
    }
    g_busy.waitOwn = true;
}

void BusyAfterReset9(void* device)
{
    if (!g_busy.quad) return;
    auto* d = static_cast<IDirect3DDevice9*>(device);
    HRESULT dyn = MakeDynamic(d);
    HRESULT query = MakeQueries(d);
    g_busy.failed = FAILED(dyn) || FAILED(query);
    Record("busy_reset api=9 dynamic=%08lX query=%08lX", static_cast<unsigned long>(dyn),
           static_cast<unsigned long>(query));
}

void BusyClose9()
{
    BusyBeforeReset9();
    if (g_busy.quad) g_busy.quad->Release();
    if (g_busy.indices) g_busy.indices->Release();
    const bool uploads = g_busy.uploads;
    g_busy = Busy{};
    g_busy.uploads = uploads;
}
