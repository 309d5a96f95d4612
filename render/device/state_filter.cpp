// The redundant-state filter and the buffer census: 17 device slots lead to the detours below,
// which count, compare and store through state_filter_core and go on into the method the slot
// held before. Those saved methods are kept per hooked method table, and each detour calls the
// ones of the table it came through: devices of different classes may hold different methods in
// the same slot, and a call on an earlier device (which then only passes through) must still reach
// its own class's code.
//
// The shadow is compared and stored only on the host's main thread; a Set from any other thread
// clears its entry. Counters are plain increments read by the service thread; the two running
// buffer totals change with interlocked operations, since other subsystems read them.
#include "render/device/state_filter.h"

#include <windows.h>

#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/capture.h"
#include "render/device/state_filter_core.h"
#include "render/device/table_slots.h"

using d3d::Object;

namespace {

constexpr HRESULT kSkippedAnswer = S_OK;  // D3D_OK: a skipped call succeeded
constexpr int kFilterSlotCount = 17;
// Records are never given back, so this bounds the different device method tables hooked over the
// whole run, not those in use at one time.
constexpr int kMaxHookedTables = 8;
struct FilterSlot {
    int slot;
    const char* name;
};
// The patched slots, in patch order.
constexpr FilterSlot StateFilterSlots[kFilterSlotCount] = {
    {16, "Reset"},
    {41, "BeginScene"},
    {44, "SetTransform"},
    {49, "SetMaterial"},
    {57, "SetRenderState"},
    {59, "CreateStateBlock"},
    {60, "BeginStateBlock"},
    {65, "SetTexture"},
    {67, "SetTextureStageState"},
    {81, "DrawPrimitive"},
    {82, "DrawIndexedPrimitive"},
    {92, "SetVertexShader"},
    {94, "SetVertexShaderConstantF"},
    {100, "SetStreamSource"},
    {104, "SetIndices"},
    {26, "CreateVertexBuffer"},
    {27, "CreateIndexBuffer"},
};
// Positions in StateFilterSlots, kDetours and HookedTable::saved, not device slots:
// kSetVertexShader is 11 and stands for slot 92. The three lists and this enum must keep one
// order, or a detour would call another method's saved pointer with the wrong signature.
enum FilterSlotIndex {
    kReset,
    kBeginScene,
    kSetTransform,
    kSetMaterial,
    kSetRenderState,
    kCreateStateBlock,
    kBeginStateBlock,
    kSetTexture,
    kSetTextureStageState,
    kDrawPrimitive,
    kDrawIndexedPrimitive,
    kSetVertexShader,
    kSetVSConstantF,
    kSetStreamSource,
    kSetIndices,
    kCreateVertexBuffer,
    kCreateIndexBuffer,
};

// Once a slot is patched, its detour needs this record for every later call through the table, so
// a record stays even when the filter moves on to another device class.
struct HookedTable {
    void** vtable;
    void* saved[kFilterSlotCount];
};

// One instance serves all hooked tables. The field active decides whether a detour does any work:
// it is cleared first when an installation starts and set last when one succeeds, so that calls in
// between merely pass through.
struct FilterGlobals {
    HookedTable tables[kMaxHookedTables];
    volatile int32_t tableCount;
    void** hooked;        // the table of the active device
    void** lastRefused;   // a table whose installation failed: not tried again
    Object* volatile active;
    bool census;
    bool stateBlockLogged;
    LARGE_INTEGER frequency;
    FilterState state;
    volatile LONG created;
    volatile uint64_t createMicros;
    BufferWindow window;
    FilterReportClock clock;
    FilterCounters reported;  // the counters as the last report read them (service thread)
    int followsLogged;
} g_filter;
constexpr int kFollowsLogged = 8;

// The acquire load pairs with the release store in RecordFor: a thread that sees a count of n also
// sees the vtable pointers of those n records. Returns null for a table without a record.
HookedTable* TableOf(void** vtable)
{
    const int n = __atomic_load_n(&g_filter.tableCount, __ATOMIC_ACQUIRE);
    for (int i = 0; i < n; ++i)
        if (g_filter.tables[i].vtable == vtable) return &g_filter.tables[i];
    return nullptr;
}

// The method the slot held in the table this call came through.
template <class Fn>
Fn Saved(Object* device, int index)
{
    const HookedTable* t = TableOf(d3d::VtableOf(device));
    if (!t) t = TableOf(g_filter.hooked);  // a table copied after it was hooked: the active class's
    return reinterpret_cast<Fn>(__atomic_load_n(&t->saved[index], __ATOMIC_ACQUIRE));
}

// The null test matters because active is null before and during an installation; without it a
// null device would count as the active one.
bool IsActive(Object* device)
{
    return device && device == g_filter.active;
}
// Whether a filtered Set on this device goes through the filter at all.
bool Filtering(Object* device)
{
    // False in census-only operation (mode 0) and while suspended. The Set detours then neither
    // count nor compare, and go straight to the saved method.
    return IsActive(device) && g_filter.state.mode && !g_filter.state.suspended;
}

// ---- the detours, each the method's own signature

HRESULT __stdcall FilterResetDetour(Object* d, void* parameters)
{
    // Read once, so that both clears follow the same answer. A Direct3D 9 Reset puts the device's
    // states back to their defaults, and a shadow kept across it would make the game's next Set
    // look redundant when the device no longer holds that value. Clearing on both sides also
    // covers Sets made while the Reset runs.
    const bool active = IsActive(d);
    if (active) ResetFilterShadow();
    const HRESULT hr = Saved<d3d::ResetFn>(d, kReset)(d, parameters);
    if (active) ResetFilterShadow();
    return hr;
}

HRESULT __stdcall FilterBeginSceneDetour(Object* d)
{
    // Filtering() would not do here: it is false while suspended, and a suspended filter still has
    // to be told of the new scene. The census alone, with mode 0, is enough reason too.
    if (IsActive(d) && (g_filter.state.mode || g_filter.census)) FilterBeginScene(g_filter.state);
    return Saved<d3d::SceneFn>(d, kBeginScene)(d);
}

HRESULT __stdcall FilterSetTransformDetour(Object* d, DWORD state, const void* matrix)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, const void*);
    // The order of the tests matters. FilterTransform runs first so that the call is counted and
    // the shadow updated even in mode 1; IsFilterDropping then decides whether a redundant call is
    // really left out. The other skipping detours are built the same way.
    if (Filtering(d) && FilterTransform(g_filter.state, state, matrix, IsMainThreadCaller()) && IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetTransform)(d, state, matrix);
}

