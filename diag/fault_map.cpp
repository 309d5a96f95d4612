// The commit watch and the fault map. The VirtualAlloc detour runs on any thread and only
// writes queue records; the tick, on the main thread, takes them. Everything of the fault map
// runs on the main thread. Hooks and buffers stay for the life of the process.
#include "diag/fault_map.h"

#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/block_probe.h"
#include "diag/fault_map_core.h"

namespace {

using VirtualAllocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T, DWORD, DWORD);
using MappedFileNameFn = DWORD(WINAPI*)(HANDLE, LPVOID, LPSTR, DWORD);

struct CommitWatch {
    // Both thresholds are in bytes and stay 0 until InstallCommitWatch sets them. A pretouchBytes
    // of 0 turns pre-touching off, and a watchBytes of 0 keeps TickFaultMap from draining the
    // queue.
    uint32_t watchBytes, pretouchBytes;
    int64_t frequency;
    void* trampoline;
    CommitQueue queue;
};
CommitWatch gc;

struct Census {
    bool armed;
    uint32_t every, frame;
    // `query` is what the snapshots call and `resolved` is what install found. They are kept apart
    // so that a replacement can be put in before or after install and undone later.
    WorkingSetQuery resolved, query;
    MappedFileNameFn fileName;
    uint32_t* bitmaps;
    uint32_t* buffer;  // the count, then one entry per resident page
    uint32_t capacity; // dwords of the buffer
    FaultMap map;
};
Census gm;

// The queue and the fault map hold addresses as 32-bit values, so the narrowing keeps the whole
// pointer only in a 32-bit process.
uint32_t Address(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

int64_t Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

uint32_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

// ---- the memory questions of the region table

bool QueryPage(void*, uint32_t page, FaultPageInfo* out)
{
    MEMORY_BASIC_INFORMATION info;
    if (!VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(page)), &info, sizeof info)) return false;
    out->allocationBase = Address(info.AllocationBase);
    out->regionBase = Address(info.BaseAddress);
    out->type = info.Type == MEM_IMAGE ? kFaultImage : info.Type == MEM_MAPPED ? kFaultMapped
                                                                               : info.Type == MEM_PRIVATE ? kFaultPrivate
                                                                                                          : kFaultTypeNone;
    out->state = info.State == MEM_COMMIT ? kFaultCommit : info.State == MEM_RESERVE ? kFaultReserve
                                                                                    : info.State == MEM_FREE ? kFaultFree
                                                                                                             : kFaultStateNone;
    return true;
}

uint32_t AllocationSize(void*, uint32_t base)
{
    return static_cast<uint32_t>(RegionAllocationSize(reinterpret_cast<void*>(static_cast<uintptr_t>(base))));
}

void FileName(void*, uint32_t page, char* out, size_t size)
{
    // The empty string is the answer when no name function was resolved. It is set again after a
    // failed call, whatever that call left in the buffer.
    out[0] = 0;
    if (gm.fileName &&
        !gm.fileName(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<uintptr_t>(page)), out, static_cast<DWORD>(size)))
        out[0] = 0;
}

const FaultMemory kMemory{nullptr, QueryPage, AllocationSize, FileName};

void SetExclusions()
{
    // The census's own memory must not show up as newly resident pages. The three bitmaps are one
    // block of 3 x 32768 x 4 = 393,216 bytes, so one range covers them even after the map swaps
    // its pointers.
    const uint32_t bitmaps = Address(gm.bitmaps);
    const uint32_t buffer = Address(gm.buffer);
    gm.map.exclusions[0] = {bitmaps, bitmaps + 3 * kFaultBitmapWords * 4};
    gm.map.exclusions[1] = {buffer, buffer + gm.capacity * 4};
    gm.map.exclusionCount = 2;
}

