// The CreateDevice hooks of both APIs: code hooks on the implementations, placed before the host
// makes its device where they can be (the early hooks) or from the dummy pass's interface, and
// what they change in a game device about to be made: the presentation interval of a windowed
// device, the multithreaded flag the command queue needs, and, through the device-creation
// chain, the parameters the features force. The device made is handed to capture.
#include "render/device/capture.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/startup_trace.h"
#include "render/device/capture_core.h"
#include "render/device/capture_internal.h"
#include "render/device/chains.h"
#include "render/device/table_slots.h"

using d3d::Object;
using namespace capture_detail;

namespace {

constexpr DWORD kCreateMultithreaded = d3d::kCreateMultithreaded;

void* g_createDeviceExTrampoline;
uint8_t g_intervalLogged[2];
// Written by the early hooks on the init thread, taken by the dummy pass after them (on the
// same thread, or on the service thread started after the install).
d3d::Object* g_earlyInterfaces[kEarlyInterfaceCount];

// The dummy pass's throw-away devices are left as they are: the one line this logs is then the
// game's device's.
void NoteDeviceToBeMade(DeviceHookContext& c, void* parameters)
{
    if (!S().gfx_windowed_no_vsync || !parameters || GetCurrentThreadId() == GfxDummyPassThreadId()) return;
    BOOL windowed;
    UINT* interval;
    if (IsApi9(c)) {
        auto* pp = static_cast<d3d::PresentParameters9*>(parameters);
        windowed = pp->Windowed;
        interval = &pp->PresentationInterval;
    } else {
        auto* pp = static_cast<d3d::PresentParameters8*>(parameters);
        windowed = pp->Windowed;
        interval = &pp->FullScreen_PresentationInterval;
    }
    if (!ForcesImmediateInterval(IsApi9(c) ? 9 : 8, windowed != 0, *interval)) return;
    const UINT old = *interval;
    *interval = kPresentIntervalImmediate;
    if (FirstTime(&g_intervalLogged[ApiIndex(c)])) {
        Log("[present] %s windowed device: presentation interval %08lX -> IMMEDIATE. That interval is the 15-17ms "
            "(60Hz) frame spike; fullscreen already ran this way.",
            c.name, static_cast<unsigned long>(old));
    }
}

// With the command queue asked for, a game's Direct3D 9 device is made multithreaded: the render
// thread goes on calling it while the queue's worker replays.
DWORD GameDeviceBehaviour(const DeviceHookContext& c, DWORD behaviour)
{
    if (!IsApi9(c) || !S().debug_d3d_queue || GetCurrentThreadId() == GfxDummyPassThreadId()) return behaviour;
    return behaviour | kCreateMultithreaded;
}

// A Direct3D 9 device of the game is made through the device-creation chain, which forces what
// the features ask into its parameters (and makes it again as they came when it is refused so).
// The dummy pass's throw-away devices are made as asked.
template <class Create>
HRESULT CreateWithForcedLevel(Object* iface, UINT adapter, UINT type, void* parameters, const char* label,
                              Create create)
{
    if (!parameters || GetCurrentThreadId() == GfxDummyPassThreadId()) return create();
    return GfxCreateDevice9Chain(
        iface, adapter, type, parameters, label, [](void* context) { return (*static_cast<Create*>(context))(); },
        &create);
}

HRESULT GfxCreateDeviceDetour(DeviceHookContext& c, Object* iface, UINT adapter, UINT type, HWND focus,
                              DWORD behaviour, void* parameters, Object** device)
{
    NoteDeviceToBeMade(c, parameters);
    behaviour = GameDeviceBehaviour(c, behaviour);
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&c.createDeviceCallThrough);
    const auto create = [&] { return fn(iface, adapter, type, focus, behaviour, parameters, device); };
    HRESULT hr = IsApi9(c) ? CreateWithForcedLevel(iface, adapter, type, parameters, "CreateDevice", create) : create();
    if (SUCCEEDED(hr) && S().gfx_windowed_no_vsync) GfxOnGameDeviceCreated(c, behaviour, device, "CreateDevice");
    return hr;
}

