// The blocking-call probe. The wait detours record on the host's main thread only, so their
// table needs no lock beyond the reporting flag (the report runs on the main thread too); the
// memory detours run on any thread: their totals are interlocked and their table sits under a
// spin lock. Hooks stay for the life of the process; there is no exit report.
#include "diag/block_probe.h"

#include <windows.h>

#include <cstring>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/rel32.h"
#include "core/settings.h"
#include "diag/block_probe_core.h"

namespace {

// The names' texts are the rows' identities.
const char kSleep[] = "Sleep";
// Rows are matched by pointer, not by text, so a detour must pass this very array at each call.
// The same text also serves as the export name when the hook goes in.
const char kWfso[] = "WaitForSingleObject";
const char kWfmo[] = "WaitForMultipleObjects";
const char kEcs[] = "EnterCriticalSection";
const char kRead[] = "ReadFile";
const char kSleepEx[] = "SleepEx";
const char kWfsoEx[] = "WaitForSingleObjectEx";
const char kMsgWait[] = "MsgWaitForMultipleObjects";
const char kCommit[] = "commit";
const char kDecommit[] = "decommit";
const char kRelease[] = "release";

// The ways on to the real functions. Each slot starts null, is filled when its hook is installed
// and is called by the matching detour.
struct Trampolines {
    void *sleep, *wfso, *wfmo, *ecs, *read, *sleepEx, *wfsoEx, *msgWait, *virtualAlloc, *virtualFree;
};

// Static storage starts it at zero: disarmed, tables empty, lock free. A detour that runs while
// InstallBlockProbe is still placing hooks therefore just passes its call on.
struct Probe {
    // Frequency and threshold are written once, before armed is set, so the detours can read them
    // without a lock.
    int64_t frequency;
    int64_t thresholdTicks;
    volatile LONG armed;
    // 1 while ReportBlockProbeTables works, which keeps waits caused by its own logging out of the
    // table it is reading.
    volatile LONG reporting;
    BlockSiteTable sites;
    volatile LONG vaLock;
    VaSiteTable va;
    // KB since BlockProbeTakeVaTotals last ran. They are kept apart from the rows of `va`, so the
    // per-frame reading and the periodic table do not disturb each other.
    volatile LONG committedKb, decommittedKb, releasedKb;
    Trampolines t;
};

Probe g;

// The calling thread's id from its thread block: the one comparison a call off the main thread
// costs.
inline uint32_t CurrentThreadId()
{
    uint32_t id;
    // In a 32-bit Windows process fs addresses the thread's own block, which holds the thread id
    // at offset 0x24. The offset does not carry over to 64-bit code.
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
}

inline bool Recording()
{
    const uint32_t main = GetMainThreadId();
    // The id is 0 until the main thread is known, and nothing is recorded until then. Calls from
    // other threads leave here, before either flag is read.
    if (main == 0 || CurrentThreadId() != main) return false;
    // The acquire on armed pairs with the release store that ends the hooking in
    // InstallBlockProbe: whoever sees 1 also sees the frequency, the threshold and the
    // trampolines.
    return __atomic_load_n(&g.armed, __ATOMIC_ACQUIRE) && !__atomic_load_n(&g.reporting, __ATOMIC_ACQUIRE);
}

inline int64_t Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Runs after the real call has returned, and only where Recording() was true before it, so it is
// on the main thread and may touch g.sites without a lock.
void BlockProbeRecordCall(const char* api, void* site, int64_t start)
{
    // 0 stands for a wait below the threshold, which leaves no trace, not even in a count.
    const uint32_t us = BlockWaitUs(Now() - start, g.thresholdTicks, g.frequency);
    if (us) RecordBlockSite(g.sites, api, reinterpret_cast<uintptr_t>(site), us);
}

// Spins until the exchange turns 0 into 1. Waiting threads burn processor time meanwhile, so the
// lock is held just for one table operation.
void LockVa()
{
    while (InterlockedCompareExchange(&g.vaLock, 1, 0) != 0) YieldProcessor();
}

void UnlockVa()
{
    // The interlocked store is a full barrier: the table writes are visible before another thread
    // can find the lock free.
    InterlockedExchange(&g.vaLock, 0);
}

void BlockProbeRecordVa(const char* kind, void* site, SIZE_T bytes)
{
    const uint32_t main = GetMainThreadId();
    // While the main thread's id is still 0, a call is booked as the main thread's.
    const bool other = main != 0 && CurrentThreadId() != main;
    LockVa();
    RecordVaSite(g.va, kind, reinterpret_cast<uintptr_t>(site), other, static_cast<uint32_t>(bytes));
    UnlockVa();
}

// The wait detours: the hooked function's own arguments and result.
#define VELTRA_TIMED(api, slot, Fn, ...)                                          \
    do {                                                                          \
        if (!Recording()) return reinterpret_cast<Fn>(g.t.slot)(__VA_ARGS__);     \
        const int64_t start = Now();                                              \
        auto result = reinterpret_cast<Fn>(g.t.slot)(__VA_ARGS__);                \
        BlockProbeRecordCall(api, __builtin_return_address(0), start);            \
        return result;                                                            \
    } while (0)

using SleepFn = void(WINAPI*)(DWORD);
using WfsoFn = DWORD(WINAPI*)(HANDLE, DWORD);
using WfmoFn = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD);
using EcsFn = void(WINAPI*)(LPCRITICAL_SECTION);
using ReadFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using SleepExFn = DWORD(WINAPI*)(DWORD, BOOL);
using WfsoExFn = DWORD(WINAPI*)(HANDLE, DWORD, BOOL);
using MsgWaitFn = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
using VirtualAllocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using VirtualFreeFn = BOOL(WINAPI*)(LPVOID, SIZE_T, DWORD);

