// What Hard mode costs a mission script: one command (SetStageTime) through its detour against
// a direct call of the host's handler, in Normal (the trackers only) and in Hard with the
// built-in table (a command the table has no row for, so the whole table is walked; and a
// retuned one, which takes its row, builds its array and logs its line with logging off).
// This program carries the host's layout, so the handlers are the stand-in's own at their
// fixed addresses; between rounds the handler's first bytes are put back and the jump written
// again, so that both are measured in every round. The table's car lines read the retail car
// files in the build's bin/scripts/cars/. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "gameplay/missions.h"
#include "standin/host/host.h"
#include "world/levelload.h"

extern "C" uint8_t host_SelectMission[], host_AddStage[], host_SetStageTime[], host_LoadZoneFile[];
extern "C" char host_ZoneName[256];

// The host's world update, which the image's WPM::Update calls: not used here.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 200000;
constexpr int kStolen = 6;

using Command = void(__cdecl*)(int count, const char** args);

void Call(uint8_t* handler, int count, const char** args)
{
    reinterpret_cast<Command>(handler)(count, args);
}

// The three handlers the measured scripts call, each with its shipped first bytes and its
// jump to the detour.
struct Handler {
    uint8_t* at;
    uint8_t shipped[kStolen];
    uint8_t hooked[kStolen];
};
Handler g_handlers[] = {{host_SelectMission, {}, {}}, {host_AddStage, {}, {}}, {host_SetStageTime, {}, {}}};

void Put(bool hooked)
{
    for (Handler& h : g_handlers) {
        DWORD old;
        VirtualProtect(h.at, kStolen, PAGE_EXECUTE_READWRITE, &old);
        memcpy(h.at, hooked ? h.hooked : h.shipped, kStolen);
        VirtualProtect(h.at, kStolen, old, &old);
        FlushInstructionCache(GetCurrentProcess(), h.at, kStolen);
    }
}

const char* g_select[] = {"SelectMission", "m2", nullptr};
const char* g_stage[] = {"AddStage", nullptr};
const char* g_time[] = {"SetStageTime", "40", nullptr};

void StageOne()
{
    Call(host_SelectMission, 2, g_select);
    Call(host_AddStage, 1, g_stage);
    Call(host_AddStage, 1, g_stage);
}

// Nanoseconds per SetStageTime; with `fresh`, each after the mission and its stage begin again
// (SelectMission and two AddStage, counted in), so that every one is the stage's first.
double NsPer(bool fresh)
{
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) {
        if (fresh) StageOne();
        Call(host_SetStageTime, 2, g_time);
    }
    return (Now() - start) * 1e9 / kCalls;
}

struct Pair {
    Runs figure, baseline, ratio;
};

void Row(const char* what, const Pair& p)
{
    printf("  %-58s %8.1f ns  direct %8.1f ns  %6.1f x [%.1f-%.1f]\n", what, p.figure.least, p.baseline.least,
           p.ratio.least, p.ratio.least, p.ratio.most);
}

}  // namespace

int main()
{
    InstallLevelLoad();
    strcpy(host_ZoneName, "art\\l1z1.p3d");
    reinterpret_cast<void (*)()>(host_LoadZoneFile)();
    for (Handler& h : g_handlers) memcpy(h.shipped, h.at, kStolen);
    if (!InstallHardMode()) {
        fprintf(stderr, "Hard mode did not install\n");
        return 1;
    }
    for (Handler& h : g_handlers) memcpy(h.hooked, h.at, kStolen);
    size_t rows = 0;
    HardTableRows(&rows);
    printf("SetStageTime through Hard mode's detour against a direct call of the handler (%d calls, %d rounds; level %d, "
           "%u table rows)\n",
           kCalls, kRounds, GetCurrentLevel(), static_cast<unsigned>(rows));
    struct Case {
        const char* name;
        int difficulty;
        bool fresh;
        Pair p;
    } cases[] = {
        {"Normal: the trackers only", 0, false, {}},
        {"Hard, no row for the command: the whole table walked", 1, false, {}},
        {"Hard, retuned (SelectMission, AddStage twice, SetStageTime)", 1, true, {}},
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Case& c : cases) {
            SetHardModeDifficulty(c.difficulty);
            Put(false);
            StageOne();
            const double direct = NsPer(c.fresh);
            Put(true);
            StageOne();
            Call(host_SetStageTime, 2, g_time);  // the stage's one row taken: the rest have none
            const double through = NsPer(c.fresh);
            c.p.figure.Add(through);
            c.p.baseline.Add(direct);
            c.p.ratio.Add(through / direct);
        }
    }
    for (const Case& c : cases) Row(c.name, c.p);
    return 0;
}
