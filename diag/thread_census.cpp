/*
 * Measures how the process's threads share the processors and, by setting, ties the main thread to
 * a chosen core. InstallThreadCensus resolves the system calls, picks the target core, fills the
 * thread table and starts the sampler thread where it is needed. The sampler then enumerates,
 * confines, samples cycles and reports on its own timers. TickThreadCensus runs on the rendering
 * thread: its first call latches the main thread's id and applies the affinity, and with the
 * census on each call counts the frame. The thread table is shared under one lock.
 * StopThreadCensus signals the sampler and gives the main thread its old mask back.
 */
#include "diag/thread_census.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>

#include "core/hooks.h"
#include "core/log.h"
#include "core/settings.h"
#include "diag/thread_census_core.h"
#include "diag/timing.h"

namespace {

using ProcessorNumberFn = DWORD(WINAPI*)();
using ThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
using ProcessorInformationFn = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP, PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX,
                                             PDWORD);
using QueryThreadFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

constexpr ULONG kThreadStartAddressClass = 9;
constexpr DWORD kEnumerateEveryMs = 1000;
constexpr DWORD kReportEveryMs = 10000;
// The cycles a thread must use between two samples to count as busy: at 3 GHz about 33 us, where a
// thread running through a 2 ms pause uses about 6 million.
constexpr uint64_t kBusyCycles = 100000;
constexpr int64_t kOver16Us = 16000;

// One instance serves the installer, the main thread and the sampler. The function pointers,
// topology and target are set by the installer before the sampler starts.
struct Census {
    bool on;
    int affinityMode;
    bool lockReady;
    CRITICAL_SECTION lock;
    int64_t frequency;
    int64_t start;  // of the report's window
    ThreadCycleTimeFn threadCycles;
    ProcessorNumberFn processorNumber;
    ThreadDescriptionFn threadDescription;
    ProcessorInformationFn processorInformation;
    QueryThreadFn queryThread;
    // Rows are added, read and pruned under the lock only.
    ThreadTable table;
    CoreTopologyRow cores[kMaxCoreRows];
    int coreCount;
    AffinityTarget target;
    // 0 while the main thread has not been pinned; StopThreadCensus then has nothing to restore.
    uintptr_t previousMainMask;
    bool samplerStarted;
    volatile LONG stop;
    volatile LONG samplerId;
    // counters, reset by each report
    volatile LONG samples, overlapping, mostBusy;
    // Bit n is set once the main thread was seen on CPU n in this window.
    uint32_t processorsSeen;
    volatile LONG frames, migrations, over16;
    uint32_t worstUs;
    uint32_t histogram[kFrameBins];
    // kept
    int64_t lastFrame;
    long previousProcessor = -1;
    bool latched;
    bool affinityApplied;
    D3DPairTable pairs;
};

Census g;

int64_t Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

