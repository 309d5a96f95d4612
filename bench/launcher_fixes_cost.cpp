// What the launcher fixes save: a lookup of the driver's name answered from the cache against
// GetModuleHandleW itself (also while another thread loads and unloads a module, holding the
// loader lock the lookup waits for), and a frame of 16 lens flares on Wine's Direct3D 9 device
// answered the fix's way (one non-flushing ask, held queries collected later) against the
// launcher's own flushing wait (what [launcher] flare_async = 0 leaves) and against the same
// frame without flares. Each figure and its baseline in the same run. Run on demand; it fails
// nothing.
#include <windows.h>

#include <d3d9.h>

#include <cstdio>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_device9.h"
#include "core/outside.h"
#include "render/fixes/flarefix_core.h"
#include "render/fixes/launchfix.h"

namespace {

volatile unsigned g_sink;
constexpr int kRounds = 7;

template <class Body>
double UsPer(int count, Body body)
{
    unsigned sum = 0;
    const double start = Now();
    for (int i = 0; i < count; ++i) sum += body();
    g_sink = sum;
    return (Now() - start) * 1e6 / count;
}

struct Pair {
    Runs figure, baseline, ratio;
    void Add(double f, double b)
    {
        figure.Add(f);
        baseline.Add(b);
        ratio.Add(f / b);
    }
};

void Row(const char* what, const Pair& p, const char* baseline)
{
    printf("  %-44s %10.3f us   %-34s %10.3f us   %7.3f x [%.3f-%.3f]\n", what, p.figure.least, baseline,
           p.baseline.least, p.ratio.least, p.ratio.least, p.ratio.most);
}

volatile LONG g_stopLoader;
std::string g_loaded;

DWORD WINAPI LoadAndUnload(LPVOID)
{
    while (!g_stopLoader) {
        if (HMODULE m = LoadLibraryA(g_loaded.c_str())) FreeLibrary(m);
    }
    return 0;
}

// --- the flare frame

struct FlareVertex {
    float x, y, z, rhw;
};

void DrawQuad(IDirect3DDevice9* d, int i)
{
    const float x = 8.0f + 12.0f * static_cast<float>(i), y = 8.0f;
    const FlareVertex q[4] = {{x, y, 0.1f, 1}, {x + 8, y, 0.1f, 1}, {x, y + 8, 0.1f, 1}, {x + 8, y + 8, 0.1f, 1}};
    d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(FlareVertex));
}

int32_t Ask(void* q, uint32_t* out, void*)
{
    return static_cast<IDirect3DQuery9*>(q)->GetData(out, 4, 0);
}
void AddRef(void* q, void*)
{
    static_cast<IDirect3DQuery9*>(q)->AddRef();
}
void Release(void* q, void*)
{
    static_cast<IDirect3DQuery9*>(q)->Release();
}
FlareState g_flares;
const FlareQueryOps kOps{Ask, AddRef, Release, nullptr};

enum class Flares { kNone, kWait, kFix };

// One frame: clear, the scene's quad, 16 flares each with a new query read the chosen way, present.
unsigned Frame(IDirect3DDevice9* d, Flares how)
{
    unsigned sum = 0;
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0);
    d->BeginScene();
    d->SetFVF(D3DFVF_XYZRHW);
    DrawQuad(d, 40);
    if (how != Flares::kNone) {
        for (int i = 0; i < 16; ++i) {
            IDirect3DQuery9* q = nullptr;
            if (FAILED(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &q)) || !q) continue;
            q->Issue(D3DISSUE_BEGIN);
            DrawQuad(d, i);
            q->Issue(D3DISSUE_END);
            uint32_t pixels = 0;
            if (how == Flares::kWait) {
                while (q->GetData(&pixels, 4, D3DGETDATA_FLUSH) == S_FALSE) {
                }
            } else {
                int32_t hr = 0;
                FlareRead(g_flares, kOps, q, &pixels, &hr);
            }
            sum += pixels;
            q->Release();
        }
    }
    d->EndScene();
    d->Present(nullptr, nullptr, nullptr, nullptr);
    FlareFrameTick(g_flares);
    return sum;
}

}  // namespace

int main()
{
    const std::string bin = [] {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string p = path;
        return p.substr(0, p.find_last_of('\\') + 1);
    }();
    HMODULE driver = LoadLibraryA((bin + outside::kHostDriverModule).c_str());
    g_loaded = bin + "RestoreWaspDestroyDialog.dll";
    if (!driver) {
        fprintf(stderr, "the stand-in driver module pddidx8r.dll was not found beside the benchmark\n");
        return 1;
    }
    Pair cached, cachedLoading;
    for (int round = 0; round < kRounds; ++round) {
        const double direct = UsPer(200000, [] { return GetModuleHandleW(outside::kHostDriverModuleW) != nullptr; });
        cached.Add(UsPer(200000, [] { return LauncherFixGetModuleHandleW(outside::kHostDriverModuleW) != nullptr; }),
                   direct);
    }
    g_stopLoader = 0;
    HANDLE loader = CreateThread(nullptr, 0, LoadAndUnload, nullptr, 0, nullptr);
    for (int round = 0; round < kRounds; ++round) {
        const double direct = UsPer(20000, [] { return GetModuleHandleW(outside::kHostDriverModuleW) != nullptr; });
        cachedLoading.Add(UsPer(20000, [] { return LauncherFixGetModuleHandleW(outside::kHostDriverModuleW) != nullptr; }),
                          direct);
    }
    g_stopLoader = 1;
    if (loader) {
        WaitForSingleObject(loader, INFINITE);
        CloseHandle(loader);
    }

    Pair fixVsWait, fixVsNone;
    {
        BenchDevice9 dev(320, 240, WS_POPUP, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE);
        if (!dev.device) {
            fprintf(stderr, "no Direct3D 9 device\n");
            return 1;
        }
        IDirect3DDevice9* d = dev.device;
        for (int i = 0; i < 20; ++i) Frame(d, Flares::kFix);  // the slots filled, the driver warm
        for (int round = 0; round < kRounds; ++round) {
            const double none = UsPer(30, [d] { return Frame(d, Flares::kNone); });
            const double wait = UsPer(30, [d] { return Frame(d, Flares::kWait); });
            const double fix = UsPer(30, [d] { return Frame(d, Flares::kFix); });
            fixVsWait.Add(fix, wait);
            fixVsNone.Add(fix, none);
        }
        FlareReleaseHeld(g_flares, kOps);
    }
    printf("%d rounds, each measuring every case once after the other (figure, baseline: the least of the rounds)\n",
           kRounds);
    Row("a cached lookup of \"pddidx8r.dll\"", cached, "GetModuleHandleW");
    Row("the same, a thread loading modules", cachedLoading, "GetModuleHandleW, the same thread");
    Row("a frame of 16 flares, the fix's reads", fixVsWait, "the launcher's flushing wait");
    Row("a frame of 16 flares, the fix's reads", fixVsNone, "the frame without flares");
    FreeLibrary(driver);
    return 0;
}
