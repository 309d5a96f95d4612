// The command queue's wrappers on resource objects: Release waits while queued records still
// use the object, buffer Lock and Unlock are served from CPU copies whose changed bytes are
// replayed as buffer updates, texture and surface locks and GetDC drain first, query Issue is
// recorded and GetData answers "not ready" while the Issue waits, state-block Capture and Apply
// drain first. The classes are found by making throw-away objects of each kind when the queue
// starts, and, for state blocks and Release, as objects come.
#include <d3d9.h>

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "render/device/capture.h"
#include "render/device/queue.h"
#include "render/device/queue_core.h"
#include "render/device/queue_internal.h"
#include "render/device/resource_probe.h"

using d3d::Object;

namespace {

// ---- class tables

constexpr int kMaxKindClasses = 6;
// One table per ResourceKind. A class's index in vtables and saved is also the template argument K
// of the wrappers put into its slots, so an entry must keep its place once it is filled.
struct KindTable {
    const char* what;   // in the "too many" warning
    // Must not exceed kMaxKindClasses or the length of the arrays in members, since
    // WrapResourceClass uses the class index on all of them.
    int limit;
    int slotCount;
    int slots[2];
    void* const* members[2];  // the wrapper family of each wrapped slot, by class index
    void** vtables[kMaxKindClasses];
    void* saved[kMaxKindClasses][2];
    // Raised only after the entry's vtable and saved methods are written, so a reader may use
    // every entry below it.
    volatile int count;
};

// The method a wrapper stands in front of. Wrappers call this and not the object's vtable slot,
// which would lead back to the wrapper.
template <class Fn>
Fn SavedOf(const KindTable& t, int index, int which)
{
    return reinterpret_cast<Fn>(__atomic_load_n(&t.saved[index][which], __ATOMIC_ACQUIRE));
}

struct ReleaseClass {
    void** vtable;
    void* savedRelease;  // null: not wrapped
};
constexpr int kMaxReleaseClasses = 32;
ReleaseClass g_releaseClasses[kMaxReleaseClasses];
volatile int g_releaseClassCount;
// A small cache in front of the list, indexed by two bits of the vtable address: 0x1008 >> 3 is
// 0x201, and & 3 gives entry 1. A clash merely costs a scan of the list.
void** volatile g_releaseCache[4];
uint8_t g_releaseOverflowLogged;

// ---- buffer shadows

constexpr int kShadowEntries = 512;
// The CPU copy of one buffer. The entry and its memory outlive the buffer's use of them:
// FreeShadow clears who owns it, and the next buffer takes over the block if it is large enough.
struct ShadowEntry {
    Object* buffer;  // null: free
    uint8_t* shadow;
    // Bytes committed at shadow, which can be more than state.size when the block came from a
    // larger buffer.
    uint32_t capacity;
    uint32_t usage;
    // The buffer's class index, sent along with each update so that the replay finds the right
    // saved Lock and Unlock.
    int cls;
    ShadowLockState state;
};
ShadowEntry g_shadows[kShadowEntries];
// One past the highest entry ever used. Entries below it may be free, so scans compare the buffer
// pointer and don't count on a packed array. bufferLock guards this, the entries and the last hit.
int g_shadowsUsed;
// Only a hint: the lookup compares the entry's buffer before it trusts the index, so freeing or
// reusing an entry needs no reset here.
int g_lastShadowHit;

bool Bypassed()
{
    return !QueueRecording();
}

// ---- Release

template <int I>
ULONG __stdcall QueueReleaseWrapper(Object* object)
{
    auto saved = reinterpret_cast<d3d::ReleaseFn>(__atomic_load_n(&g_releaseClasses[I].savedRelease, __ATOMIC_ACQUIRE));
    // The worker must not reach the wait below, as it is the worker's own progress that ends an
    // object's time in flight.
    if (GetCurrentThreadId() == CommandQueueWorkerThreadId() || IsQueueBypassed()) return saved(object);
    if (IsRenderThread()) {
        // Queued records still name the object, so its Release joins the ring behind them and runs
        // when the worker gets there.
        if (FindInFlight(object)) {
            uint32_t* args = QueueAllocRecord(kOpRelease, reinterpret_cast<void*>(saved), 1, 0);
            args[0] = U32(object);
            CommitRecord();
            ++g_queue.counters.releasesDeferred;
            // The true count isn't known until the worker replays the Release. A nonzero answer
            // tells the caller that the object still exists, which holds at this moment.
            return 1;
        }
        ++g_queue.counters.releasesDirect;
        return saved(object);
    }
    // Another thread: the object goes only once the worker has passed every record that uses it,
    // however long that takes; freed earlier, the worker would replay into freed memory.
    if (FindInFlight(object)) {
        // Several threads can wait here at once, hence the atomic adds, while the counters above
        // are touched by the render thread alone.
        __atomic_add_fetch(&g_queue.counters.otherThreadWaits, 1, __ATOMIC_RELAXED);
        for (uint32_t n = 0; FindInFlight(object); ++n) {
            // The first 2000 steps (n from 0 to 1999) only yield the time slice; after that each
            // step sleeps for at least a millisecond, so a long wait doesn't burn a core.
            Sleep(n < 2000 ? 0 : 1);
            __atomic_add_fetch(&g_queue.counters.otherThreadWaitSteps, 1, __ATOMIC_RELAXED);
        }
    }
    return saved(object);
}

// ---- buffers

ShadowEntry* FindBufferShadowLocked(Object* buffer)
{
    if (g_lastShadowHit < g_shadowsUsed && g_shadows[g_lastShadowHit].buffer == buffer) return &g_shadows[g_lastShadowHit];
    for (int i = 0; i < g_shadowsUsed; ++i)
        if (g_shadows[i].buffer == buffer) {
            g_lastShadowHit = i;
            return &g_shadows[i];
        }
    return nullptr;
}

// Keeps shadow and capacity for the next buffer and leaves g_shadowsUsed as it is. The lock state
// is wiped too, so an Unlock that comes later finds no shadow lock and goes to the device.
void FreeShadow(ShadowEntry* e)
{
    e->buffer = nullptr;
    e->state = ShadowLockState{};
}

// Declared ahead because g_kinds holds the addresses of the wrappers below and can only be defined
// after them.
KindTable& Buffers();

// A locked entry stays, because the game still holds a pointer into its bytes and the matching
// Unlock has to find it.
void ForgetUnlockedShadowLocked(Object* buffer)
{
    for (int i = 0; i < g_shadowsUsed; ++i)
        if (g_shadows[i].buffer == buffer && g_shadows[i].state.lockCount == 0) FreeShadow(&g_shadows[i]);
}
void ForgetUnlockedShadow(Object* buffer)
{
    EnterCriticalSection(&g_queue.bufferLock);
    ForgetUnlockedShadowLocked(buffer);
    LeaveCriticalSection(&g_queue.bufferLock);
}

// Under the bookkeeping lock.
ShadowEntry* GetBufferShadowLocked(Object* buffer, int cls, bool heldSinceCreation)
{
    if (ShadowEntry* hit = FindBufferShadowLocked(buffer)) return hit;
    // D3DVERTEXBUFFER_DESC and D3DINDEXBUFFER_DESC: format, type, usage, pool, size.
    uint32_t desc[6] = {};
    using GetDescFn = HRESULT(__stdcall*)(Object*, void*);
    // Slot 13 is GetDesc in both buffer interfaces. The vertex description has a sixth word, the
    // FVF, so desc is sized for the larger of the two.
    if (FAILED(d3d::Slot<GetDescFn>(buffer, 13)(buffer, desc))) return nullptr;
    const uint32_t usage = desc[2], pool = desc[3], size = desc[4];
    // Null here is no error for the game: the Lock wrapper then drains and lets the device serve
    // the lock.
    if (size == 0 || size > kShadowMaxBytes) return nullptr;
    uint32_t buffers[kShadowEntries];
    uint8_t locks[kShadowEntries];
    for (int i = 0; i < g_shadowsUsed; ++i) {
        buffers[i] = U32(g_shadows[i].buffer);
        locks[i] = g_shadows[i].state.lockCount;
    }
    const ShadowSlotChoice choice = ChooseShadowSlot(buffers, locks, g_shadowsUsed, kShadowEntries);
    if (choice.index < 0) return nullptr;
    if (choice.evicts) ++g_queue.counters.evictions;
    // Moves the scan limit past the new entry: index 7 makes it 8.
    if (choice.grows) g_shadowsUsed = choice.index + 1;
    ShadowEntry* e = &g_shadows[choice.index];
    // The old owner is cleared before anything below can fail, so a failed allocation leaves a
    // free entry and not one that still answers for the former buffer.
    FreeShadow(e);
    // A block only grows: one of 4096 bytes takes a 1024-byte buffer as it is, while an 8192-byte
    // buffer frees it and commits a new one.
    if (e->capacity < size) {
        if (e->shadow) VirtualFree(e->shadow, 0, MEM_RELEASE);
        e->shadow = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // Zero after a failure, so that the next buffer given this entry allocates again and
        // doesn't write through null.
        e->capacity = e->shadow ? size : 0;
        if (!e->shadow) return nullptr;
    }
    e->buffer = buffer;
    e->usage = usage;
    e->cls = cls;
    e->state.size = size;
    e->state.pool = pool;
    // heldSinceCreation is true only when NoteNewBuffer makes the shadow; one made at a later Lock
    // can have missed earlier writes.
    e->state.trusted = ShadowStartsTrusted(pool, heldSinceCreation) ? 1 : 0;
    // These pools allow the current contents to be read back, so the shadow starts from the
    // device's bytes.
    if (pool == kPoolManaged || pool == kPoolSystemMem) {
        // Updates still queued for this buffer must land before it is read. The drain runs with
        // bufferLock held, which is possible because ReplayBufferUpload doesn't take that lock;
        // making it do so would deadlock here.
        DrainQueue(kCauseBufferReadback);
        using LockFn = HRESULT(__stdcall*)(Object*, UINT, UINT, void**, DWORD);
        using UnlockFn = HRESULT(__stdcall*)(Object*);
        void* bytes = nullptr;
        // Offset 0 with size 0 locks the whole buffer.
        if (SUCCEEDED(SavedOf<LockFn>(Buffers(), cls, 0)(buffer, 0, 0, &bytes, kLockReadOnly)) && bytes) {
            memcpy(e->shadow, bytes, size);
            SavedOf<UnlockFn>(Buffers(), cls, 1)(buffer);
        }
        ++g_queue.counters.readbacks;
    } else {
        // The block may still carry the bytes of the buffer that had it before.
        memset(e->shadow, 0, size);
    }
    g_lastShadowHit = static_cast<int>(e - g_shadows);
    return e;
}

using BufferLockFn = HRESULT(__stdcall*)(Object*, UINT, UINT, void**, DWORD);
using BufferUnlockFn = HRESULT(__stdcall*)(Object*);

// Run from the ring in place of the game's own Lock and Unlock. The parameters match args[0] to
// args[5] of the record made at Unlock, and data is the copy of the bytes held in that record.
HRESULT __stdcall ReplayBufferUpload(Object* buffer, UINT offset, UINT size, DWORD flags, int cls, const void* data)
{
    void* bytes = nullptr;
    const HRESULT hr = SavedOf<BufferLockFn>(Buffers(), cls, 0)(buffer, offset, size, &bytes, flags);
    if (FAILED(hr) || !bytes) {
        __atomic_add_fetch(&g_queue.counters.bufferLockFailures, 1, __ATOMIC_RELAXED);
        // A Lock that succeeds but yields no pointer is reported as E_POINTER, so the result
        // doesn't read as success for an update that wasn't made.
        return FAILED(hr) ? hr : E_POINTER;
    }
    memcpy(bytes, data, size);
    return SavedOf<BufferUnlockFn>(Buffers(), cls, 1)(buffer);
}

// Gives the game a pointer into the shadow without waiting for the worker; the bytes reach the
// device when the matching Unlock queues them. Whatever the shadow can't serve drains the queue
// and goes to the device.
template <int K>
HRESULT __stdcall QueueBufferLockWrapper(Object* buffer, UINT offset, UINT size, void** out, DWORD flags)
{
    auto saved = SavedOf<BufferLockFn>(Buffers(), K, 0);
    if (Bypassed()) {
        // Bytes written past the shadow make it stale: it is made anew at the next shadowed lock.
        if (IsCommandQueueOn() && !(flags & kLockReadOnly)) ForgetUnlockedShadow(buffer);
        return saved(buffer, offset, size, out, flags);
    }
    EnterCriticalSection(&g_queue.bufferLock);
    ShadowEntry* e = nullptr;
    // Read-only locks skip the shadow and take the fallback at the end, so after the drain the
    // device answers with its own bytes.
    if (!(flags & kLockReadOnly) && out) {
        // Raised around the one call here that can drain while bufferLock is held.
        ++g_queue.noPump;
        e = GetBufferShadowLocked(buffer, K, false);
        --g_queue.noPump;
    }
    if (e) {
        const ShadowLockPlan plan = PlanShadowLock(e->state, offset, size, flags);
        if (plan.action == ShadowLock::kServe) {
            // The lock is entered in the state before the pointer leaves, still under bufferLock,
            // so that the Unlock recognises it as one the shadow served.
            TakeShadowLock(e->state, plan, flags);
            *out = e->shadow + plan.offset;
            LeaveCriticalSection(&g_queue.bufferLock);
            return 0;
        }
        // The device is about to hand out its own memory, and the shadow would not see what is
        // written there.
        if (plan.action == ShadowLock::kFallbackAndFree) FreeShadow(e);
    }
    ++g_queue.counters.lockFallbacks;
    LeaveCriticalSection(&g_queue.bufferLock);
    // Drained after bufferLock is released. Updates queued earlier for this buffer are then in
    // place before the game sees the device's memory.
    DrainQueue(kCauseBufferLockFallback);
    return saved(buffer, offset, size, out, flags);
}

// The counterpart of the Lock wrapper: an unlock that ends a shadowed lock with changed bytes
// becomes one queued update, and other unlocks either end here or pass to the device.
template <int K>
HRESULT __stdcall QueueBufferUnlockWrapper(Object* buffer)
{
    auto saved = SavedOf<BufferUnlockFn>(Buffers(), K, 1);
    if (Bypassed()) return saved(buffer);
    EnterCriticalSection(&g_queue.bufferLock);
    ShadowEntry* e = FindBufferShadowLocked(buffer);
    if (!e || e->state.lockCount == 0) {
        LeaveCriticalSection(&g_queue.bufferLock);
        return saved(buffer);  // the unlock of a lock the device served
    }
    const ShadowUnlockPlan u = PlanShadowUnlock(e->state);
    // Locks can nest, and the update waits for the last Unlock.
    if (u.action == ShadowUnlock::kStillLocked) {
        LeaveCriticalSection(&g_queue.bufferLock);
        return 0;
    }
    if (u.action == ShadowUnlock::kNoDirty) {
        ++g_queue.counters.noDirtyUnlocks;
        LeaveCriticalSection(&g_queue.bufferLock);
        return 0;
    }
    if (u.whole) ++g_queue.counters.wholeBufferUpdates;
    // Recorded under bufferLock, so the entry can't be freed or given to another buffer while its
    // bytes are copied. With the copy in the record, the game may lock again and overwrite the
    // shadow before the worker replays this update.
    uint32_t* args = QueueAllocRecord(kOpBufferUpdate, reinterpret_cast<void*>(ReplayBufferUpload), 6, u.size);
    args[0] = U32(buffer);
    args[1] = u.offset;
    args[2] = u.size;
    args[3] = u.flags;
    args[4] = static_cast<uint32_t>(e->cls);
    AttachInlineData(5, e->shadow + u.offset, u.size);
    CommitRecord();
    LeaveCriticalSection(&g_queue.bufferLock);
    ++g_queue.counters.bufferUpdates;
    g_queue.counters.bufferUpdateBytes += u.size;
    // From here a Release of the buffer is deferred until the worker has passed the update.
    MarkInFlight(buffer);
    return 0;
}

// ---- textures, surfaces, queries, state blocks

KindTable& Kind(ResourceKind kind);

template <int K>
HRESULT __stdcall QueueTextureLockRectWrapper(Object* texture, UINT level, void* locked, const RECT* rect, DWORD flags)
{
    using Fn = HRESULT(__stdcall*)(Object*, UINT, void*, const RECT*, DWORD);
    // Draws and updates queued earlier may use the texture, so they have to run before the game
    // reads or changes its pixels.
    if (!Bypassed()) DrainQueue(kCauseTextureLockRect);
    return SavedOf<Fn>(Kind(kKindTexture), K, 0)(texture, level, locked, rect, flags);
}

template <int K>
HRESULT __stdcall QueueSurfaceLockRectWrapper(Object* surface, void* locked, const RECT* rect, DWORD flags)
{
    using Fn = HRESULT(__stdcall*)(Object*, void*, const RECT*, DWORD);
    if (!Bypassed()) DrainQueue(kCauseSurfaceLock);
    return SavedOf<Fn>(Kind(kKindSurface), K, 0)(surface, locked, rect, flags);
}

template <int K>
HRESULT __stdcall QueueSurfaceGetDCWrapper(Object* surface, HDC* dc)
{
    using Fn = HRESULT(__stdcall*)(Object*, HDC*);
    // GDI works on the surface directly, so earlier rendering has to be in it first, as with
    // LockRect.
    if (!Bypassed()) DrainQueue(kCauseSurfaceLock);
    return SavedOf<Fn>(Kind(kKindSurface), K, 1)(surface, dc);
}

template <int K>
HRESULT __stdcall QueueQueryIssueWrapper(Object* query, DWORD flags)
{
    using Fn = HRESULT(__stdcall*)(Object*, DWORD);
    auto saved = SavedOf<Fn>(Kind(kKindQuery), K, 0);
    if (Bypassed()) return saved(query, flags);
    uint32_t* args = QueueAllocRecord(kOpQueryIssue, reinterpret_cast<void*>(saved), 2, 0);
    args[0] = U32(query);
    args[1] = flags;
    CommitRecord();
    // This mark is what makes GetData answer for the queue until the worker has passed the Issue.
    MarkInFlight(query);
    return 0;
}

template <int K>
HRESULT __stdcall QueueQueryGetDataWrapper(Object* query, void* data, DWORD size, DWORD flags)
{
    using Fn = HRESULT(__stdcall*)(Object*, void*, DWORD, DWORD);
    // The device hasn't seen the Issue yet and would answer for the query's earlier state. S_FALSE
    // is the ordinary "not ready" answer, so a polling caller simply asks again.
    if (!Bypassed() && FindInFlight(query)) {
        ++g_queue.counters.notReadyAnswers;
        if (flags & 1) ++g_queue.counters.flushReads;  // D3DGETDATA_FLUSH
        return S_FALSE;
    }
    return SavedOf<Fn>(Kind(kKindQuery), K, 1)(query, data, size, flags);
}

template <int K>
HRESULT __stdcall QueueStateBlockCaptureWrapper(Object* block)
{
    using Fn = HRESULT(__stdcall*)(Object*);
    // Capture copies the device's current state, which must already include every Set recorded
    // before it.
    if (!Bypassed()) DrainQueue(kCauseStateBlock);
    return SavedOf<Fn>(Kind(kKindStateBlock), K, 0)(block);
}

template <int K>
HRESULT __stdcall QueueStateBlockApplyWrapper(Object* block)
{
    using Fn = HRESULT(__stdcall*)(Object*);
    if (Bypassed()) return SavedOf<Fn>(Kind(kKindStateBlock), K, 1)(block);
    DrainQueue(kCauseStateBlock);
    const HRESULT hr = SavedOf<Fn>(Kind(kKindStateBlock), K, 1)(block);
    // Apply changes device state without passing through the recorders, so shadowed values may be
    // wrong. Only the block is known here and not its device, hence all shadows are cleared, and
    // the next Gets read through and fill them again.
    ResetStateShadow();
    return hr;
}

// A vtable method receives only the object, so the class index has to be part of the function
// itself. These macros list one instantiation per index.
#define VELTRA_FAMILY3(f) reinterpret_cast<void*>(f<0>), reinterpret_cast<void*>(f<1>), reinterpret_cast<void*>(f<2>)
#define VELTRA_FAMILY4(f) VELTRA_FAMILY3(f), reinterpret_cast<void*>(f<3>)
#define VELTRA_FAMILY6(f) VELTRA_FAMILY4(f), reinterpret_cast<void*>(f<4>), reinterpret_cast<void*>(f<5>)
#define VELTRA_FAMILY8(f, b)                                                                                         \
    reinterpret_cast<void*>(f<b + 0>), reinterpret_cast<void*>(f<b + 1>), reinterpret_cast<void*>(f<b + 2>),          \
        reinterpret_cast<void*>(f<b + 3>), reinterpret_cast<void*>(f<b + 4>), reinterpret_cast<void*>(f<b + 5>),      \
        reinterpret_cast<void*>(f<b + 6>), reinterpret_cast<void*>(f<b + 7>)

// Four rows of eight make the 32 entries. A larger kMaxReleaseClasses needs more rows, or the
// added entries would be null.
void* const kReleaseFamily[kMaxReleaseClasses] = {
    VELTRA_FAMILY8(QueueReleaseWrapper, 0), VELTRA_FAMILY8(QueueReleaseWrapper, 8),
    VELTRA_FAMILY8(QueueReleaseWrapper, 16), VELTRA_FAMILY8(QueueReleaseWrapper, 24)};
void* const kBufferLockFamily[] = {VELTRA_FAMILY6(QueueBufferLockWrapper)};
void* const kBufferUnlockFamily[] = {VELTRA_FAMILY6(QueueBufferUnlockWrapper)};
void* const kTextureLockFamily[] = {VELTRA_FAMILY4(QueueTextureLockRectWrapper)};
void* const kSurfaceLockFamily[] = {VELTRA_FAMILY6(QueueSurfaceLockRectWrapper)};
void* const kSurfaceDcFamily[] = {VELTRA_FAMILY6(QueueSurfaceGetDCWrapper)};
void* const kQueryIssueFamily[] = {VELTRA_FAMILY3(QueueQueryIssueWrapper)};
void* const kQueryGetDataFamily[] = {VELTRA_FAMILY3(QueueQueryGetDataWrapper)};
void* const kCaptureFamily[] = {VELTRA_FAMILY3(QueueStateBlockCaptureWrapper)};
void* const kApplyFamily[] = {VELTRA_FAMILY3(QueueStateBlockApplyWrapper)};

// Indexed by ResourceKind, so the rows must keep that enum's order. The numbers in braces are
// vtable slots, such as 11 and 12 for a buffer's Lock and Unlock; the texture row's second slot is
// a filler that a slotCount of 1 keeps from being read.
KindTable g_kinds[kKindCount] = {
    {"buffer", 6, 2, {11, 12}, {kBufferLockFamily, kBufferUnlockFamily}, {}, {}, 0},
    {"texture", 4, 1, {19, 0}, {kTextureLockFamily, nullptr}, {}, {}, 0},
    {"surface", 6, 2, {13, 15}, {kSurfaceLockFamily, kSurfaceDcFamily}, {}, {}, 0},
    {"query", 3, 2, {6, 7}, {kQueryIssueFamily, kQueryGetDataFamily}, {}, {}, 0},
    {"state block", 3, 2, {4, 5}, {kCaptureFamily, kApplyFamily}, {}, {}, 0},
};

KindTable& Kind(ResourceKind kind)
{
    return g_kinds[kind];
}
KindTable& Buffers()
{
    return g_kinds[kKindBuffer];
}

int ClassIndexOf(const KindTable& t, void** vtable)
{
    const int n = __atomic_load_n(&t.count, __ATOMIC_ACQUIRE);
    for (int i = 0; i < n; ++i)
        if (t.vtables[i] == vtable) return i;
    return -1;
}

}  // namespace