HRESULT __stdcall GfxCreateDevice8Detour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, Object** device)
{
    return GfxCreateDeviceDetour(GfxContext8(), iface, adapter, type, focus, behaviour, parameters, device);
}

}  // namespace

HRESULT __stdcall GfxCreateDevice9Detour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, Object** device)
{
    return GfxCreateDeviceDetour(GfxContext9(), iface, adapter, type, focus, behaviour, parameters, device);
}

HRESULT __stdcall GfxCreateDeviceExDetour(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                          void* parameters, void* fullscreenMode, Object** device)
{
    auto fn = WaitForTrampoline<d3d::CreateDeviceExFn>(&g_createDeviceExTrampoline);
    behaviour = GameDeviceBehaviour(GfxContext9(), behaviour);
    HRESULT hr = CreateWithForcedLevel(iface, adapter, type, parameters, "CreateDeviceEx", [&] {
        return fn(iface, adapter, type, focus, behaviour, parameters, fullscreenMode, device);
    });
    if (SUCCEEDED(hr) && S().gfx_windowed_no_vsync)
        GfxOnGameDeviceCreated(GfxContext9(), behaviour, device, "CreateDeviceEx");
    return hr;
}

namespace {

// The interface's CreateDevice slot leads here once the dummy pass has taken it over, and on
// to the implementation it held.
HRESULT __stdcall GfxCreateDevice9Passthrough(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                              void* parameters, Object** device)
{
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&GfxContext9().createDeviceImpl);
    return fn(iface, adapter, type, focus, behaviour, parameters, device);
}
HRESULT __stdcall GfxCreateDevice8Passthrough(Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                              void* parameters, Object** device)
{
    auto fn = WaitForTrampoline<d3d::CreateDeviceFn>(&GfxContext8().createDeviceImpl);
    return fn(iface, adapter, type, focus, behaviour, parameters, device);
}

// Code-hooks an interface's CreateDevice implementation; the call-through is the trampoline,
// or the implementation itself when no hook could be placed.
void HookCreateDevice(DeviceHookContext& c, void* implementation, const char* label)
{
    void* detour = IsApi9(c) ? reinterpret_cast<void*>(GfxCreateDevice9Detour) : reinterpret_cast<void*>(GfxCreateDevice8Detour);
    if (!GfxCodeHook(c.name, label, implementation, detour, &c.createDeviceCallThrough))
        __atomic_store_n(&c.createDeviceCallThrough, implementation, __ATOMIC_RELEASE);
}

}  // namespace

namespace capture_detail {

bool HasCreateDeviceExHook()
{
    return __atomic_load_n(&g_createDeviceExTrampoline, __ATOMIC_ACQUIRE) != nullptr;
}

void HookCreateDeviceEx(Object* ex, const char* label)
{
    GfxCodeHook("d3d9", label, d3d::VtableOf(ex)[d3d::kCreateDeviceEx], reinterpret_cast<void*>(GfxCreateDeviceExDetour),
                &g_createDeviceExTrampoline);
}

Object* TakeEarlyInterface(EarlyInterface which)
{
    return __atomic_exchange_n(&g_earlyInterfaces[which], nullptr, __ATOMIC_ACQ_REL);
}

void ReleaseEarlyInterfaces()
{
    for (int i = 0; i < kEarlyInterfaceCount; ++i)
        if (Object* iface = TakeEarlyInterface(static_cast<EarlyInterface>(i))) d3d::Release(iface);
}

void TakeCreateDeviceFromInterface(DeviceHookContext& c, Object* iface)
{
    const int slot = IsApi9(c) ? d3d::kCreateDevice9 : d3d::kCreateDevice8;
    void* passthrough = IsApi9(c) ? reinterpret_cast<void*>(GfxCreateDevice9Passthrough)
                                  : reinterpret_cast<void*>(GfxCreateDevice8Passthrough);
    if (c.createDeviceImpl) return;
    void** vtable = d3d::VtableOf(iface);
    Log("[gfx] %s iface vt=%p CreateDevice impl %s", c.name, static_cast<void*>(vtable), Describe(vtable[slot]).text);
    if (!SwapTableSlot(vtable, slot, passthrough, &c.createDeviceImpl) || !c.createDeviceImpl) return;
    HookCreateDevice(c, c.createDeviceImpl, "CreateDevice");
}

}  // namespace capture_detail

