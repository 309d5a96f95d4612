// What the limits census costs the game's main thread and what the stall watchdog costs the
// service thread. The program carries the host's layout, so the census reads host objects at
// their fixed addresses (built here with every pool and list present) and the dialogue detour
// stands in the very slot the host calls through. Figures:
//   - TickLimits per frame on its fast path and on a frame that runs the quarter-second scans,
//     against an empty tick, and as a share of a 240 Hz frame (4.17 ms);
//   - a dialogue event through the capture's detour with the census off and on;
//   - WatchdogPoll per pass, without and with its once-a-second dialog scan.
// The fast paths are the least of several runs of many calls; a scan's figure is the least of a
// few single calls made just after its time came. Run on demand; it fails nothing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "bench/bench_settings.h"
#include "diag/limits.h"
#include "diag/watchdog.h"
#include "gameplay/dialogue.h"
#include "standin/host/host.h"

extern "C" uint32_t host_vt_DialogCoordinator[];
extern "C" void __cdecl host_RaiseDialogEvent(void* coordinator, uint32_t event, void* parameter);
extern "C" uint32_t host_AnimPropManager, host_RenderManager, host_BreakablesManager, host_MapIconCount, host_AnimIcons,
    host_SoundMixer, host_GameInstance, host_TriggerTracker;
extern "C" uint8_t host_MapIcons[];

extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

uint32_t Addr(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct List {
    uint32_t capacity, count, data;
};

uint8_t g_props[0x64], g_render[0x40], g_breakables[0x40], g_animIcons[100 * 44], g_mixer[0x40], g_game[0x40],
    g_tracker[0x10];
uint32_t g_listData[4][400], g_deletions[5000];
uint32_t g_breakableEntries[34 * 5];
float g_mix[0x130 / 4];
uint8_t g_world[0x68];
uint8_t g_slots[37];
uint32_t* g_rows[37];
uint32_t g_rowEntries[37][40];
uint32_t g_ground[3];
uint8_t g_groundBytes[40];

void* World()
{
    return g_world;
}

void Put(uint8_t* at, uint32_t offset, uint32_t value)
{
    *reinterpret_cast<uint32_t*>(at + offset) = value;
}

void BuildHost()
{
    const uint32_t caps[4] = {100, 100, 50, 350};
    for (int i = 0; i < 4; ++i) {
        *reinterpret_cast<List*>(g_props + 0x24 + 0x10 * i) = {caps[i], caps[i] / 2, Addr(g_listData[i])};
    }
    host_AnimPropManager = Addr(g_props);
    *reinterpret_cast<List*>(g_render + 0x0C) = {5000, 120, Addr(g_deletions)};
    host_RenderManager = Addr(g_render);
    for (int t = 0; t < 34; ++t) g_breakableEntries[5 * t] = 10, g_breakableEntries[5 * t + 1] = static_cast<uint32_t>(t % 7);
    *reinterpret_cast<List*>(g_breakables + 0x1C) = {34, 34, Addr(g_breakableEntries)};
    host_BreakablesManager = Addr(g_breakables);
    Put(g_tracker, 8, 120);
    host_TriggerTracker = Addr(g_tracker);
    for (int i = 0; i < 20; ++i) Put(host_MapIcons, 28 * static_cast<uint32_t>(i), 1), Put(host_MapIcons, 28 * i + 4, i % 16);
    host_MapIconCount = 20;
    for (int i = 0; i < 30; ++i) g_animIcons[44 * i + 0x28] = 1;
    host_AnimIcons = Addr(g_animIcons);
    for (float& f : g_mix) f = 1.0f;
    Put(g_mixer, 0x34, Addr(g_mix));
    host_SoundMixer = Addr(g_mixer);
    for (int i = 0; i < 20; ++i) g_slots[i] = 1;
    Put(g_world, 0x4C, Addr(g_slots));
    Put(g_world, 0x54, 37);
    Put(g_world, 0x58, 0);
    Put(g_world, 0x5C, 15);
    Put(g_world, 0x60, 18);
    for (int r = 0; r < 37; ++r) {
        g_rows[r] = g_rowEntries[r];
        for (int e = 0; e < r % 20; ++e) g_rowEntries[r][2 * e] = 1;
    }
    Put(g_world, 0x40, 20);
    Put(g_world, 0x44, Addr(g_rows));
    g_ground[0] = 40;
    g_ground[2] = Addr(g_groundBytes);
    Put(g_world, 0x48, Addr(g_ground));
    host_GameInstance = Addr(g_game);
}

// One call made just after the scan's time has come (a sleep past `windowMs` before it), the
// least of `runs` such calls.
template <class Call>
double ScanCall(Call call, unsigned windowMs, int runs)
{
    double least = 1e300;
    for (int run = 0; run < runs; ++run) {
        call();
        Sleep(windowMs + 10);
        const double t0 = Now();
        call();
        least = std::min(least, (Now() - t0) * 1e9);
    }
    return least;
}

void Empty() {}

constexpr int kCalls = 200000;
template <class Call>
double NsPerCall(Call call)
{
    double least = 1e300;
    for (int run = 0; run < 7; ++run) {
        const double start = Now();
        for (int i = 0; i < kCalls; ++i) call();
        least = std::min(least, (Now() - start) * 1e9 / kCalls);
    }
    return least;
}

struct alignas(4) Coordinator {
    uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_DialogCoordinator);
    uint8_t fields[0x7C] = {};
} g_coordinator;

}  // namespace

