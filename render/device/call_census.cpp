// The Direct3D 9 device call census. Every device slot of a census vtable leads to a counting
// stub that adds one to its slot's counter for the calling thread and goes on into the saved
// method with the caller's stack untouched; the lock and query methods of the resource classes
// the first installation probes lead to stubs that also read their flags. The counters are plain
// increments without locks: the service thread reads them for the report, so a window may miss
// or double an increment under contention.
#include "render/device/call_census.h"

#include <windows.h>

#include <d3d9.h>

#include <cstring>

#include "core/format.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/call_census_core.h"
#include "render/device/capture.h"
#include "render/device/queue.h"
#include "render/device/resource_probe.h"
#include "render/device/table_slots.h"

using d3d::Object;

// Read by the counting stubs by name.
extern "C" {
// The slot stubs take their addresses from this block's start: the render thread's slot counters
// come first, the other threads' 476 bytes in, so both positions are part of the layout the
// assembly depends on.
CensusCounters g_censusCounters;
// One saved method per slot, shared by all counted device tables. Two tables can therefore both be
// counted in a slot only where they hold the same implementation.
void* g_censusSaved[kDeviceSlotCount];
// Stays 0 until the first installation stores the id of the thread that owns the device. A later
// installation on another table stores its own thread here.
DWORD g_censusRenderThread;
}

namespace {

constexpr int kLockSlot = 11;      // IDirect3DVertexBuffer9 / IDirect3DIndexBuffer9::Lock
constexpr int kLockRectSlot = 19;  // IDirect3DTexture9::LockRect
constexpr int kIssueSlot = 6;      // IDirect3DQuery9::Issue
constexpr int kGetDataSlot = 7;    // IDirect3DQuery9::GetData
constexpr DWORD kGetDataFlush = 1;

// A record's position in its array is the class's number. The stub instantiation with that number,
// its row of counters and its name in the report all go by it, so records must not be moved once
// their slots are swapped.
struct CensusClassRecord {
    void** vtable;
    char name[kCensusNameBytes];
    void* saved[2];  // Lock or LockRect or Issue; a query's GetData
};

struct CensusGlobals {
    void** vtables[kCensusMaxVtables];
    int vtableCount;
    // Goes from 0 to 1 at the first successful installation and is not set back.
    volatile uint32_t on;
    CensusClassRecord buffers[kCensusBufferClasses];
    CensusClassRecord textures[kCensusTextureClasses];
    CensusClassRecord queries[kCensusQueryClasses];
    int bufferCount, textureCount, queryCount;
    // The report's copy from its previous window.
    CensusCounters previous;
    DWORD stamp;
    uint8_t started;
} g_census;

bool OnRenderThread()
{
    return GetCurrentThreadId() == g_censusRenderThread;
}
// The second index of the resource counters: 0 for the render thread, 1 for any other thread.
int ThreadIndex()
{
    return OnRenderThread() ? 0 : 1;
}

}  // namespace

// ---- the slot stubs: the thread id from the thread's own block (fs:0x24, what GetCurrentThreadId
// reads), one increment, and a jump into the saved method; eax and the flags are scratch across a
// __stdcall call, every other register and the stack are the caller's. One every 64 bytes, in
// slot order.
extern "C" char CensusSlotStubs[];
constexpr int kSlotStubBytes = 64;
// 119 slots of four bytes each make 476. A layout change that moves the other-thread block has to
// change the literal in the assembly too.
static_assert(kCensusOtherOffset == 476, "the stubs address the other-thread counters at +476");
// Leaving by a jump keeps the caller's return address on top of the stack, so the saved method
// returns straight to the caller with its own result. The jump reads g_censusSaved at each call,
// so an entry has to be filled before its stub can be reached.
__asm__(
    ".text\n"
    ".balign 64\n"
    ".globl _CensusSlotStubs\n"
    "_CensusSlotStubs:\n"
    ".set slot, 0\n"
    ".rept 119\n"
    "1:  movl %fs:0x24, %eax\n"
    "    cmpl _g_censusRenderThread, %eax\n"
    "    jne 2f\n"
    "    incl _g_censusCounters + 4 * slot\n"
    "    jmp *_g_censusSaved + 4 * slot\n"
    "2:  incl _g_censusCounters + 476 + 4 * slot\n"
    "    jmp *_g_censusSaved + 4 * slot\n"
    "    .balign 64, 0xCC\n"
    "    .set slot, slot + 1\n"
    ".endr\n");

