#pragma once
// What the files of device capture share among themselves, and nothing outside capture uses:
// small readers, the API of a context, and the few steps one file of capture asks of another.
#include <windows.h>

#include <cstdint>

#include "core/guard.h"
#include "core/settings.h"
#include "render/device/capture.h"

namespace capture_detail {

constexpr int kApi9 = 0;
constexpr int kApi8 = 1;

inline int ApiIndex(const DeviceHookContext& c)
{
    return &c == &GfxContext9() ? kApi9 : kApi8;
}
inline bool IsApi9(const DeviceHookContext& c)
{
    return ApiIndex(c) == kApi9;
}

inline const Settings& S()
{
    return *GetSettings();
}

inline bool FramePhaseOn()
{
    return S().debug_frame_phase != 0;
}

// True for the one caller that sets the flag.
inline bool FirstTime(uint8_t* flag)
{
    return !__atomic_load_n(flag, __ATOMIC_ACQUIRE) && !__atomic_exchange_n(flag, 1, __ATOMIC_ACQ_REL);
}

inline int32_t LoadCount(const int32_t* count)
{
    return __atomic_load_n(count, __ATOMIC_ACQUIRE);
}

inline void** ReadVtable(d3d::Object* device)
{
    return reinterpret_cast<void**>(SafeReadPtr(reinterpret_cast<uintptr_t>(device)));
}

struct Described {
    char text[MAX_PATH + 32];
};
inline Described Describe(const void* address)
{
    Described d;
    DescribeAddress(address, d.text, sizeof d.text);
    return d;
}

// scene_hooks.cpp: takes an API's scene methods from the first class harvested, while none are
// known (called under the harvest lock).
void HarvestSceneMethods(DeviceHookContext& c, void** vtable);

// device_creation.cpp: the interface's own CreateDevice, when no early hook took it: its slot is
// led through a passthrough and the implementation code-hooked; and the CreateDeviceEx code
// hook, placed once.
void TakeCreateDeviceFromInterface(DeviceHookContext& c, d3d::Object* iface);
bool HasCreateDeviceExHook();
void HookCreateDeviceEx(d3d::Object* ex, const char* label);

// The throw-away interfaces the early hooks made, kept for the dummy pass: under Wine each new
// interface sets a whole adapter up (a few hundred ms of the host's start), so each API's is
// made once and serves both. The Direct3D 9Ex one is kept only while its CreateDeviceEx hook is
// still to be placed. Each is taken once (the taker releases it); null when there is none.
enum EarlyInterface { kEarly9, kEarly9Ex, kEarly8, kEarlyInterfaceCount };
d3d::Object* TakeEarlyInterface(EarlyInterface which);
// Those never taken (the pass found the API ready without them), released at the pass's end.
void ReleaseEarlyInterfaces();

// dummy_pass.cpp: whether Direct3D 9's set-up waits for the hold's end (SetGfxDirect3D9AfterHold).
// It may while the host could go on without it; the first Direct3D 8 step settles it (a Direct3D
// 8 that loaded Direct3D 9 underneath draws with it), and FinishGfxSetUp ends the wait.
bool Direct3D9MayWait();
bool Direct3D9Waits();
void SettleDirect3D9Wait();
// True when Direct3D 9 had waited; from then on nothing waits.
bool EndDirect3D9Wait();
// True once the host is exiting (core/host_exit.h): the set-up's next interface or throw-away
// device is not made, and the pass counts as done. Logs so once.
bool GfxSetUpLeftOut();

}  // namespace capture_detail
