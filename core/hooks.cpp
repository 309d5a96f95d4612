#include "core/hooks.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "core/hot_patch.h"
#include "core/log.h"
#include "core/rel32.h"

namespace {

constexpr uint8_t kNop = 0x90;
constexpr size_t kJmpSize = kRel32Bytes;

std::atomic<uint32_t> g_mainThreadId{0};

// Trampolines are carved out of shared executable blocks, each on a boundary of its own 16
// bytes, rather than given an allocation each. VirtualAlloc hands out 64 KB-aligned blocks:
// one per hook put every trampoline at the same low address bits, where they all compete for
// the same instruction-cache set and branch-predictor entries, so that a frame that ran
// through more than a handful of hooks paid several times a direct call for each; and each
// took 64 KB of the host's address space.
constexpr uint32_t kTrampolineBlock = 0x10000;  // one allocation granule
constexpr uint32_t kTrampolineAlign = 16;
constexpr uint8_t kInt3 = 0xCC;

// The block in use and how many of its bytes are taken, in one word, so that threads that
// install hooks at the same time take slots without a lock: the block's address in the high
// half, the bytes taken in the low half.
std::atomic<uint64_t> g_trampolines{0};

uint32_t SlotSize(size_t bytes)
{
    return static_cast<uint32_t>((bytes + kTrampolineAlign - 1) & ~size_t{kTrampolineAlign - 1});
}

// A slot of at least `bytes`, filled with int3 so that a stray jump into its spare bytes traps;
// null when a new block was needed and none could be had.
uint8_t* TakeTrampoline(size_t bytes)
{
    if (bytes > kTrampolineBlock) {  // more than any host site steals: a block of its own
        auto* own = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
        if (own) memset(own, kInt3, bytes);
        return own;
    }
    const uint32_t size = SlotSize(bytes);
    uint64_t now = g_trampolines.load(std::memory_order_acquire);
    for (;;) {
        const auto block = static_cast<uintptr_t>(now >> 32);
        const auto taken = static_cast<uint32_t>(now);
        uint8_t* slot = nullptr;
        if (block && taken + size <= kTrampolineBlock) {
            if (!g_trampolines.compare_exchange_weak(now, now + size, std::memory_order_acq_rel)) continue;
            slot = reinterpret_cast<uint8_t*>(block + taken);
        } else {
            void* fresh = VirtualAlloc(nullptr, kTrampolineBlock, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            if (!fresh) return nullptr;
            const uint64_t next = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fresh)) << 32) | size;
            if (!g_trampolines.compare_exchange_strong(now, next, std::memory_order_acq_rel)) {
                VirtualFree(fresh, 0, MEM_RELEASE);  // another thread put a block in first: take from that
                continue;
            }
            slot = static_cast<uint8_t*>(fresh);
        }
        memset(slot, kInt3, size);
        return slot;
    }
}

// Gives back the slot taken for a hook that did not go in, when no slot was taken after it;
// otherwise its bytes stay unused.
void GiveBackTrampoline(uint8_t* slot, size_t bytes)
{
    const uint32_t size = SlotSize(bytes);
    uint64_t now = g_trampolines.load(std::memory_order_acquire);
    if (static_cast<uintptr_t>(now >> 32) + static_cast<uint32_t>(now) != reinterpret_cast<uintptr_t>(slot) + size)
        return;
    g_trampolines.compare_exchange_strong(now, now - size, std::memory_order_acq_rel);
}

// The spans written. Far more room than the whole system's host changes take; a write past
// the end is still made, only not remembered.
constexpr size_t kMaxOwnWrites = 4096;
HostRange g_ownWrites[kMaxOwnWrites];
size_t g_ownWriteCount;
SRWLOCK g_ownWritesLock = SRWLOCK_INIT;

SRWLOCK g_protectLock = SRWLOCK_INIT;

void RememberOwnWrite(uintptr_t start, size_t count)
{
    AcquireSRWLockExclusive(&g_ownWritesLock);
    if (g_ownWriteCount < kMaxOwnWrites) g_ownWrites[g_ownWriteCount++] = HostRange{start, start + count};
    ReleaseSRWLockExclusive(&g_ownWritesLock);
}