namespace {

// ---- the resource stubs: the methods' own signatures, each ending in its class's saved method.

template <int K>
HRESULT __stdcall CensusBufferLockStub(Object* buffer, UINT offset, UINT size, void** data, DWORD flags)
{
    const int t = ThreadIndex();
    // Noted before the call, so a lock that fails is counted as well.
    CensusNoteLock(g_censusCounters.bufferLocks[K][t], flags, true, size, t == 0);
    using Fn = HRESULT(__stdcall*)(Object*, UINT, UINT, void**, DWORD);
    return reinterpret_cast<Fn>(g_census.buffers[K].saved[0])(buffer, offset, size, data, flags);
}

template <int K>
HRESULT __stdcall CensusTextureLockRectStub(Object* texture, UINT level, void* locked, const RECT* rect, DWORD flags)
{
    const int t = ThreadIndex();
    // A texture lock has no byte size; with buffer false the size passed here is ignored and only
    // the flags are counted.
    CensusNoteLock(g_censusCounters.textureLocks[K][t], flags, false, 0, t == 0);
    using Fn = HRESULT(__stdcall*)(Object*, UINT, void*, const RECT*, DWORD);
    return reinterpret_cast<Fn>(g_census.textures[K].saved[0])(texture, level, locked, rect, flags);
}

template <int K>
HRESULT __stdcall CensusQueryIssueStub(Object* query, DWORD flags)
{
    ++g_censusCounters.queries[K][ThreadIndex()].issue;
    using Fn = HRESULT(__stdcall*)(Object*, DWORD);
    return reinterpret_cast<Fn>(g_census.queries[K].saved[0])(query, flags);
}

template <int K>
HRESULT __stdcall CensusQueryGetDataStub(Object* query, void* data, DWORD size, DWORD flags)
{
    // The row is chosen once, so issue, flush and not-ready figures of one query class stay with
    // the thread that called.
    CensusQueryCounters& c = g_censusCounters.queries[K][ThreadIndex()];
    ++c.getData;
    if (flags & kGetDataFlush) ++c.flush;
    using Fn = HRESULT(__stdcall*)(Object*, void*, DWORD, DWORD);
    const HRESULT hr = reinterpret_cast<Fn>(g_census.queries[K].saved[1])(query, data, size, flags);
    // S_FALSE is Direct3D's answer for a query whose result is not available yet. It is known only
    // after the saved method returns, hence the count here and not beside the others.
    if (hr == S_FALSE) ++c.notReady;
    return hr;
}

#define VELTRA_V(fn) reinterpret_cast<void*>(fn)
struct CensusStubTable {
    char* slot;
    void* bufferLock[kCensusBufferClasses];
    void* textureLockRect[kCensusTextureClasses];
    void* queryIssue[kCensusQueryClasses];
    void* queryGetData[kCensusQueryClasses];
};
// Each stub finds its record by its template number alone, so entry i must be the instantiation
// for i. Raising a class limit needs as many new entries here: those left out would be null, and a
// null would go into the method table.
const CensusStubTable kStubs = {
    CensusSlotStubs,
    {VELTRA_V(CensusBufferLockStub<0>), VELTRA_V(CensusBufferLockStub<1>), VELTRA_V(CensusBufferLockStub<2>),
     VELTRA_V(CensusBufferLockStub<3>), VELTRA_V(CensusBufferLockStub<4>), VELTRA_V(CensusBufferLockStub<5>)},
    {VELTRA_V(CensusTextureLockRectStub<0>), VELTRA_V(CensusTextureLockRectStub<1>),
     VELTRA_V(CensusTextureLockRectStub<2>), VELTRA_V(CensusTextureLockRectStub<3>)},
    {VELTRA_V(CensusQueryIssueStub<0>), VELTRA_V(CensusQueryIssueStub<1>), VELTRA_V(CensusQueryIssueStub<2>)},
    {VELTRA_V(CensusQueryGetDataStub<0>), VELTRA_V(CensusQueryGetDataStub<1>), VELTRA_V(CensusQueryGetDataStub<2>)},
};
#undef VELTRA_V

enum ClassKind { kBufferClass, kTextureClass, kQueryClass };
// The count is held by pointer, so CountClass raises the real count in g_census through this copy.
struct KindInfo {
    const char* word;
    CensusClassRecord* records;
    int* count;
    int limit;
};
KindInfo Kind(ClassKind kind)
{
    switch (kind) {
    case kBufferClass: return {"buffer", g_census.buffers, &g_census.bufferCount, kCensusBufferClasses};
    case kTextureClass: return {"texture", g_census.textures, &g_census.textureCount, kCensusTextureClasses};
    default: return {"query", g_census.queries, &g_census.queryCount, kCensusQueryClasses};
    }
}

// Classes are told apart by method table, not by label. A table met again only gains a label: if
// "VB a" and "IB b" share one, the single record reads "VB a|IB b" and counts the locks of both.
// Its slot is not swapped twice, which would save the stub as its own target.
void CountClass(ClassKind kind, Object* object, const char* label)
{
    const KindInfo k = Kind(kind);
    void** vtable = d3d::VtableOf(object);
    for (int i = 0; i < *k.count; ++i) {
        if (k.records[i].vtable != vtable) continue;
        // A label that no longer fits is dropped and the name stays as it was; counting is not
        // affected.
        JoinCensusLabel(k.records[i].name, label);
        return;
    }
    if (*k.count >= k.limit) {
        Log("[cmdq] WARNING: more %s classes than the census holds (%d) - %s vtable %p NOT counted.", k.word, k.limit,
            label, static_cast<void*>(vtable));
        return;
    }
    const int index = *k.count;
    CensusClassRecord& r = k.records[index];
    // The record is filled at the index one past the counted ones and becomes part of the census
    // only when the count is raised at the end. After a failed swap the next new class takes the
    // same index.
    r.vtable = vtable;
    r.name[0] = 0;
    JoinCensusLabel(r.name, label);
    bool counted;
    switch (kind) {
    case kBufferClass: counted = SwapVtableSlot(vtable, kLockSlot, kStubs.bufferLock[index], &r.saved[0]); break;
    case kTextureClass:
        counted = SwapVtableSlot(vtable, kLockRectSlot, kStubs.textureLockRect[index], &r.saved[0]);
        break;
    default: {
        // Issue and GetData together or neither: a query class counted by halves would report nonsense.
        const SlotSwap both[] = {{kIssueSlot, kStubs.queryIssue[index], &r.saved[0]},
                                 {kGetDataSlot, kStubs.queryGetData[index], &r.saved[1]}};
        // Both entries are checked before either is touched, so a query class with one method
        // outside module code is left entirely alone.
        counted = IsImageMemory(vtable[kIssueSlot]) && IsImageMemory(vtable[kGetDataSlot]) &&
                  SwapTableSlots(vtable, both, 2);
        break;
    }
    }
    if (!counted) {
        r.vtable = nullptr;
        Log("[cmdq] WARNING: %s vtable %p lock/query slot is not module code or not writable - NOT counted.", label,
            static_cast<void*>(vtable));
        return;
    }
    *k.count = index + 1;
}

bool IsListed(void** vtable)
{
    for (int i = 0; i < g_census.vtableCount; ++i)
        if (g_census.vtables[i] == vtable) return true;
    return false;
}

}  // namespace

