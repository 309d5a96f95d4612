// The dummy pass: throw-away devices of every device class a game may be given, made on the
// service thread (the first pass from the installer, while the host is still held) so that each
// class's method table is harvested before the game's device draws; the interfaces' CreateDevice
// is taken over on the way where no early hook took it. Armed by InstallGfx.
#include "render/device/capture.h"

#include "core/host_exit.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/settings.h"
#include "core/startup_trace.h"
#include "render/device/capture_internal.h"

using d3d::Object;
using namespace capture_detail;

namespace {

struct DummyPassState {
    uint8_t armed;
    uint8_t done;
    uint8_t leftOut;  // the host began its exit before the pass was through (GfxSetUpLeftOut)
    int32_t failedAttempts;
    DWORD threadId;
    // Direct3D 8's interface after its devices were made ahead of Direct3D 9's pass: its set-state
    // hooks and its CreateDevice are still to come.
    Object* rest8;
};
DummyPassState g_dummyPass;

// Whether Direct3D 9's set-up waits for the hold's end: no (as the Parts order it), maybe (the
// first Direct3D 8 step decides), yes (until FinishGfxSetUp).
enum class Wait9 : uint8_t { kNo, kMaybe, kYes };
Wait9 g_wait9;
constexpr int32_t kDummyPassRetries = 100;

void GfxMakeDummyDevice(DeviceHookContext& c, Object* iface, int createSlot, HWND window, DWORD behaviour,
                        void* parameters, const char* label)
{
    if (GfxSetUpLeftOut()) return;
    Object* device = nullptr;
    __atomic_store_n(&g_dummyPass.threadId, GetCurrentThreadId(), __ATOMIC_RELEASE);
    HRESULT hr = d3d::Slot<d3d::CreateDeviceFn>(iface, createSlot)(iface, d3d::kAdapterDefault, d3d::kDevTypeHal,
                                                                   window, behaviour, parameters, &device);
    __atomic_store_n(&g_dummyPass.threadId, 0, __ATOMIC_RELEASE);
    if (FAILED(hr) || !device) {
        Log("[gfx] %s %s dummy failed (hr=%08X)", c.name, label, static_cast<unsigned>(hr));
        return;
    }
    c.dummyDevice = device;
    GfxHarvestVtable(c, device, label);
    d3d::Release(device);
    c.dummyDevice = nullptr;
}

HMODULE LoadApiModule(const char* module, const char* name)
{
    HMODULE m = LoadLibraryA(module);
    if (!m) return nullptr;
    char path[MAX_PATH] = "";
    GetModuleFileNameA(m, path, sizeof path);
    Log("[gfx] %s.dll = %s (base %p)", name, path, static_cast<void*>(m));
    return m;
}

// The early hooks' interface when they made one, else a new one.
Object* DummyPassInterface9(HMODULE m)
{
    if (Object* kept = TakeEarlyInterface(kEarly9)) return kept;
    if (GfxSetUpLeftOut()) return nullptr;
    const StartupStep timed("d3d9 interface");
    auto create = m ? reinterpret_cast<d3d::Create9Fn>(GetProcAddress(m, "Direct3DCreate9")) : nullptr;
    return create ? create(d3d::kSdkVersion9) : nullptr;
}

Object* DummyPassInterface8(HMODULE m)
{
    if (Object* kept = TakeEarlyInterface(kEarly8)) return kept;
    if (GfxSetUpLeftOut()) return nullptr;
    const StartupStep timed("d3d8 interface");
    auto create = m ? reinterpret_cast<d3d::Create8Fn>(GetProcAddress(m, "Direct3DCreate8")) : nullptr;
    return create ? create(d3d::kSdkVersion8) : nullptr;
}

bool GfxDummyPass9(HWND window)
{
    DeviceHookContext& c = GfxContext9();
    HMODULE m = LoadApiModule("d3d9.dll", "d3d9");
    Object* iface = DummyPassInterface9(m);
    if (!iface) return false;

    HRESULT autogen = d3d::Slot<d3d::CheckDeviceFormatFn>(iface, d3d::kCheckDeviceFormat)(
        iface, d3d::kAdapterDefault, d3d::kDevTypeHal, d3d::kFormatX8R8G8B8, d3d::kUsageAutoGenMipMap,
        d3d::kResourceTexture, d3d::kFormatA8R8G8B8);
    Log("[gfx] d3d9 autogen-mip support (A8R8G8B8): hr=%08lX %s", static_cast<unsigned long>(autogen),
        autogen == 0 ? "OK" : autogen == d3d::kNoAutoGen ? "NOAUTOGEN" : "?");

    struct Dummy {
        const char* label;
        DWORD behaviour;
    };
    // Software, hardware and mixed vertex processing, and hardware with FPU preservation and
    // driver management off: every device class a game may be given.
    const Dummy dummies[] = {{"swvp", 0x22}, {"hwvp", 0x42}, {"mixed", 0x82}, {"pure", 0x142}};
    {
        const StartupStep timed("d3d9 dummy devices");
        for (const auto& d : dummies) {
            d3d::PresentParameters9 pp{};
            pp.BackBufferWidth = pp.BackBufferHeight = 1;
            pp.BackBufferFormat = d3d::kFormatUnknown;
            pp.SwapEffect = d3d::kSwapEffectDiscard;
            pp.hDeviceWindow = window;
            pp.Windowed = TRUE;
            GfxMakeDummyDevice(c, iface, d3d::kCreateDevice9, window, d.behaviour, &pp, d.label);
        }
    }
    GfxCodeHookSetState(c, GfxSetState9CodeDetour);
    TakeCreateDeviceFromInterface(c, iface);
    d3d::Release(iface);

    if (!HasCreateDeviceExHook()) {
        Object* ex = TakeEarlyInterface(kEarly9Ex);
        auto createEx = reinterpret_cast<d3d::Create9ExFn>(GetProcAddress(m, "Direct3DCreate9Ex"));
        if (!ex && createEx && !GfxSetUpLeftOut()) {
            const StartupStep timed("d3d9Ex interface");
            if (FAILED(createEx(d3d::kSdkVersion9, &ex))) ex = nullptr;
        }
        if (ex) {
            HookCreateDeviceEx(ex, "CreateDeviceEx");
            d3d::Release(ex);
        }
    }
    return LoadCount(&c.vtableCount) > 0;
}

// Direct3D 8's devices and the harvest of their classes; the interface, for the rest of the pass.
Object* GfxDummyDevices8(HWND window)
{
    DeviceHookContext& c = GfxContext8();
    HMODULE m = LoadApiModule("d3d8.dll", "d3d8");
    Object* iface = DummyPassInterface8(m);
    if (!iface) return nullptr;

    struct Dummy {
        const char* label;
        DWORD behaviour;
    };
    const Dummy dummies[] = {{"swvp", 0x22}, {"hwvp", 0x42}, {"mixed", 0x82}, {"pure", 0x142}};
    const StartupStep timed("d3d8 dummy devices");
    for (const auto& d : dummies) {
        d3d::PresentParameters8 pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = 1;
        pp.BackBufferFormat = d3d::kFormatX8R8G8B8;
        pp.SwapEffect = d3d::kSwapEffectDiscard;
        pp.hDeviceWindow = window;
        pp.Windowed = TRUE;
        GfxMakeDummyDevice(c, iface, d3d::kCreateDevice8, window, d.behaviour, &pp, d.label);
    }
    return iface;
}

// The set-state code hooks on the classes harvested, and the interface's CreateDevice.
void GfxDummyPassRest8(Object* iface)
{
    DeviceHookContext& c = GfxContext8();
    GfxCodeHookSetState(c, GfxSetState8CodeDetour);
    TakeCreateDeviceFromInterface(c, iface);
    d3d::Release(iface);
}

bool GfxDummyPass8(HWND window)
{
    Object* iface = GfxDummyDevices8(window);
    if (!iface) return false;
    GfxDummyPassRest8(iface);
    return LoadCount(&GfxContext8().vtableCount) > 0;
}

HWND MakeDummyWindow()
{
    return CreateWindowExA(0, "STATIC", "pf", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

DWORD GfxDummyPassThreadId()
{
    return __atomic_load_n(&g_dummyPass.threadId, __ATOMIC_ACQUIRE);
}

void ArmGfxHooks(const char* filterModeName)
{
    if (S().gfx_d3d_hooks) {
        g_dummyPass.armed = 1;
        Log("[gfx] armed, mode=%s (dummy-device init deferred to input thread)", filterModeName);
    } else {
        Log("[gfx] Direct3D hooks OFF ([gfx] d3d_hooks = 0): no dummy devices, no CreateDevice hooks; filtering, "
            "mipmaps, anti-aliasing, motion blur and colour grade are unavailable.");
    }
}

void PollGfxDummyPass()
{
    if (!g_dummyPass.armed || g_dummyPass.done || GfxSetUpLeftOut()) return;
    HWND window = MakeDummyWindow();
    if (!window) {
        if (++g_dummyPass.failedAttempts > kDummyPassRetries) g_dummyPass.done = 1;
        return;
    }
    if (Direct3D9MayWait()) {
        // Direct3D 8's devices alone, while the host waits; Direct3D 9's pass and the rest of
        // this one follow the hold (FinishGfxSetUp). Nothing is counted as failed meanwhile.
        if (!LoadCount(&GfxContext8().vtableCount) && !g_dummyPass.rest8) g_dummyPass.rest8 = GfxDummyDevices8(window);
        SettleDirect3D9Wait();
        if (Direct3D9Waits()) {
            DestroyWindow(window);
            return;
        }
    }
    const bool ready9 = LoadCount(&GfxContext9().vtableCount) > 0 || GfxDummyPass9(window);
    Object* rest8 = g_dummyPass.rest8;
    g_dummyPass.rest8 = nullptr;
    if (rest8) GfxDummyPassRest8(rest8);
    const bool ready8 = LoadCount(&GfxContext8().vtableCount) > 0 || (!rest8 && GfxDummyPass8(window));
    DestroyWindow(window);
    if (GfxSetUpLeftOut()) return;
    if (!(ready9 && ready8) && ++g_dummyPass.failedAttempts <= kDummyPassRetries) return;
    g_dummyPass.done = 1;
    ReleaseEarlyInterfaces();
    if (!ready9) Log("[gfx] d3d9 hook unavailable");
    if (!ready8) Log("[gfx] d3d8 hook unavailable");
}

void SetGfxDirect3D9AfterHold(bool allowed)
{
    g_wait9 = allowed && !GetModuleHandleA(outside::kHacksModule) && !GetModuleHandleA("d3d9.dll") ? Wait9::kMaybe
                                                                                                    : Wait9::kNo;
}

namespace capture_detail {

bool Direct3D9MayWait()
{
    return g_wait9 != Wait9::kNo;
}

bool Direct3D9Waits()
{
    return g_wait9 == Wait9::kYes;
}

void SettleDirect3D9Wait()
{
    // A Direct3D 8 that is Direct3D 9 underneath loaded it: the game draws with Direct3D 9 too.
    if (g_wait9 == Wait9::kMaybe) g_wait9 = GetModuleHandleA("d3d9.dll") ? Wait9::kNo : Wait9::kYes;
}

bool GfxSetUpLeftOut()
{
    if (!IsHostExiting()) return false;
    if (!__atomic_exchange_n(&g_dummyPass.leftOut, 1, __ATOMIC_ACQ_REL)) {
        g_dummyPass.done = 1;
        Log("[gfx] the game is exiting: the rest of the Direct3D set-up is left out.");
    }
    return true;
}

bool EndDirect3D9Wait()
{
    const bool waited = g_wait9 == Wait9::kYes;
    g_wait9 = Wait9::kNo;
    return waited;
}

}  // namespace capture_detail
