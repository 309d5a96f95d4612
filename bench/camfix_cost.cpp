// What the camera fix costs per 240 Hz step: the 35 listed callers' calls of SuperCam::MotionCubic
// (the host's own, then through the detour off a corrected step, then replaced with the five
// aimed ahead), the two filters of no listed caller on the window cubic, its begin and end
// calls and the on-foot fix's begin call, each against the host's own in one run. The program carries the host's layout, so the
// routine and its callers are in its own image, as in the game; the cubic step behind the
// routine's head is the stand-in's rule, given here. The callers' code is the stand-in's, which
// marks and checks the registers and the x87 state around every call (a pushad and an fnsave
// and frstor each): the host's own figure carries that, and the added nanoseconds a call are the
// fix's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "bench_clock.h"
#include "sim/camfix.h"
#include "sim/footfix.h"
#include "sim/ratefix.h"
#include "standin/host/host.h"

struct Smoothed {
    float value, velocity, desired, lag;
};

extern "C" {
extern void* standin_smooth_calls[1];
void host_Cam_SmoothA(Smoothed* values);
void host_Cam_SmoothB(Smoothed* values);
void host_Cam_SmoothC(Smoothed* values);
void host_Cam_SmoothD(Smoothed* values);
void host_Cam_SmoothE(Smoothed* values);
void host_Cam_SmoothF(Smoothed* values);
void host_Cam_SmoothG(Smoothed* values);
void host_Cam_Filters(Smoothed* values);
}

namespace {

constexpr uint32_t kPattern240[12] = {4, 4, 4, 5, 4, 4, 4, 5, 4, 4, 4, 4};

void __cdecl CubicStep(float* value, float* velocity, float desired, float lag, float, float)
{
    const double t = lag, b = 1 - t;
    const double x = static_cast<double>(*value) - desired, v = *velocity;
    *value = static_cast<float>((2 * t + 1) * b * b * x + t * b * b * v + desired);
    *velocity = static_cast<float>(-6 * t * b * x + (1 - 3 * t) * b * v);
}

Smoothed g_values[37];

// The 35 listed callers' values, moving targets all, the lags scaled to the step.
void Prepare(uint32_t step, uint32_t ms)
{
    const float r = static_cast<float>(ms * 0.06);
    for (int i = 0; i < 37; ++i) {
        g_values[i].lag = static_cast<float>((0.2 + 0.05 * (i % 5)) * r);
        g_values[i].desired = static_cast<float>((1 + 0.1 * i) * step * 0.004);
    }
}

void Listed()
{
    host_Cam_SmoothA(g_values);
    host_Cam_SmoothB(g_values + 6);
    host_Cam_SmoothC(g_values + 12);
    host_Cam_SmoothD(g_values + 18);
    host_Cam_SmoothE(g_values + 24);
    host_Cam_SmoothF(g_values + 27);
    host_Cam_SmoothG(g_values + 30);
}

// Seconds per step of the listed callers' 35 calls, `corrected` with the fix's begin and end
// around each (a 240 Hz step when `fast`, a 60 Hz one otherwise).
double ListedSeconds(int steps, bool around, bool fast)
{
    double spent = 0;
    for (int i = 0; i < steps; ++i) {
        const uint32_t ms = fast ? kPattern240[i % 12] : 17;
        Prepare(static_cast<uint32_t>(i), ms);
        if (around) CamFixBeginStep(ms, fast);
        const double start = Now();
        Listed();
        spent += Now() - start;
        if (around) CamFixEndStep();
    }
    return spent / steps;
}

double FilterSeconds(int steps, bool around)
{
    double spent = 0;
    for (int i = 0; i < steps; ++i) {
        const uint32_t ms = kPattern240[i % 12];
        Prepare(static_cast<uint32_t>(i), ms);
        if (around) CamFixBeginStep(ms, true);
        const double start = Now();
        host_Cam_Filters(g_values + 35);
        spent += Now() - start;
        if (around) CamFixEndStep();
    }
    return spent / steps / 2;
}

double BeginEndSeconds(int steps)
{
    const double start = Now();
    for (int i = 0; i < steps; ++i) {
        CamFixBeginStep(kPattern240[i % 12], true);
        CamFixEndStep();
    }
    return (Now() - start) / steps;
}

// The rate fix's begin and end of a 240 Hz step, with the on-foot fix's begin call or without.
double RateBeginSeconds(int steps, bool foot)
{
    const double start = Now();
    for (int i = 0; i < steps; ++i) {
        RateFixBeginStep(kPattern240[i % 12], true);
        if (foot) FootFixBeginStep(kPattern240[i % 12], true);
        RateFixEndStep();
    }
    return (Now() - start) / steps;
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
    const int steps = argc > 1 ? atoi(argv[1]) : 40000;
    standin_smooth_calls[0] = reinterpret_cast<void*>(&CubicStep);

    const double host = Best([&] { return ListedSeconds(steps, false, true); });
    const double hostFilter = Best([&] { return FilterSeconds(steps, false); });
    if (!InstallCamFix() || !InstallRateFix() || !InstallFootFix()) {
        printf("the camera fix, the rate fix or the on-foot fix did not go in\n");
        return 1;
    }
    const double passing = Best([&] { return ListedSeconds(steps, true, false); });
    const double replaced = Best([&] { return ListedSeconds(steps, true, true); });
    const double windowCubic = Best([&] { return FilterSeconds(steps, true); });
    const double beginEnd = Best([&] { return BeginEndSeconds(steps * 10); });
    const double rateBegin = Best([&] { return RateBeginSeconds(steps * 10, false); });
    const double footBegin = Best([&] { return RateBeginSeconds(steps * 10, true); }) - rateBegin;

    printf("Camera fix per 240 Hz step (best of 5 runs of %d steps)\n", steps);
    printf("  35 listed calls, the host's own routine:             %8.1f ns (%.1f ns a call)\n", host * 1e9,
           host * 1e9 / 35);
    printf("  the same through the detour off a corrected step:    %8.1f ns (%.2f x, +%.1f ns a call)\n", passing * 1e9,
           passing / host, (passing - host) * 1e9 / 35);
    printf("  the same replaced on a corrected step (5 aimed):     %8.1f ns (%.2f x, +%.1f ns a call)\n", replaced * 1e9,
           replaced / host, (replaced - host) * 1e9 / 35);
    printf("  a filter of no listed caller, the host's own:        %8.1f ns\n", hostFilter * 1e9);
    printf("  the same on the window cubic:                        %8.1f ns (%.2f x)\n", windowCubic * 1e9,
           windowCubic / hostFilter);
    printf("  the begin and end calls of a corrected step:         %8.1f ns\n", beginEnd * 1e9);
    printf("  the rate fix's begin and end, installed:             %8.1f ns\n", rateBegin * 1e9);
    printf("  FootFixBeginStep beside them, installed:             %8.1f ns (%.2f x the 35 host calls)\n",
           footBegin * 1e9, footBegin / host);
    return 0;
}