int main()
{
    BuildHost();
    LimitsSources sources{};
    sources.worldPhysics = World;
    sources.clipSoundLimit = [] { return 40u; };
    sources.coinPoolSize = [] { return 200u; };
    sources.loadingQueueCapacity = [] { return 200u; };
    SetLimitsSources(sources);
    WriteIni("[debug]\nlimits_census=0\nwatchdog_stall_ms=6000\n");
    void (*volatile empty)() = Empty;
    const double none = NsPerCall([&] { empty(); });
    // The census on; the log off, as a player's would be.
    WriteIni("[debug]\nlimits_census=1\nwatchdog_stall_ms=6000\n");
    InstallLimits();
    const double tick = NsPerCall(TickLimits);
    const double scan = ScanCall(TickLimits, 250, 12);
    const double frame240 = 1e9 / 240;
    printf("TickLimits, every pool and list present (least of 7 runs of %d calls; the scan frame least of 12):\n", kCalls);
    printf("  %-52s %9.1f ns\n", "an empty tick", none);
    printf("  %-52s %9.1f ns  %6.3f %% of a 240 Hz frame\n", "the fast path (every frame)", tick, 100 * tick / frame240);
    printf("  %-52s %9.1f ns  %6.3f %% of a 240 Hz frame\n", "a frame with the quarter-second scans", scan,
           100 * scan / frame240);

    if (TakeDialogCoordinatorSlot(nullptr) != DialogSlotTake::Taken) {
        printf("the dialogue slot could not be taken\n");
        return 1;
    }
    WriteIni("[debug]\nlimits_census=0\n");
    InstallLimits();
    const double off = NsPerCall([] { host_RaiseDialogEvent(&g_coordinator, 231, nullptr); });
    WriteIni("[debug]\nlimits_census=1\n");
    InstallLimits();
    const double on = NsPerCall([] { host_RaiseDialogEvent(&g_coordinator, 231, nullptr); });
    printf("a dialogue event through the capture's detour, minimum of 7 runs of %d:\n", kCalls);
    printf("  %-52s %8.1f ns\n", "the census off", off);
    printf("  %-52s %8.1f ns  %5.2f x\n", "the census on", on, on / off);

    // The frame count moves between passes, as a running game's does.
    const auto pass = [] {
        ++*reinterpret_cast<uint32_t*>(g_game + 0x14);
        WatchdogPoll();
    };
    const double poll = NsPerCall(pass);
    const double withScan = ScanCall(pass, 1000, 5);
    printf("WatchdogPoll per pass (least of 7 runs of %d; with the dialog scan least of 5):\n", kCalls);
    printf("  %-52s %9.1f ns\n", "a pass without the dialog scan", poll);
    printf("  %-52s %9.1f ns\n", "a pass with the dialog scan", withScan);
    return 0;
}