// Written out instead of using VELTRA_TIMED, because a void call has no result to keep. The same
// holds for EnterCriticalSectionDetour.
void WINAPI SleepDetour(DWORD ms)
{
    if (!Recording()) return reinterpret_cast<SleepFn>(g.t.sleep)(ms);
    const int64_t start = Now();
    reinterpret_cast<SleepFn>(g.t.sleep)(ms);
    // The return address must be taken in the detour's own body: there it is the place that called
    // Sleep, while inside a helper it would be this detour.
    BlockProbeRecordCall(kSleep, __builtin_return_address(0), start);
}

DWORD WINAPI WaitForSingleObjectDetour(HANDLE h, DWORD ms)
{
    VELTRA_TIMED(kWfso, wfso, WfsoFn, h, ms);
}

DWORD WINAPI WaitForMultipleObjectsDetour(DWORD n, const HANDLE* handles, BOOL all, DWORD ms)
{
    VELTRA_TIMED(kWfmo, wfmo, WfmoFn, n, handles, all, ms);
}

// Hooked only with its own setting. An entry that gets the section in under 400 us leaves no row,
// so what shows up is contention.
void WINAPI EnterCriticalSectionDetour(LPCRITICAL_SECTION cs)
{
    if (!Recording()) return reinterpret_cast<EcsFn>(g.t.ecs)(cs);
    const int64_t start = Now();
    reinterpret_cast<EcsFn>(g.t.ecs)(cs);
    BlockProbeRecordCall(kEcs, __builtin_return_address(0), start);
}

BOOL WINAPI ReadFileDetour(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    // The time runs until ReadFile returns. For an overlapped read that is the time to issue it,
    // not the time until the data has arrived.
    VELTRA_TIMED(kRead, read, ReadFn, file, buffer, count, read, overlapped);
}

DWORD WINAPI SleepExDetour(DWORD ms, BOOL alertable)
{
    // An alertable wait runs queued APCs before it returns, so their time is part of the figure.
    VELTRA_TIMED(kSleepEx, sleepEx, SleepExFn, ms, alertable);
}

DWORD WINAPI WaitForSingleObjectExDetour(HANDLE h, DWORD ms, BOOL alertable)
{
    VELTRA_TIMED(kWfsoEx, wfsoEx, WfsoExFn, h, ms, alertable);
}

DWORD WINAPI MsgWaitForMultipleObjectsDetour(DWORD n, const HANDLE* handles, BOOL all, DWORD ms, DWORD mask)
{
    VELTRA_TIMED(kMsgWait, msgWait, MsgWaitFn, n, handles, all, ms, mask);
}

