// A host for one exit: a thread of ours reads or writes veltra.ini, over and over, as the
// init thread, the service thread and the start-up code do, while the main thread ends the
// process the way the host does (ExitProcess) a given number of microseconds after that
// thread's first read or write began. Windows ends the other thread wherever it is; the
// process must still end. Arguments: the operation and the delay in microseconds. Exit code 42
// when the main thread got as far as its exit.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "render/device/next_start.h"
#include "ui/startup.h"
#include "ui/update.h"

namespace {

HANDLE g_started;
const char* g_op = "";

DWORD WINAPI Worker(LPVOID)
{
    // The first call of all moves an earlier release's file into place, with its own reads.
    const bool migrate = !strcmp(g_op, "migrate");
    if (migrate) {
        SetEvent(g_started);
        char path[MAX_PATH];
        GetIniPath(path, sizeof path);
    }
    for (unsigned i = 0;; ++i) {
        if (i == 0 && !migrate) SetEvent(g_started);
        if (migrate || !strcmp(g_op, "load")) {
            LoadSettings();
        } else if (!strcmp(g_op, "startup")) {
            char text[64];
            ReadStartupKey(text, sizeof text);
        } else if (!strcmp(g_op, "update")) {
            IsUpdateCheckOn();
            GetInstalledVersion();
        } else if (!strcmp(g_op, "master")) {
            ClearMasterSwitchForNextStart();
        } else if (!strcmp(g_op, "write")) {
            WriteSetting("gfx", "lod_bias", i & 1 ? "0.50" : "0.00");
        } else {
            return 1;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc < 3) return 2;
    g_op = argv[1];
    const long long delayUs = atoll(argv[2]);
    g_started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE worker = CreateThread(nullptr, 0, Worker, nullptr, 0, nullptr);
    if (!g_started || !worker) return 3;
    HANDLE both[2] = {g_started, worker};
    // The worker ends only on an unknown operation.
    if (WaitForMultipleObjects(2, both, FALSE, 60000) != WAIT_OBJECT_0) return 4;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const long long ticks = delayUs * frequency.QuadPart / 1000000;
    do QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < ticks);
    ExitProcess(42);
}
