// What the Direct3D 9 command queue saves the render thread, on Wine's device in this process:
// the render thread's time per device call of each recorded kind (a state, a transform, a draw,
// shader constants, a buffer lock and unlock, a shadowed Get), queued against the same call made
// directly before the queue starts; the latency of a drain behind a frame's records; and a
// frame's time (its calls and Present) with no game work and with game work about as long as
// the direct calls, queued against direct; and what a commit costs when it has to wake the worker.
//
// The direct figures are taken first, the queue is started, then the queued ones: once on, the
// queue stays on. Each figure is the minimum of several rounds; brackets give the spread. Run on
// demand (under Wine with a display); it fails nothing. It writes veltra.ini beside itself for
// the run and takes it away again.
#include <windows.h>

#include <d3d9.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bench/bench_clock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "render/device/queue.h"
#include "render/device/queue_internal.h"

namespace {

constexpr int kRounds = 7;
constexpr int kCalls = 200000;
constexpr int kFrameCalls = 400;  // device calls a frame
constexpr int kFrames = 60;

struct Device {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    Device()
    {
        window = CreateWindowExA(0, "STATIC", "bench", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 240;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        // The device keeps the x87 unit's precision: without FPU_PRESERVE it drops to single
        // precision, and the clock's seconds since start-up, a double, then step by milliseconds.
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                          D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE, &pp,
                          &device);
    }
};

struct Kind {
    const char* name;
    std::function<void(IDirect3DDevice9*, int)> call;
};

float g_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float g_constants[4 * 8];

void Spin(double us)
{
    const double end = Now() + us * 1e-6;
    while (Now() < end) {
    }
}

// Seconds per call of one kind, the least of the rounds.
Runs PerCall(IDirect3DDevice9* d, const Kind& k)
{
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        DWORD passes;
        d->ValidateDevice(&passes);  // nothing of the last round left queued
        const double t0 = Now();
        for (int i = 0; i < kCalls; ++i) k.call(d, i);
        r.Add((Now() - t0) / kCalls);
    }
    return r;
}

// One frame's calls and its Present, with `workUs` of game work in between.
Runs FrameTime(IDirect3DDevice9* d, const Kind* kinds, int kindCount, double workUs)
{
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        const double t0 = Now();
        for (int f = 0; f < kFrames; ++f) {
            d->BeginScene();
            for (int i = 0; i < kFrameCalls; ++i) kinds[i % kindCount].call(d, i);
            d->EndScene();
            Spin(workUs);
            d->Present(nullptr, nullptr, nullptr, nullptr);
        }
        r.Add((Now() - t0) / kFrames);
    }
    return r;
}

// A drain behind a frame's worth of records.
Runs DrainLatency(IDirect3DDevice9* d, const Kind& k)
{
    Runs r;
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kFrameCalls; ++i) k.call(d, i);
        DWORD passes;
        const double t0 = Now();
        d->ValidateDevice(&passes);
        r.Add(Now() - t0);
    }
    return r;
}

// A record committed while the worker sleeps on its event, against one committed while it spins:
// the first commit after the worker has gone to sleep signals the event.
Runs CommitWhileAsleep(IDirect3DDevice9* d, bool asleep)
{
    Runs r;
    for (int round = 0; round < kRounds * 4; ++round) {
        DWORD passes;
        d->ValidateDevice(&passes);
        const double deadline = Now() + 1.0;
        while (Now() < deadline &&
               (__atomic_load_n(&g_queue.sleeping, __ATOMIC_ACQUIRE) != 0) != asleep) {
        }
        const double t0 = Now();
        d->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(round));
        r.Add(Now() - t0);
    }
    return r;
}

}  // namespace