void PutPatch(uint8_t* at, uintptr_t target, uintptr_t detour, size_t steal)
{
    PutRel32(at, kJumpRel32, target, detour);
    memset(at + kJmpSize, kNop, steal - kJmpSize);
}

std::atomic<void (*)(uintptr_t)> g_jumpObserver{nullptr};

// The patch goes in with one locked 8-byte exchange when it lies within one aligned quadword
// (most host functions start 16-byte aligned, so most hook sites do): a thread that runs into
// the target meanwhile executes either the old bytes or the new jump, never a mix of both.
// Elsewhere it is a plain copy, and the install order keeps threads away.
void WritePatchBytes(uintptr_t target, uintptr_t detour, size_t steal)
{
    uintptr_t block = target & ~uintptr_t{7};
    if (target + steal > block + 8) {
        PutPatch(reinterpret_cast<uint8_t*>(target), target, detour, steal);
        return;
    }
    auto* word = reinterpret_cast<uint64_t*>(block);
    uint64_t old;
    memcpy(&old, word, 8);
    for (;;) {
        uint64_t next = old;
        PutPatch(reinterpret_cast<uint8_t*>(&next) + (target - block), target, detour, steal);
        if (__atomic_compare_exchange_n(word, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
    }
}

void WritePatch(uintptr_t target, uintptr_t detour, size_t steal)
{
    WritePatchBytes(target, detour, steal);
    if (auto observer = g_jumpObserver.load(std::memory_order_acquire)) observer(target);
}

}  // namespace

bool InstallInlineHook(uintptr_t target, void* detour, int stealLen, const void* expected, int expectedLen,
                       void** trampolineOut)
{
    if (trampolineOut) *trampolineOut = nullptr;
    if (expectedLen < 0 || !BytesEqual(target, expected, static_cast<size_t>(expectedLen))) {
        Log("InstallInlineHook 0x%08X: SIGNATURE MISMATCH - patch skipped.", static_cast<unsigned>(target));
        return false;
    }
    if (stealLen < static_cast<int>(kJmpSize)) {
        Log("InstallInlineHook: stealLen<5");
        return false;
    }
    const size_t steal = static_cast<size_t>(stealLen);
    uint8_t* trampoline = TakeTrampoline(steal + kJmpSize);
    if (!trampoline) {
        Log("InstallInlineHook: VirtualAlloc failed");
        return false;
    }
    memcpy(trampoline, reinterpret_cast<const void*>(target), steal);
    PutRel32(trampoline + steal, kJumpRel32, reinterpret_cast<uintptr_t>(trampoline + steal), target + steal);
    FlushInstructionCache(GetCurrentProcess(), trampoline, steal + kJmpSize);
    if (trampolineOut) __atomic_store_n(trampolineOut, static_cast<void*>(trampoline), __ATOMIC_RELEASE);

    DWORD oldProtect;
    HostProtectLock protectLock;
    if (!VirtualProtect(reinterpret_cast<void*>(target), steal, PAGE_EXECUTE_READWRITE, &oldProtect)) {
        Log("InstallInlineHook: VirtualProtect failed");
        if (trampolineOut) *trampolineOut = nullptr;
        GiveBackTrampoline(trampoline, steal + kJmpSize);
        return false;
    }
    RememberOwnWrite(target, steal);
    WritePatch(target, reinterpret_cast<uintptr_t>(detour), steal);
    VirtualProtect(reinterpret_cast<void*>(target), steal, oldProtect, &oldProtect);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(target), steal);
    Log("InstallInlineHook 0x%08X OK (steal=%d, tramp=%p, detour=%p)", static_cast<unsigned>(target), stealLen,
        static_cast<void*>(trampoline), detour);
    return true;
}