#undef VELTRA_TIMED

LPVOID WINAPI VirtualAllocDetour(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    void* result = reinterpret_cast<VirtualAllocFn>(g.t.virtualAlloc)(address, size, type, protect);
    // The real call comes first, so a failed request counts nothing, and neither does a plain
    // reservation without MEM_COMMIT.
    if (__atomic_load_n(&g.armed, __ATOMIC_ACQUIRE) && result && (type & MEM_COMMIT)) {
        // The requested size counts, in whole KB rounded down: 6,000 bytes add 5.
        InterlockedExchangeAdd(&g.committedKb, static_cast<LONG>(size / 1024));
        BlockProbeRecordVa(kCommit, __builtin_return_address(0), size);
    }
    return result;
}

BOOL WINAPI VirtualFreeDetour(LPVOID address, SIZE_T size, DWORD type)
{
    // Read once, so that the measuring before the call and the counting after it agree even if the
    // probe is armed in between.
    const bool armed = __atomic_load_n(&g.armed, __ATOMIC_ACQUIRE);
    SIZE_T counted = size;
    // A release must pass size 0, which says nothing about how much goes back. The region is
    // measured before the call because afterwards the allocation is gone. The figure includes
    // pages that were reserved but not committed.
    if (armed && (type & MEM_RELEASE) && size == 0) counted = RegionAllocationSize(address);
    const BOOL ok = reinterpret_cast<VirtualFreeFn>(g.t.virtualFree)(address, size, type);
    if (armed && ok) {
        void* site = __builtin_return_address(0);
        if (type & MEM_DECOMMIT) {
            InterlockedExchangeAdd(&g.decommittedKb, static_cast<LONG>(counted / 1024));
            BlockProbeRecordVa(kDecommit, site, counted);
        } else if (type & MEM_RELEASE) {
            InterlockedExchangeAdd(&g.releasedKb, static_cast<LONG>(counted / 1024));
            BlockProbeRecordVa(kRelease, site, counted);
        }
    }
    return ok;
}

bool Executable(DWORD protect)
{
    // The execute protections are separate bits, so the test also holds when a modifier such as
    // PAGE_NOCACHE is set beside them.
    return (protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Committed memory, neither no-access nor guard, with 16 bytes left in its region; with `code`
// also executable.
bool Hookable(uintptr_t address, bool code)
{
    MEMORY_BASIC_INFORMATION info;
    if (!address || !VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info)) return false;
    // PAGE_GUARD is a modifier on top of a normal protection, so it has to be tested as a bit.
    // Touching such a page would raise an exception and use up the guard.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || info.Protect == 0) return false;
    // The caller reads 16 bytes of code. With a region from 0x1000 to 0x2000, address 0x1FF8 has 8
    // left and is refused.
    if (reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize - address < 16) return false;
    return !code || Executable(info.Protect);
}

}  // namespace

// One query sees only the first run of pages, which a reservation committed in part is not.
size_t RegionAllocationSize(const void* address)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(address, &info, sizeof info) || !info.AllocationBase) return 0;
    const void* const base = info.AllocationBase;
    SIZE_T total = 0;
    auto* at = static_cast<const uint8_t*>(base);
    // Walks from run to run until the next one belongs to another allocation or to none. A 1 MB
    // reservation with its first 64 KB committed gives 64 + 960 = 1024 KB. The RegionSize test
    // keeps the walk from standing still.
    while (VirtualQuery(at, &info, sizeof info) && info.AllocationBase == base && info.RegionSize) {
        total += info.RegionSize;
        at += info.RegionSize;
    }
    return total;
}

