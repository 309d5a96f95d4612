/*
 * Changes the alpha of matching 32 x 32 textures between their lock and their unlock.
 * InstallGlassOpacity reads the setting, GlassOpacityArm then swaps two slots in the method table
 * the textures share, and from there the lock detour notes candidates in a small table under a
 * critical section, while the unlock detour takes the entry out and has it rewritten. Installing
 * has to come first: it creates the critical section that the detours enter. The enable switch and
 * the armed flag are atomics, as the menu and the detours share them.
 */
#include "render/effects/glass_opacity.h"

#include <cstdint>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/device/table_slots.h"
#include "render/effects/glass_opacity_core.h"

using d3d::Object;

namespace {

constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kFormatA1R5G5B5 = 25;
constexpr uint32_t kFormatA4R4G4B4 = 26;
constexpr int kPendingLocks = 16;

// At 0 the installer returns early, so the switch stays off and no slot is wrapped.
int32_t g_opacity;
uint8_t g_enabled;  // the live switch: a plain byte the menu writes
uint8_t g_armed;
void* g_lockRect;    // what the texture class's slots held before the wraps
void* g_unlockRect;
long g_inspected, g_rewritten, g_a1r5g5b5Seen;

// Level-0 locks of 32 x 32 alpha textures waiting for their unlock.
struct PendingLock {
    Object* texture;  // null: free
    uint8_t* bits;
    int32_t pitch;
    uint32_t format;
};
PendingLock g_pending[kPendingLocks];
CRITICAL_SECTION g_pendingLock;
bool g_pendingLockMade;

void Count(long* counter)
{
    __atomic_add_fetch(counter, 1, __ATOMIC_RELAXED);
}

bool Enabled()
{
    return __atomic_load_n(&g_enabled, __ATOMIC_ACQUIRE) != 0;
}

template <class Fn>
Fn Saved(void* const* slot)
{
    return reinterpret_cast<Fn>(__atomic_load_n(slot, __ATOMIC_ACQUIRE));
}

// A texture locked again before its unlock replaces its entry, so that no entry outlives the
// lock it was taken for.
void RecordLock(Object* texture, const d3d::LockedRect& locked, uint32_t format)
{
    EnterCriticalSection(&g_pendingLock);
    PendingLock* place = nullptr;
    for (auto& p : g_pending) {
        if (p.texture == texture) {
            place = &p;
            break;
        }
        // The first free place is only remembered; the scan goes on because the texture may
        // already have an entry further along.
        if (!p.texture && !place) place = &p;
    }
    // With all 16 places taken, the lock is not recorded and the texture keeps its alpha.
    if (place) *place = {texture, static_cast<uint8_t*>(locked.pBits), locked.Pitch, format};
    LeaveCriticalSection(&g_pendingLock);
}

// Copies the entry out and frees it in one step under the lock, so the pixel rewrite can run after
// the critical section is left.
bool TakeLock(Object* texture, PendingLock* out)
{
    bool found = false;
    EnterCriticalSection(&g_pendingLock);
    for (auto& p : g_pending) {
        if (p.texture != texture) continue;
        *out = p;
        p = {};
        found = true;
        break;
    }
    LeaveCriticalSection(&g_pendingLock);
    return found;
}

struct RewriteJob {
    PendingLock lock;
    bool rewritten;
};
// Called through GuardedCall, because it works on memory at a pointer noted at lock time. If it
// faults, rewritten stays false and the unlock still goes ahead.
void RewriteBody(void* p)
{
    auto* j = static_cast<RewriteJob*>(p);
    j->rewritten = RewriteGlassAlpha(j->lock.format, j->lock.bits, static_cast<size_t>(j->lock.pitch),
                                     static_cast<uint32_t>(g_opacity));
}

}  // namespace

void InstallGlassOpacity()
{
    g_opacity = GetSettings()->gfx_car_glass_opacity;
    if (g_opacity == 0) {
        Log("[glass] car_glass_opacity = 0, vanilla. Car windows keep their authored alpha of %u, so a sightline through "
            "two panes still leaves 18%% of the background showing.",
            kGlassAuthoredAlpha);
        return;
    }
    if (!g_pendingLockMade) {
        InitializeCriticalSection(&g_pendingLock);
        g_pendingLockMade = true;
    }
    for (auto& p : g_pending) p = {};
    // Set last, with release order: whoever sees the switch on also finds the critical section and
    // the empty table ready.
    __atomic_store_n(&g_enabled, 1, __ATOMIC_RELEASE);
}

