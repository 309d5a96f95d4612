// The prim-stream lock census and fix, over primlock_core's rules. Two inline hooks in the
// driver module (the stream's reset, where a batch's buffer is locked, and its flush, where it
// is unlocked and drawn) count; the fix replaces the Lock and Unlock slots of the stream
// buffers' class, so every vertex buffer of that class passes through PrimLockLock and
// PrimLockUnlock: the eight stream buffers' whole locks become no-dirty locks followed at the
// unlock by a lock of exactly the bytes drawn, and every other buffer's lock is counted by its
// call site. Everything runs on the host's main thread.
#include "render/fixes/primlock.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "core/stub.h"
#include "render/device/table_slots.h"
#include "render/fixes/primlock_core.h"
#include "render/fixes/propskip.h"

namespace {

// IDirect3DVertexBuffer8's slots: Lock (offset, size, out data, flags), Unlock, GetDesc.
constexpr int kSlotLock = 11;
constexpr int kSlotUnlock = 12;
constexpr int kSlotGetDesc = 13;

using LockFn = HRESULT(__stdcall*)(void* buffer, UINT offset, UINT size, BYTE** data, DWORD flags);
using UnlockFn = HRESULT(__stdcall*)(void* buffer);
// D3DVERTEXBUFFER_DESC: Format, Type, Usage, Pool, Size, FVF.
struct VertexBufferDesc {
    uint32_t format, type, usage;
    int32_t pool;
    uint32_t size, fvf;
};
using GetDescFn = HRESULT(__stdcall*)(void* buffer, VertexBufferDesc* desc);

bool g_settled;   // the driver was found (or given up on)
bool g_censusOn;  // the reset hook is in
PrimDriverWait g_wait;
uint32_t g_windowStartMs;
PrimWindow g_window;
PrimRun g_run;

uintptr_t g_stream;  // the first stream object seen flushing
bool g_fixTried, g_fixWrapped, g_fixEnabled;
uintptr_t g_ring[kPrimRingBuffers];
LockFn g_lock;
UnlockFn g_unlock;
GetDescFn g_getDesc;
PrimRingState g_ringState;
PrimFixCounts g_fix;

PrimSites g_sites;
PrimDesc g_descs[kPrimDescSlots];

int RingIndex(uintptr_t buffer)
{
    for (int i = 0; i < kPrimRingBuffers; ++i)
        if (g_ring[i] == buffer) return i;
    return -1;
}

struct DescCall {
    GetDescFn fn;
    void* buffer;
    VertexBufferDesc desc;
    HRESULT hr;
};

void CallGetDesc(void* context)
{
    auto* c = static_cast<DescCall*>(context);
    c->hr = c->fn(c->buffer, &c->desc);
}

// The buffer's size and pool through the cache; a failed or faulting GetDesc gives size 0 and
// pool -1.
const PrimDesc& DescOf(void* buffer)
{
    const uint32_t key = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    PrimDesc& slot = g_descs[PrimDescSlot(key)];
    if (slot.buffer == key && key != 0) return slot;
    slot.buffer = key;
    slot.size = 0;
    slot.pool = -1;
    DescCall call{g_getDesc, buffer, {}, E_FAIL};
    if (g_getDesc && GuardedCall(CallGetDesc, &call) && SUCCEEDED(call.hr)) {
        slot.size = call.desc.size;
        slot.pool = call.desc.pool;
    }
    return slot;
}

// The module holding `address`: its file name and the address's offset from its allocation.
const char* ModuleOf(uintptr_t address, uint32_t* offset, char* path, DWORD size)
{
    MEMORY_BASIC_INFORMATION mbi{};
    *offset = static_cast<uint32_t>(address);
    if (!VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi) || !mbi.AllocationBase) return "?";
    if (GetModuleFileNameA(static_cast<HMODULE>(mbi.AllocationBase), path, size) == 0) return "?";
    path[size - 1] = '\0';
    *offset = static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(mbi.AllocationBase));
    return PrimFileName(path);
}

bool IsCode(uintptr_t address)
{
    MEMORY_BASIC_INFORMATION mbi{};
    if (!address || !VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi)) return false;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return mbi.State == MEM_COMMIT && (mbi.Protect & executable) && !(mbi.Protect & PAGE_GUARD);
}

}  // namespace

// ---- The driver's hooks.

// d3dPrimStream's reset, this-call (the stream in ECX): every register and the flags kept, on
// into the stolen bytes.
extern "C" {
void* g_primResetTrampoline;
void* g_primFlushTrampoline;
void __cdecl PrimStreamResetBody(const StubRegs* regs);
void __cdecl PrimStreamFlushBody(const StubRegs* regs);
}

VELTRA_PASS_THROUGH_STUB(PrimStreamResetDetour, PrimStreamResetBody, g_primResetTrampoline)

extern "C" void __cdecl PrimStreamResetBody(const StubRegs*)
{
    ++g_window.locks;
}