int ResourceClassCount(ResourceKind kind)
{
    return __atomic_load_n(&g_kinds[kind].count, __ATOMIC_ACQUIRE);
}

int ReleaseClassCount()
{
    return __atomic_load_n(&g_releaseClassCount, __ATOMIC_ACQUIRE);
}

// Puts the Release wrapper into a class's vtable once, whatever kind of object it belongs to.
// Repeat calls end at the cache or the scan.
void RegisterReleaseClass(void** vtable)
{
    const unsigned cacheIndex = (U32(vtable) >> 3) & 3;
    if (g_releaseCache[cacheIndex] == vtable) return;
    const int n = ReleaseClassCount();
    for (int i = 0; i < n; ++i)
        if (g_releaseClasses[i].vtable == vtable) {
            g_releaseCache[cacheIndex] = vtable;
            return;
        }
    if (n >= kMaxReleaseClasses) {
        if (!g_releaseOverflowLogged) {
            g_releaseOverflowLogged = 1;
            Log("[cmdq] WARNING: more than %d object classes - further classes release directly (unsafe if released "
                "while queued).",
                kMaxReleaseClasses);
        }
        return;
    }
    g_releaseClasses[n].vtable = vtable;
    // The saved Release is in place before the slot leads to the wrapper that calls it.
    if (!SwapVtableSlot(vtable, d3d::kRelease, kReleaseFamily[n], &g_releaseClasses[n].savedRelease)) {
        Log("[cmdq] WARNING: Release of vtable %p is not module code - not deferred.", static_cast<void*>(vtable));
        // The class is still counted below, with no saved Release, so later objects of it are
        // found in the list and neither retry the swap nor repeat the warning.
        g_releaseClasses[n].savedRelease = nullptr;
    }
    // Published last, so a scan that sees the new count also sees the filled entry.
    __atomic_store_n(&g_releaseClassCount, n + 1, __ATOMIC_RELEASE);
    g_releaseCache[cacheIndex] = vtable;
}