template <class Fn>
Fn Entry(const char* module, const char* name)
{
    // Finds only a module already loaded. A missing module or export gives null, and the callers
    // test for null before each use, so an older Windows merely loses that reading.
    HMODULE m = GetModuleHandleA(module);
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

uint64_t CpuTime(HANDLE thread, bool* ok)
{
    // Kernel and user time are counts of 100 ns, each split over two dwords. The flag tells a
    // failed query from a thread that has used no time yet.
    FILETIME created, exited, kernel, user;
    *ok = GetThreadTimes(thread, &created, &exited, &kernel, &user) != 0;
    if (!*ok) return 0;
    auto value = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return value(kernel) + value(user);
}

uint64_t Cycles(HANDLE thread)
{
    uint64_t cycles = 0;
    // 0 stands for no reading: no cycle counter on this system, no handle, or a failed query.
    if (!g.threadCycles || !thread || !g.threadCycles(thread, &cycles)) return 0;
    return cycles;
}

// Runs once, when the row is made: a description the thread is given later does not reach its
// label.
void LabelRow(ThreadCensusRow& row)
{
    uint32_t start = 0;
    char module[MAX_PATH] = "";
    uint32_t offset = 0;
    const char* moduleFile = nullptr;
    if (row.handle && g.queryThread) {
        void* address = nullptr;
        // An NTSTATUS is a success when it is not negative.
        if (g.queryThread(row.handle, kThreadStartAddressClass, &address, sizeof address, nullptr) >= 0 && address) {
            start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
            HMODULE m = nullptr;
            // The address itself is passed in place of a name, and the module's reference count
            // stays as it was, so there is nothing to release afterwards.
            if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<const char*>(address), &m) &&
                m && GetModuleFileNameA(m, module, sizeof module)) {
                const char* slash = strrchr(module, '\\');
                moduleFile = slash ? slash + 1 : module;
                // A start of 0x10012345 in a module loaded at 0x10000000 gives the offset 0x12345,
                // which stays the same wherever the module is loaded.
                offset = start - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m));
            }
        }
    }
    char description[41] = "";
    if (row.handle && g.threadDescription) {
        PWSTR wide = nullptr;
        // Wine answers a success code that is not S_OK.
        if (SUCCEEDED(g.threadDescription(row.handle, &wide)) && wide) {
            // A description too long for the buffer makes the conversion fail without a
            // terminator, so the last byte is set by hand and the text stays bounded.
            if (wide[0] && !WideCharToMultiByte(CP_ACP, 0, wide, -1, description, sizeof description, nullptr, nullptr))
                description[sizeof description - 1] = '\0';
            // The system allocated the string; the caller has to free it.
            LocalFree(wide);
        }
    }
    FormatThreadLabel(row.label, sizeof row.label, start, moduleFile, offset, description);
}

// Under the lock.
int AddThread(uint32_t id)
{
    ThreadTable& t = g.table;
    // With the table full the thread gets no row and is only counted in the overflow that the
    // report carries.
    if (t.count >= kThreadRows) {
        t.overflow += 1;
        return -1;
    }
    const int index = t.count++;
    ThreadCensusRow& row = t.rows[index];
    memset(&row, 0, sizeof row);
    row.id = id;
    row.seen = true;
    row.handle = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    // The limited right is granted in more cases and is still enough for the thread times and the
    // cycle count. The handle stays open with the row.
    if (!row.handle) row.handle = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    LabelRow(row);
    bool ok = false;
    // The baselines are taken at once, so the time a thread used before it was first seen is not
    // charged to the current window.
    if (row.handle) row.cpuTime = CpuTime(row.handle, &ok);
    row.lastCycles = Cycles(row.handle);
    return index;
}

void CloseRowHandle(void* handle)
{
    // Passed to PruneThreadTable as the way to release the handle of a row it drops.
    CloseHandle(handle);
}

// Under the lock.
void Enumerate(bool prune)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // Leaves before the seen marks are cleared, so a failed snapshot does not make running threads
    // look ended.
    if (snapshot == INVALID_HANDLE_VALUE) return;
    ThreadTable& t = g.table;
    for (int i = 0; i < t.count; ++i) t.rows[i].seen = false;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(snapshot, &e); more; more = Thread32Next(snapshot, &e)) {
        // A thread snapshot covers the whole system whatever process id it is given, so other
        // processes are filtered out here.
        if (e.th32OwnerProcessID != self) continue;
        int found = -1;
        for (int i = 0; i < t.count && found < 0; ++i)
            if (t.rows[i].id == e.th32ThreadID) found = i;
        if (found >= 0) {
            t.rows[found].seen = true;
            t.rows[found].missed = 0;
        } else {
            AddThread(e.th32ThreadID);
        }
        e.dwSize = sizeof e;
    }
    CloseHandle(snapshot);
    // Only the sampler's own pass prunes. The report enumerates without it, so a thread that has
    // just ended still has its row and handle, and its last CPU time can be read.
    if (prune) PruneThreadTable(t, CloseRowHandle);
}