template <class T>
T Resolve(HMODULE module, const char* name)
{
    // A null module gives null, so a failed LoadLibraryA ends as an unresolved function and not as
    // a lookup in the wrong module.
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The working set into the buffer, grown once when it was too small; false: no snapshot now.
bool QueryWorkingSetIntoBuffer()
{
    if (gm.query(GetCurrentProcess(), gm.buffer, gm.capacity * 4)) return true;
    // GetLastError has to be read directly after the failed query. With ERROR_BAD_LENGTH the first
    // dword holds the number of entries needed, which is what the growth is computed from.
    if (GetLastError() != ERROR_BAD_LENGTH) return false;
    const uint32_t grown = GrownWorkingSetCapacity(gm.buffer[0], gm.capacity);
    if (!grown) return false;
    // The new buffer is obtained before the old one is released, so gm.buffer stays valid if this
    // fails. The census then stops for good: the tick and the report both test `armed`, and
    // nothing sets it again.
    auto* bigger = static_cast<uint32_t*>(VirtualAlloc(nullptr, grown * 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!bigger) {
        gm.armed = false;
        return false;
    }
    VirtualFree(gm.buffer, 0, MEM_RELEASE);
    gm.buffer = bigger;
    gm.capacity = grown;
    // The buffer has moved. With the old range left in place, the new buffer's pages would be
    // counted and whatever is later mapped at the old address would be ignored.
    SetExclusions();
    return gm.query(GetCurrentProcess(), gm.buffer, gm.capacity * 4) != 0;
}

void Snapshot()
{
    if (!QueryWorkingSetIntoBuffer()) return;
    const uint32_t count = gm.buffer[0];
    // The count itself takes one dword, so a buffer of 262,144 dwords holds at most 262,143
    // entries. A larger count would make the snapshot read past the end.
    if (count == 0 || count >= gm.capacity) return;
    std::vector<std::string> lines;
    const bool due = FaultMapSnapshot(gm.map, gm.buffer + 1, count, kMemory, &lines);
    for (const std::string& l : lines) Log("%s", l.c_str());
    if (due) ReportFaultMap();
}

void LogCommits()
{
    // TakeCommitRecords is given no size and can write kCommitQueueSize records, so the array must
    // be that long.
    CommitRecord records[kCommitQueueSize];
    const int n = TakeCommitRecords(gc.queue, records);
    // With a main thread id of 0 no record is marked as the main thread's.
    const uint32_t main = GetMainThreadId();
    for (int i = 0; i < n; ++i) {
        char site[MAX_PATH + 16], line[MAX_PATH + 128];
        FormatCallSite(site, sizeof site, reinterpret_cast<void*>(static_cast<uintptr_t>(records[i].site)));
        FormatCommitLine(line, sizeof line, records[i], main != 0 && records[i].thread == main, site);
        Log("%s", line);
        // Zero means that the commit was not pre-touched, or that touching it took less than a
        // microsecond.
        if (records[i].pretouchUs) {
            FormatPretouchLine(line, sizeof line, records[i].pretouchUs);
            Log("%s", line);
        }
    }
}

void InstallCommitWatch(const Settings* s)
{
    // Returning before the thresholds are set leaves watchBytes at 0, so the tick does not look
    // for records that no detour writes.
    if (s->debug_block_probe) {
        Log("[commit] NOT installed: block_probe already hooks VirtualAlloc. Turn block_probe off to use commit_watch_mb.");
        return;
    }
    // The thresholds and the frequency are set before the hook goes in, because another thread can
    // enter the detour as soon as it does. A setting of 16 becomes 16,777,216 bytes.
    gc.watchBytes = s->debug_commit_watch_mb > 0 ? static_cast<uint32_t>(s->debug_commit_watch_mb) * 1048576u : 0;
    gc.pretouchBytes = s->debug_pretouch_mb > 0 ? static_cast<uint32_t>(s->debug_pretouch_mb) * 1048576u : 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    gc.frequency = frequency.QuadPart;
    if (!HookModuleExport("kernel32.dll", "VirtualAlloc", reinterpret_cast<void*>(&CommitWatchVirtualAllocDetour),
                          &gc.trampoline)) {
        gc.watchBytes = gc.pretouchBytes = 0;
        Log("[commit] VirtualAlloc hook FAILED - watch off.");
        return;
    }
    Log("[commit] watching commits >= %d MB; pre-touch %s. A commit on the MAIN thread mid-crossing means pre-touching "
        "only moves the stall.",
        s->debug_commit_watch_mb, gc.pretouchBytes ? "ON" : "off");
}

void InstallCensus(const Settings* s)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    gm.resolved = Resolve<WorkingSetQuery>(kernel, "K32QueryWorkingSet");
    gm.fileName = Resolve<MappedFileNameFn>(kernel, "K32GetMappedFileNameA");
    if (!gm.resolved || !gm.fileName) {
        // psapi.dll is loaded only when kernel32 lacks one of the two functions. It is not freed,
        // since the pointers into it are kept.
        HMODULE psapi = LoadLibraryA("psapi.dll");
        if (!gm.resolved) gm.resolved = Resolve<WorkingSetQuery>(psapi, "QueryWorkingSet");
        if (!gm.fileName) gm.fileName = Resolve<MappedFileNameFn>(psapi, "GetMappedFileNameA");
    }
    // A query put in before install is kept; the resolved one then only serves as the one to go
    // back to.
    if (!gm.query) gm.query = gm.resolved;
    if (!gm.query) {
        Log("[faultmap] QueryWorkingSet unavailable - census OFF.");
        return;
    }
    // VirtualAlloc hands out zeroed pages, and the first snapshot relies on that: `previous` and
    // `ever` must start with no page marked.
    gm.bitmaps = static_cast<uint32_t*>(
        VirtualAlloc(nullptr, 3 * kFaultBitmapWords * 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    gm.buffer = static_cast<uint32_t*>(VirtualAlloc(nullptr, kWorkingSetFirst * 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!gm.bitmaps || !gm.buffer) {
        // Both blocks or neither: whichever one was obtained is released, and `armed` stays false.
        if (gm.bitmaps) VirtualFree(gm.bitmaps, 0, MEM_RELEASE);
        if (gm.buffer) VirtualFree(gm.buffer, 0, MEM_RELEASE);
        gm.bitmaps = gm.buffer = nullptr;
        Log("[faultmap] buffer allocation failed - census OFF.");
        return;
    }
    gm.capacity = kWorkingSetFirst;
    gm.map.previous = gm.bitmaps;
    gm.map.current = gm.bitmaps + kFaultBitmapWords;
    gm.map.ever = gm.bitmaps + 2 * kFaultBitmapWords;
    // A minimum of 0 makes every counted interval pass the threshold, even one with no new pages.
    gm.map.minimum = s->debug_fault_census_min > 0 ? static_cast<uint32_t>(s->debug_fault_census_min) : 0;
    gm.every = static_cast<uint32_t>(s->debug_fault_census);
    SetExclusions();
    gm.armed = true;
    Log("[faultmap] ARMED: working-set diff every %u frames, reporting intervals over %u new pages. This COSTS FRAMES by "
        "design - it answers WHICH pages fault, not how long anything takes.",
        gm.every, gm.map.minimum);
}

}  // namespace

void PreTouchPages(void* address, SIZE_T size)
{
    // The pages must be committed and writable, since the locked or is a write. Starting from a
    // page boundary, 10,000 bytes are touched at offsets 0, 4096 and 8192, one write for each of
    // the three pages.
    auto* at = static_cast<uint8_t*>(address);
    for (SIZE_T offset = 0; offset < size; offset += 4096) {
        // A locked or with 0: the page is written, and a concurrent write to it is not undone.
        __asm__ volatile("lock orb $0, (%0)" : : "r"(at + offset) : "memory");
    }
}

LPVOID WINAPI CommitWatchVirtualAllocDetour(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    void* result = reinterpret_cast<VirtualAllocFn>(gc.trampoline)(address, size, type, protect);
    // Failed calls and plain reservations go straight back. A watchBytes of 0 turns no size away,
    // which lets pre-touching run without the watch.
    if (!result || !(type & MEM_COMMIT) || size < gc.watchBytes) return result;
    // The clock and the queue work below may change the thread's last error. It is saved here and
    // put back before returning, so the caller finds what VirtualAlloc left.
    const DWORD error = GetLastError();
    uint32_t us = 0;
    // The protection is compared for equality, not by bits: a writable page with PAGE_GUARD added
    // fails the test, and touching it would raise an exception.
    if (gc.pretouchBytes && size >= gc.pretouchBytes && (protect == PAGE_READWRITE || protect == PAGE_EXECUTE_READWRITE)) {
        const int64_t start = Now();
        PreTouchPages(result, size);
        // Multiplying before dividing keeps the fraction: 25,000 ticks at 10 MHz give 2,500 us.
        us = static_cast<uint32_t>((Now() - start) * 1000000 / (gc.frequency ? gc.frequency : 1));
    }
    // The return address must be taken in the detour itself, where it is the place that called
    // VirtualAlloc. A full queue drops the record and leaves the allocation untouched.
    PushCommitRecord(gc.queue, CommitRecord{Address(result), static_cast<uint32_t>(size), CurrentThreadId(),
                                            Address(__builtin_return_address(0)), us});
    SetLastError(error);
    return result;
}

void InstallFaultMap()
{
    const Settings* s = GetSettings();
    if (s->debug_commit_watch_mb > 0 || s->debug_pretouch_mb > 0) InstallCommitWatch(s);
    if (s->debug_fault_census > 0) InstallCensus(s);
}

void TickFaultMap()
{
    // With the threshold at 0 (pre-touch alone) nothing is logged and the queue stays full.
    if (gc.watchBytes > 0) LogCommits();
    if (!gm.armed) return;
    // With `every` at 60 the snapshot falls on the 60th call, and the count then starts again from
    // 0.
    if (++gm.frame < gm.every) return;
    gm.frame = 0;
    Snapshot();
}

void ReportFaultMap()
{
    if (!gm.armed) return;
    for (const std::string& l : FaultMapReport(gm.map)) Log("%s", l.c_str());
}

void SetFaultMapWorkingSetQuery(WorkingSetQuery query)
{
    // Before install `resolved` is still null, so passing null then leaves the choice to
    // InstallCensus.
    gm.query = query ? query : gm.resolved;
}
