#include "render/effects/alphamips.h"

#include <cstdlib>
#include <cstring>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/capture.h"
#include "render/device/table_slots.h"
#include "render/effects/alphamips_core.h"

using d3d::Object;

namespace {

// ---- live state

uint8_t g_installed;
uint8_t g_enabled;
uint8_t g_armed;
uint8_t g_armFailureLogged;
// The texture class and the methods its slots held when the feature armed: the builder's own
// locks and unlocks go through these, never through the wraps in the slots.
void** g_textureVtable;
void* g_getLevelCount;
void* g_getLevelDesc;
void* g_unlockRect;

// Counters, by any thread.
long g_cutoutBuilds, g_boostedBuilds, g_softBuilds, g_blendBuilds, g_failedBuilds;
long g_rebuiltToBlend, g_rebuiltToCutout;
long g_tableFull;
uint8_t g_tableFullLogged;
int64_t g_totalTicks, g_slowestUpload, g_slowestRebuild;

AlphaMipTextureTable g_table;

void Count(long* counter)
{
    __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

void AddTicks(int64_t ticks)
{
    __atomic_add_fetch(&g_totalTicks, ticks, __ATOMIC_RELAXED);
}

void RaiseTo(int64_t* slowest, int64_t ticks)
{
    int64_t seen = __atomic_load_n(slowest, __ATOMIC_RELAXED);
    while (ticks > seen && !__atomic_compare_exchange_n(slowest, &seen, ticks, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

int64_t Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

template <class Fn>
Fn Saved(void* const* slot)
{
    return reinterpret_cast<Fn>(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
}

void CountKind(int kind)
{
    Count(kind == kAlphaMipCutout ? &g_cutoutBuilds : kind == kAlphaMipSoft ? &g_softBuilds : &g_blendBuilds);
}

// ---- what the builder takes

struct TextureShape {
    uint32_t format, width, height, levels;
};

// Step 1 of a build: managed, plain-usage, single-sample textures of the three formats with a
// chain of at least two levels and sides of 1 to 4096. Nothing is counted when it refuses.
bool TakesTexture(Object* texture, TextureShape* shape)
{
    const auto levels = reinterpret_cast<d3d::GetLevelCountFn>(g_getLevelCount)(texture);
    if (levels < 2) return false;
    d3d::SurfaceDesc9 desc{};
    if (FAILED(reinterpret_cast<d3d::GetLevelDescFn>(g_getLevelDesc)(texture, 0, &desc))) return false;
    constexpr UINT kPoolManaged = 1;
    if (!IsAlphaMipFormat(desc.Format) || desc.Pool != kPoolManaged || (desc.Usage & d3d::kUsageAutoGenMipMap) ||
        !AlphaMipSidesTaken(desc.Width, desc.Height))
        return false;
    *shape = {desc.Format, desc.Width, desc.Height, levels};
    return true;
}

// A level locked through the texture's slot as it is now; false (nothing held) when the lock
// failed or gave no pixels. Not through the method the slot held at arming: a wrapper put there
// since (the command queue's, which empties the queue before the lock) would be passed by, and
// Wine's texture lock calls the level's surface lock through that surface's method table while it
// holds the runtime's lock, so the surface's wrapper would wait for the queue's worker there,
// which waits for that lock.
bool LockLevel(Object* texture, UINT level, DWORD flags, d3d::LockedRect* locked)
{
    *locked = {};
    if (FAILED(d3d::Slot<d3d::LockRectFn>(texture, d3d::kLockRect9)(texture, level, locked, nullptr, flags)))
        return false;
    if (locked->pBits) return true;
    Saved<d3d::UnlockRectFn>(&g_unlockRect)(texture, level);
    return false;
}

void UnlockLevel(Object* texture, UINT level)
{
    Saved<d3d::UnlockRectFn>(&g_unlockRect)(texture, level);
}

// ---- guarded pixel steps: plain code over texture memory, abandoned where they stand on a fault

struct StartJob {
    AlphaMipChain* chain;
    const uint8_t* bits;
    size_t pitch;
    int asked;
};
void StartBody(void* p)
{
    auto* j = static_cast<StartJob*>(p);
    AlphaMipChainStart(*j->chain, j->bits, j->pitch, j->asked);
}

struct WriteJob {
    const AlphaMipChain* chain;
    uint8_t* bits;
    size_t pitch;
};
void WriteBody(void* p)
{
    auto* j = static_cast<WriteJob*>(p);
    AlphaMipChainWriteLevel(*j->chain, j->bits, j->pitch);
}

struct CopyJob {
    uint8_t* to;
    const uint8_t* from;
    size_t toPitch, fromPitch, rowBytes;
    uint32_t rows;
};
void CopyBody(void* p)
{
    auto* j = static_cast<CopyJob*>(p);
    for (uint32_t y = 0; y < j->rows; ++y) memcpy(j->to + y * j->toPitch, j->from + y * j->fromPitch, j->rowBytes);
}

// Level 0 read into the chain's buffers, the kind settled and level 1 prepared; false (counted
// as a failed build, nothing kept) when level 0 cannot be read.
bool StartFromTexture(Object* texture, const TextureShape& shape, int asked, AlphaMipChain* chain)
{
    d3d::LockedRect locked;
    if (!LockLevel(texture, 0, d3d::kLockReadOnly, &locked)) {
        Count(&g_failedBuilds);
        return false;
    }
    if (!AlphaMipChainAllocate(*chain, shape.format, shape.width, shape.height, shape.levels)) {
        UnlockLevel(texture, 0);
        Count(&g_failedBuilds);
        return false;
    }
    StartJob job{chain, static_cast<const uint8_t*>(locked.pBits), static_cast<size_t>(locked.Pitch), asked};
    const bool read = GuardedCall(StartBody, &job);
    UnlockLevel(texture, 0);
    if (!read) {
        AlphaMipChainFree(*chain);
        Count(&g_failedBuilds);
    }
    return read;
}

// Writes one level of the chain into the texture; false, counted as a failed build, when the
// level cannot be locked or its writing faults.
bool WriteLevelToTexture(Object* texture, const AlphaMipChain& chain)
{
    d3d::LockedRect locked;
    if (!LockLevel(texture, chain.level, 0, &locked)) {
        Count(&g_failedBuilds);
        return false;
    }
    WriteJob job{&chain, static_cast<uint8_t*>(locked.pBits), static_cast<size_t>(locked.Pitch)};
    const bool written = GuardedCall(WriteBody, &job);
    UnlockLevel(texture, chain.level);
    if (!written) Count(&g_failedBuilds);
    return written;
}

struct BuildJob {
    Object* texture;
    int kind;
    bool record;
    bool built;
};
void BuildBody(void* p)
{
    auto* j = static_cast<BuildJob*>(p);
    j->built = BuildAlphaMipChain(j->texture, j->kind, j->record);
}

}  // namespace

// ---- install, switch, claim and arming

void InstallAlphaMips()
{
    const bool on = GetSettings()->gfx_mip_cutouts != 0;
    __atomic_store_n(&g_enabled, static_cast<uint8_t>(on), __ATOMIC_RELEASE);
    __atomic_store_n(&g_installed, 1, __ATOMIC_RELEASE);
    Log("[alphamips] cut-out mip chains %s (mip_cutouts = %d). Only matters with mipmaps = 1.", on ? "ON" : "off",
        on ? 1 : 0);
}

bool IsAlphaMipsEnabled()
{
    return __atomic_load_n(&g_enabled, __ATOMIC_ACQUIRE) != 0;
}

void SetAlphaMipsEnabled(bool on)
{
    __atomic_store_n(&g_enabled, static_cast<uint8_t>(on), __ATOMIC_RELEASE);
}

bool AlphaMipsClaimsFormat(uint32_t format, uint32_t width, uint32_t height)
{
    // A chain made without generation that the builder then refuses would keep blank levels.
    return IsAlphaMipsEnabled() && __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE) && IsAlphaMipFormat(format) &&
           AlphaMipSidesTaken(width, height);
}

void AlphaMipsArm(Object* texture)
{
    if (!__atomic_load_n(&g_installed, __ATOMIC_ACQUIRE) || __atomic_load_n(&g_armed, __ATOMIC_ACQUIRE) || !texture)
        return;
    void** vtable = d3d::VtableOf(texture);
    // What an unlock arriving through the slot at once needs is in place before the slot changes.
    g_textureVtable = vtable;
    g_getLevelCount = vtable[d3d::kGetLevelCount9];
    g_getLevelDesc = vtable[d3d::kGetLevelDesc9];
    if (!SwapTableSlot(vtable, d3d::kUnlockRect9, reinterpret_cast<void*>(AlphaMipsUnlockRect), &g_unlockRect)) {
        // The next texture made tries again.
        if (!__atomic_exchange_n(&g_armFailureLogged, 1, __ATOMIC_ACQ_REL))
            Log("[alphamips] could not patch IDirect3DTexture9::UnlockRect - mip chains stay driver-generated.");
        return;
    }
    __atomic_store_n(&g_armed, 1, __ATOMIC_RELEASE);
    Log("[alphamips] armed on the IDirect3DTexture9 vtable. Alpha-format textures from now on get a chain built here "
        "instead of by the driver.");
}

HRESULT __stdcall AlphaMipsUnlockRect(Object* texture, UINT level)
{
    const HRESULT hr = Saved<d3d::UnlockRectFn>(&g_unlockRect)(texture, level);
    if (FAILED(hr) || level != 0) return hr;
    const int64_t start = Now();
    BuildJob job{texture, kAlphaMipClassify, true, false};
    if (!GuardedCall(BuildBody, &job)) Count(&g_failedBuilds);
    const int64_t ticks = Now() - start;
    AddTicks(ticks);
    RaiseTo(&g_slowestUpload, ticks);
    return hr;
}

bool BuildAlphaMipChain(Object* texture, int kind, bool record)
{
    TextureShape shape;
    if (!TakesTexture(texture, &shape)) return false;
    AlphaMipChain chain;
    if (!StartFromTexture(texture, shape, kind, &chain)) return false;
    if (record) SetAlphaMipEntry(texture, chain.kind, kind == kAlphaMipClassify);
    CountKind(chain.kind);
    while (AlphaMipChainNextLevel(chain)) {
        if (!WriteLevelToTexture(texture, chain)) break;
        if (chain.level + 1 < chain.levels) AlphaMipChainAdvance(chain);
    }
    if (chain.boosted) Count(&g_boostedBuilds);
    AlphaMipChainFree(chain);
    return true;
}

void SetAlphaMipEntry(Object* texture, int kind, bool classified)
{
    AlphaMipEntry* e = ClaimAlphaMipEntry(g_table, reinterpret_cast<uintptr_t>(texture));
    if (!e) {
        Count(&g_tableFull);
        if (!__atomic_exchange_n(&g_tableFullLogged, 1, __ATOMIC_ACQ_REL))
            Log("[alphamips] texture table full (%u) - further textures keep their pixel-guessed mips.",
                kAlphaMipTableSize);
        return;
    }
    e->kind = static_cast<uint8_t>(kind);
    if (classified) e->checked = e->pending = 0;
    e->word = 0;
}

void ReportAlphaMips()
{
    if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) return;
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const double ms = f.QuadPart > 0 ? 1000.0 / static_cast<double>(f.QuadPart) : 0.0;
    const auto load = [](const long* c) { return __atomic_load_n(c, __ATOMIC_RELAXED); };
    const auto time = [&](const int64_t* t) { return static_cast<double>(__atomic_load_n(t, __ATOMIC_RELAXED)) * ms; };
    Log("[alphamips] summary: %ld cut-out chain build(s) (%ld needed alpha boosted to keep their coverage), %ld soft "
        "(plain box filter), %ld blend, %ld failed. At draw time %ld blended texture(s) rebuilt from cut-out to blend, "
        "%ld alpha-tested one(s) from soft to cut-out. CPU time building chains: %.1f ms in total, slowest at upload "
        "%.2f ms, slowest draw-time rebuild %.2f ms (on a background thread - the frame does not wait).",
        load(&g_cutoutBuilds), load(&g_boostedBuilds), load(&g_softBuilds), load(&g_blendBuilds), load(&g_failedBuilds),
        load(&g_rebuiltToBlend), load(&g_rebuiltToCutout), time(&g_totalTicks), time(&g_slowestUpload),
        time(&g_slowestRebuild));
}

// ---- the draw-time check

namespace {

constexpr uint32_t kRebuildRing = 512;
constexpr uint32_t kMaxLevels = 16;  // a side of 4096 has 13

struct RebuiltLevel {
    uint32_t level;
    float scale;
    size_t pitch;
    uint32_t rows;
    uint8_t* bits;
};

// A queued rebuild. The drawing thread fills it and advances head; the worker makes its levels
// and advances built; the drawing thread writes them at TickGfx and advances tail. Each side
// touches an entry only between the indices it is given.
struct Rebuild {
    Object* texture;  // one reference held from queueing until the levels are written
    int kind;         // asked
    TextureShape shape;
    uint8_t* level0;  // the copy taken at queueing, packed
    // Made by the worker.
    bool built;
    bool truncated;  // a level's buffer could not be had: the chain ends before it
    int finalKind;
    uint32_t levelCount;
    RebuiltLevel levels[kMaxLevels];
    int64_t ticks;
};
Rebuild g_ring[kRebuildRing];
uint32_t g_head;   // the drawing thread's
uint32_t g_built;  // the worker's
uint32_t g_tail;   // the drawing thread's
HANDLE g_rebuildEvent;
long g_queueFull;
uint8_t g_queueFullLogged;

// The device class patched (or refused) last; it is not handled twice.
void** g_deviceTableHandled;
// The methods each patched device class had, so that a detour reached through one class calls
// that class's own: one saved set for all would run a later class's methods on an earlier
// class's device. An entry is written whole before its table is published, and never changes.
struct DeviceMethods {
    void** vtable;
    void* getRenderState;
    void* getTexture;
    void* setTexture;
    void* drawPrimitive;
    void* drawIndexedPrimitive;
};
constexpr int kDeviceClasses = 4;
DeviceMethods g_classes[kDeviceClasses];
int g_classCount;
uint8_t g_classesFullLogged;

// The saved methods of the device's class. A device whose table we did not patch (a copy of a
// patched table, made by someone else) gets the class patched last.
const DeviceMethods& MethodsOf(Object* device)
{
    const int count = __atomic_load_n(&g_classCount, __ATOMIC_ACQUIRE);
    void** vtable = *reinterpret_cast<void***>(device);
    for (int i = 0; i < count; ++i)
        if (g_classes[i].vtable == vtable) return g_classes[i];
    return g_classes[count > 0 ? count - 1 : 0];
}
// The texture last set on stage 0, by the drawing thread.
Object* g_stage0Texture;

// ---- the worker: pixel work only

void FreeLevels(Rebuild& r)
{
    for (uint32_t i = 0; i < r.levelCount; ++i) std::free(r.levels[i].bits);
    r.levelCount = 0;
}

struct ComputeJob {
    Rebuild* r;
    AlphaMipChain* chain;
};
void ComputeBody(void* p)
{
    auto* j = static_cast<ComputeJob*>(p);
    Rebuild& r = *j->r;
    AlphaMipChain& chain = *j->chain;
    const unsigned bpp = AlphaMipBytesPerTexel(r.shape.format);
    r.finalKind = AlphaMipChainStart(chain, r.level0, static_cast<size_t>(r.shape.width) * bpp, r.kind);
    r.built = true;
    while (r.levelCount < kMaxLevels && AlphaMipChainNextLevel(chain)) {
        RebuiltLevel& l = r.levels[r.levelCount];
        l.level = chain.level;
        l.scale = chain.scale;
        l.pitch = static_cast<size_t>(chain.lw) * bpp;
        l.rows = chain.lh;
        l.bits = static_cast<uint8_t*>(std::malloc(l.pitch * l.rows));
        if (!l.bits) {
            r.truncated = true;  // the levels made so far are written
            return;
        }
        ++r.levelCount;
        AlphaMipChainWriteLevel(chain, l.bits, l.pitch);
        if (chain.level + 1 < chain.levels) AlphaMipChainAdvance(chain);
    }
}

void Compute(Rebuild& r)
{
    const int64_t start = Now();
    r.built = r.truncated = false;
    r.levelCount = 0;
    AlphaMipChain chain;
    if (AlphaMipChainAllocate(chain, r.shape.format, r.shape.width, r.shape.height, r.shape.levels)) {
        ComputeJob job{&r, &chain};
        if (!GuardedCall(ComputeBody, &job)) {
            r.built = false;
            FreeLevels(r);
        }
        AlphaMipChainFree(chain);
    }
    std::free(r.level0);
    r.level0 = nullptr;
    r.ticks = Now() - start;
}

DWORD WINAPI AlphaMipRebuildWorker(void*)
{
    for (;;) {
        WaitForSingleObject(g_rebuildEvent, INFINITE);
        for (;;) {
            const uint32_t built = __atomic_load_n(&g_built, __ATOMIC_RELAXED);
            if (built == __atomic_load_n(&g_head, __ATOMIC_ACQUIRE)) break;
            Compute(g_ring[built % kRebuildRing]);
            __atomic_add_fetch(&g_built, 1, __ATOMIC_RELEASE);
        }
    }
}

// ---- the drawing thread: queueing and finishing

// Level 0 copied out of the texture, packed; null when the builder refuses the texture (nothing
// counted) or level 0 cannot be read (a failed build).
uint8_t* CopyLevel0(Object* texture, TextureShape* shape)
{
    if (!TakesTexture(texture, shape)) return nullptr;
    d3d::LockedRect locked;
    if (!LockLevel(texture, 0, d3d::kLockReadOnly, &locked)) {
        Count(&g_failedBuilds);
        return nullptr;
    }
    const size_t rowBytes = static_cast<size_t>(shape->width) * AlphaMipBytesPerTexel(shape->format);
    auto* copy = static_cast<uint8_t*>(std::malloc(rowBytes * shape->height));
    CopyJob job{copy, static_cast<const uint8_t*>(locked.pBits), rowBytes, static_cast<size_t>(locked.Pitch), rowBytes,
                shape->height};
    const bool copied = copy && GuardedCall(CopyBody, &job);
    UnlockLevel(texture, 0);
    if (copied) return copy;
    std::free(copy);
    Count(&g_failedBuilds);
    return nullptr;
}

struct FinishJob {
    Rebuild* r;
    bool boosted;
    bool failed;
};
void FinishBody(void* p)
{
    auto* j = static_cast<FinishJob*>(p);
    Rebuild& r = *j->r;
    for (uint32_t i = 0; i < r.levelCount; ++i) {
        const RebuiltLevel& l = r.levels[i];
        if (l.scale > 1.0f) j->boosted = true;
        d3d::LockedRect locked;
        if (!LockLevel(r.texture, l.level, 0, &locked)) {
            j->failed = true;
            return;
        }
        CopyJob copy{static_cast<uint8_t*>(locked.pBits), l.bits, static_cast<size_t>(locked.Pitch), l.pitch, l.pitch,
                     l.rows};
        const bool written = GuardedCall(CopyBody, &copy);
        UnlockLevel(r.texture, l.level);
        if (!written) {
            j->failed = true;
            return;
        }
    }
}

void ReleaseBody(void* p)
{
    d3d::Release(static_cast<Object*>(p));
}

void Finish(Rebuild& r)
{
    const int64_t start = Now();
    if (!r.built) {
        Count(&g_failedBuilds);
    } else {
        CountKind(r.finalKind);
        Count(r.kind == kAlphaMipBlend ? &g_rebuiltToBlend : &g_rebuiltToCutout);
        FinishJob job{&r, false, false};
        if (!GuardedCall(FinishBody, &job)) job.failed = true;
        if (job.failed || r.truncated) Count(&g_failedBuilds);
        if (job.boosted) Count(&g_boostedBuilds);
    }
    FreeLevels(r);
    GuardedCall(ReleaseBody, r.texture);
    r.texture = nullptr;
    const int64_t ticks = r.ticks + (Now() - start);
    AddTicks(ticks);
    RaiseTo(&g_slowestRebuild, ticks);
}

bool StartWorker()
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!event) return false;
    g_rebuildEvent = event;
    HANDLE worker = CreateThread(nullptr, 0, AlphaMipRebuildWorker, nullptr, CREATE_SUSPENDED, nullptr);
    if (!worker) {
        CloseHandle(event);
        g_rebuildEvent = nullptr;
        return false;
    }
    SetThreadPriority(worker, THREAD_PRIORITY_BELOW_NORMAL);
    ResumeThread(worker);
    CloseHandle(worker);
    return true;
}

struct ClassToCount {
    int index;
};
void CountClass(void* context)
{
    __atomic_store_n(&g_classCount, static_cast<ClassToCount*>(context)->index + 1, __ATOMIC_RELEASE);
    g_stage0Texture = nullptr;
}

void RecheckBody(void* device)
{
    RecheckAlphaMipKind(static_cast<Object*>(device));
}

}  // namespace

void AlphaMipsPatchDevice(Object* device)
{
    if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE) || !device) return;
    auto** vtable = reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(device)));
    if (!vtable || vtable == g_deviceTableHandled) return;
    struct Patch {
        int slot;
        void* detour;
    } const patches[] = {
        {d3d::kSetTexture9, reinterpret_cast<void*>(AlphaMipsSetTexture)},
        {d3d::kDrawPrimitive9, reinterpret_cast<void*>(AlphaMipsDrawPrimitive)},
        {d3d::kDrawIndexedPrimitive9, reinterpret_cast<void*>(AlphaMipsDrawIndexedPrimitive)},
    };
    for (const Patch& p : patches) {
        void* held = reinterpret_cast<void*>(SafeReadPtr(reinterpret_cast<uintptr_t>(&vtable[p.slot])));
        if (held == p.detour) {
            g_deviceTableHandled = vtable;
            return;
        }
        if (!held || !IsImageMemory(held)) {
            Log("[alphamips] device slot %d is not image code - draw-time check NOT installed (chains keep the pixel "
                "guess).",
                p.slot);
            g_deviceTableHandled = vtable;
            return;
        }
    }
    const int taken = __atomic_load_n(&g_classCount, __ATOMIC_ACQUIRE);
    if (taken >= kDeviceClasses) {
        if (!__atomic_exchange_n(&g_classesFullLogged, 1, __ATOMIC_ACQ_REL))
            Log("[alphamips] more than %d device classes - draw-time check NOT installed on device %p.", kDeviceClasses,
                static_cast<void*>(device));
        g_deviceTableHandled = vtable;
        return;
    }
    // The class's methods are whole and counted before a slot leads to a detour that calls them.
    DeviceMethods& m = g_classes[taken];
    m.vtable = vtable;
    m.getRenderState = vtable[d3d::kGetRenderState9];
    m.getTexture = vtable[d3d::kGetTexture9];
    const SlotSwap swaps[] = {{patches[0].slot, patches[0].detour, &m.setTexture},
                              {patches[1].slot, patches[1].detour, &m.drawPrimitive},
                              {patches[2].slot, patches[2].detour, &m.drawIndexedPrimitive}};
    ClassToCount counting{taken};
    if (!SwapTableSlots(vtable, swaps, 3, CountClass, &counting)) {
        Log("[alphamips] device vtable not writable - draw-time check NOT installed.");
        g_deviceTableHandled = vtable;
        return;
    }
    g_deviceTableHandled = vtable;
    Log("[alphamips] draw-time check installed on device %p: a chain is rebuilt once if the game blends a texture the "
        "pixels took for a cut-out, or alpha-tests one they took for soft.",
        static_cast<void*>(device));
}