bool PrepareInlineHook(const InlineHookSite& site, PreparedInlineHook* out)
{
    *out = PreparedInlineHook{};
    if (site.trampoline) *site.trampoline = nullptr;
    if (site.expectedLen < 0 || !BytesEqual(site.address, site.expected, static_cast<size_t>(site.expectedLen))) return false;
    if (site.stealLen < static_cast<int>(kJmpSize)) return false;
    const size_t steal = static_cast<size_t>(site.stealLen);
    uint8_t* trampoline = TakeTrampoline(steal + kJmpSize);
    if (!trampoline) return false;
    memcpy(trampoline, reinterpret_cast<const void*>(site.address), steal);
    PutRel32(trampoline + steal, kJumpRel32, reinterpret_cast<uintptr_t>(trampoline + steal), site.address + steal);
    FlushInstructionCache(GetCurrentProcess(), trampoline, steal + kJmpSize);
    out->target = site.address;
    out->detour = reinterpret_cast<uintptr_t>(site.detour);
    out->stealLen = site.stealLen;
    out->trampolineOut = site.trampoline;
    out->trampoline = trampoline;
    return true;
}

void DropPreparedInlineHook(PreparedInlineHook& hook)
{
    if (!hook.trampoline) return;
    if (hook.trampolineOut) *hook.trampolineOut = nullptr;
    GiveBackTrampoline(hook.trampoline, static_cast<size_t>(hook.stealLen) + kJmpSize);
    hook.trampoline = nullptr;
}

bool CommitInlineHookGroup(PreparedInlineHook* hooks, int count)
{
    constexpr int kMaxGroup = 16;
    if (count < 0 || count > kMaxGroup) return false;
    for (int i = 0; i < count; ++i)
        if (!hooks[i].trampoline) return false;
    DWORD oldProtect[kMaxGroup];
    HostProtectLock protectLock;
    int changed = 0;
    for (; changed < count; ++changed) {
        if (!VirtualProtect(reinterpret_cast<void*>(hooks[changed].target), static_cast<size_t>(hooks[changed].stealLen),
                            PAGE_EXECUTE_READWRITE, &oldProtect[changed]))
            break;
    }
    // Given back in the opposite order: two targets on one page end with the page's own protection.
    auto restore = [&](int upTo) {
        for (int i = upTo - 1; i >= 0; --i) {
            DWORD ignored;
            VirtualProtect(reinterpret_cast<void*>(hooks[i].target), static_cast<size_t>(hooks[i].stealLen), oldProtect[i],
                           &ignored);
        }
    };
    if (changed < count) {
        restore(changed);
        for (int i = count - 1; i >= 0; --i) DropPreparedInlineHook(hooks[i]);
        return false;
    }
    for (int i = 0; i < count; ++i)
        if (hooks[i].trampolineOut) __atomic_store_n(hooks[i].trampolineOut, static_cast<void*>(hooks[i].trampoline), __ATOMIC_RELEASE);
    for (int i = 0; i < count; ++i) {
        RememberOwnWrite(hooks[i].target, static_cast<size_t>(hooks[i].stealLen));
        WritePatch(hooks[i].target, hooks[i].detour, static_cast<size_t>(hooks[i].stealLen));
    }
    restore(count);
    for (int i = 0; i < count; ++i) {
        FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(hooks[i].target), static_cast<size_t>(hooks[i].stealLen));
        Log("InstallInlineHook 0x%08X OK (steal=%d, tramp=%p, detour=%p)", static_cast<unsigned>(hooks[i].target),
            hooks[i].stealLen, static_cast<void*>(hooks[i].trampoline), reinterpret_cast<void*>(hooks[i].detour));
    }
    return true;
}

HostProtectLock::HostProtectLock()
{
    AcquireSRWLockExclusive(&g_protectLock);
}

HostProtectLock::~HostProtectLock()
{
    ReleaseSRWLockExclusive(&g_protectLock);
}

void SetInlineHookJumpObserver(void (*observer)(uintptr_t target))
{
    g_jumpObserver.store(observer, std::memory_order_release);
}

bool InstallInlineHook(const InlineHookSite& site)
{
    return InstallInlineHook(site.address, reinterpret_cast<void*>(site.detour), site.stealLen, site.expected,
                             site.expectedLen, site.trampoline);
}

