// What the spawn decision costs each pedestrian the host tries to place, against the host's own
// picker. This binary carries the host's layout: GetRandomModel is the host's code at its fixed
// address in its own image, called as ActivatePed calls it (the manager in ESI), over a
// PedestrianManager of six registered models; then the cap raise puts the jump to the spawn
// decision there, and the same call is timed again.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "population/peds.h"
#include "standin/host/host.h"

extern "C" uint8_t host_GetRandomModel[];

// The host's update, which this benchmark never calls.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

alignas(16) uint8_t g_manager[0x2400];

void Model(int slot, const char* name, int32_t max, int32_t count)
{
    uint8_t* m = g_manager + 0x424 + 76 * slot;
    m[0] = 0;
    strcpy(reinterpret_cast<char*>(m + 1), name);
    memcpy(m + 0x44, &max, 4);
    memcpy(m + 0x48, &count, 4);
}

int32_t Pick()
{
    int32_t r;
    void* fn = host_GetRandomModel;
    uint8_t* manager = g_manager;
    __asm__ volatile("call *%[fn]" : "=a"(r), "+S"(manager) : [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
    return r;
}

double NsPerCall(int calls, long* picked)
{
    *picked = 0;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) *picked += Pick() >= 0;
        const double ns = (Now() - t0) * 1e9 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    for (int i = 0; i < 10; ++i) g_manager[0x424 + 76 * i] = 1;  // empty
    const char* names[] = {"walker1", "walker2", "walker3", "walker4", "walker5", "walker6"};
    for (int i = 0; i < 6; ++i) Model(i, names[i], 4, i % 3);
    const int32_t registered = 6;
    memcpy(g_manager + 0x71C, &registered, 4);
    const int32_t active = 5;
    memcpy(g_manager + 0x1F4, &active, 4);

    long hostPicked;
    const double host = NsPerCall(calls, &hostPicked);

    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* ini = fopen(path, "w");
    if (ini) fputs("[debug]\nped_max=14\n", ini), fclose(ini);
    LoadSettings();
    InstallPeds();
    DeleteFileA(path);  // the settings were this run's only
    if (!IsPedPickerReplaced()) {
        printf("the picker was not replaced\n");
        return 1;
    }
    SetPedsLive(1.0f, 14);
    long ourPicked;
    const double ours = NsPerCall(calls, &ourPicked);
    printf("A pedestrian to place, %d calls of GetRandomModel from the host's call (best of 5 runs)\n", calls);
    printf("  %-46s %8.1f ns a call  (%ld picked)\n", "the host's own picker", host, hostPicked / 5);
    printf("  %-46s %8.1f ns a call  (%ld picked)  %5.2f x\n", "the spawn decision, through the jump", ours, ourPicked / 5,
           ours / host);
    return 0;
}