HRESULT __stdcall AlphaMipsSetTexture(Object* device, DWORD stage, Object* texture)
{
    if (stage == 0) g_stage0Texture = texture;
    return Saved<d3d::SetTextureFn>(&MethodsOf(device).setTexture)(device, stage, texture);
}

HRESULT __stdcall AlphaMipsDrawPrimitive(Object* device, UINT type, UINT startVertex, UINT primitiveCount)
{
    GuardedCall(RecheckBody, device);
    return Saved<d3d::DrawPrimitiveFn>(&MethodsOf(device).drawPrimitive)(device, type, startVertex, primitiveCount);
}

HRESULT __stdcall AlphaMipsDrawIndexedPrimitive(Object* device, UINT type, INT baseVertex, UINT minIndex, UINT vertices,
                                                UINT startIndex, UINT primitiveCount)
{
    GuardedCall(RecheckBody, device);
    return Saved<d3d::DrawIndexedPrimitiveFn>(&MethodsOf(device).drawIndexedPrimitive)(device, type, baseVertex, minIndex,
                                                                                       vertices, startIndex, primitiveCount);
}

void RecheckAlphaMipKind(Object* device)
{
    Object* texture = g_stage0Texture;
    if (!texture || !IsAlphaMipsEnabled()) return;
    AlphaMipEntry* e = FindAlphaMipEntry(g_table, reinterpret_cast<uintptr_t>(texture));
    if (!e || e->checked || e->pending) return;
    DWORD alphaTest = 0;
    const DeviceMethods& methods = MethodsOf(device);
    if (FAILED(Saved<d3d::GetRenderStateFn>(&methods.getRenderState)(device, d3d::kRsAlphaTestEnable, &alphaTest))) return;
    e->pending = 1;
    int kind;
    if (alphaTest) {
        e->checked = 1;
        if (e->kind == kAlphaMipCutout) return;
        kind = kAlphaMipCutout;
    } else {
        // A soft or blend texture drawn blended stays as it is, and is not looked at again.
        if (e->kind != kAlphaMipCutout) return;
        kind = kAlphaMipBlend;
    }
    // The device's own stage 0 must be the texture remembered, or a later draw tries again.
    Object* bound = nullptr;
    const HRESULT hr = Saved<d3d::GetTextureFn>(&methods.getTexture)(device, 0, &bound);
    if (SUCCEEDED(hr) && bound) d3d::Release(bound);
    const auto retryLater = [&](int oldKind) {
        e->kind = static_cast<uint8_t>(oldKind);
        e->checked = e->pending = 0;
    };
    if (FAILED(hr) || !bound || bound != texture) {
        e->checked = e->pending = 0;
        return;
    }
    const int oldKind = e->kind;
    e->kind = static_cast<uint8_t>(kind);
    if (!g_rebuildEvent && !StartWorker()) {
        retryLater(oldKind);
        return;
    }
    const uint32_t head = __atomic_load_n(&g_head, __ATOMIC_RELAXED);
    if (head - __atomic_load_n(&g_tail, __ATOMIC_RELAXED) >= kRebuildRing) {
        Count(&g_queueFull);
        if (!__atomic_exchange_n(&g_queueFullLogged, 1, __ATOMIC_ACQ_REL))
            Log("[alphamips] rebuild queue full (%u) - checks retried later.", kRebuildRing);
        retryLater(oldKind);
        return;
    }
    // Direct3D is called here, on the drawing thread; the worker gets pixels only.
    Rebuild& r = g_ring[head % kRebuildRing];
    r.level0 = CopyLevel0(texture, &r.shape);
    if (!r.level0) {
        // Nothing was queued: the entry goes back to the kind its levels were built as, and the
        // next draw looks at it again.
        retryLater(oldKind);
        return;
    }
    r.texture = texture;
    r.kind = kind;
    reinterpret_cast<d3d::AddRefFn>(d3d::VtableOf(texture)[d3d::kAddRef])(texture);
    __atomic_add_fetch(&g_head, 1, __ATOMIC_RELEASE);
    SetEvent(g_rebuildEvent);
}

void AlphaMipsFinishRebuilds()
{
    for (;;) {
        const uint32_t tail = __atomic_load_n(&g_tail, __ATOMIC_RELAXED);
        if (tail == __atomic_load_n(&g_built, __ATOMIC_ACQUIRE)) return;
        Finish(g_ring[tail % kRebuildRing]);
        __atomic_add_fetch(&g_tail, 1, __ATOMIC_RELEASE);
    }
}

namespace {

void PatchDeviceBody(void* device)
{
    AlphaMipsPatchDevice(static_cast<Object*>(device));
}

}  // namespace

void TickAlphaMips()
{
    if (Object* device = __atomic_load_n(&GfxContext9().gameDevice, __ATOMIC_ACQUIRE)) GuardedCall(PatchDeviceBody, device);
    // The rebuilds the draw-time check queued are written here, on the thread that draws.
    AlphaMipsFinishRebuilds();
}
