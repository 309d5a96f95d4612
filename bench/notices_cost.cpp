// What the notices cost, each as a ratio against a baseline from the same run (needs a display:
// Xvfb under Wine):
//  - the in-frame save icon on a real Direct3D 9 device (back buffer 480 x 1080, icon 64 px):
//    a frame (clear, scene, present) with the icon drawn, and with the save icon's step idle
//    (no save in the last 2 s), against the same frame without the step; and the step's own
//    call, timed alone;
//  - a pass of the service thread's overlay pump while a toast fades (its window re-pushed and
//    placed), and while it is held, against an idle pass (nothing up).
// Run on demand; it fails nothing.
#include <windows.h>

#include <d3d9.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "ui/notices.h"

namespace {

constexpr int kWidth = 480, kHeight = 1080;

enum class Step { None, Idle, Drawn };

struct FrameCost {
    double frameUs;  // a whole frame
    double stepUs;   // the save icon's call alone
};

// One run of `frames` frames.
FrameCost TimeFrames(IDirect3DDevice9* device, Step step, int frames)
{
    FrameCost best{1e30, 1e30};
    {
        double inStep = 0;
        const double start = Now();
        for (int i = 0; i < frames; ++i) {
            // A save every second keeps the icon up (it lasts 2 s).
            if (step == Step::Drawn && i % 30 == 0) ShowSaveIcon(1);
            device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(40, 160, 90), 1.0f, 0);
            device->BeginScene();
            if (step != Step::None) {
                const double s = Now();
                DrawSaveIconInFrame(device);
                inStep += Now() - s;
            }
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
        }
        const double us = (Now() - start) * 1e6 / frames;
        best.frameUs = std::min(best.frameUs, us);
        best.stepUs = std::min(best.stepUs, inStep * 1e6 / frames);
    }
    return best;
}

void InFrameIcon()
{
    // FPU_PRESERVE: otherwise the device leaves this thread's x87 at single precision, and the
    // clock's doubles with it.
    BenchDevice9 bench(kWidth, kHeight, WS_POPUP, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                       D3DPRESENT_INTERVAL_IMMEDIATE);
    IDirect3DDevice9* device = bench.device;
    if (!device) {
        printf("no Direct3D 9 device (is a display set?)\n");
        return;
    }
    constexpr int kFrames = 200, kRuns = 12;
    TimeFrames(device, Step::Idle, 10);  // the icon's texture is made on the first idle frame
    // The three kinds in turn, so that the machine's other work falls on all of them; the best
    // run of each.
    FrameCost none{1e30, 1e30}, idle{1e30, 1e30}, drawn{1e30, 1e30};
    auto keep = [](FrameCost& best, FrameCost got) {
        best.frameUs = std::min(best.frameUs, got.frameUs);
        best.stepUs = std::min(best.stepUs, got.stepUs);
    };
    for (int run = 0; run < kRuns; ++run) {
        keep(none, TimeFrames(device, Step::None, kFrames));
        keep(idle, TimeFrames(device, Step::Idle, kFrames));
        keep(drawn, TimeFrames(device, Step::Drawn, kFrames));
    }
    printf("in-frame save icon, %dx%d frames (best of %d runs of %d, in turn):\n", kWidth, kHeight, kRuns, kFrames);
    printf("  %-44s %9.1f us\n", "frame without the step", none.frameUs);
    printf("  %-44s %9.1f us  %5.2f x  (the call %.1f us)\n", "frame with the step idle", idle.frameUs,
           idle.frameUs / none.frameUs, idle.stepUs);
    printf("  %-44s %9.1f us  %5.2f x  (the call %.1f us)\n", "frame with the icon drawn", drawn.frameUs,
           drawn.frameUs / none.frameUs, drawn.stepUs);
}

LRESULT CALLBACK GameProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(w, m, wp, lp);
}

// Microseconds per pump pass, by what the toast was doing: the medians of each kind.
void PumpPasses()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = GameProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "BenchGame";
    wc.hbrBackground = CreateSolidBrush(RGB(40, 160, 90));
    RegisterClassA(&wc);
    HWND game = CreateWindowExA(0, "BenchGame", "game", WS_POPUP, 0, 0, 1280, 1080, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(game, SW_SHOWNOACTIVATE);
    std::vector<double> idle, fading, held;
    for (int toast = 0; toast < 4; ++toast) {
        for (int i = 0; i < 200; ++i) {
            const double s = Now();
            PumpOverlay();
            idle.push_back(Now() - s);
        }
        ShowToast("Anti-Aliasing", "Applies at the next launch", 0);
        const double asked = Now();
        for (;;) {
            const double s = Now();
            PumpOverlay();
            const double e = Now(), age = (s - asked) * 1000;
            if (age > 2980 + 60) break;
            // Passes clear of the fade's edges by a pass's time either way.
            if ((age > 5 && age < 155) || (age > 2665 && age < 2975)) fading.push_back(e - s);
            else if (age > 200 && age < 2600) held.push_back(e - s);
            Sleep(1);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2] * 1e6;
    };
    const double i = median(idle), f = median(fading), h = median(held);
    printf("overlay pump pass (medians; %zu idle, %zu fading, %zu held passes):\n", idle.size(), fading.size(), held.size());
    printf("  %-44s %9.1f us\n", "idle pass, nothing up", i);
    printf("  %-44s %9.1f us  %5.1f x\n", "pass with a toast held", h, h / i);
    printf("  %-44s %9.1f us  %5.1f x\n", "pass with a toast fading", f, f / i);
    DestroyWindow(game);
}

}  // namespace

int main()
{
    InFrameIcon();
    PumpPasses();
    return 0;
}