// Under the lock; mode 3 only.
void ConfineOthers()
{
    const uint32_t main = GetMainThreadId();
    // Without a latched main thread nothing is confined, since the loop could not tell which
    // thread to spare.
    if (g.affinityMode != 3 || !g.target.others || !main) return;
    for (int i = 0; i < g.table.count; ++i) {
        const ThreadCensusRow& row = g.table.rows[i];
        if (!row.seen || row.id == main) continue;
        // The row's own handle was opened for queries only, so setting the mask takes a second
        // one. The sampler repeats this after each enumeration, which catches threads started
        // since.
        if (HANDLE h = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, row.id)) {
            SetThreadAffinityMask(h, g.target.others);
            CloseHandle(h);
        }
    }
}

void ReadTopology()
{
    if (!g.processorInformation) return;
    DWORD size = 0;
    // The first call has no buffer and is meant to fail with ERROR_INSUFFICIENT_BUFFER, leaving
    // the needed size behind; any other outcome leaves the core table empty.
    if (g.processorInformation(RelationProcessorCore, nullptr, &size) || !size ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return;
    auto* buffer = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!buffer) return;
    if (g.processorInformation(RelationProcessorCore, reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer),
                               &size)) {
        for (DWORD at = 0; at < size && g.coreCount < kMaxCoreRows;) {
            const auto* info = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer + at);
            // The records vary in length and each holds its own size; a size of 0 would keep the
            // loop on the same record for ever.
            if (!info->Size) break;
            if (info->Relationship == RelationProcessorCore) {
                uint32_t mask = 0;
                // Only processor group 0 is taken, as a row has a single 32-bit mask. A core with
                // CPUs 2 and 3 gives mask 0xC and a count of 2.
                for (WORD i = 0; i < info->Processor.GroupCount; ++i)
                    if (info->Processor.GroupMask[i].Group == 0)
                        mask |= static_cast<uint32_t>(info->Processor.GroupMask[i].Mask);
                if (mask) {
                    // mingw-w64 names the efficiency class's byte Reserved[0].
                    g.cores[g.coreCount++] = CoreTopologyRow{mask, static_cast<uint32_t>(__builtin_popcount(mask)),
                                                             info->Processor.Reserved[0]};
                }
            }
            at += info->Size;
        }
    }
    HeapFree(GetProcessHeap(), 0, buffer);
}

// Compares each thread's cycle count with that of the previous sample. Two or more busy threads in
// one interval count as an overlap, the sign that threads ran side by side.
void Sample()
{
    if (!g.on || !g.threadCycles) return;
    const DWORD self = static_cast<DWORD>(g.samplerId);
    LONG busy = 0;
    EnterCriticalSection(&g.lock);
    for (int i = 0; i < g.table.count; ++i) {
        ThreadCensusRow& row = g.table.rows[i];
        // The sampler leaves itself out, or its own work would count towards the overlap.
        if (!row.handle || !row.seen || row.id == self) continue;
        const uint64_t now = Cycles(row.handle);
        if (now > row.lastCycles) {
            const uint64_t delta = now - row.lastCycles;
            row.busyCycles += delta;
            busy += delta >= kBusyCycles;
        }
        row.lastCycles = now;
    }
    LeaveCriticalSection(&g.lock);
    InterlockedIncrement(&g.samples);
    if (busy >= 2) InterlockedIncrement(&g.overlapping);
    if (busy > g.mostBusy) g.mostBusy = busy;
}

DWORD WINAPI SamplerMain(LPVOID)
{
    // Published before the first sample, because Sample and the report use the id to tell this
    // thread from the others.
    InterlockedExchange(&g.samplerId, static_cast<LONG>(GetCurrentThreadId()));
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    DWORD lastEnumeration = GetTickCount(), lastReport = GetTickCount();
    while (!g.stop) {
        const DWORD now = GetTickCount();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x300 is
        // 0x400, or 1024 ms, and the pass is due.
        if (now - lastEnumeration > kEnumerateEveryMs) {
            EnterCriticalSection(&g.lock);
            Enumerate(true);
            ConfineOthers();
            LeaveCriticalSection(&g.lock);
            lastEnumeration = now;
        }
        if (now - lastReport > kReportEveryMs) {
            ReportThreadCensus();
            lastReport = now;
        }
        Sample();
        Sleep(2);
    }
    return 0;
}