// d3dPrimStream's flush, this-call (the stream in ECX): every register and the flags kept.
VELTRA_PASS_THROUGH_STUB(PrimStreamFlushDetour, PrimStreamFlushBody, g_primFlushTrampoline)

namespace {

void SeeFlush(uintptr_t stream)
{
    uint8_t locked = 1;
    uint32_t vertices = 0;
    int32_t vertexSize = 0;
    SafeRead(stream + kPrimStreamLocked, &locked, sizeof locked);
    SafeRead(stream + kPrimStreamVertices, &vertices, sizeof vertices);
    SafeRead(stream + kPrimStreamVertexSize, &vertexSize, sizeof vertexSize);
    if (!g_stream) g_stream = stream;
    const PrimFlushUse use = PrimNoteFlush(g_window, vertices, vertexSize, locked == 0);
    if (!g_fixEnabled || stream != g_stream) return;
    const int index = RingIndex(SafeReadPtr(stream + kPrimStreamCurrent));
    if (index >= 0) PrimNoteUsed(g_ringState, index, use);
}

}  // namespace

extern "C" void __cdecl PrimStreamFlushBody(const StubRegs* regs)
{
    SeeFlush(regs->ecx);
}

// ---- The vertex-buffer class's wraps: stdcall, the buffer first, as Direct3D 8 calls them.

extern "C" HRESULT __stdcall PrimLockLock(void* buffer, UINT offset, UINT size, BYTE** data, DWORD flags)
{
    const uintptr_t site = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    const int index = RingIndex(reinterpret_cast<uintptr_t>(buffer));
    if (index < 0) {
        const PrimDesc& desc = DescOf(buffer);
        PrimNoteOtherLock(g_sites, static_cast<uint32_t>(site), offset, size, desc.size, desc.pool);
    }
    if (PrimPlanLock(g_fixEnabled, index, offset, size, flags) == PrimLockRoute::NoDirty) {
        const HRESULT hr = g_lock(buffer, 0, 0, data, kPrimLockNoDirtyUpdate);
        if (SUCCEEDED(hr) && data && *data) {
            ++g_fix.noDirty;
            PrimNoDirtyTaken(g_ringState, index);
            return hr;
        }
        // Refused: the fix stays off for the run; the driver gets the lock it asked for.
        ++g_fix.rejections;
        g_fixEnabled = false;
        if (SUCCEEDED(hr)) g_unlock(buffer);
        return g_lock(buffer, 0, 0, data, 0);
    }
    return g_lock(buffer, offset, size, data, flags);
}

extern "C" HRESULT __stdcall PrimLockUnlock(void* buffer)
{
    const HRESULT hr = g_unlock(buffer);
    const int index = RingIndex(reinterpret_cast<uintptr_t>(buffer));
    if (index < 0) return hr;
    const PrimRelock relock = PrimPlanUnlock(g_ringState, index);
    if (relock.kind == PrimRelock::None) return hr;
    BYTE* data = nullptr;
    if (relock.kind == PrimRelock::Exact) {
        // Only bytes a lock really took count as marked.
        if (SUCCEEDED(g_lock(buffer, 0, relock.bytes, &data, 0))) {
            g_unlock(buffer);
            g_fix.marked += relock.bytes;
        }
    } else {
        ++g_fix.fallbacks;
        if (SUCCEEDED(g_lock(buffer, 0, 0, &data, 0))) g_unlock(buffer);
    }
    return hr;
}