HRESULT __stdcall FilterSetMaterialDetour(Object* d, const void* material)
{
    using Fn = HRESULT(__stdcall*)(Object*, const void*);
    if (Filtering(d) && FilterMaterial(g_filter.state, material, IsMainThreadCaller()) && IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetMaterial)(d, material);
}

HRESULT __stdcall FilterSetRenderStateDetour(Object* d, DWORD state, DWORD value)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, DWORD);
    // With mode 2, a call that FilterRenderState finds redundant returns S_OK here and the device
    // never sees it. With mode 1 the same call is counted and still forwarded.
    if (Filtering(d) && FilterRenderState(g_filter.state, state, value, IsMainThreadCaller()) && IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetRenderState)(d, state, value);
}

// State blocks can change device states without passing the Set detours, so the shadow can't be
// relied on after one is used. FilterStateBlockSeen is called ahead of the stateBlockLogged test
// on purpose: the flag limits the message to one per run, not the standing down.
void StandDown(Object* d, const char* method)
{
    if (!IsActive(d) || !FilterStateBlockSeen(g_filter.state) || g_filter.stateBlockLogged) return;
    g_filter.stateBlockLogged = true;
    Log("[d3df] %s seen - standing down until the next frame boundary (expected: the Xbox blur pass does this once "
        "per frame inside EndScene, after all game draws).",
        method);
}

HRESULT __stdcall FilterCreateStateBlockDetour(Object* d, DWORD type, Object** block)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD, Object**);
    StandDown(d, "CreateStateBlock");
    return Saved<Fn>(d, kCreateStateBlock)(d, type, block);
}

HRESULT __stdcall FilterBeginStateBlockDetour(Object* d)
{
    // Has to come before the forwarded call. Between BeginStateBlock and EndStateBlock the device
    // records Sets instead of applying them, so a Set dropped there would be missing from the
    // block.
    StandDown(d, "BeginStateBlock");
    return Saved<d3d::SceneFn>(d, kBeginStateBlock)(d);
}