void LogModules()
{
    for (const char* name : {"Hacks.dll", "pddidx8r.dll", "d3d9.dll", "d3d8.dll", "binkw32_orig.dll"})
        if (HMODULE m = GetModuleHandleA(name)) Log("[thr] module present: %-18s base %p", name, static_cast<void*>(m));
}

// Must run on the main thread, since both calls below act on the current thread. Mode 1 gives a
// hint, other modes set a hard mask, and mode 3 also moves the other threads away.
void ApplyAffinity()
{
    if (!g.target.pin) {
        Log("[aff] no usable target core found (topology query gave %d cores) - affinity left alone.", g.coreCount);
        return;
    }
    if (g.affinityMode == 1) {
        // The index of the lowest set bit: a pin mask of 0x10 means CPU 4.
        const DWORD cpu = static_cast<DWORD>(__builtin_ctz(g.target.pin));
        const DWORD previous = SetThreadIdealProcessor(GetCurrentThread(), cpu);
        Log("[aff] mode 1: ideal processor HINT = CPU %lu (was %ld). The scheduler may still move the thread; watch "
            "migrations in the census.",
            cpu, static_cast<long>(previous));
        return;
    }
    // Answers the mask in force before, or 0 on failure. Keeping it is what lets StopThreadCensus
    // undo the pin.
    const DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), g.target.pin);
    if (!previous) {
        Log("[aff] SetThreadAffinityMask(%08IX) FAILED (%lu) - unchanged.", static_cast<uintptr_t>(g.target.pin),
            GetLastError());
        return;
    }
    g.previousMainMask = previous;
    Log("[aff] mode %d: main thread pinned to %08IX (physical core %08IX, was %08IX).", g.affinityMode,
        static_cast<uintptr_t>(g.target.pin), static_cast<uintptr_t>(g.target.target), static_cast<uintptr_t>(previous));
    if (g.affinityMode == 3) {
        Log("[aff]   others confined to %08IX, so the SMT sibling stays clear.", static_cast<uintptr_t>(g.target.others));
        if (g.lockReady) {
            // Done here as well as in the sampler, so the other threads need not wait for the next
            // enumeration, up to a second away.
            EnterCriticalSection(&g.lock);
            ConfineOthers();
            LeaveCriticalSection(&g.lock);
        }
    }
}

void LogLine(const char* line, void*)
{
    // The line goes in as an argument, so a percent sign in a thread's label is not read as a
    // format.
    Log("%s", line);
}

}  // namespace

void InstallThreadCensus()
{
    const Settings* s = GetSettings();
    g.on = s->debug_thread_census != 0;
    g.affinityMode = s->debug_main_thread_affinity;
    // Either setting alone is enough to go on: affinity works without the census.
    if (!g.on && g.affinityMode <= 0) return;
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) g.frequency = frequency.QuadPart;
    g.start = Now();
    // The lock has to exist before the first enumeration and before the sampler starts; lockReady
    // tells the report that it does.
    InitializeCriticalSection(&g.lock);
    g.lockReady = true;
    g.threadCycles = ResolveThreadCycleTime();
    g.processorNumber = Entry<ProcessorNumberFn>("kernel32.dll", "GetCurrentProcessorNumber");
    g.threadDescription = Entry<ThreadDescriptionFn>("kernel32.dll", "GetThreadDescription");
    g.processorInformation = Entry<ProcessorInformationFn>("kernel32.dll", "GetLogicalProcessorInformationEx");
    g.queryThread = Entry<QueryThreadFn>("ntdll.dll", "NtQueryInformationThread");
    if (g.on) {
        Log("[thr] census ON. cycle counter %s, processor number %s, start addresses %s", g.threadCycles ? "yes" : "NO",
            g.processorNumber ? "yes" : "NO", g.queryThread ? "yes" : "NO");
        if (!g.threadCycles)
            Log("[thr] no QueryThreadCycleTime - overlap sampling disabled; the aggregate-cores figure still works (it "
                "uses thread times).");
        DWORD_PTR process = 0, system = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        Log("[thr] cpu: %lu logical processors, process affinity %08IX of %08IX", info.dwNumberOfProcessors,
            static_cast<uintptr_t>(process), static_cast<uintptr_t>(system));
        Log("[thr] cmdline: %s", GetCommandLineA());
        LogModules();
    }
    ReadTopology();
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    // The process's own mask is passed in, as a thread's affinity has to lie within it.
    g.target = ChooseAffinityTarget(g.cores, g.coreCount, static_cast<uint32_t>(process));
    if (g.coreCount) {
        char line[256];
        FormatTopologyLine(line, sizeof line, g.cores, g.coreCount, g.target);
        Log("%s", line);
    } else {
        Log("[aff] topology query unavailable - affinity control disabled.");
    }
    EnterCriticalSection(&g.lock);
    // The first pass sets the baselines that the first report subtracts.
    Enumerate(false);
    LeaveCriticalSection(&g.lock);
    // Mode 3 needs the sampler even with the census off, to find and confine new threads; Sample
    // and the report then return at once. Modes 1 and 2 alone need no thread.
    if (g.on || g.affinityMode == 3) {
        if (HANDLE t = CreateThread(nullptr, 0, SamplerMain, nullptr, 0, nullptr)) {
            g.samplerStarted = true;
            // Closing the handle does not end the thread; g.stop does.
            CloseHandle(t);
        }
    }
}