// Vertex and index buffers have Lock in the same slot with the same signature, so they share the
// buffer records and stubs. The probe hands over one object at a time; its label is built in a
// local buffer and copied into the record, so nothing keeps a pointer to it.
void CensusResourceClasses(Object* device)
{
    const uint32_t kinds = ProbeBit(ProbeKind::kVertexBuffer) | ProbeBit(ProbeKind::kIndexBuffer) |
                           ProbeBit(ProbeKind::kTexture) | ProbeBit(ProbeKind::kQuery);
    ProbeResourceClasses(
        device, kinds,
        [](const ProbeObject& p, void*) {
            char label[32];
            switch (p.kind) {
            case ProbeKind::kVertexBuffer:
            case ProbeKind::kIndexBuffer:
                FormatString(label, sizeof label, "%s %s", p.kind == ProbeKind::kVertexBuffer ? "VB" : "IB", p.what);
                CountClass(kBufferClass, p.object, label);
                break;
            case ProbeKind::kTexture:
                FormatString(label, sizeof label, "tex %s", p.what);
                CountClass(kTextureClass, p.object, label);
                break;
            case ProbeKind::kQuery: CountClass(kQueryClass, p.object, p.what); break;
            default: break;
            }
        },
        nullptr);
}

// Capture may call this on every set-state call of the device, so the usual case, a table already
// listed, leaves early. For a new table the order is: store the render thread, count the resource
// classes if the census is not yet on, choose the slots, swap them together, then switch the
// census on.
void InstallCallCensus(Object* device)
{
    const Settings* s = GetSettings();
    if (!s->debug_cmdq_census || s->debug_d3d_queue || !device) return;
    void** vtable = d3d::VtableOf(device);
    if (IsListed(vtable)) return;
    if (g_census.vtableCount >= kCensusMaxVtables) {
        // A table over the limit is not listed, so each later call for it gets here again; the
        // flag keeps the warning to one line.
        static bool warned;
        if (!warned) Log("[cmdq] WARNING: a fifth device vtable - census not installed on it.");
        warned = true;
        return;
    }
    // Listed before its slots are swapped, so a table that turns out not to be writable is not
    // tried again on later calls.
    g_census.vtables[g_census.vtableCount++] = vtable;
    // Stored before any slot leads to a stub, so the first counted call is already compared with
    // the right thread.
    __atomic_store_n(&g_censusRenderThread, GetCurrentThreadId(), __ATOMIC_RELEASE);
    const bool wasOn = IsCallCensusOn();
    // Done while this device's own slots are still unswapped, so what the probe calls through this
    // table does not show up in the device counters.
    if (!wasOn) CensusResourceClasses(device);

    int counted = 0;
    char skipped[kCensusSkippedListChars + 16] = "";
    size_t skippedLength = 0;
    // Each saved method is in place before any slot leads to the stub that jumps to it.
    SlotSwap swaps[kDeviceSlotCount];
    int swapping = 0;
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        // Stubs lie 64 bytes apart in slot order: slot 42, for instance, has its stub at 42 * 64 =
        // 2688 bytes from the start.
        void* stub = kStubs.slot + kSlotStubBytes * slot;
        void* entry = vtable[slot];
        // A slot that already holds its stub needs nothing more. Swapping it again would save the
        // stub as the method to jump to, and the stub would then jump to itself without end.
        if (entry == stub) {
            ++counted;
            continue;
        }
        void* saved = g_censusSaved[slot];
        // On the first installation every slot with module code is taken. Once the census is on, a
        // slot is taken only if nothing was saved for it or the table holds the very method that
        // was saved. Overwriting the saved method with a different one would send the calls of an
        // earlier table into this table's implementation.
        if (entry && IsImageMemory(entry) && (!wasOn || !saved || entry == saved)) {
            swaps[swapping++] = {slot, stub, &g_censusSaved[slot]};
            ++counted;
            continue;
        }
        // Entries are added while the text is under the bound. One more takes at most four
        // characters, such as " 118", which the 16 spare bytes hold along with the terminator.
        if (skippedLength < kCensusSkippedListChars) {
            const int n = FormatString(skipped + skippedLength, sizeof skipped - skippedLength, " %d", slot);
            if (n > 0) skippedLength += static_cast<size_t>(n);
        }
    }
    // With nothing to swap, because every slot holds its stub or was skipped, the table still
    // passes as installed.
    if (swapping && !SwapTableSlots(vtable, swaps, swapping)) {
        Log("[cmdq] WARNING: device vtable %p not writable - census off for it.", static_cast<void*>(vtable));
        return;
    }
    // Release here pairs with the acquire in IsCallCensusOn: a service thread that sees 1 also
    // sees the class records and names written before it.
    __atomic_store_n(&g_census.on, 1, __ATOMIC_RELEASE);
    Log("[cmdq] census ON: device %p vtable %p, %d/%d slots counted, render thread %lu; %d buffer, %d texture, %d "
        "query classes.%s%s",
        device, static_cast<void*>(vtable), counted, kDeviceSlotCount,
        static_cast<unsigned long>(g_censusRenderThread), g_census.bufferCount, g_census.textureCount,
        g_census.queryCount, skippedLength ? " NOT counted (not module code / impl changed):" : "", skipped);
    for (int i = 0; i < g_census.bufferCount; ++i) Log("[cmdq]   buffer class %d: %s", i, g_census.buffers[i].name);
    for (int i = 0; i < g_census.textureCount; ++i) Log("[cmdq]   texture class %d: %s", i, g_census.textures[i].name);
    for (int i = 0; i < g_census.queryCount; ++i) Log("[cmdq]   query class %d: %s", i, g_census.queries[i].name);
}