HRESULT __stdcall FilterSetTextureDetour(Object* d, DWORD stage, Object* texture)
{
    // Counted redundant, never skipped.
    if (Filtering(d)) FilterTexture(g_filter.state, stage, reinterpret_cast<uintptr_t>(texture), IsMainThreadCaller());
    return Saved<d3d::SetTextureFn>(d, kSetTexture)(d, stage, texture);
}

HRESULT __stdcall FilterSetTextureStageStateDetour(Object* d, DWORD stage, DWORD type, DWORD value)
{
    // No shadow is kept for this method: the call is counted and forwarded whatever its value. The
    // two draw detours do the same with their shared draw counter.
    if (Filtering(d)) ++g_filter.state.counters.calls[kGroupTextureStageState];
    return Saved<d3d::SetStateFn>(d, kSetTextureStageState)(d, stage, type, value);
}

HRESULT __stdcall FilterDrawPrimitiveDetour(Object* d, UINT type, UINT start, UINT count)
{
    if (Filtering(d)) ++g_filter.state.counters.calls[kGroupDraws];
    return Saved<d3d::DrawPrimitiveFn>(d, kDrawPrimitive)(d, type, start, count);
}

HRESULT __stdcall FilterDrawIndexedPrimitiveDetour(Object* d, UINT type, INT base, UINT minIndex, UINT vertices,
                                                   UINT startIndex, UINT count)
{
    if (Filtering(d)) ++g_filter.state.counters.calls[kGroupDraws];
    return Saved<d3d::DrawIndexedPrimitiveFn>(d, kDrawIndexedPrimitive)(d, type, base, minIndex, vertices, startIndex,
                                                                        count);
}

HRESULT __stdcall FilterSetVertexShaderDetour(Object* d, Object* shader)
{
    using Fn = HRESULT(__stdcall*)(Object*, Object*);
    if (Filtering(d) && FilterVertexShader(g_filter.state, reinterpret_cast<uintptr_t>(shader), IsMainThreadCaller()) &&
        IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetVertexShader)(d, shader);
}

HRESULT __stdcall FilterSetVSConstantFDetour(Object* d, UINT start, const float* data, UINT count)
{
    using Fn = HRESULT(__stdcall*)(Object*, UINT, const float*, UINT);
    // start and count are in registers of four floats: start 10 with count 4 covers c10 to c13,
    // which is 16 floats read from data.
    if (Filtering(d) && FilterVSConstantF(g_filter.state, start, data, count, IsMainThreadCaller()) &&
        IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetVSConstantF)(d, start, data, count);
}

HRESULT __stdcall FilterSetStreamSourceDetour(Object* d, UINT stream, Object* buffer, UINT offset, UINT stride)
{
    using Fn = HRESULT(__stdcall*)(Object*, UINT, Object*, UINT, UINT);
    // The buffer is passed as a bare address, which takes no reference on it. Offset and stride go
    // along because the same buffer at another offset is a different binding and must reach the
    // device.
    if (Filtering(d) &&
        FilterStreamSource(g_filter.state, stream, reinterpret_cast<uintptr_t>(buffer), offset, stride,
                           IsMainThreadCaller()) &&
        IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetStreamSource)(d, stream, buffer, offset, stride);
}

HRESULT __stdcall FilterSetIndicesDetour(Object* d, Object* buffer)
{
    using Fn = HRESULT(__stdcall*)(Object*, Object*);
    if (Filtering(d) && FilterIndices(g_filter.state, reinterpret_cast<uintptr_t>(buffer), IsMainThreadCaller()) &&
        IsFilterDropping())
        return kSkippedAnswer;
    return Saved<Fn>(d, kSetIndices)(d, buffer);
}

uint64_t Counter()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

