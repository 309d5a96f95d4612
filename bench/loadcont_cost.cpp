// The loading-screen Continue prompt on a real Direct3D 9 device: the time a held frame takes at
// 1280x720 and 1920x1080 with the prompt drawn (its state block captured and applied, its quad),
// beside the same frame without a hold, in one run. Each frame is a few full-screen draws, the
// prompt's step as the end-of-scene chain runs it, EndScene, an event query waited for (so the
// GPU's work is in the frame's time) and Present. Each time is the minimum of several runs
// [their spread]. Needs a display (Xvfb under Wine). Run on demand; it fails nothing.
//
// The binary carries the DLL's data resources (the prompt's pictures) and the host's layout.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "bench/bench_scene9.h"
#include "gameplay/loadcont.h"
#include "standin/host/host.h"

// The host layout's world update calls out to the stand-in's world, which this program has not.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

namespace {

constexpr int kRuns = 7;
constexpr int kFrames = 40;

// The frame's time in ms, the GPU's work waited for; `held` a hold in progress.
Runs MsPerFrame(IDirect3DDevice9* d, UINT w, UINT h, bool held)
{
    SetLoadContEnabled(true);
    LoadContShouldHold(2, 8);
    if (held) LoadContShouldHold(8, 9);
    IDirect3DQuery9* query = nullptr;
    d->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    const auto frame = [&](int n) {
        DrawBenchScene(d, w, h, n);
        LoadContDrawPrompt(d);
        d->EndScene();
        if (query) {
            query->Issue(D3DISSUE_END);
            while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE) {
            }
        }
        d->Present(nullptr, nullptr, nullptr, nullptr);
    };
    for (int n = 0; n < 5; ++n) frame(n);  // the texture made
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        const double start = Now();
        for (int n = 0; n < kFrames; ++n) frame(n);
        runs.Add((Now() - start) * 1000.0 / kFrames);
    }
    if (query) query->Release();
    // The hold ended: switched off, the next attempt goes.
    SetLoadContEnabled(false);
    LoadContShouldHold(8, 9);
    return runs;
}

}  // namespace

int main()
{
    printf("frame time, the minimum of %d runs of %d frames [the runs' spread], against no hold\n", kRuns, kFrames);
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
        const Runs without = MsPerFrame(bench.device, s.w, s.h, false);
        const Runs with = MsPerFrame(bench.device, s.w, s.h, true);
        PrintFrameRow("no hold", without, without);
        PrintFrameRow("held, the prompt drawn", with, without);
    }
    return 0;
}
