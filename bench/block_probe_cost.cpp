// What the blocking-call probe and the mapped-file prefetch cost, in one run of this process:
// a Sleep(0) and a wait on a signalled event, direct (before any hook) and through the probe on
// the main thread (timed, under the threshold, so not kept) and off it (one thread id compare);
// a 64 KB VirtualAlloc/VirtualFree pair direct and through the probe (counted on every thread);
// a 1 MB view of a file mapped, every page read and unmapped, without and with the prefetch.
// Each figure is the least of 9 runs, per call.
#include <windows.h>

#include <cstdio>
#include <thread>

#include "bench_clock.h"
#include "bench_settings.h"
#include "core/hooks.h"
#include "diag/block_probe.h"
#include "diag/prefetch.h"

namespace {

constexpr int kRuns = 9;
constexpr int kWaits = 20000;
constexpr int kPairs = 2000;
constexpr int kViews = 100;
constexpr DWORD kViewBytes = 1 << 20;

struct Figures {
    Runs sleep, wait, va, view;
};

HANDLE g_event;
HANDLE g_mapping;

double PerSleep()
{
    const double start = Now();
    for (int i = 0; i < kWaits; ++i) Sleep(0);
    return (Now() - start) / kWaits;
}

double PerWait()
{
    const double start = Now();
    for (int i = 0; i < kWaits; ++i) WaitForSingleObject(g_event, 0);
    return (Now() - start) / kWaits;
}

double PerPair()
{
    const double start = Now();
    for (int i = 0; i < kPairs; ++i) {
        void* p = VirtualAlloc(nullptr, 64 * 1024, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        VirtualFree(p, 0, MEM_RELEASE);
    }
    return (Now() - start) / kPairs;
}

double PerView()
{
    volatile uint8_t sink = 0;
    const double start = Now();
    for (int i = 0; i < kViews; ++i) {
        auto* view = static_cast<const uint8_t*>(MapViewOfFile(g_mapping, FILE_MAP_READ, 0, 0, kViewBytes));
        if (!view) return 0;
        for (DWORD at = 0; at < kViewBytes; at += 4096) sink = sink + view[at];
        UnmapViewOfFile(view);
    }
    return (Now() - start) / kViews;
}

Figures Measure(bool views)
{
    Figures f;
    f.sleep = MeasureRuns(kRuns, PerSleep);
    f.wait = MeasureRuns(kRuns, PerWait);
    f.va = MeasureRuns(kRuns, PerPair);
    if (views) f.view = MeasureRuns(kRuns, PerView);
    return f;
}

Figures MeasureOffMain(bool views)
{
    Figures f;
    std::thread t([&] { f = Measure(views); });
    t.join();
    return f;
}

void Row(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.0f ns [%.0f-%.0f] | %+.0f ns |\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9,
           (r.least - base.least) * 1e9);
}

HANDLE MakeFile()
{
    char path[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof path, path);
    GetTempFileNameA(path, "vbp", 0, name);
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    static char block[65536];
    for (DWORD i = 0; i < sizeof block; ++i) block[i] = static_cast<char>(i * 7);
    DWORD written = 0;
    for (DWORD at = 0; at < kViewBytes; at += sizeof block) WriteFile(file, block, sizeof block, &written, nullptr);
    return file;
}

}  // namespace

int main()
{
    g_event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE file = MakeFile();
    g_mapping = file ? CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const bool views = g_mapping != nullptr;

    const Figures direct = Measure(views);
    const Figures directOff = MeasureOffMain(false);

    WriteIni("[debug]\nlog=1\nblock_probe=1\nprefetch_maps=1\n");
    InstallBlockProbe();
    InstallPrefetch();
    LatchMainThreadId();
    const Figures probed = Measure(views);
    const Figures probedOff = MeasureOffMain(false);
    ReportBlockProbeTables();
    ReportPrefetchCounts();

    printf("| call | per call [spread] | against direct |\n|---|---|---|\n");
    Row("Sleep(0), direct, main thread", direct.sleep, direct.sleep);
    Row("Sleep(0), probe, main thread", probed.sleep, direct.sleep);
    Row("Sleep(0), direct, other thread", directOff.sleep, directOff.sleep);
    Row("Sleep(0), probe, other thread", probedOff.sleep, directOff.sleep);
    Row("signalled wait, direct, main thread", direct.wait, direct.wait);
    Row("signalled wait, probe, main thread", probed.wait, direct.wait);
    Row("signalled wait, direct, other thread", directOff.wait, directOff.wait);
    Row("signalled wait, probe, other thread", probedOff.wait, directOff.wait);
    Row("64 KB VirtualAlloc+VirtualFree, direct", direct.va, direct.va);
    Row("64 KB VirtualAlloc+VirtualFree, probe, main", probed.va, direct.va);
    Row("64 KB VirtualAlloc+VirtualFree, probe, other", probedOff.va, directOff.va);
    if (views) {
        Row("1 MB view mapped, read, unmapped, no prefetch", direct.view, direct.view);
        Row("1 MB view mapped, read, unmapped, prefetch", probed.view, direct.view);
    }
    CloseHandle(g_mapping);
    CloseHandle(file);
    CloseHandle(g_event);
    return 0;
}