using CreateBufferFn = HRESULT(__stdcall*)(Object*, UINT, DWORD, DWORD, DWORD, Object**, HANDLE*);
// Shared by both buffer detours: index picks the saved method, vertex tells NoteBufferCreation
// which sort it is, and format carries the FVF for a vertex buffer or the index format for an
// index buffer. Both methods have the same parameter layout, so one function type fits. Count and
// window are updated before the call, so a failed creation is included.
HRESULT CreateBufferCounted(int index, bool vertex, Object* d, UINT length, DWORD usage, DWORD format, DWORD pool,
                            Object** buffer, HANDLE* shared)
{
    const auto saved = Saved<CreateBufferFn>(d, index);
    if (!IsActive(d) || !g_filter.census) return saved(d, length, usage, format, pool, buffer, shared);
    InterlockedIncrement(&g_filter.created);
    NoteBufferCreation(g_filter.window, vertex, length, pool);
    const uint64_t start = Counter();
    const HRESULT hr = saved(d, length, usage, format, pool, buffer, shared);
    const uint64_t frequency = static_cast<uint64_t>(g_filter.frequency.QuadPart);
    // Ticks are multiplied before the division so that short times survive: at 10,000,000 ticks a
    // second, 2,500 ticks give 250 microseconds. The remainder is cut off, so fewer than 10 ticks
    // add 0. The test guards against dividing by a zero frequency.
    if (frequency) __atomic_fetch_add(&g_filter.createMicros, (Counter() - start) * 1000000ull / frequency, __ATOMIC_RELAXED);
    return hr;
}

HRESULT __stdcall FilterCreateVertexBufferDetour(Object* d, UINT length, DWORD usage, DWORD fvf, DWORD pool,
                                                 Object** buffer, HANDLE* shared)
{
    return CreateBufferCounted(kCreateVertexBuffer, true, d, length, usage, fvf, pool, buffer, shared);
}

HRESULT __stdcall FilterCreateIndexBufferDetour(Object* d, UINT length, DWORD usage, DWORD format, DWORD pool,
                                                Object** buffer, HANDLE* shared)
{
    return CreateBufferCounted(kCreateIndexBuffer, false, d, length, usage, format, pool, buffer, shared);
}

#define VELTRA_V(fn) reinterpret_cast<void*>(fn)
// Entry i is written into the slot named by StateFilterSlots[i], so both lists have to be changed
// together.
void* const kDetours[kFilterSlotCount] = {
    VELTRA_V(FilterResetDetour),
    VELTRA_V(FilterBeginSceneDetour),
    VELTRA_V(FilterSetTransformDetour),
    VELTRA_V(FilterSetMaterialDetour),
    VELTRA_V(FilterSetRenderStateDetour),
    VELTRA_V(FilterCreateStateBlockDetour),
    VELTRA_V(FilterBeginStateBlockDetour),
    VELTRA_V(FilterSetTextureDetour),
    VELTRA_V(FilterSetTextureStageStateDetour),
    VELTRA_V(FilterDrawPrimitiveDetour),
    VELTRA_V(FilterDrawIndexedPrimitiveDetour),
    VELTRA_V(FilterSetVertexShaderDetour),
    VELTRA_V(FilterSetVSConstantFDetour),
    VELTRA_V(FilterSetStreamSourceDetour),
    VELTRA_V(FilterSetIndicesDetour),
    VELTRA_V(FilterCreateVertexBufferDetour),
    VELTRA_V(FilterCreateIndexBufferDetour),
};
#undef VELTRA_V

// The table's record: the one an earlier attempt left, or a new one.
HookedTable* RecordFor(void** vtable)
{
    // Reusing the record is essential after an attempt that stopped halfway: slots already patched
    // now hold detours, and the real methods are found only in this record.
    if (HookedTable* t = TableOf(vtable)) return t;
    const int n = g_filter.tableCount;
    if (n >= kMaxHookedTables) return nullptr;
    HookedTable& t = g_filter.tables[n];
    t.vtable = vtable;
    for (auto& s : t.saved) s = nullptr;
    // Raised only after the record is filled in, since TableOf on another thread may read the
    // entry as soon as it sees the new count.
    __atomic_store_n(&g_filter.tableCount, n + 1, __ATOMIC_RELEASE);
    return &t;
}