namespace {

void InstallCensus(uintptr_t base)
{
    if (!BytesEqual(base + kPrimResetOffset, kPrimResetBytes, kPrimStolenBytes) ||
        !BytesEqual(base + kPrimFlushOffset, kPrimFlushBytes, kPrimStolenBytes)) {
        Log("[primlock] pddidx8r.dll (base %08lX) does not match retail at +A650/+A7C0 - census NOT installed.",
            static_cast<unsigned long>(base));
        return;
    }
    const InlineHookSite reset{base + kPrimResetOffset, kPrimStolenBytes, kPrimResetBytes, kPrimStolenBytes,
                               PrimStreamResetDetour, &g_primResetTrampoline};
    if (!InstallInlineHook(reset)) {
        Log("[primlock] Reset hook failed - census NOT installed.");
        return;
    }
    const InlineHookSite flush{base + kPrimFlushOffset, kPrimStolenBytes, kPrimFlushBytes, kPrimStolenBytes,
                               PrimStreamFlushDetour, &g_primFlushTrampoline};
    if (!InstallInlineHook(flush)) Log("[primlock] Flush hook failed after Reset went in - census counts locks only.");
    Log("[primlock] census ON: d3dPrimStream Reset +A650 and Flush +A7C0 hooked (base %08lX). Counting locks and bytes "
        "used per flush; nothing is changed.",
        static_cast<unsigned long>(base));
    g_censusOn = true;
    g_windowStartMs = GetTickCount();
}

void TrySettle()
{
    const HMODULE driver = GetModuleHandleA(outside::kHostDriverModule);
    if (!driver) {
        if (PrimDriverGaveUp(g_wait, GetTickCount())) {
            g_settled = true;
            Log("[primlock] pddidx8r.dll never loaded - census not installed.");
        }
        return;
    }
    g_settled = true;
    InstallCensus(reinterpret_cast<uintptr_t>(driver));
}

void InstallFix(int mode)
{
    g_fixTried = true;
    uintptr_t ring[kPrimRingBuffers];
    uintptr_t table = 0;
    for (int i = 0; i < kPrimRingBuffers; ++i) {
        ring[i] = SafeReadPtr(g_stream + kPrimStreamRing + 4 * i);
        const uintptr_t vtable = ring[i] ? SafeReadPtr(ring[i]) : 0;
        if (i == 0) table = vtable;
        if (!ring[i] || !vtable || vtable != table) {
            Log("[primlock] fix: ring buffer %d is not a vertex buffer of the same class - NOT installed.", i);
            return;
        }
    }
    const uintptr_t lockSlot = table + 4 * kSlotLock, unlockSlot = table + 4 * kSlotUnlock;
    const uintptr_t lock = SafeReadPtr(lockSlot), unlock = SafeReadPtr(unlockSlot);
    if (!IsCode(lock) || !IsCode(unlock)) {
        Log("[primlock] fix: vertex-buffer Lock/Unlock slots are not code - NOT installed.");
        return;
    }
    // The ring and the saved methods are in place before the slots change: a lock arriving
    // through a new slot at once finds them.
    memcpy(g_ring, ring, sizeof g_ring);
    g_getDesc = reinterpret_cast<GetDescFn>(SafeReadPtr(table + 4 * kSlotGetDesc));
    void* saved[2] = {nullptr, nullptr};
    const SlotSwap swaps[2] = {{kSlotLock, reinterpret_cast<void*>(&PrimLockLock), &saved[0]},
                               {kSlotUnlock, reinterpret_cast<void*>(&PrimLockUnlock), &saved[1]}};
    g_lock = reinterpret_cast<LockFn>(lock);
    g_unlock = reinterpret_cast<UnlockFn>(unlock);
    if (!SwapTableSlots(reinterpret_cast<void**>(table), swaps, 2)) {
        memset(g_ring, 0, sizeof g_ring);
        Log("[primlock] fix: vtable not writable - NOT installed.");
        return;
    }
    g_fixWrapped = true;
    g_fixEnabled = mode > 1;
    char path[MAX_PATH];
    uint32_t offset = 0;
    const char* module = ModuleOf(table, &offset, path, sizeof path);
    Log("[primlock] %s VB vtable %08X (%s) Lock/Unlock slots hooked; only the 8 stream buffers are ever changed, every "
        "other lock is counted by call site.",
        g_fixEnabled ? "FIX ON: stream vertex buffers upload only the bytes drawn." : "CENSUS ONLY:",
        static_cast<unsigned>(table), module);
}

void LogLine(const char* line)
{
    Log("%s", line);
}

void ReportWindow()
{
    char line[640];
    FormatPrimWindow(line, sizeof line, "window", g_window);
    LogLine(line);
    if (g_sites.count > 0) {
        FormatPrimOtherHeader(line, sizeof line, g_sites, g_window.frames);
        LogLine(line);
        int order[10];
        const int n = PrimTopSites(g_sites, order, 10);
        for (int k = 0; k < n; ++k) {
            PrimSite& s = g_sites.sites[order[k]];
            char path[MAX_PATH];
            uint32_t offset = 0;
            const char* module = ModuleOf(s.site, &offset, path, sizeof path);
            FormatPrimSiteLine(line, sizeof line, module, offset, s, g_window.frames);
            LogLine(line);
            s.locks = 0;
        }
    }
    PrimClearSites(g_sites);
    PrimCloseWindow(g_window, g_run);
}

}  // namespace

void TickPrimLock()
{
    TickPropSkip();
    const int mode = GetSettings()->debug_prim_lock;
    if (mode <= 0) return;
    if (!g_settled) TrySettle();
    if (!g_censusOn) return;
    if (!g_fixTried && g_stream) InstallFix(mode);
    ++g_window.frames;
    ++g_run.frames;
    const uint32_t now = GetTickCount();
    if (now - g_windowStartMs < kPrimWindowMs) return;
    g_windowStartMs = now;
    ReportWindow();
}

void ReportPrimLock()
{
    if (!g_censusOn) return;
    char line[400];
    if (g_fixWrapped && GetSettings()->debug_prim_lock > 1) {
        FormatPrimFix(line, sizeof line, g_fix);
        LogLine(line);
    }
    FormatPrimSession(line, sizeof line, g_run);
    LogLine(line);
}

void PrimLockStartCensusForTest()
{
    g_settled = true;
    g_censusOn = true;
    g_windowStartMs = GetTickCount();
}

void PrimLockSeeFlushForTest(uintptr_t stream)
{
    SeeFlush(stream);
}