bool IsCallCensusOn()
{
    return __atomic_load_n(&g_census.on, __ATOMIC_ACQUIRE) != 0;
}

namespace {

// The counters go on moving during the copy, so the values are not all from one instant. A call
// missed by this copy falls into the next window.
CensusCounters Snapshot()
{
    CensusCounters c;
    memcpy(&c, const_cast<const CensusCounters*>(&g_censusCounters), sizeof c);
    return c;
}

// The finished line is passed as an argument, not as the format, so a percent sign in it is
// printed as it stands.
void EmitLine(void*, const char* line)
{
    Log("%s", line);
}

void ReportGuarded(void* context)
{
    ReportCallCensus(*static_cast<uint32_t*>(context));
}

}  // namespace

// The copy just taken becomes the start of the next window before anything is emitted. A window
// that produces no report, such as one without frames, is therefore dropped and not added to the
// following one. The names are borrowed pointers into the class records.
void ReportCallCensus(uint32_t windowMs)
{
    const CensusCounters current = Snapshot();
    const CensusCounters window = CensusWindow(current, g_census.previous);
    g_census.previous = current;
    CensusClassNames names{};
    for (int i = 0; i < g_census.bufferCount; ++i) names.buffers[i] = g_census.buffers[i].name;
    for (int i = 0; i < g_census.textureCount; ++i) names.textures[i] = g_census.textures[i].name;
    for (int i = 0; i < g_census.queryCount; ++i) names.queries[i] = g_census.queries[i].name;
    names.bufferCount = g_census.bufferCount;
    names.textureCount = g_census.textureCount;
    names.queryCount = g_census.queryCount;
    EmitCensusReport(window, names, windowMs, EmitLine, nullptr);
}

void PollCallCensus()
{
    if (!IsCallCensusOn()) return;
    const DWORD now = GetTickCount();
    // The first poll after the census comes on only sets the starting point, so calls counted
    // before it belong to no window.
    if (!g_census.started) {
        g_census.started = 1;
        g_census.stamp = now;
        g_census.previous = Snapshot();
        return;
    }
    // The unsigned difference stays right when the tick count wraps: a stamp of 0xFFFFF000 and a
    // now of 0x400 give 0x1400, or 5120 ms. This real length, not the nominal one, goes to the
    // report.
    uint32_t windowMs = now - g_census.stamp;
    if (windowMs < kCensusWindowMs) return;
    // Moved on before the guarded report, so a report that faults is not tried again at the very
    // next poll.
    g_census.stamp = now;
    GuardedCall(ReportGuarded, &windowMs);
}
