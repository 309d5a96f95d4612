// What the on-foot fix costs per 240 Hz step: its begin-step call (the clock and the four host
// constants) and a jump update through its detour in the method table's slot, each against the
// same without the fix, in one run. The program carries the host's layout, so the jump update
// and the constants are in its own image, as in the game.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench_clock.h"
#include "sim/footfix.h"
#include "sim/ratefix.h"
#include "standin/host/host.h"

extern "C" {
void __attribute__((thiscall)) host_JumpAction_Update(void* self, float t);
extern uint32_t host_vt_JumpAction[];
extern float host_WalkSpeedBlend, host_GravityFactor, host_AirControl, host_AirTurnBlend, host_WalkTurnBlend;
}

namespace {

constexpr uint32_t kPattern240[12] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

struct JumpAction {
    uint32_t vtable;
    uint32_t unused0[3];
    uint32_t state;  // +0x10
    uint32_t unused1;
    float speed;     // +0x18
    uint32_t unused2[4];
    float gravity;   // +0x2C
    float rest[12];  // height, stick, heading, ... as the stand-in's rules use them
    uint32_t flags;  // at +0x48 through rest's end: set below
};

double BeginSeconds(int steps, bool foot)
{
    const double start = Now();
    for (int i = 0; i < steps; ++i) {
        RateFixBeginStep(kPattern240[i % 12], true);
        if (foot) FootFixBeginStep(kPattern240[i % 12], true);
        RateFixEndStep();
    }
    return (Now() - start) / steps;
}

using JumpFn = void(__attribute__((thiscall)) *)(void*, float);

double JumpSeconds(int calls, JumpAction* j)
{
    const JumpFn update = reinterpret_cast<JumpFn>(host_vt_JumpAction[1]);
    const double start = Now();
    for (int i = 0; i < calls; ++i) {
        j->state = 0x20002;
        j->speed = 4;
        update(j, 0.004f);
    }
    return (Now() - start) / calls;
}

template <class F>
double Best(F f)
{
    Runs r;
    for (int run = 0; run < 5; ++run) r.Add(f());
    return r.least;
}

}  // namespace

extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
}

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? atoi(argv[1]) : 1200000;
    host_AirControl = 0.05f;
    host_AirTurnBlend = 30;
    host_WalkSpeedBlend = 12;
    host_WalkTurnBlend = 20;
    host_GravityFactor = 1.25f;
    static JumpAction jump{};
    jump.vtable = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host_vt_JumpAction));
    jump.gravity = -16;
    *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&jump) + 0x48) = 0x40;

    const double rateOnly = Best([&] { return BeginSeconds(steps, false); });
    const double footIdle = Best([&] { return BeginSeconds(steps, true); });
    const double hostJump = Best([&] { return JumpSeconds(steps, &jump); });
    if (!InstallRateFix() || !InstallFootFix()) {
        printf("the rate fix or the on-foot fix did not go in\n");
        return 1;
    }
    const double rateOn = Best([&] { return BeginSeconds(steps, false); });
    const double footOn = Best([&] { return BeginSeconds(steps, true); });
    FootFixBeginStep(4, true);
    const double fixedJump = Best([&] { return JumpSeconds(steps, &jump); });

    printf("On-foot fix per 240 Hz step (best of 5 runs of %d steps)\n", steps);
    printf("  rate fix begin + end, neither installed:            %7.1f ns\n", rateOnly * 1e9);
    printf("  the same with the on-foot begin call, not installed: %7.1f ns\n", footIdle * 1e9);
    printf("  rate fix begin + end, installed:                    %7.1f ns\n", rateOn * 1e9);
    printf("  the same with the on-foot begin call, installed:    %7.1f ns  (+%.1f ns)\n", footOn * 1e9,
           (footOn - rateOn) * 1e9);
    printf("  a jump update, the host's own:                      %7.1f ns\n", hostJump * 1e9);
    printf("  the same through the detour, arc corrected:         %7.1f ns  (%.2f x)\n", fixedJump * 1e9,
           fixedJump / hostJump);
    return 0;
}
