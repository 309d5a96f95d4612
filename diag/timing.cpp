#include "diag/timing.h"

#include <windows.h>

#include <psapi.h>

#include "core/log.h"
#include "core/settings.h"
#include "diag/timing_core.h"

namespace {

using MemoryCountersFn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);

enum Span { kPresent, kMunch, kScene, kRest, kPre, kWpm, kPost, kPreCycles, kPageFaults, kSpanCount };

struct FramePhaseTimes {
    int64_t frequency;
    ThreadCycleTimeFn threadCycles;
    MemoryCountersFn memoryCounters;
    int64_t presentStart, presentEnd, beginScene, endScene, updateBegin, updateEnd;
    uint64_t cyclesAtEndScene;
    uint32_t faultsAtEndScene;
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

uint32_t Span(int64_t start, int64_t end)
{
    return FramePhaseSpanUs(start, end, g.frequency, &g.droppedSpans);
}

uint64_t ThreadCycles()
{
    uint64_t cycles = 0;
    if (!g.threadCycles || !g.threadCycles(GetCurrentThread(), &cycles)) return 0;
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
    g.accumulators[kMunch] += Span(g.presentEnd, now);
    g.beginScene = now;
}

void FramePhaseAtEndScene()
{
    const int64_t now = Now();
    g.accumulators[kScene] += Span(g.beginScene, now);
    g.endScene = now;
    g.cyclesAtEndScene = ThreadCycles();
    g.faultsAtEndScene = PageFaults();
}

void FramePhaseBeforePresent()
{
    const int64_t now = Now();
    g.accumulators[kRest] += Span(g.endScene, now);
    g.accumulators[kPost] += Span(g.updateEnd, now);
    g.presentStart = now;
}

void FramePhaseAfterPresent()
{
    const int64_t now = Now();
    g.accumulators[kPresent] += Span(g.presentStart, now);
    g.presentEnd = now;
}

void FramePhaseLatchFrame()
{
    for (int i = 0; i < kSpanCount; ++i) {
        g.readouts[i] = g.accumulators[i];
        g.accumulators[i] = 0;
    }
}

void FramePhaseAtWpmBegin()
{
    const int64_t now = Now();
    g.accumulators[kPre] += Span(g.endScene, now);
    // The end-scene readings stay: a second update without a scene measures from the same one.
    if (g.cyclesAtEndScene) g.accumulators[kPreCycles] += FramePhasePreCyclesK(g.cyclesAtEndScene, ThreadCycles());
    if (g.faultsAtEndScene) {
        const uint32_t faults = PageFaults();
        if (faults > g.faultsAtEndScene) g.accumulators[kPageFaults] += faults - g.faultsAtEndScene;
    }
    g.updateBegin = now;
}

void FramePhaseAtWpmEnd()
{
    const int64_t now = Now();
    g.accumulators[kWpm] += Span(g.updateBegin, now);
    g.updateEnd = now;
}

void FramePhaseNoteNpcStep(int32_t hostFrameCount)
{
    if (!g.censusOn) return;
    char line[256];
    if (!NpcBucketCensusStep(g.census, hostFrameCount, g.droppedSpans, line, sizeof line)) return;
    Log("%s", line);
    // The blocking-call probe's table, the prefetch status and the NPC sync state join here,
    // in that order, when those features are built.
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
