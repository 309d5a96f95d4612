// What a game's set-state call pays for passing through the capture's detours on a real
// Direct3D 9 device, as a ratio against the same call made before the hooks went in, in one
// run: a state the filter passes as it is (ADDRESSU, alternating WRAP and MIRROR: the detours'
// own cost), and the minification filter alternating POINT and LINEAR, which the filter turns
// into ANISOTROPIC with the anisotropy written first under AF 16x (two device writes a call).
// Each figure is the minimum of several runs [their spread]. Needs a display (Xvfb under Wine).
// Run on demand; it fails nothing.
#include <windows.h>

#include <d3d9.h>

#include <cstdint>
#include <cstdio>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "render/device/capture.h"

namespace {

volatile HRESULT g_sink;

constexpr int kRuns = 9;

// Nanoseconds per call of SetSamplerState(stage 0, state, first or second in turn), over runs.
Runs NsPerCall(IDirect3DDevice9* device, D3DSAMPLERSTATETYPE state, DWORD first, DWORD second, int count)
{
    Runs runs;
    for (int run = 0; run < kRuns; ++run) {
        HRESULT sum = 0;
        const double start = Now();
        for (int i = 0; i < count; ++i) sum |= device->SetSamplerState(0, state, (i & 1) ? second : first);
        runs.Add((Now() - start) * 1e9 / count);
        g_sink = sum;
    }
    return runs;
}

void Row(const char* what, const Runs& hooked, const Runs& direct)
{
    printf("%-62s %7.1f ns [%.1f-%.1f]  %5.2f x  (direct %.1f ns [%.1f-%.1f])\n", what, hooked.least, hooked.least,
           hooked.most, hooked.least / direct.least, direct.least, direct.least, direct.most);
}

}  // namespace

int main()
{
    BenchDevice9 bench(64, 64, WS_OVERLAPPEDWINDOW, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
    IDirect3DDevice9* device = bench.device;
    if (!device) {
        printf("no Direct3D 9 device (is a display set?)\n");
        return 1;
    }

    constexpr int kCalls = 200000;
    // The texture filter mode's rewrite: a plain state the filter does not touch, and the
    // minification filter, which AF 16x turns into ANISOTROPIC with the anisotropy written first.
    const Runs plainDirect = NsPerCall(device, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, kCalls);
    const Runs filterDirect = NsPerCall(device, D3DSAMP_MINFILTER, D3DTEXF_POINT, D3DTEXF_LINEAR, kCalls);

    // The install with the defaults, then the dummy pass: the device's class is hooked in its
    // method table and, where the implementation allows, in its code.
    InstallGfx();
    PollGfxDummyPass();
    if (!GfxContext9().vtableCount) {
        printf("the dummy pass hooked no Direct3D 9 class\n");
        return 1;
    }
    const Runs plainHooked = NsPerCall(device, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, kCalls);
    const Runs filterHooked = NsPerCall(device, D3DSAMP_MINFILTER, D3DTEXF_POINT, D3DTEXF_LINEAR, kCalls);

    printf("set-state code hooks on the implementation: %d (a call through the table passes both detours)\n",
           GfxContext9().codeHookCount);
    printf("the minimum of %d runs of %d calls [the runs' spread]\n", kRuns, kCalls);
    Row("ADDRESSU, WRAP and MIRROR in turn: left alone by the filter", plainHooked, plainDirect);
    Row("MINFILTER, POINT and LINEAR in turn: both made AF 16x", filterHooked, filterDirect);
    return 0;
}
