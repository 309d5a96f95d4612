#pragma once
// What the in-process Direct3D 9 tests share: a real device on a window of its own, methods
// that begin with the hot-patch prologue (hotpatch_method.h), the install as the installer runs
// it, and small helpers over slots and log lines.
#include <windows.h>

#include <d3d9.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "render/effects/aa.h"
#include "render/device/capture.h"
#include "render/effects/filtering.h"
#include "hotpatch_method.h"
#include "win_harness.h"

namespace d3dtest {

// IDirect3DDevice9 method slots the tests lead elsewhere, and how many there are.
constexpr int kTestCooperativeLevelSlot = 3;
constexpr int kPresentSlot = 17;
constexpr int kCreateTextureSlot = 23;
constexpr int kGetRenderTargetSlot = 38;
constexpr int kEndSceneSlot = 42;
constexpr int kSetSamplerStateSlot = 69;
constexpr int kDeviceSlots = 119;

inline void LoadIni(const std::string& text)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    harness::WriteFile(path, text);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

inline std::string IniText()
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    return harness::ReadFile(path);
}

inline void* SwapSlot(void** table, int slot, void* value)
{
    DWORD old;
    EXPECT_TRUE(VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &old));
    void* was = table[slot];
    table[slot] = value;
    VirtualProtect(&table[slot], sizeof(void*), old, &old);
    return was;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

inline size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    size_t n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// A real Direct3D 9 device on a window of its own.
struct Device9 {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    // A software-vertex-processing device without a depth surface, unless asked otherwise.
    explicit Device9(UINT side = 64, DWORD behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING, bool depth = false)
    {
        window = CreateWindowExA(0, "STATIC", "test", WS_OVERLAPPEDWINDOW, 0, 0, static_cast<int>(side), static_cast<int>(side), nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        // Loaded here, not imported: whether Direct3D is loaded at all is part of what is tested.
        HMODULE module = LoadLibraryA("d3d9.dll");
        auto create = module ? reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(GetProcAddress(module, "Direct3DCreate9"))
                             : nullptr;
        d3d = create ? create(D3D_SDK_VERSION) : nullptr;
        if (!d3d) return;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = side;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = depth;
        pp.AutoDepthStencilFormat = depth ? D3DFMT_D24S8 : D3DFMT_UNKNOWN;
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, behaviour, &pp, &device);
    }
    ~Device9()
    {
        if (device) device->Release();
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
    }
    void** Table() const { return *reinterpret_cast<void***>(device); }
    DWORD Sampler(DWORD state, DWORD stage = 0) const
    {
        DWORD v = 0xDEAD;
        device->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(state), &v);
        return v;
    }
};

// The install as the installer runs it, then the service thread's dummy pass.
inline void InstallAndPass()
{
    InstallGfxEarlyHooks();
    InstallFiltering();
    InstallAntiAliasing();
    InstallGfx();
    PollGfxDummyPass();
}

}  // namespace d3dtest