// A device made again with the class of the one the filter watches (the game's device recreated):
// the filter and the buffer census go on with it; its states are its own, so the shadow starts
// empty.
void FollowDevice(Object* device)
{
    // Kept only for the message. No slot is touched, because the new device shares the table
    // already patched; mode, counters and buffer totals run on. The shadow is emptied before
    // active changes, so that the new device's first Sets are not compared with the old device's
    // values.
    Object* previous = g_filter.active;
    ClearFilterShadow(g_filter.state.shadow);
    g_filter.state.suspended = false;
    __atomic_store_n(&g_filter.active, device, __ATOMIC_RELEASE);
    // Bounds the log for a game that keeps recreating its device: the first eight changes are
    // written, and the eighth carries the closing note.
    if (g_filter.followsLogged < kFollowsLogged) {
        ++g_filter.followsLogged;
        Log("[d3df] game device %p of the hooked vtable %p takes over from %p - the filter follows it.%s", device,
            static_cast<void*>(g_filter.hooked), previous,
            g_filter.followsLogged == kFollowsLogged ? " (Further changes are not logged.)" : "");
    }
}

}  // namespace

void ResetFilterShadow()
{
    ClearFilterShadow(g_filter.state.shadow);
}

bool IsFilterDropping()
{
    return FilterDropping(g_filter.state);
}

bool IsMainThreadCaller()
{
    // An id of 0 means the main thread is not known yet. Every caller then counts as a foreign
    // thread, which clears shadow entries instead of comparing against them.
    const uint32_t main = GetMainThreadId();
    return main != 0 && main == GetCurrentThreadId();
}

// A running total, set back to 0 when InstallStateFilter starts on a new method table but not when
// FollowDevice changes the device. GetBufferCreateMicros follows the same rule.
uint32_t GetBufferCreateCount()
{
    return static_cast<uint32_t>(__atomic_load_n(&g_filter.created, __ATOMIC_RELAXED));
}

uint64_t GetBufferCreateMicros()
{
    return __atomic_load_n(&g_filter.createMicros, __ATOMIC_RELAXED);
}

