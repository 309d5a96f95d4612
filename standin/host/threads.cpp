// The host's own threads and where its main thread runs, for the thread census's scenarios:
//   --busy-threads N   N threads of the host's spin on the CPU from before the window opens
//                      until the frames are played ("busy_threads n=... tids=a,b,...")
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