bool HookApiPrologue(const char* name, void* address, void* detour, void** trampoline)
{
    // Cleared first, so that a caller whose hook is refused finds null and not an old value.
    if (trampoline) *trampoline = nullptr;
    auto at = reinterpret_cast<uintptr_t>(address);
    uint8_t code[16];
    if (!Hookable(at, false) || !SafeRead(at, code, sizeof code)) return false;
    uint32_t slot = 0;
    // Each hop refills `code` from the target, and the condition then looks at the new bytes. If a
    // fourth hop still ends on a thunk, its FF 25 matches no known prologue and the hook is
    // refused below.
    for (int hop = 0; hop < 4 && IsImportThunk(code, &slot); ++hop) {
        uint32_t target = 0;
        if (!SafeRead(slot, &target, sizeof target)) {
            Log("[block] %s thunk slot %08lX unreadable - not hooked", name, static_cast<unsigned long>(slot));
            return false;
        }
        // A target read from a slot must be executable as well, which the starting address need
        // not be.
        if (!Hookable(target, true) || !SafeRead(target, code, sizeof code)) {
            Log("[block] %s thunk target %p not image code - not hooked", name, reinterpret_cast<void*>(target));
            return false;
        }
        Log("[block] %s: followed import thunk %p -> %p", name, reinterpret_cast<void*>(at),
            reinterpret_cast<void*>(target));
        at = target;
    }
    const int steal = BlockProbePrologueSteal(code);
    if (!steal) {
        Log("[block] %s prologue unrecognized (%02X %02X %02X %02X %02X) - not hooked", name, code[0], code[1], code[2],
            code[3], code[4]);
        return false;
    }
    // Other threads may be inside a system function right now: one past mov edi,edi would run
    // into the middle of a 5-byte jump. Where the function leaves hot-patch space, only those 2
    // bytes change.
    bool hooked = steal == 5 && InstallHotPatchHook(at, detour, trampoline);
    // Used for the longer prologues, and for the 5-byte one when the hot patch was not possible.
    // It takes `steal` bytes, which are whole instructions.
    if (!hooked) hooked = InstallInlineHook(at, detour, steal, code, steal, trampoline);
    if (hooked) Log("[block] %s hooked (steal %d)", name, steal);
    else Log("[block] %s hook FAILED", name);
    return hooked;
}

bool HookModuleExport(const char* module, const char* exportName, void* detour, void** trampoline)
{
    if (trampoline) *trampoline = nullptr;
    HMODULE m = GetModuleHandleA(module);
    // A module loaded here is not freed again, as the hook stays in its code.
    if (!m) m = LoadLibraryA(module);
    if (!m) {
        Log("[block] %s not loaded", module);
        return false;
    }
    // A missing export gives null, which HookApiPrologue turns down without a log line.
    void* address = reinterpret_cast<void*>(GetProcAddress(m, exportName));
    return HookApiPrologue(exportName, address, detour, trampoline);
}

void FormatCallSite(char* out, size_t size, const void* address)
{
    HMODULE module = nullptr;
    char path[MAX_PATH];
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    // With the from-address flag the second argument is an address inside the module, not a name,
    // hence the cast.
    const bool inModule = GetModuleHandleExA(flags, static_cast<const char*>(address), &module) && module &&
                          GetModuleFileNameA(module, path, sizeof path) > 0;
    // Older Windows versions can leave a path that was cut to the buffer's size without its
    // terminator.
    if (inModule) path[sizeof path - 1] = 0;
    FormatBlockCallSite(out, size, inModule ? path : nullptr, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module)),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}