void InstallStateFilter(Object* device)
{
    const Settings* s = GetSettings();
    const int mode = FilterModeFromSetting(s->debug_d3d_filter);
    // Either setting alone is enough to install: the buffer census needs the hooks even with the
    // filter mode at 0.
    if ((!mode && !s->debug_buffer_census) || !device) return;
    g_filter.census = s->debug_buffer_census != 0;
    if (!g_filter.frequency.QuadPart) QueryPerformanceFrequency(&g_filter.frequency);
    void** vtable = d3d::VtableOf(device);
    // Capture calls this on every set-state call of the game: a table tried once is not tried again.
    if (vtable == g_filter.hooked) {
        // The same class but another device: the table is already patched, so only the watched
        // device changes.
        if (device != g_filter.active) FollowDevice(device);
        return;
    }
    if (vtable == g_filter.lastRefused) return;

    // Cleared before anything else, so that detours already in place on an earlier table turn into
    // plain pass-through while the shared state below is reset.
    g_filter.active = nullptr;
    g_filter.state.mode = 0;
    g_filter.state.suspended = false;
    ResetFilterShadow();
    g_filter.state.counters = FilterCounters{};
    g_filter.reported = FilterCounters{};
    g_filter.window = BufferWindow{};
    __atomic_store_n(&g_filter.created, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_filter.createMicros, 0, __ATOMIC_RELAXED);
    // Marked as refused in advance, so that each early return below leaves the mark standing. Only
    // a complete installation takes it off again.
    g_filter.lastRefused = vtable;

    char where[MAX_PATH + 32], other[MAX_PATH + 32];
    // The whole layout is checked before the first slot is written, so a table that fails here
    // stays exactly as it was.
    for (int i = 0; i < kFilterSlotCount; ++i) {
        const FilterSlot& fs = StateFilterSlots[i];
        if (!IsImageMemory(vtable[fs.slot])) {
            DescribeCodeAddress(vtable[fs.slot], where, sizeof where);
            Log("[d3df] slot %d (%s) resolves to %s, not image memory - vtable layout is not what we expect. NOTHING "
                "installed.",
                fs.slot, fs.name, where);
            return;
        }
        // Compares each slot with the ones before it, 136 pairs for 17 slots. These are different
        // methods, so two of them leading to the same code means that the slot numbers don't fit
        // this table.
        for (int j = 0; j < i; ++j) {
            const FilterSlot& earlier = StateFilterSlots[j];
            if (vtable[earlier.slot] != vtable[fs.slot]) continue;
            Log("[d3df] slots %d (%s) and %d (%s) share impl %p - vtable layout is not what we expect. NOTHING "
                "installed.",
                earlier.slot, earlier.name, fs.slot, fs.name, vtable[fs.slot]);
            return;
        }
    }
    HookedTable* table = RecordFor(vtable);
    if (!table) {
        Log("[d3df] vtable %p is one more device class than the filter keeps (%d) - NOTHING installed.",
            static_cast<void*>(vtable), kMaxHookedTables);
        return;
    }
    // Second pass, the first that changes the table. It must not start without a record, since the
    // detours find their way on through table->saved.
    for (int i = 0; i < kFilterSlotCount; ++i) {
        const FilterSlot& fs = StateFilterSlots[i];
        // A slot an earlier attempt patched keeps the method it saved then.
        if (vtable[fs.slot] == kDetours[i]) continue;
        // The saved method is in place before the slot leads to the detour that calls it.
        if (!SwapTableSlot(vtable, fs.slot, kDetours[i], &table->saved[i])) {
            Log("[d3df] slot %d (%s) could not be patched - NOTHING installed. (Slots already patched are left "
                "pointing at our detours with a null original, so the feature stays off.)",
                fs.slot, fs.name);
            return;
        }
    }
    // Read from the record because the table itself now leads to the detours.
    DescribeCodeAddress(table->saved[kSetVertexShader], where, sizeof where);
    DescribeCodeAddress(table->saved[kSetRenderState], other, sizeof other);
    Log("[d3df] %d slots hooked on game device %p (vt heap@%p). SetVertexShader=%s SetRenderState=%s", kFilterSlotCount,
        device, static_cast<void*>(vtable), where, other);
    if (mode == 1)
        Log("[d3df] state mode %d = %s. %s", mode, "CENSUS (counts what it would drop, changes nothing)",
            "Decision gate: thousands of redundant calls per frame or there is no prize.");
    else if (mode == 2)
        Log("[d3df] state mode %d = %s. %s", mode, "FILTER (redundant calls are skipped)",
            "Watch for any visual difference at all - that means the shadow is wrong.");
    if (g_filter.census)
        Log("[d3df] buffer census ON. Counting D3D vertex/index buffer CREATES - pddi allocates one of each per mesh in "
            "the d3dPrimBuffer ctor, so this rate is the world-streaming rate. Correlate against [hitch] to see if KVOR "
            "has Marrowby's disease.");
    g_filter.lastRefused = nullptr;
    g_filter.hooked = vtable;
    g_filter.state.mode = mode;
    // Published last, with release order: until this store the new detours only forward, and after
    // it the mode and the hooked table are already in place for them.
    __atomic_store_n(&g_filter.active, device, __ATOMIC_RELEASE);
}

namespace {

void EmitLine(void*, const char* line)
{
    // The line goes in as an argument, not as the format, so a percent sign in the report text is
    // not taken for a placeholder.
    Log("%s", line);
}

}  // namespace

void PollStateFilterReport()
{
    // Goes on if there is a filter mode, or if the census has an active device; otherwise nothing
    // has been gathered to report.
    if (!g_filter.state.mode && !(g_filter.census && g_filter.active)) return;
    // The render thread goes on counting while this runs: nothing it counts is written here.
    const FilterCounters now = LoadFilterCounters(g_filter.state.counters);
    // The window is a difference of two readings, so the live counters need no reset: 12,000 calls
    // at the last report and 15,500 now make 3,500.
    const FilterCounters window = FilterCountersSince(now, g_filter.reported);
    const uint32_t windowMs = FilterReportWindow(g_filter.clock, GetTickCount(), window.frames);
    // Zero means that no report is due. Leaving here keeps both the reported baseline and the
    // buffer window untouched, so the next poll still covers the whole time since the last report.
    if (!windowMs) return;
    const BufferWindow buffers = TakeBufferWindow(g_filter.window);
    EmitStateFilterReport(window, buffers, g_filter.census, g_filter.state.mode, windowMs, EmitLine, nullptr);
    // Stores the same snapshot that was reported, not a fresh reading; calls counted while the
    // lines were written thus fall into the next window instead of being lost.
    g_filter.reported = now;
}