bool WrapResourceClass(ResourceKind kind, Object* object, const char* label)
{
    if (!object) return false;
    void** vtable = d3d::VtableOf(object);
    // Done before the kind's own checks, so Release is deferred even for a class whose other
    // methods end up unwrapped.
    RegisterReleaseClass(vtable);
    KindTable& t = g_kinds[kind];
    if (ClassIndexOf(t, vtable) >= 0) return true;
    const int index = t.count;
    if (index >= t.limit) {
        Log("[cmdq] WARNING: too many %s classes (%d) - vtable %p not wrapped.", label, t.limit,
            static_cast<void*>(vtable));
        return false;
    }
    // All slots are checked before the first one is swapped. A buffer class with only Lock wrapped
    // would hand out shadow memory whose Unlock never queued an update.
    for (int w = 0; w < t.slotCount; ++w)
        if (!IsImageMemory(vtable[t.slots[w]])) {
            Log("[cmdq] WARNING: %s vtable %p methods are not module code - not wrapped.", label,
                static_cast<void*>(vtable));
            return false;
        }
    t.vtables[index] = vtable;
    // A wrapper can be called as soon as its slot changes, before count is raised. It reads saved
    // by its fixed index and so doesn't depend on count.
    for (int w = 0; w < t.slotCount; ++w) SwapVtableSlot(vtable, t.slots[w], t.members[w][index], &t.saved[index][w]);
    __atomic_store_n(&t.count, index + 1, __ATOMIC_RELEASE);
    Log("[cmdq]   %s class %d: vtable %p", label, index, static_cast<void*>(vtable));
    return true;
}

