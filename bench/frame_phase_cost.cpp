// What the frame-phase timers cost. First, a 240 Hz frame's timer calls (the update's latch,
// begin and end, and the scene's and Present's four stamps) against that frame through the
// world-physics detour without them; the program carries the host's layout, so the detour goes
// onto its own copy of WPM::Update as in the game (as veltra_bench_detour). Second, the stamp
// after EndScene with its cycle and page-fault queries against a bare hooked EndScene (the
// detour's call on to the device's method). Each figure is the minimum of several runs [their
// spread]. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>

#include "bench/bench_clock.h"
#include "diag/timing.h"
#include "sim/scheduler.h"
#include "standin/host/host.h"

namespace {

constexpr int kRuns = 9;
constexpr int kFrames = 20000;
constexpr int kScenes = 200000;

void CallWpm(HostWorld* world, unsigned ms)
{
    void* fn = host_WPM_Update;
    __asm__ volatile("push %[ms]\n\tcall *%[fn]" : "+a"(world) : [ms] "r"(ms), [fn] "r"(fn) : "ecx", "edx", "memory", "cc");
}

// Seconds per frame of 4 ms through the detour (which stamps the update itself).
double DetourFrames(HostWorld* world)
{
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) CallWpm(world, 4);
    return (Now() - start) / kFrames;
}

// Seconds per frame of the update's three timer calls, after a scene has ended (so the start of
// the update reads the cycles and page faults too).
double UpdateTimers()
{
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) {
        FramePhaseLatchFrame();
        FramePhaseAtWpmBegin();
        FramePhaseAtWpmEnd();
    }
    return (Now() - start) / kFrames;
}

// Seconds per frame of the three stamps around the scene and Present that take no query.
double SceneTimers()
{
    const double start = Now();
    for (int i = 0; i < kFrames; ++i) {
        FramePhaseAtBeginScene();
        FramePhaseBeforePresent();
        FramePhaseAfterPresent();
    }
    return (Now() - start) / kFrames;
}

// The device's EndScene and a hook's way to it: through the trampoline's pointer.
HRESULT __stdcall DeviceEndScene(void*)
{
    return 0;
}
HRESULT(__stdcall* volatile g_trampoline)(void*) = DeviceEndScene;

__attribute__((noinline)) HRESULT __stdcall BareEndScene(void* device)
{
    return g_trampoline(device);
}
__attribute__((noinline)) HRESULT __stdcall StampedEndScene(void* device)
{
    const HRESULT r = g_trampoline(device);
    FramePhaseAtEndScene();
    return r;
}

double Scenes(HRESULT(__stdcall* endScene)(void*))
{
    const double start = Now();
    for (int i = 0; i < kScenes; ++i) endScene(nullptr);
    return (Now() - start) / kScenes;
}

}  // namespace

extern "C" void __cdecl StandinWorldUpdate(HostWorld* world, uint32_t elapsedMs)
{
    world->updates += 1;
    world->simulatedMs += elapsedMs;
}

int main()
{
    InstallFramePhase();
    if (!InstallWpmUpdateHook()) {
        printf("the detour did not go in\n");
        return 1;
    }
    SetPhysicsMode(1);  // 240 Hz
    HostWorld world{};
    FramePhaseAtEndScene();
    Runs frames, update, scene, bare, stamped;
    for (int run = 0; run < kRuns; ++run) {
        frames.Add(DetourFrames(&world));
        update.Add(UpdateTimers());
        scene.Add(SceneTimers());
        bare.Add(Scenes(BareEndScene));
        stamped.Add(Scenes(StampedEndScene));
    }
    // The detour's frame holds the update's three calls; without them it is the rest.
    const double withoutUs = (frames.least - update.least) * 1e6;
    printf("A 240 Hz frame of 4 ms, the minimum of %d runs of %d frames [the runs' spread]\n", kRuns, kFrames);
    printf("  the frame through the detour, without the timers: %8.3f us\n", withoutUs);
    printf("  the update's three timer calls:                   %8.3f us  [%.3f-%.3f], %.1f %% of it\n",
           update.least * 1e6, update.least * 1e6, update.most * 1e6, 100 * update.least * 1e6 / withoutUs);
    printf("  the three stamps of the scene and Present:        %8.3f us  [%.3f-%.3f], %.1f %% of it\n",
           scene.least * 1e6, scene.least * 1e6, scene.most * 1e6, 100 * scene.least * 1e6 / withoutUs);
    printf("EndScene, the minimum of %d runs of %d calls\n", kRuns, kScenes);
    printf("  a bare hooked EndScene:                           %8.3f us  [%.3f-%.3f]\n", bare.least * 1e6,
           bare.least * 1e6, bare.most * 1e6);
    printf("  with the stamp and its queries:                   %8.3f us  [%.3f-%.3f], %.1f times the bare one\n",
           stamped.least * 1e6, stamped.least * 1e6, stamped.most * 1e6, stamped.least / bare.least);
    return 0;
}
