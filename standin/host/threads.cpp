// The host's own threads and where its main thread runs, for the thread census's scenarios:
//   --busy-threads N   N threads of the host's spin on the CPU from before the video library
//                      (so our DLL) is loaded until the frames are played ("busy_threads n=... tids=a,b,..."); before
//                      the first frame, the cores they had between them so far ("busy_cpu
//                      cores=F": their CPU time over the time since they started)
//   --record-cpu       the processor the main thread runs on, before each frame ("cpu frame=N
//                      number=K")
//   --record-busy-cpu-from N
//                      the processors each busy thread ran on from frame N to its end
//                      ("busy_ran tid=T mask=M", at the end of the frames)
// The record names the main thread first ("host_thread main=...").
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint8_t host_ThreadStart[];

namespace {

int g_busyThreads = 0;
bool g_recordCpu = false;
int g_busyCpuFrom = 0;
volatile LONG g_stopBusy = 0;
volatile LONG g_busyCpuWatch = 0;  // set at the frame the processors are watched from
std::vector<HANDLE> g_busy;
std::vector<DWORD> g_busyIds;
ULONGLONG g_busyStart;
constexpr int kMaxBusy = 64;
volatile LONG g_busyRan[kMaxBusy];  // processors 0..31, by thread
HostThreadStart g_busyStarts[kMaxBusy];

DWORD WINAPI BusyThread(LPVOID index)
{
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(index));
    volatile uint32_t spin = 0;
    while (!g_stopBusy) {
        spin = spin + 1;
        if (g_busyCpuWatch && (spin & 1023) == 0) {
            const DWORD cpu = GetCurrentProcessorNumber();
            if (cpu < 32) InterlockedOr(&g_busyRan[i], static_cast<LONG>(1u << cpu));
        }
    }
    return 0;
}

}  // namespace

void* CreateHostThread(HostThreadStart* start, unsigned long* id)
{
    return CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(host_ThreadStart), start, 0, id);
}

void ThreadOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--busy-threads") && i + 1 < argc) g_busyThreads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--record-cpu")) g_recordCpu = true;
        else if (!strcmp(argv[i], "--record-busy-cpu-from") && i + 1 < argc) g_busyCpuFrom = atoi(argv[++i]);
    }
}

void StartBusyThreads()
{
    Record("host_thread main=%lu", GetCurrentThreadId());
    if (g_busyThreads <= 0) return;
    g_busyStart = GetTickCount64();
    std::string tids;
    for (int i = 0; i < g_busyThreads && i < kMaxBusy; ++i) {
        DWORD id = 0;
        HostThreadStart& start = g_busyStarts[g_busy.size()];
        start = {BusyThread, reinterpret_cast<LPVOID>(static_cast<intptr_t>(g_busy.size()))};
        if (HANDLE t = CreateHostThread(&start, &id)) {
            g_busy.push_back(t);
            g_busyIds.push_back(id);
            tids += (tids.empty() ? "" : ",") + std::to_string(id);
        }
    }
    Record("busy_threads n=%d started=%u start=%08X tids=%s", g_busyThreads, static_cast<unsigned>(g_busy.size()),
           reinterpret_cast<uint32_t>(host_ThreadStart), tids.c_str());
}

void ThreadsBeforeFrame(int frame)
{
    if (frame == 1 && !g_busy.empty()) {
        uint64_t cpu = 0;
        for (HANDLE t : g_busy) {
            FILETIME created, exited, kernel, user;
            if (!GetThreadTimes(t, &created, &exited, &kernel, &user)) continue;
            cpu += (static_cast<uint64_t>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
                   (static_cast<uint64_t>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
        }
        const ULONGLONG ms = GetTickCount64() - g_busyStart;
        Record("busy_cpu cores=%.3f ms=%llu", ms ? cpu / 1e4 / static_cast<double>(ms) : 0.0, ms);
    }
    if (g_recordCpu) Record("cpu frame=%d number=%lu", frame, GetCurrentProcessorNumber());
    if (g_busyCpuFrom > 0 && frame == g_busyCpuFrom) InterlockedExchange(&g_busyCpuWatch, 1);
}

void StopBusyThreads()
{
    if (g_busy.empty()) return;
    InterlockedExchange(&g_stopBusy, 1);
    for (HANDLE t : g_busy) {
        WaitForSingleObject(t, 10000);
        CloseHandle(t);
    }
    if (g_busyCpuWatch)
        for (size_t i = 0; i < g_busyIds.size(); ++i)
            Record("busy_ran tid=%lu mask=%08lX", g_busyIds[i], static_cast<unsigned long>(g_busyRan[i]));
    g_busy.clear();
    g_busyIds.clear();
}
