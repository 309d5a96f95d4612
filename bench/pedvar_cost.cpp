// What pedestrian variety costs each frame and each pedestrian to place. This binary carries the
// host's layout: the PedestrianManager's code stands at its fixed addresses. It times
// TickPedVar with a manager behind the host's pointer before the variety installs (the reach
// fitting's clock test only) and after the model-slot lift is in (the twenty sites compared, the
// vacated bytes read in one guarded read and scanned), then the spawn decision through the
// host's GetRandomModel call over the host's ten slots and over the lifted slots, six models
// registered either way. Arguments: calls (200,000), the slots asked for (105).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "population/pedvar.h"
#include "population/peds.h"
#include "standin/host/host.h"

extern "C" uint8_t host_GetRandomModel[];
extern "C" uint8_t host_PedestrianManager_ctor[];
extern "C" uint32_t host_PedestrianManager;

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

template <class F>
double BestNs(int calls, F f)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) f();
        const double ns = (Now() - t0) * 1e9 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;
    const int slots = argc > 2 ? atoi(argv[2]) : 105;
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    FILE* ini = fopen(path, "w");
    if (ini) fprintf(ini, "[debug]\nped_max=14\nped_model_slots=%d\n", slots), fclose(ini);
    LoadSettings();
    InstallPeds();
    if (!IsPedPickerReplaced()) {
        printf("the picker was not replaced\n");
        return 1;
    }
    SetPedsLive(1.0f, 14);
    // The manager as the host's constructor makes it, then six registered models.
    void* object = g_manager;
    __asm__ volatile("call *%[fn]" : "+c"(object) : [fn] "r"(host_PedestrianManager_ctor) : "eax", "edx", "memory", "cc");
    const char* names[] = {"walker1", "walker2", "walker3", "walker4", "walker5", "walker6"};
    for (int i = 0; i < 6; ++i) Model(i, names[i], 4, i % 3);
    const int32_t active = 5;
    memcpy(g_manager + 0x1F4, &active, 4);
    host_PedestrianManager = reinterpret_cast<uint32_t>(g_manager);

    long picked = 0;
    const double tickBefore = BestNs(calls, [] { TickPedVar(); });
    const double pickTen = BestNs(calls, [&] { picked += Pick() >= 0; });
    const long pickedTen = picked / 5;

    InstallPedVar();
    DeleteFileA(path);  // the settings were this run's only
    if (!IsSlotLiftInForce()) {
        printf("the lift did not go in\n");
        return 1;
    }
    // Slots 10.. now lie where the groups were: free, as the lift leaves a live manager's.
    TickPedVar();  // the first frame poisons the vacated bytes
    const double tickLifted = BestNs(calls, [] { TickPedVar(); });
    picked = 0;
    const double pickLifted = BestNs(calls, [&] { picked += Pick() >= 0; });
    const long pickedLifted = picked / 5;

    printf("TickPedVar, %d calls (best of 5 runs), S = %d (%u vacated bytes)\n", calls, GetPedModelSlotCount(),
           8004u - 76u * static_cast<unsigned>(GetPedModelSlotCount()));
    printf("  %-46s %8.1f ns a frame\n", "before the variety installs", tickBefore);
    printf("  %-46s %8.1f ns a frame  %6.1f x\n", "with the lift in (watch and tripwire)", tickLifted, tickLifted / tickBefore);
    printf("The spawn decision through GetRandomModel, six models registered\n");
    printf("  %-46s %8.1f ns a call  (%ld picked)\n", "over the host's 10 slots", pickTen, pickedTen);
    printf("  %-46s %8.1f ns a call  (%ld picked)  %5.2f x\n", "over the lifted slots", pickLifted, pickedLifted,
           pickLifted / pickTen);
    return 0;
}
