#pragma once
// Direct3D device capture: finds the Direct3D 9 and Direct3D 8 devices the game draws with,
// learns their classes' method tables, and places the hooks that texture filtering and the
// Direct3D chains hang on. Three routes, any of which may come first: code hooks on the
// CreateDevice implementations placed before the host makes its device, a pass of throw-away
// devices on the service thread, and capture of a game device at its first set-state call
// (or, on Direct3D 9, its first EndScene).
//
// The files of capture, one concern each: capture.cpp (the contexts, the set-state detours,
// harvest and capture), device_creation.cpp (the CreateDevice hooks and what they change in a
// device about to be made), dummy_pass.cpp (the throw-away devices and the arming),
// scene_hooks.cpp (EndScene, Present, BeginScene and Reset, each handed to its chain),
// code_hooks.cpp (code hooks and the names of addresses). The options that apply at the next
// start are next_start.h's; the chains themselves are chains.h's.
#include <windows.h>

#include <cstdint>

#include "render/device/chains.h"
#include "render/device/d3d_abi.h"

constexpr int kMaxDeviceVtables = 6;
constexpr int kMaxSetStateCodeHooks = 4;

// Positions in DeviceHookContext::stateIds.
enum GfxState { kGfxMagFilter, kGfxMinFilter, kGfxMipFilter, kGfxMaxAnisotropy, kGfxLodBias, kGfxStateCount };

struct VtablePair {
    void** vtable;        // a device class's method table, its set-state slot carrying our detour
    void* savedSetState;  // what that slot held before
};
struct CodeHookPair {
    void* implementation;  // a set-state implementation carrying a code hook
    void* trampoline;
};

// One per API. Written by the thread that captures or harvests, read by every thread that
// calls Direct3D; pairs are only ever appended, and a pair is whole before it is counted.
struct DeviceHookContext {
    VtablePair vtables[kMaxDeviceVtables];
    int32_t vtableCount;
    CodeHookPair codeHooks[kMaxSetStateCodeHooks];
    int32_t codeHookCount;
    d3d::Object* dummyDevice;   // the throw-away device under harvest
    d3d::Object* gameDevice;    // cleared again when a filter write faults
    void* gameSetState;         // where our own state writes go
    uint8_t announced;
    void* createDeviceImpl;
    void* createDeviceCallThrough;
    int32_t setStateSlot;
    void* vtableDetour;         // what the method tables are given in the set-state slot
    int32_t stateIds[kGfxStateCount];
    float lastLodBias;          // the bias the per-frame re-send last sent
    const char* name;
    void** gameVtable;          // the game device's method table when it was captured
};

// The Direct3D 9 record first, the Direct3D 8 one after it.
extern DeviceHookContext g_deviceHookContext[2];
inline DeviceHookContext& GfxContext9()
{
    return g_deviceHookContext[0];
}
inline DeviceHookContext& GfxContext8()
{
    return g_deviceHookContext[1];
}

// Installers, in the install order (InstallGfx, which arms the hooks, is the composition
// root's: chains.h).
void InstallGfxEarlyHooks();
// From InstallGfx, once the live copies of the graphics values are taken: with [gfx] d3d_hooks
// on arms the dummy pass and logs so with the filter mode's name, else logs what stays off.
void ArmGfxHooks(const char* filterModeName);
// Service thread, every pass: the dummy-device pass, until it is done. Its first pass runs
// from the install order.
void PollGfxDummyPass();
// The install order, before the early hooks: whether Direct3D 9's early hooks and dummy devices
// may come after the start-up hold. Only while nothing in the process can draw with Direct3D 9
// before then (no outside launcher, no Direct3D 9 loaded): Direct3D 8's set-up then comes first
// and goes in while the host waits, Direct3D 9's waits for FinishGfxSetUp.
void SetGfxDirect3D9AfterHold(bool allowed);
// The install order, after the hold: Direct3D 9's early hooks and dummy devices when they waited,
// then the rest of the first dummy pass (Direct3D 8's set-state hooks and CreateDevice).
void FinishGfxSetUp();

// Code-hooks an implementation whose first bytes are one of the four known prologues. The
// trampoline is published at *publish (when given) before the jump into the detour is
// written, so a detour entered at once already finds it; null when no hook was placed.
void* GfxCodeHook(const char* api, const char* label, void* implementation, void* detour, void** publish);
// "module+offset" for image memory, "heap@addr" or "nonimage@addr" otherwise, "?" for null.
void DescribeAddress(const void* address, char* text, size_t capacity);
// The same for a method's code: "module+offset", else "nonimage@addr" whatever the memory is.
void DescribeCodeAddress(const void* address, char* text, size_t capacity);
bool IsImageMemory(const void* address);

bool GfxHarvestVtable(DeviceHookContext& c, d3d::Object* device, const char* label);
// Code-hooks the set-state implementations the recorded method tables lead to, each with the
// next detour of the API's table, so calls that reach an implementation without its table
// are seen too.
void GfxCodeHookSetState(DeviceHookContext& c, void* const detours[kMaxSetStateCodeHooks]);
extern void* const GfxSetState9CodeDetour[kMaxSetStateCodeHooks];
extern void* const GfxSetState8CodeDetour[kMaxSetStateCodeHooks];
void GfxCaptureGameDevice(DeviceHookContext& c, d3d::Object* device, void* setState, const char* label);
void GfxOnGameDeviceCreated(DeviceHookContext& c, DWORD behaviour, d3d::Object** device, const char* label);
void* GfxFindSetStateForDevice(const DeviceHookContext& c, d3d::Object* device);
void GfxInstallSceneHooks(DeviceHookContext& c);
// Whether the Direct3D 9 Reset implementation carries its code hook (every Reset of a hooked
// class then passes our Reset detour).
bool GfxHasResetCodeHook();
// The Direct3D 9 CreateDevice and CreateDeviceEx detours, which pass a game device about to be
// made through the device-creation chain; each calls the implementation through the context's
// call-through (CreateDeviceEx: the CreateDeviceEx code hook's trampoline).
HRESULT __stdcall GfxCreateDevice9Detour(d3d::Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, d3d::Object** device);
HRESULT __stdcall GfxCreateDeviceExDetour(d3d::Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                          void* parameters, void* fullscreenMode, d3d::Object** device);
// The thread inside a dummy CreateDevice call, 0 otherwise.
DWORD GfxDummyPassThreadId();

// The steps of the Direct3D chains that capture itself offers: a Direct3D 9 device not seen
// before is captured at its EndScene; the hooked EndScene, Present and BeginScene of each API,
// whose answer becomes the chain's.
void GfxEndSceneCapture(d3d::Object* device, HRESULT* result);
void GfxCallEndScene9(d3d::Object* device, HRESULT* result);
void GfxCallEndScene8(d3d::Object* device, HRESULT* result);
void GfxCallBeginScene9(d3d::Object* device, HRESULT* result);
void GfxCallBeginScene8(d3d::Object* device, HRESULT* result);
void GfxCallPresent9(GfxPresentCall& call);
void GfxCallPresent8(GfxPresentCall& call);

// True once the Direct3D 9 game device is captured (the menu greys out Direct3D 9 rows
// otherwise).
bool HasGameDevice9();

// A code-hook detour can be entered the moment its jump is written; its trampoline is
// published before that, and this waits out any thread that still sees the old value.
template <class Fn>
Fn WaitForTrampoline(void* const* slot)
{
    void* p;
    while (!(p = __atomic_load_n(slot, __ATOMIC_ACQUIRE))) SwitchToThread();
    return reinterpret_cast<Fn>(p);
}
