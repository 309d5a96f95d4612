#pragma once
// A Direct3D 9 device of a benchmark's own, windowed on a window of its own. Direct3D is loaded
// here, not imported, as the game's renderer loads it. `behaviour` takes the creation flags:
// with D3DCREATE_FPU_PRESERVE the device leaves the thread's x87 precision alone (otherwise it
// sets single precision, and the clock's doubles lose their fine digits with it).
#include <windows.h>

#include <d3d9.h>

struct BenchDevice9 {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    BenchDevice9(UINT width, UINT height, DWORD style, DWORD behaviour, UINT interval = D3DPRESENT_INTERVAL_DEFAULT)
    {
        window = CreateWindowExA(0, "STATIC", "bench", style, 0, 0, static_cast<int>(width), static_cast<int>(height),
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        HMODULE module = LoadLibraryA("d3d9.dll");
        auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                             : nullptr;
        d3d = create ? create(D3D_SDK_VERSION) : nullptr;
        if (!d3d) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = width;
        pp.BackBufferHeight = height;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.PresentationInterval = interval;
        if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, behaviour, &pp, &device))) device = nullptr;
    }
    ~BenchDevice9()
    {
        if (device) device->Release();
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
    }
    BenchDevice9(const BenchDevice9&) = delete;
    BenchDevice9& operator=(const BenchDevice9&) = delete;
};