int main()
{
    char ini[MAX_PATH];
    BuildDllPath(ini, sizeof ini, "veltra.ini");
    FILE* f = fopen(ini, "w");
    if (!f) return 1;
    fputs("[debug]\nd3d_queue=1\nd3d_queue_frames=1\n", f);
    fclose(f);
    LoadSettings();
    DeleteFileA(ini);

    Device dev;
    if (!dev.device) {
        printf("no Direct3D 9 device\n");
        return 1;
    }
    IDirect3DDevice9* d = dev.device;
    d->CreateVertexBuffer(4096, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_DEFAULT, &dev.vb, nullptr);
    d->SetStreamSource(0, dev.vb, 0, 12);
    d->SetFVF(D3DFVF_XYZ);
    IDirect3DVertexBuffer9* vb = dev.vb;
    const Kind kinds[] = {
        {"state", [](IDirect3DDevice9* dv, int i) { dv->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i & 0xFF)); }},
        {"transform",
         [](IDirect3DDevice9* dv, int) { dv->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(g_matrix)); }},
        {"draw", [](IDirect3DDevice9* dv, int) { dv->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }},
        {"constants", [](IDirect3DDevice9* dv, int) { dv->SetVertexShaderConstantF(0, g_constants, 8); }},
        {"buffer lock", [vb](IDirect3DDevice9*, int i) {
             void* p = nullptr;
             if (SUCCEEDED(vb->Lock(0, 48, &p, i % 16 ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD)) && p) memset(p, i, 48);
             vb->Unlock();
         }},
        {"shadowed Get", [](IDirect3DDevice9* dv, int) {
             DWORD v;
             dv->GetRenderState(D3DRS_ALPHAREF, &v);
         }},
    };
    constexpr int kKinds = sizeof kinds / sizeof kinds[0];

    Runs direct[kKinds];
    for (int k = 0; k < kKinds; ++k) direct[k] = PerCall(d, kinds[k]);
    const Runs directDrain = DrainLatency(d, kinds[0]);
    const Runs directFrame = FrameTime(d, kinds, kKinds, 0);
    const double work = directFrame.least * 1e6;  // game work about as long as a frame's direct calls
    const Runs directFrameWork = FrameTime(d, kinds, kKinds, work);

    InstallCommandQueue(d);
    if (!IsCommandQueueOn()) {
        printf("the queue did not start\n");
        return 1;
    }
    Runs queued[kKinds];
    for (int k = 0; k < kKinds; ++k) queued[k] = PerCall(d, kinds[k]);
    const Runs queuedDrain = DrainLatency(d, kinds[0]);
    const Runs queuedFrame = FrameTime(d, kinds, kKinds, 0);
    const Runs queuedFrameWork = FrameTime(d, kinds, kKinds, work);
    const Runs awake = CommitWhileAsleep(d, false), asleep = CommitWhileAsleep(d, true);

    printf("render thread per device call, queued against direct (%d calls, least of %d rounds):\n", kCalls, kRounds);
    double sumDirect = 0, sumQueued = 0;
    for (int k = 0; k < kKinds; ++k) {
        printf("  %-13s direct %7.3f us [%7.3f]  queued %7.3f us [%7.3f]  ratio %.2f\n", kinds[k].name,
               direct[k].least * 1e6, direct[k].most * 1e6, queued[k].least * 1e6, queued[k].most * 1e6,
               queued[k].least / direct[k].least);
        sumDirect += direct[k].least;
        sumQueued += queued[k].least;
    }
    printf("  %-13s ratio %.2f (goal: at most 0.3)\n", "overall", sumQueued / sumDirect);
    printf("drain behind %d records: %.1f us [%.1f] (an empty queue direct: %.1f us)\n", kFrameCalls,
           queuedDrain.least * 1e6, queuedDrain.most * 1e6, directDrain.least * 1e6);
    printf("a record committed while the worker spins: %.2f us [%.2f]; while it sleeps (the event signalled): %.1f us "
           "[%.1f]\n",
           awake.least * 1e6, awake.most * 1e6, asleep.least * 1e6, asleep.most * 1e6);
    printf("frame of %d calls and Present: direct %.1f us, queued %.1f us, ratio %.2f\n", kFrameCalls,
           directFrame.least * 1e6, queuedFrame.least * 1e6, queuedFrame.least / directFrame.least);
    printf("the same with %.0f us of game work: direct %.1f us, queued %.1f us, ratio %.2f\n", work,
           directFrameWork.least * 1e6, queuedFrameWork.least * 1e6, queuedFrameWork.least / directFrameWork.least);
    return 0;
}