namespace {

bool g_earlyHooks9Due;  // Direct3D 9's early hooks wait for FinishGfxSetUp

void InstallEarlyHooks9()
{
    DeviceHookContext& c9 = GfxContext9();
    if (c9.createDeviceImpl || GfxSetUpLeftOut()) return;
    HMODULE m = nullptr;
    Object* iface = nullptr;
    {
        const StartupStep timed("d3d9 interface");
        m = LoadLibraryA("d3d9.dll");
        auto create = m ? reinterpret_cast<d3d::Create9Fn>(GetProcAddress(m, "Direct3DCreate9")) : nullptr;
        iface = create ? create(d3d::kSdkVersion9) : nullptr;
    }
    if (iface) {
        void* impl = d3d::VtableOf(iface)[d3d::kCreateDevice9];
        __atomic_store_n(&c9.createDeviceImpl, impl, __ATOMIC_RELEASE);
        HookCreateDevice(c9, impl, "CreateDevice(early)");
        g_earlyInterfaces[kEarly9] = iface;
    }
    auto createEx = m ? reinterpret_cast<d3d::Create9ExFn>(GetProcAddress(m, "Direct3DCreate9Ex")) : nullptr;
    Object* ex = nullptr;
    if (!g_createDeviceExTrampoline && createEx && !GfxSetUpLeftOut()) {
        const StartupStep timed("d3d9Ex interface");
        if (FAILED(createEx(d3d::kSdkVersion9, &ex))) ex = nullptr;
    }
    if (ex) {
        HookCreateDeviceEx(ex, "CreateDeviceEx(early)");
        // Refused: the dummy pass tries again, on this interface.
        if (HasCreateDeviceExHook()) d3d::Release(ex);
        else g_earlyInterfaces[kEarly9Ex] = ex;
    }
}

void InstallEarlyHooks8()
{
    DeviceHookContext& c8 = GfxContext8();
    if (c8.createDeviceImpl || GfxSetUpLeftOut()) return;
    Object* iface = nullptr;
    {
        const StartupStep timed("d3d8 interface");
        HMODULE m = LoadLibraryA("d3d8.dll");
        auto create = m ? reinterpret_cast<d3d::Create8Fn>(GetProcAddress(m, "Direct3DCreate8")) : nullptr;
        iface = create ? create(d3d::kSdkVersion8) : nullptr;
    }
    if (iface) {
        void* impl = d3d::VtableOf(iface)[d3d::kCreateDevice8];
        __atomic_store_n(&c8.createDeviceImpl, impl, __ATOMIC_RELEASE);
        HookCreateDevice(c8, impl, "CreateDevice(early)");
        g_earlyInterfaces[kEarly8] = iface;
    }
}

void LogEarlyHooks()
{
    Log("[present] early CreateDevice hooks in place (d9=%s d8=%s) - the windowed vsync fix only works if this beats "
        "the game to it.",
        GfxContext9().createDeviceCallThrough ? "ok" : "no", GfxContext8().createDeviceCallThrough ? "ok" : "no");
}

}  // namespace

void InstallGfxEarlyHooks()
{
    const Settings& s = S();
    if (!s.gfx_d3d_hooks || !(s.gfx_windowed_no_vsync || s.gfx_anti_aliasing >= 0 || s.debug_d3d_queue)) return;
    const bool nineFirst = !Direct3D9MayWait();
    if (nineFirst) InstallEarlyHooks9();
    InstallEarlyHooks8();
    SettleDirect3D9Wait();
    if (Direct3D9Waits()) {
        // The line ends the early hooks: it comes with Direct3D 9's.
        g_earlyHooks9Due = true;
        return;
    }
    if (!nineFirst) InstallEarlyHooks9();
    LogEarlyHooks();
}

void FinishGfxSetUp()
{
    if (!EndDirect3D9Wait()) return;
    if (g_earlyHooks9Due) {
        g_earlyHooks9Due = false;
        InstallEarlyHooks9();
        LogEarlyHooks();
    }
    // Direct3D 9's dummy devices, then the rest of Direct3D 8's pass.
    PollGfxDummyPass();
}