bool WriteHostCode(uintptr_t host, const void* data, size_t count)
{
    DWORD oldProtect;
    HostProtectLock protectLock;
    if (!VirtualProtect(reinterpret_cast<void*>(host), count, PAGE_EXECUTE_READWRITE, &oldProtect)) return false;
    RememberOwnWrite(host, count);
    memcpy(reinterpret_cast<void*>(host), data, count);
    VirtualProtect(reinterpret_cast<void*>(host), count, oldProtect, &oldProtect);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(host), count);
    return true;
}

bool WriteHostCodeAtomic(uintptr_t host, const void* data, size_t count)
{
    const uintptr_t block = host & ~uintptr_t{7};
    if (count == 0 || count > 8 || host + count > block + 8) return false;
    DWORD oldProtect;
    HostProtectLock protectLock;
    if (!VirtualProtect(reinterpret_cast<void*>(block), 8, PAGE_EXECUTE_READWRITE, &oldProtect)) return false;
    RememberOwnWrite(host, count);
    auto* word = reinterpret_cast<uint64_t*>(block);
    uint64_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    for (;;) {
        uint64_t next = old;
        memcpy(reinterpret_cast<uint8_t*>(&next) + (host - block), data, count);
        if (__atomic_compare_exchange_n(word, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) break;
    }
    VirtualProtect(reinterpret_cast<void*>(block), 8, oldProtect, &oldProtect);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(block), 8);
    return true;
}

bool WriteHostCodeLive(uintptr_t host, const void* data, size_t count)
{
    return WriteHostCodeAtomic(host, data, count) || WriteHostCode(host, data, count);
}

bool InstallHotPatchHook(uintptr_t target, void* detour, void** trampolineOut)
{
    if (trampolineOut) *trampolineOut = nullptr;
    const uintptr_t pad = target - kRel32Bytes;
    uint8_t seen[kRel32Bytes + 2];
    if ((target & 7) == 7 || !SafeRead(pad, seen, sizeof seen) || !IsHotPatchSpace(seen, seen + kRel32Bytes)) return false;
    uint8_t jump[kRel32Bytes];
    PutRel32(jump, kJumpRel32, pad, reinterpret_cast<uintptr_t>(detour));
    if (!WriteHostCode(pad, jump, sizeof jump)) return false;
    if (trampolineOut) __atomic_store_n(trampolineOut, reinterpret_cast<void*>(target + 2), __ATOMIC_RELEASE);
    if (!WriteHostCodeAtomic(target, kHotPatchBack, sizeof kHotPatchBack)) {
        if (trampolineOut) *trampolineOut = nullptr;
        WriteHostCode(pad, seen, kRel32Bytes);
        return false;
    }
    if (auto observer = g_jumpObserver.load(std::memory_order_acquire)) observer(target);
    Log("InstallHotPatchHook 0x%08X OK (tramp=%p, detour=%p)", static_cast<unsigned>(target),
        reinterpret_cast<void*>(target + 2), detour);
    return true;
}

bool PatchImportSlot(uintptr_t slot, const void* value)
{
    DWORD oldProtect;
    HostProtectLock protectLock;
    if (!VirtualProtect(reinterpret_cast<void*>(slot), 4, PAGE_READWRITE, &oldProtect)) return false;
    // Other threads may call through the slot right now: one aligned store, never torn.
    __atomic_store_n(reinterpret_cast<uintptr_t*>(slot), reinterpret_cast<uintptr_t>(value), __ATOMIC_SEQ_CST);
    VirtualProtect(reinterpret_cast<void*>(slot), 4, oldProtect, &oldProtect);
    return true;
}

size_t GetOwnCodeWrites(HostRange* out, size_t max)
{
    AcquireSRWLockShared(&g_ownWritesLock);
    const size_t n = g_ownWriteCount;
    for (size_t i = 0; i < n && i < max; ++i) out[i] = g_ownWrites[i];
    ReleaseSRWLockShared(&g_ownWritesLock);
    return n;
}

uint32_t GetMainThreadId()
{
    return g_mainThreadId.load(std::memory_order_acquire);
}

void LatchMainThreadId()
{
    uint32_t none = 0;
    g_mainThreadId.compare_exchange_strong(none, GetCurrentThreadId(), std::memory_order_acq_rel);
}