void TickThreadCensus()
{
    if (!g.latched) {
        g.latched = true;
        LatchMainThreadId();
        Log("[thr] main thread is tid %lu (latched on the first rendered frame - NOT at install, which runs on the "
            "DllMain init thread).",
            static_cast<unsigned long>(GetMainThreadId()));
        if (g.affinityMode > 0 && !g.affinityApplied) {
            g.affinityApplied = true;
            ApplyAffinity();
        }
    }
    if (!g.on) return;
    InterlockedIncrement(&g.frames);
    if (g.frequency) {
        const int64_t now = Now();
        // The first frame has no predecessor and only sets the starting time.
        if (g.lastFrame) {
            // At 10 MHz, 166667 ticks give 16666 us, so a frame at 60 Hz already counts as over 16
            // ms.
            const int64_t us = (now - g.lastFrame) * 1000000 / g.frequency;
            if (us > g.worstUs) g.worstUs = static_cast<uint32_t>(us);
            if (us > kOver16Us) InterlockedIncrement(&g.over16);
            g.histogram[FrameTimeBin(us)] += 1;
        }
        g.lastFrame = now;
    }
    if (g.processorNumber) {
        const long cpu = static_cast<long>(g.processorNumber());
        if (cpu >= 0 && cpu < 32) g.processorsSeen |= 1u << cpu;
        // Compares one frame with the next: a move away and back between two calls is not seen.
        // The value -1 keeps the first frame from counting.
        if (g.previousProcessor != -1 && cpu != g.previousProcessor) InterlockedIncrement(&g.migrations);
        g.previousProcessor = cpu;
    }
}

void ThreadCensusNoteD3DCall(const char* name, uint32_t threadId)
{
    // Logs only when the pair table answers that this name and thread should be noted.
    if (!g.on || !g.pairs.Note(name, threadId)) return;
    Log("[thr] D3D %s first seen on tid %lu%s", name, static_cast<unsigned long>(threadId),
        D3DThreadNote(threadId, GetMainThreadId()));
}

void StopThreadCensus()
{
    // Only asks the sampler to end and does not wait for it; the flag is read once per pass.
    if (g.samplerStarted) InterlockedExchange(&g.stop, 1);
    if (!g.previousMainMask) return;
    // Opened by id, so the mask can be restored from whichever thread makes this call.
    if (HANDLE h = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, GetMainThreadId())) {
        SetThreadAffinityMask(h, g.previousMainMask);
        CloseHandle(h);
    }
    // Cleared so that a second call does nothing.
    g.previousMainMask = 0;
}