void NoteNewBuffer(Object* buffer)
{
    EnterCriticalSection(&g_queue.bufferLock);
    // A new buffer can get the address of one already destroyed, and the old entry would then pass
    // for its contents.
    ForgetUnlockedShadowLocked(buffer);
    // A DEFAULT buffer's bytes are undefined until written: a shadow made now holds it from the
    // start, so its zeros are as good as the device's.
    const int cls = ClassIndexOf(Buffers(), d3d::VtableOf(buffer));
    uint32_t desc[6] = {};
    using GetDescFn = HRESULT(__stdcall*)(Object*, void*);
    // Buffers of other pools get their shadow at the first lock that needs one. As DEFAULT takes
    // the zero-fill path, creating a buffer never causes a readback or a drain here.
    if (cls >= 0 && SUCCEEDED(d3d::Slot<GetDescFn>(buffer, 13)(buffer, desc)) && desc[3] == kPoolDefault)
        GetBufferShadowLocked(buffer, cls, true);
    LeaveCriticalSection(&g_queue.bufferLock);
}

void WrapResourceClasses(Object* device)
{
    // Every class the game may lock, release or query through, named by what it was made as.
    const uint32_t kinds = ProbeBit(ProbeKind::kVertexBuffer) | ProbeBit(ProbeKind::kIndexBuffer) |
                           ProbeBit(ProbeKind::kTexture) | ProbeBit(ProbeKind::kTextureLevel) |
                           ProbeBit(ProbeKind::kSurface) | ProbeBit(ProbeKind::kQuery) | ProbeBit(ProbeKind::kDeclaration);
    // Runs the callback on each probe object; its vtable is the one that later objects of the same
    // class share, so wrapping it covers them too.
    ProbeResourceClasses(
        device, kinds,
        [](const ProbeObject& p, void*) {
            char label[32];
            switch (p.kind) {
            case ProbeKind::kVertexBuffer:
            case ProbeKind::kIndexBuffer:
                // Vertex and index buffers share one table because Lock and Unlock sit in the same
                // slots of both interfaces. The label serves only the log.
                FormatString(label, sizeof label, "%s %s", p.kind == ProbeKind::kVertexBuffer ? "VB" : "IB", p.what);
                WrapResourceClass(kKindBuffer, p.object, label);
                break;
            case ProbeKind::kTexture: WrapResourceClass(kKindTexture, p.object, "texture"); break;
            // A texture's level and a surface made on its own can be of different classes, so both
            // are probed and put into the surface table.
            case ProbeKind::kTextureLevel:
            case ProbeKind::kSurface:
                FormatString(label, sizeof label, "surface (%s)", p.what);
                WrapResourceClass(kKindSurface, p.object, label);
                break;
            case ProbeKind::kQuery:
                FormatString(label, sizeof label, "query (%s)", p.what);
                WrapResourceClass(kKindQuery, p.object, label);
                break;
            // Declarations have no lock or query methods to wrap; only their Release has to wait
            // for queued records.
            case ProbeKind::kDeclaration: RegisterReleaseClass(d3d::VtableOf(p.object)); break;
            }
        },
        nullptr);
}
