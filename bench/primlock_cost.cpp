// What the prim-stream census and fix cost a frame: 200 batches of 30 vertices (600 of the
// buffer's 16512 bytes) through the stand-in driver's prim stream on Wine's Direct3D 8 device,
// each a whole-buffer lock, the vertices written, the unlock and the draw, then the frame
// presented; at prim_lock 0 (nothing in), 1 (the census's hooks and the class's wraps, every lock
// unchanged) and 2 (the fix: no-dirty locks, and after each unlock the second lock of the 600
// bytes drawn, which the figure measures as it runs). The switch is read once at the install, so
// each figure is a child process of its own, started in turn round after round with its
// veltra.ini beside the benchmark. Run on demand; it fails nothing.
#include <windows.h>

#include <d3d8.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "core/outside.h"
#include "core/settings.h"
#include "render/fixes/primlock.h"

namespace {

constexpr int kRounds = 7;
constexpr int kBatches = 200;
constexpr int kVertices = 30;
constexpr int kFramesPerRound = 60;
constexpr int kWarmFrames = 20;

struct Vertex {
    float x, y, z, rhw;
    DWORD colour;
};

using CreateFn = void*(__cdecl*)(IDirect3DDevice8*, HRESULT*);
using BatchFn = HRESULT(__cdecl*)(void*, bool, uint32_t, int32_t, const void*, uint32_t);
using DestroyFn = void(__cdecl*)(void*);

std::string Folder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string p = path;
    return p.substr(0, p.find_last_of('\\') + 1);
}

// One child: a device, the driver's stream, the census's ticks between frames; the mean frame
// of each round written to `out`.
int Child(int mode, const char* out)
{
    LoadSettings();
    HMODULE driver = LoadLibraryA((Folder() + outside::kHostDriverModule).c_str());
    auto create = driver ? reinterpret_cast<CreateFn>(GetProcAddress(driver, "pddi_StreamCreate")) : nullptr;
    auto batch = driver ? reinterpret_cast<BatchFn>(GetProcAddress(driver, "pddi_StreamBatch")) : nullptr;
    auto destroy = driver ? reinterpret_cast<DestroyFn>(GetProcAddress(driver, "pddi_StreamDestroy")) : nullptr;
    if (!create || !batch || !destroy) {
        fprintf(stderr, "the stand-in driver module pddidx8r.dll was not found beside the benchmark\n");
        return 1;
    }
    HWND window = CreateWindowExA(0, "STATIC", "bench", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    HMODULE d3d8 = LoadLibraryA("d3d8.dll");
    auto direct3d = d3d8 ? reinterpret_cast<IDirect3D8*(WINAPI*)(UINT)>(GetProcAddress(d3d8, "Direct3DCreate8")) : nullptr;
    IDirect3D8* d3d = direct3d ? direct3d(D3D_SDK_VERSION) : nullptr;
    D3DDISPLAYMODE display{};
    IDirect3DDevice8* d = nullptr;
    if (d3d && SUCCEEDED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &display))) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 240;
        pp.BackBufferFormat = display.Format;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &d)))
            d = nullptr;
    }
    HRESULT hr = E_FAIL;
    void* stream = d ? create(d, &hr) : nullptr;
    if (!stream) {
        fprintf(stderr, "no Direct3D 8 device or stream (%08lX)\n", static_cast<unsigned long>(hr));
        return 1;
    }
    Vertex vertices[kVertices];
    for (int i = 0; i < kVertices; ++i)
        vertices[i] = {static_cast<float>(i * 10 % 300), static_cast<float>(i * 7 % 200), 0.5f, 1.0f, 0xFF40C080u};
    const auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        d->BeginScene();
        for (int b = 0; b < kBatches; ++b) batch(stream, true, kVertices, sizeof(Vertex), vertices, sizeof vertices);
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        if (mode > 0) TickPrimLock();
    };
    for (int i = 0; i < kWarmFrames; ++i) frame();
    FILE* f = fopen(out, "w");
    for (int round = 0; round < kRounds && f; ++round) {
        const double start = Now();
        for (int i = 0; i < kFramesPerRound; ++i) frame();
        fprintf(f, "%.3f\n", (Now() - start) * 1e6 / kFramesPerRound);
    }
    if (f) fclose(f);
    destroy(stream);
    d->Release();
    d3d->Release();
    return f ? 0 : 1;
}

bool RunChild(int mode, const std::string& out)
{
    const std::string ini = Folder() + "veltra.ini";
    FILE* f = fopen(ini.c_str(), "w");
    if (!f) return false;
    fprintf(f, "[debug]\nlog=1\nprim_lock=%d\n", mode);
    fclose(f);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --child " + std::to_string(mode) + " \"" + out + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && !strcmp(argv[1], "--child")) return Child(atoi(argv[2]), argv[3]);
    Runs frame[3], ratio[3];
    double rounds[3][kRounds] = {};
    for (int pass = 0; pass < 2; ++pass) {
        for (int mode = 0; mode < 3; ++mode) {
            const std::string out = Folder() + "primlock_bench_" + std::to_string(mode) + ".txt";
            if (!RunChild(mode, out)) {
                fprintf(stderr, "the run at prim_lock %d failed\n", mode);
                return 1;
            }
            FILE* f = fopen(out.c_str(), "r");
            for (int r = 0; r < kRounds && f; ++r) {
                double us = 0;
                if (fscanf(f, "%lf", &us) == 1 && (pass == 0 || us < rounds[mode][r])) rounds[mode][r] = us;
            }
            if (f) fclose(f);
        }
    }
    for (int r = 0; r < kRounds; ++r)
        for (int mode = 0; mode < 3; ++mode) {
            frame[mode].Add(rounds[mode][r]);
            ratio[mode].Add(rounds[mode][r] / rounds[0][r]);
        }
    printf("%d batches of %d vertices a frame, %d frames a round, %d rounds, each mode twice (least of the two)\n",
           kBatches, kVertices, kFramesPerRound, kRounds);
    const char* names[3] = {"prim_lock 0 (nothing in)", "prim_lock 1 (census, wraps)", "prim_lock 2 (the fix)"};
    for (int mode = 0; mode < 3; ++mode)
        printf("  %-30s %9.1f us a frame [%.1f-%.1f]  %6.3f x [%.3f-%.3f]  %.2f us a batch\n", names[mode],
               frame[mode].least, frame[mode].least, frame[mode].most, ratio[mode].least, ratio[mode].least,
               ratio[mode].most, frame[mode].least / kBatches);
    return 0;
}
