#include "diag/timing.h"

#include <windows.h>

#include <psapi.h>

#include "core/log.h"
#include "core/settings.h"
#include "diag/block_probe.h"
#include "diag/prefetch.h"
#include "diag/timing_core.h"

namespace {

using MemoryCountersFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

enum Span { kPresent, kMunch, kScene, kRest, kPre, kWpm, kPost, kPreCycles, kPageFaults, kSpanCount };

// The stamps of one thread. A span runs between two stamps of the same thread, and a cycle or
// page-fault reading is compared only with the same thread's: with the command queue on, the
// scene and Present stamps come from its worker and the update stamps from the main thread, and a
// span from one to the other (pre, post), or the worker's cycles taken from the main thread's,
// would measure nothing of either. Each record is written only by its own thread.
struct ThreadStamps {
    DWORD thread;  // 0: free; claimed once, never given back
    int64_t presentStart, presentEnd, beginScene, endScene, updateBegin, updateEnd;
    uint64_t cyclesAtEndScene;
    uint32_t faultsAtEndScene;
};
constexpr int kStampedThreads = 8;

struct FramePhaseTimes {
    int64_t frequency;
    ThreadCycleTimeFn threadCycles;
    MemoryCountersFn memoryCounters;
    ThreadStamps threads[kStampedThreads];
    // Added to by every stamping thread and latched by the main thread: atomic adds and an atomic
    // read-and-clear, so that no span is lost between them.
    uint32_t accumulators[kSpanCount];
    uint32_t readouts[kSpanCount];
    uint32_t droppedSpans;
    NpcBucketCensus census;
    bool censusOn;
};

FramePhaseTimes g;

int64_t Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The calling thread's stamps; null for a thread beyond the eight that stamp (it adds nothing).
ThreadStamps* Mine()
{
    const DWORD self = GetCurrentThreadId();
    for (auto& t : g.threads) {
        DWORD owner = __atomic_load_n(&t.thread, __ATOMIC_ACQUIRE);
        if (owner == self) return &t;
        if (!owner && __atomic_compare_exchange_n(&t.thread, &owner, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return &t;
    }
    return nullptr;
}

void Add(int span, uint32_t value)
{
    if (value) __atomic_add_fetch(&g.accumulators[span], value, __ATOMIC_RELAXED);
}

uint32_t Span(int64_t start, int64_t end)
{
    uint32_t dropped = 0;
    const uint32_t us = FramePhaseSpanUs(start, end, g.frequency, &dropped);
    if (dropped) __atomic_add_fetch(&g.droppedSpans, dropped, __ATOMIC_RELAXED);
    return us;
}

uint64_t ThreadCycles()
{
    uint64_t cycles = 0;
    const ThreadCycleTimeFn fn = __atomic_load_n(&g.threadCycles, __ATOMIC_ACQUIRE);
    if (!fn || !fn(GetCurrentThread(), &cycles)) return 0;
    return cycles;
}

uint32_t PageFaults()
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!g.memoryCounters || !g.memoryCounters(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PageFaultCount;
}

}  // namespace

ThreadCycleTimeFn ResolveThreadCycleTime()
{
    static ThreadCycleTimeFn resolved;
    static LONG tried;
    if (InterlockedExchange(&tried, 1)) return resolved;
    auto fn = reinterpret_cast<ThreadCycleTimeFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryThreadCycleTime")));
    uint64_t cycles = 0;
    if (fn && fn(GetCurrentThread(), &cycles)) resolved = fn;
    return resolved;
}

void InstallFramePhase()
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) g.frequency = frequency.QuadPart;
    g.threadCycles = ResolveThreadCycleTime();
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    g.memoryCounters = reinterpret_cast<MemoryCountersFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "K32GetProcessMemoryInfo")));
    if (!g.memoryCounters) {
        if (HMODULE psapi = LoadLibraryA("psapi.dll"))
            g.memoryCounters = reinterpret_cast<MemoryCountersFn>(
                reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessMemoryInfo")));
    }
    g.censusOn = GetSettings()->debug_frame_phase != 0;
    Log("[phase] thread cycle counter %s, page-fault counter %s", g.threadCycles ? "available" : "UNAVAILABLE",
        g.memoryCounters ? "available" : "UNAVAILABLE");
}

void FramePhaseAtBeginScene()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kMunch, Span(t->presentEnd, now));
    t->beginScene = now;
}

void FramePhaseAtEndScene()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kScene, Span(t->beginScene, now));
    t->endScene = now;
    t->cyclesAtEndScene = ThreadCycles();
    t->faultsAtEndScene = PageFaults();
}

void FramePhaseBeforePresent()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kRest, Span(t->endScene, now));
    Add(kPost, Span(t->updateEnd, now));
    t->presentStart = now;
}

void FramePhaseAfterPresent()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kPresent, Span(t->presentStart, now));
    t->presentEnd = now;
}

void FramePhaseLatchFrame()
{
    for (int i = 0; i < kSpanCount; ++i) g.readouts[i] = __atomic_exchange_n(&g.accumulators[i], 0, __ATOMIC_ACQ_REL);
}

void FramePhaseAtWpmBegin()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kPre, Span(t->endScene, now));
    // The end-scene readings stay: a second update without a scene measures from the same one.
    if (t->cyclesAtEndScene) Add(kPreCycles, FramePhasePreCyclesK(t->cyclesAtEndScene, ThreadCycles()));
    if (t->faultsAtEndScene) {
        const uint32_t faults = PageFaults();
        if (faults > t->faultsAtEndScene) Add(kPageFaults, faults - t->faultsAtEndScene);
    }
    t->updateBegin = now;
}

void FramePhaseAtWpmEnd()
{
    const int64_t now = Now();
    ThreadStamps* t = Mine();
    if (!t) return;
    Add(kWpm, Span(t->updateBegin, now));
    t->updateEnd = now;
}

void SetFramePhaseCycleCounterForTests(ThreadCycleTimeFn counter)
{
    __atomic_store_n(&g.threadCycles, counter, __ATOMIC_RELEASE);
}

bool FramePhaseNoteNpcStep(int32_t hostFrameCount)
{
    if (!g.censusOn) return false;
    char line[256];
    if (!NpcBucketCensusStep(g.census, hostFrameCount, __atomic_load_n(&g.droppedSpans, __ATOMIC_RELAXED), line,
                             sizeof line))
        return false;
    Log("%s", line);
    // The blocking-call probe's table, then the prefetch status; the NPC sync state follows
    // them, from the caller.
    ReportBlockProbeTables();
    ReportPrefetchCounts();
    return true;
}

void FramePhaseNoteFrame()
{
    if (g.censusOn) NpcBucketCensusFrame(g.census);
}

uint32_t FramePhasePresentUs() { return g.readouts[kPresent]; }
uint32_t FramePhaseMunchUs() { return g.readouts[kMunch]; }
uint32_t FramePhaseSceneUs() { return g.readouts[kScene]; }
uint32_t FramePhaseRestUs() { return g.readouts[kRest]; }
uint32_t FramePhasePreUs() { return g.readouts[kPre]; }
uint32_t FramePhaseWpmUs() { return g.readouts[kWpm]; }
uint32_t FramePhasePostUs() { return g.readouts[kPost]; }
uint32_t FramePhasePreCycles() { return g.readouts[kPreCycles]; }
uint32_t FramePhasePageFaults() { return g.readouts[kPageFaults]; }
uint32_t FramePhaseNpcBuckets() { return g.census.reachable; }
