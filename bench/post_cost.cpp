// The shock blur and the colour grade on a real Direct3D 9 device: the time a frame takes at
// 1280x720 and 1920x1080 with the blur (a shock running), the grade, and both, beside the same
// frame with neither, all in one run. Each frame is a few full-screen draws, the two passes as
// the end-of-scene chain runs them, EndScene, an event query waited for (so the GPU's work is in
// the frame's time) and Present. Each time is the minimum of several runs [their spread].
// Needs a display (Xvfb under Wine). Run on demand; it fails nothing.
//
// The binary carries the host's layout: the shock strength is read from a RenderManager of its
// own behind the host's pointer.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "bench/bench_scene9.h"
#include "render/effects/post.h"
#include "standin/host/host.h"

extern "C" uint32_t host_RenderManager;
// The host layout's world update calls out to the stand-in's world, which this program has not.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 40;

struct RenderManager {
    uint8_t before[0x6C];
    float shock;
    uint8_t after[0x90];
};
RenderManager g_manager;

// The frame's time in ms, the GPU's work waited for.
Runs MsPerFrame(IDirect3DDevice9* d, UINT w, UINT h, bool blur, bool grade)
{
    SetBlurEnabled(blur);
    SetGradeEnabled(grade);
    IDirect3DQuery9* query = nullptr;
    d->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    const auto frame = [&](int n) {
        DrawBenchScene(d, w, h, n);
        BlurEndScene(d);
        GradeEndScene(d);
        d->EndScene();
        if (query) {
            query->Issue(D3DISSUE_END);
            while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
            }
        }
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };
    for (int n = 0; n < 5; ++n) frame(n);  // textures made, shaders built
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        for (int n = 0; n < kFrames; ++n) frame(n);
        runs.Add((Now() - start) * 1000.0 / kFrames);
    }
    if (query) query->Release();
    return runs;
}

}  // namespace

int main()
{
    host_RenderManager = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_manager));
    g_manager.shock = 1.0f;
    GradeNoteResetCodeHook(true);
    printf("frame time, the minimum of %d runs of %d frames [the runs' spread], against neither effect\n", kRuns,
           kFrames);
    const struct {
        UINT w, h;
    } sizes[] = {{1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        BenchDevice9 bench(s.w, s.h, WS_OVERLAPPEDWINDOW, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE);
        if (!bench.device) {
            printf("no Direct3D 9 device at %ux%u (is a display set?)\n", s.w, s.h);
            continue;
        }
        printf("%ux%u\n", s.w, s.h);
        const Runs neither = MsPerFrame(bench.device, s.w, s.h, false, false);
        const Runs blur = MsPerFrame(bench.device, s.w, s.h, true, false);
        const Runs grade = MsPerFrame(bench.device, s.w, s.h, false, true);
        const Runs both = MsPerFrame(bench.device, s.w, s.h, true, true);
        PrintFrameRow("neither", neither, neither);
        PrintFrameRow("shock blur (a shock running)", blur, neither);
        PrintFrameRow("colour grade", grade, neither);
        PrintFrameRow("both", both, neither);
        SetBlurEnabled(false);
        SetGradeEnabled(false);
        BlurEndScene(bench.device);  // the switches off: what the passes hold goes before the device
        GradeEndScene(bench.device);
    }
    return 0;
}