// The order matters: timing figures first, then the hooks, then armed. Without the setting, or
// without kernel32, armed stays 0 and the report does nothing.
void InstallBlockProbe()
{
    const Settings* s = GetSettings();
    if (!s->debug_block_probe) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g.frequency = frequency.QuadPart;
    g.thresholdTicks = BlockThresholdTicks(g.frequency);
    if (!GetModuleHandleA("kernel32.dll")) {
        Log("[block] no kernel32");
        return;
    }
    const auto hook = [](const char* name, void* detour, void** slot) {
        return HookModuleExport("kernel32.dll", name, detour, slot);
    };
    // All false at first, so ecs without its setting and msgWait without user32 show as 0 in the
    // armed line.
    BlockArmedFlags f{};
    f.sleep = hook(kSleep, reinterpret_cast<void*>(&SleepDetour), &g.t.sleep);
    f.wfso = hook(kWfso, reinterpret_cast<void*>(&WaitForSingleObjectDetour), &g.t.wfso);
    f.wfmo = hook(kWfmo, reinterpret_cast<void*>(&WaitForMultipleObjectsDetour), &g.t.wfmo);
    if (s->debug_block_probe_ecs) f.ecs = hook(kEcs, reinterpret_cast<void*>(&EnterCriticalSectionDetour), &g.t.ecs);
    f.read = hook(kRead, reinterpret_cast<void*>(&ReadFileDetour), &g.t.read);
    f.sleepEx = hook(kSleepEx, reinterpret_cast<void*>(&SleepExDetour), &g.t.sleepEx);
    f.wfsoEx = hook(kWfsoEx, reinterpret_cast<void*>(&WaitForSingleObjectExDetour), &g.t.wfsoEx);
    // These two have no flag in the armed line; their success or failure shows in
    // HookApiPrologue's own lines.
    hook("VirtualAlloc", reinterpret_cast<void*>(&VirtualAllocDetour), &g.t.virtualAlloc);
    hook("VirtualFree", reinterpret_cast<void*>(&VirtualFreeDetour), &g.t.virtualFree);
    // Checked first because HookModuleExport would otherwise load user32 into a process that does
    // not use it.
    if (GetModuleHandleA("user32.dll"))
        f.msgWait = HookModuleExport("user32.dll", kMsgWait, reinterpret_cast<void*>(&MsgWaitForMultipleObjectsDetour),
                                     &g.t.msgWait);
    // Set even if some hooks failed: their detours are simply not reached, and the others work
    // without them.
    __atomic_store_n(&g.armed, 1, __ATOMIC_RELEASE);
    char line[256];
    FormatBlockArmedLine(line, sizeof line, f);
    Log("%s", line);
}

void ReportBlockProbeTables()
{
    // Without a main-thread wait since the start there is no report, and the memory rows are not
    // printed either.
    if (!__atomic_load_n(&g.armed, __ATOMIC_ACQUIRE) || g.sites.used == 0) return;
    // The exchange sets the flag and tells whether it was already set. From here to the closing
    // exchange Recording() is false, so the table cannot change under the report.
    if (InterlockedExchange(&g.reporting, 1) != 0) return;
    BlockSiteRow top[kBlockReportRows];
    const int n = TakeTopBlockSites(g.sites, top);
    // The rows stay in the table once seen, zeroed by each table: a window without a wait has no
    // table, and a site that did not wait in it no row.
    if (n == 0 || top[0].count == 0) {
        // The memory rows have not been taken at this point and go on adding up until a report
        // that has waits.
        InterlockedExchange(&g.reporting, 0);
        return;
    }
    char site[MAX_PATH + 16];
    char line[MAX_PATH + 160];
    // A recorded wait has at least 400 us, so rows with waits sort before the zeroed ones, and the
    // first count of 0 ends the list.
    for (int i = 0; i < n && top[i].count; ++i) {
        FormatCallSite(site, sizeof site, reinterpret_cast<void*>(static_cast<uintptr_t>(top[i].site)));
        FormatBlockSiteLine(line, sizeof line, top[i], site);
        Log("%s", line);
    }
    VaSiteRow va[kBlockReportRows];
    // The lock covers the copying and zeroing alone. Module lookups and logging work on the copy
    // and do not hold up other threads' allocations.
    LockVa();
    const int m = TakeTopVaSites(g.va, va);
    UnlockVa();
    for (int i = 0; i < m; ++i) {
        // Calls of less than 1 KB raise a row's count but not its KB, so a row can have calls and
        // still have nothing to show.
        if (va[i].kb == 0) continue;
        FormatCallSite(site, sizeof site, reinterpret_cast<void*>(static_cast<uintptr_t>(va[i].site)));
        FormatVaSiteLine(line, sizeof line, va[i], site);
        Log("%s", line);
    }
    InterlockedExchange(&g.reporting, 0);
}

// Each exchange reads and zeroes in one step, so an amount added by another thread lands in this
// frame or the next and is not lost. The three are taken one after another, not as one snapshot.
void BlockProbeTakeVaTotals(uint32_t* committedKb, uint32_t* decommittedKb, uint32_t* releasedKb)
{
    *committedKb = static_cast<uint32_t>(InterlockedExchange(&g.committedKb, 0));
    *decommittedKb = static_cast<uint32_t>(InterlockedExchange(&g.decommittedKb, 0));
    *releasedKb = static_cast<uint32_t>(InterlockedExchange(&g.releasedKb, 0));
}
