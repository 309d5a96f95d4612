// The host's own threads and where its main thread runs, for the thread census's scenarios:
//   --busy-threads N   N threads of the host's spin on the CPU from before the window opens
//                      until the frames are played ("busy_threads n=... tids=a,b,..."); before
//                      the first frame, the cores they had between them so far ("busy_cpu
//                      cores=F": their CPU time over the time since they started)
//   --record-cpu       the processor the main thread runs on, before each frame ("cpu frame=N
//                      number=K")
// The record names the main thread first ("host_thread main=...").
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

namespace {

int g_busyThreads = 0;
bool g_recordCpu = false;
volatile LONG g_stopBusy = 0;
std::vector<HANDLE> g_busy;
ULONGLONG g_busyStart;

DWORD WINAPI BusyThread(LPVOID)
{
    volatile uint32_t spin = 0;
    while (!g_stopBusy) spin = spin + 1;
    return 0;
}

}  // namespace

void ThreadOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--busy-threads") && i + 1 < argc) g_busyThreads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--record-cpu")) g_recordCpu = true;
    }
}

void StartBusyThreads()
{
    Record("host_thread main=%lu", GetCurrentThreadId());
    if (g_busyThreads <= 0) return;
    g_busyStart = GetTickCount64();
    std::string tids;
    for (int i = 0; i < g_busyThreads; ++i) {
        DWORD id = 0;
        if (HANDLE t = CreateThread(nullptr, 0, BusyThread, nullptr, 0, &id)) {
            g_busy.push_back(t);
            tids += (tids.empty() ? "" : ",") + std::to_string(id);
        }
    }
    Record("busy_threads n=%d started=%u start=%08X tids=%s", g_busyThreads, static_cast<unsigned>(g_busy.size()),
           reinterpret_cast<uint32_t>(&BusyThread), tids.c_str());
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
}

void StopBusyThreads()
{
    if (g_busy.empty()) return;
    InterlockedExchange(&g_stopBusy, 1);
    for (HANDLE t : g_busy) {
        WaitForSingleObject(t, 10000);
        CloseHandle(t);
    }
    g_busy.clear();
}