// Textures of one class share a method table, so wrapping it through the first texture covers the
// rest; later calls return at the armed check.
void GlassOpacityArm(Object* texture)
{
    if (__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE) || !Enabled() || !texture) return;
    void** vtable = d3d::VtableOf(texture);
    if (!vtable) return;
    // Slot 20 may already carry the mip chains' wrap, which then runs inside this one. Both slots
    // change together or neither does.
    const SlotSwap both[] = {{d3d::kLockRect9, reinterpret_cast<void*>(GlassOpacityLockRect), &g_lockRect},
                             {d3d::kUnlockRect9, reinterpret_cast<void*>(GlassOpacityUnlockRect), &g_unlockRect}};
    if (!SwapTableSlots(vtable, both, 2)) {
        Log("[glass] could not patch the IDirect3DTexture9 vtable; staying vanilla.");
        // With the switch off and nothing armed, neither this function nor the menu's setter turns
        // it back on.
        __atomic_store_n(&g_enabled, 0, __ATOMIC_RELEASE);
        return;
    }
    __atomic_store_n(&g_armed, 1, __ATOMIC_RELEASE);
    Log("[glass] ARMED - car window alpha %u -> %d. Matches 32x32 textures whose alpha is UNIFORMLY %u, which a full "
        "census of all 1,968 p3d files showed is vehicle glass and nothing else (54 images, all cars). Textures "
        "already uploaded keep the authored value until reloaded.",
        kGlassAuthoredAlpha, g_opacity, kGlassAuthoredAlpha);
}

HRESULT __stdcall GlassOpacityLockRect(Object* texture, UINT level, d3d::LockedRect* locked, const RECT* rect,
                                       DWORD flags)
{
    // The real lock runs first, since it supplies the pixel pointer and pitch noted below.
    const HRESULT hr = Saved<d3d::LockRectFn>(&g_lockRect)(texture, level, locked, rect, flags);
    // A read-only lock's pixels must not change: nothing is recorded for it.
    if (FAILED(hr) || !Enabled() || level != 0 || !locked || !locked->pBits || rect || (flags & d3d::kLockReadOnly))
        return hr;
    // Only whole-level locks get here; a partial one could not show whether all 1,024 texels
    // match.
    d3d::SurfaceDesc9 desc{};
    const auto getDesc = d3d::Slot<d3d::GetLevelDescFn>(texture, d3d::kGetLevelDesc9);
    if (FAILED(getDesc(texture, 0, &desc)) || desc.Width != kGlassSide || desc.Height != kGlassSide) return hr;
    if (desc.Format == kFormatA1R5G5B5) Count(&g_a1r5g5b5Seen);
    else if (desc.Format == kFormatA8R8G8B8 || desc.Format == kFormatA4R4G4B4) RecordLock(texture, *locked, desc.Format);
    return hr;
}

HRESULT __stdcall GlassOpacityUnlockRect(Object* texture, UINT level)
{
    // Every level-0 unlock ends its lock's entry; the switch decides only whether it is rewritten.
    PendingLock lock;
    // TakeLock is tested before Enabled so that it runs even with the switch off; otherwise a
    // stale pixel pointer would stay in the table. The rewrite comes before the real unlock, as
    // the pointer is valid only until then.
    if (level == 0 && TakeLock(texture, &lock) && Enabled()) {
        Count(&g_inspected);
        if (lock.bits && lock.pitch > 0) {
            RewriteJob job{lock, false};
            if (GuardedCall(RewriteBody, &job) && job.rewritten) Count(&g_rewritten);
        }
    }
    return Saved<d3d::UnlockRectFn>(&g_unlockRect)(texture, level);
}

bool IsGlassOpacityEnabled()
{
    return Enabled();
}

// Does nothing before arming, which also keeps a setting of 0 from being switched on.
void SetGlassOpacityEnabled(bool on)
{
    if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE) || on == Enabled()) return;
    __atomic_store_n(&g_enabled, static_cast<uint8_t>(on), __ATOMIC_RELEASE);
    Log("[glass] car glass opacity %s (takes effect on textures loaded from now on; reload the level to apply it "
        "everywhere).",
        on ? "ON" : "off");
}

void ReportGlassOpacity()
{
    if (!__atomic_load_n(&g_armed, __ATOMIC_ACQUIRE)) {
        if (g_opacity > 0)
            Log("[glass] armed but no texture ever reached the hook - the vtable was never harvested, so nothing was "
                "changed.");
        return;
    }
    // Both counters count unlocks, not distinct textures: one locked and unlocked twice can be
    // inspected twice.
    const long rewritten = __atomic_load_n(&g_rewritten, __ATOMIC_RELAXED);
    const long inspected = __atomic_load_n(&g_inspected, __ATOMIC_RELAXED);
    Log("[glass] summary: %ld texture(s) rewritten to alpha %d, of %ld 32x32 alpha-format upload(s) inspected.%s",
        rewritten, g_opacity, inspected,
        __atomic_load_n(&g_a1r5g5b5Seen, __ATOMIC_RELAXED)
            ? " Some matched the size but arrived as A1R5G5B5, which has a single alpha bit and cannot carry 145 - "
              "those were left alone."
            : "");
    if (rewritten == 0 && inspected > 0)
        Log("[glass] nothing matched the fingerprint. Either the glass uploads in a format not handled here, or the "
            "alpha is no longer uniform by the time it reaches the driver - check before assuming the feature is "
            "simply off.");
}
