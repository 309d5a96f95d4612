// What the rate fix costs per 240 Hz step, and what it changes: the program carries the host's
// layout, so the toy car's host code, the rate fix's sites and the world-physics detour are all
// in its own image, as in the game. Everything is measured first with the fix off (not yet
// installed: every step takes the reset path and no constant is touched), then with it on.
#include <windows.h>

#include <cstdio>

#include "bench_clock.h"
#include "sim/ratefix.h"
#include "sim/scheduler.h"
#include "standin/host/host.h"

namespace {

constexpr uint32_t kPattern240[12] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

void CallWpm(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
}

HostWorld g_world;
ToyCar g_car0;
ToyLift g_lift0;

// The begin and end calls around a step, as the scheduler makes them at 240 Hz.
double BeginEndSeconds(int steps)
{
    const double start = Now();
    for (int i = 0; i < steps; ++i) {
        RateFixBeginStep(kPattern240[i % 12], true);
        RateFixEndStep();
    }
    return (Now() - start) / steps;
}

// Frames of 50 ms through the detour at 240 Hz, with the toy car stepped in each host step.
double FrameStepSeconds(int frames)
{
    SetPhysicsMode(1);
    const uint32_t before = g_world.updates;
    const double start = Now();
    for (int i = 0; i < frames; ++i) CallWpm(&g_world, 50);
    return (Now() - start) / (g_world.updates - before);
}

struct Figures {
    float lift, spin, angle, joint;
};

// One simulated second of the toy car from its start, at 60 Hz (physics mode 2) or 240 Hz (1).
Figures OneSecond(int32_t physicsMode)
{
    host_toy_car = g_car0;
    host_toy_lift = g_lift0;
    SetPhysicsMode(physicsMode);
    for (int i = 0; i < 20; ++i) CallWpm(&g_world, 50);
    return {host_toy_lift.sum[1], host_toy_car.spin[2], host_toy_car.angle, host_toy_car.joint};
}

double Ratio(float a, float b)
{
    return b != 0 ? static_cast<double>(a) / b : 0.0;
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
    const int frames = steps / 12;
    g_car0 = host_toy_car;
    g_lift0 = host_toy_lift;
    if (!InstallWpmUpdateHook()) {
        printf("the world-physics detour did not go in\n");
        return 1;
    }

    double offBeginEnd = 1e9, offFrame = 1e9, onBeginEnd = 1e9, onFrame = 1e9;
    for (int run = 0; run < 5; ++run) {
        const double b = BeginEndSeconds(steps), f = FrameStepSeconds(frames);
        offBeginEnd = b < offBeginEnd ? b : offBeginEnd;
        offFrame = f < offFrame ? f : offFrame;
    }
    const Figures off60 = OneSecond(2), off240 = OneSecond(1);

    if (!InstallRateFix()) {
        printf("the rate fix did not go in\n");
        return 1;
    }
    for (int run = 0; run < 5; ++run) {
        const double b = BeginEndSeconds(steps), f = FrameStepSeconds(frames);
        onBeginEnd = b < onBeginEnd ? b : onBeginEnd;
        onFrame = f < onFrame ? f : onFrame;
    }
    const Figures on60 = OneSecond(2), on240 = OneSecond(1);

    printf("Rate fix per 240 Hz step (best of 5 runs of %d steps)\n", steps);
    printf("  begin + end, fix off:                        %7.1f ns\n", offBeginEnd * 1e9);
    printf("  begin + end with the constant writes, on:    %7.1f ns  (%.1f x)\n", onBeginEnd * 1e9, onBeginEnd / offBeginEnd);
    printf("  a whole step through the detour, toy car included, fix off: %7.1f ns\n", offFrame * 1e9);
    printf("  the same with the fix and its two detours:                  %7.1f ns  (%.2f x, +%.1f ns)\n",
           onFrame * 1e9, onFrame / offFrame, (onFrame - offFrame) * 1e9);
    printf("\nThe toy car after one simulated second, 240 Hz figure / 60 Hz figure\n");
    printf("  %-22s %14s %14s\n", "", "without the fix", "with the fix");
    printf("  %-22s %14.3f %14.3f\n", "bottom-out lift sum", Ratio(off240.lift, off60.lift), Ratio(on240.lift, on60.lift));
    printf("  %-22s %14.3f %14.3f\n", "spin-up", Ratio(off240.spin, off60.spin), Ratio(on240.spin, on60.spin));
    printf("  %-22s %14.3f %14.3f\n", "slow rotation angle", Ratio(off240.angle, off60.angle), Ratio(on240.angle, on60.angle));
    printf("  %-22s %14.3f %14.3f\n", "joint offset", Ratio(off240.joint, off60.joint), Ratio(on240.joint, on60.joint));
    return 0;
}
