// What the mission music keeps cost a music event: the host's TriggerMusicEvent as shipped
// against the same call through both of its jumps (the entry's filter and the look-up's rule),
// for an event the rules leave alone and for Level 7's roof event, which asks where the player
// is (no CharacterManager here: the answer is "unknown" after its guarded read). The level is 7,
// from a zone file of level 7 through the host's own load. This program
// carries the host's layout, so the function is the stand-in's own at its fixed address, its
// player slot empty; between rounds the function's first 85 bytes are put back and the jumps
// written again, so that both are measured in every round. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "bench/bench_clock.h"
#include "gameplay/racemusic.h"
#include "standin/host/host.h"
#include "world/levelload.h"

extern "C" uint8_t host_TriggerMusicEvent[], host_LoadZoneFile[];
extern "C" char host_ZoneName[256];

// The host's world update, which the image's WPM::Update calls: not used here.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRounds = 15;
constexpr int kCalls = 200000;
constexpr size_t kWindow = 85;

uint8_t g_shipped[kWindow], g_hooked[kWindow];
uint8_t g_player[64];

void Put(const uint8_t* bytes)
{
    DWORD old;
    VirtualProtect(host_TriggerMusicEvent, kWindow, PAGE_EXECUTE_READWRITE, &old);
    memcpy(host_TriggerMusicEvent, bytes, kWindow);
    VirtualProtect(host_TriggerMusicEvent, kWindow, old, &old);
    FlushInstructionCache(GetCurrentProcess(), host_TriggerMusicEvent, kWindow);
}

}  // namespace

extern "C" uintptr_t g_benchTrigger;
uintptr_t g_benchTrigger = reinterpret_cast<uintptr_t>(host_TriggerMusicEvent);

// The host's way of asking: the event in EAX, the player in EDI; cdecl (event, player).
extern "C" __attribute__((naked)) void BenchAsk(int32_t, uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "push esi\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, dword ptr [esp+20]\n"
            "mov edi, dword ptr [esp+24]\n"
            "call dword ptr [_g_benchTrigger]\n"
            "pop ebp\n"
            "pop edi\n"
            "pop esi\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

namespace {

double NsPer(int32_t event)
{
    const uint32_t player = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_player));
    const double start = Now();
    for (int i = 0; i < kCalls; ++i) BenchAsk(event, player);
    return (Now() - start) * 1e9 / kCalls;
}

struct Pair {
    Runs figure, baseline, ratio;
};

}  // namespace

int main()
{
    InstallLevelLoad();
    strcpy(host_ZoneName, "art\\l7z1.p3d");
    reinterpret_cast<void (*)()>(host_LoadZoneFile)();
    memcpy(g_shipped, host_TriggerMusicEvent, kWindow);
    if (!InstallRaceMusic()) {
        fprintf(stderr, "the music hook did not install\n");
        return 1;
    }
    memcpy(g_hooked, host_TriggerMusicEvent, kWindow);
    printf("A music event through both jumps against TriggerMusicEvent as shipped (%d calls, %d rounds; level %d)\n",
           kCalls, kRounds, GetCurrentLevel());
    struct Case {
        const char* name;
        int32_t event;
        Pair p;
    } cases[] = {{"an event the rules leave alone (5)", 5, {}}, {"the roof's script event (36), the player's place asked", 36, {}}};
    for (int round = 0; round < kRounds; ++round) {
        for (Case& c : cases) {
            Put(g_shipped);
            const double direct = NsPer(c.event);
            Put(g_hooked);
            const double through = NsPer(c.event);
            c.p.figure.Add(through);
            c.p.baseline.Add(direct);
            c.p.ratio.Add(through / direct);
        }
    }
    for (const Case& c : cases)
        printf("  %-58s %8.1f ns  shipped %8.1f ns  %6.1f x [%.1f-%.1f]\n", c.name, c.p.figure.least, c.p.baseline.least,
               c.p.ratio.least, c.p.ratio.least, c.p.ratio.most);
    return 0;
}
