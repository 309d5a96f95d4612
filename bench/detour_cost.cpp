// What the world-physics detour costs per frame at 240 Hz, the host's own steps excluded,
// against one direct call of the host function. The program carries the host's layout, so
// the detour goes onto its own copy of WPM::Update exactly as in the game.
#include <windows.h>

#include <cstdio>

#include "sim/scheduler.h"
#include "standin/host/host.h"

namespace {

volatile uint32_t g_calls;

void CallWpm(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f)
{
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

}  // namespace

extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
    g_calls = g_calls + 1;
}

int main()
{
    constexpr int kFrames = 200000;
    HostWorld world{};
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);

    QueryPerformanceCounter(&a);
    for (int i = 0; i < kFrames; ++i) CallWpm(&world, 4);
    QueryPerformanceCounter(&b);
    const double direct = Seconds(a, b, f) / kFrames;

    if (!InstallWpmUpdateHook()) {
        printf("the detour did not go in\n");
        return 1;
    }
    SetPhysicsMode(1);  // 240 Hz
    const uint32_t before = world.updates;
    QueryPerformanceCounter(&a);
    for (int i = 0; i < kFrames; ++i) CallWpm(&world, 4);
    QueryPerformanceCounter(&b);
    const double hooked = Seconds(a, b, f) / kFrames;
    const double stepsPerFrame = static_cast<double>(world.updates - before) / kFrames;
    const double detour = hooked - stepsPerFrame * direct;

    printf("WPM::Update at 240 Hz, %d frames of 4 ms (%.2f host steps a frame)\n", kFrames, stepsPerFrame);
    printf("  direct call of the host function: %8.3f us\n", direct * 1e6);
    printf("  a frame through the detour:       %8.3f us\n", hooked * 1e6);
    printf("  the detour's own cost per frame:  %8.3f us  (%.1f x a direct call)\n", detour * 1e6, detour / direct);
    return 0;
}