void ReportThreadCensus()
{
    if (!g.on || !g.lockReady || g.frequency <= 0) return;
    const int64_t now = Now();
    const double elapsed = static_cast<double>(now - g.start) / static_cast<double>(g.frequency);
    // A window under 50 ms is too short for a meaningful share and would inflate the figures.
    if (elapsed < 0.05) return;
    // Does not wait for the lock. A skipped report leaves g.start and the counters alone, so the
    // next one covers the longer window.
    if (!TryEnterCriticalSection(&g.lock)) {
        Log("[thr] census lock busy - skipping this report.");
        return;
    }
    g.start = now;
    Enumerate(false);
    static CensusListedRow listed[kThreadRows];
    static char labels[kThreadRows][kThreadLabelBytes];
    int count = 0;
    double aggregate = 0;
    const uint32_t main = GetMainThreadId();
    const uint32_t sampler = static_cast<uint32_t>(g.samplerId);
    for (int i = 0; i < g.table.count; ++i) {
        ThreadCensusRow& row = g.table.rows[i];
        if (!row.handle) continue;
        bool ok = false;
        const uint64_t cpu = CpuTime(row.handle, &ok);
        // Units of 100 ns become seconds and then a share of one core: 50000000 units in a 10 s
        // window are 5 s, or 0.5.
        const double fraction = ok && cpu > row.cpuTime ? (cpu - row.cpuTime) * 1e-7 / elapsed : 0;
        if (ok) row.cpuTime = cpu;
        // The sampler's own time is listed but kept out of the total, which is meant for the
        // threads being measured.
        if (row.id != sampler) aggregate += fraction;
        // Half a percent of a core, 50 ms in 10 s, is the least that gets a line; the main thread
        // is listed even when idle, as long as there is room.
        if ((fraction >= 0.005 || row.id == main) && count < kThreadRows) {
            // The label is copied because the report is written after the lock is released, when
            // the row may have been pruned.
            memcpy(labels[count], row.label, kThreadLabelBytes);
            listed[count] = CensusListedRow{row.id, fraction, row.busyCycles / 1000000, labels[count], row.seen,
                                            row.id == main, row.id == sampler};
            ++count;
        }
        row.busyCycles = 0;
    }
    CensusReport r{};
    r.elapsedS = elapsed;
    r.rows = listed;
    r.rowCount = count;
    r.aggregate = aggregate;
    // Reading and clearing in one step loses no increment that another thread makes in between.
    r.samples = InterlockedExchange(&g.samples, 0);
    r.overlapping = InterlockedExchange(&g.overlapping, 0);
    r.mostBusy = InterlockedExchange(&g.mostBusy, 0);
    r.processorsSeen = g.processorsSeen;
    g.processorsSeen = 0;
    r.frames = InterlockedExchange(&g.frames, 0);
    r.migrations = InterlockedExchange(&g.migrations, 0);
    r.worstUs = g.worstUs;
    g.worstUs = 0;
    r.over16 = InterlockedExchange(&g.over16, 0);
    static uint32_t histogram[kFrameBins];
    memcpy(histogram, g.histogram, sizeof histogram);
    memset(g.histogram, 0, sizeof g.histogram);
    r.affinityMode = g.affinityMode;
    r.overflow = g.table.overflow;
    static D3DEntryPair pairs[kD3DPairs];
    r.pairCount = g.pairs.Copy(pairs, kD3DPairs);
    r.pairs = pairs;
    r.mainThreadId = main;
    LeaveCriticalSection(&g.lock);
    // From here on the report works on copies, so slow log writes do not hold the lock.
    r.tail = FrameTimeTail(histogram);
    WriteCensusReport(r, LogLine, nullptr);
}

void ThreadCensusNoteD3DThread(const char* name, uint32_t* last)
{
    const uint32_t thread = GetCurrentThreadId();
    // The caller keeps the last thread id per entry point, so repeated calls from one thread cost
    // a single exchange. Relaxed order is enough, as no other data depends on the value.
    if (__atomic_exchange_n(last, thread, __ATOMIC_RELAXED) != thread) ThreadCensusNoteD3DCall(name, thread);
}
