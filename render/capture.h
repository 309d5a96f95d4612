#pragma once
// Direct3D device capture: finds the Direct3D 9 and Direct3D 8 devices the game draws with,
// learns their classes' method tables, and places the hooks that texture filtering and the
// end-of-scene chain hang on. Three routes, any of which may come first: code hooks on the
// CreateDevice implementations placed before the host makes its device, a pass of throw-away
// devices on the service thread, and capture of a game device at its first set-state call
// (or, on Direct3D 9, its first EndScene).
//
// The scene hooks and the end-of-scene chain, and the options that apply at the next start,
// live here too.
#include <windows.h>

#include <cstdint>

#include "render/d3d_abi.h"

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

// Installers, in the install order.
void InstallGfxEarlyHooks();
void InstallGfx();
// The master switch holds for one run only: `[art] master_off`, read from the file as it is
// now, is written back to 0 when it reads otherwise. Part of InstallGfx.
void ClearMasterSwitchForNextStart();
// Service thread, every pass: the dummy-device pass, until it is done.
void PollGfxDummyPass();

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
// The Direct3D 9 CreateDevice and CreateDeviceEx detours, which force the anti-aliasing level
// into the parameters of a device about to be made; each calls the implementation through
// the context's call-through (CreateDeviceEx: the CreateDeviceEx code hook's trampoline).
HRESULT __stdcall GfxCreateDevice9Detour(d3d::Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                         void* parameters, d3d::Object** device);
HRESULT __stdcall GfxCreateDeviceExDetour(d3d::Object* iface, UINT adapter, UINT type, HWND focus, DWORD behaviour,
                                          void* parameters, void* fullscreenMode, d3d::Object** device);
// The thread inside a dummy CreateDevice call, 0 otherwise.
DWORD GfxDummyPassThreadId();

// The end-of-scene chain's steps that capture itself offers: a Direct3D 9 device not seen
// before is captured at its EndScene; the hooked EndScene of each API, whose answer becomes
// the chain's.
void GfxEndSceneCapture(d3d::Object* device, HRESULT* result);
void GfxCallEndScene9(d3d::Object* device, HRESULT* result);
void GfxCallEndScene8(d3d::Object* device, HRESULT* result);

// Defined by the composition root (app/end_scene.cpp), the one place that knows which features
// hang on capture. Capture calls them and nothing of those features directly:
// - each API's end-of-scene chain, run by the EndScene detours, whose answer is EndScene's;
HRESULT GfxEndSceneChain9(d3d::Object* device);
HRESULT GfxEndSceneChain8(d3d::Object* device);
// - what a state the game sets passes through on its way to the device (the value passed on);
uint32_t GfxGameStateChain(DeviceHookContext& c, void* setState, d3d::Object* device, DWORD stage, DWORD state,
                           DWORD value);
// - what follows once a Direct3D 9 game device is known, with its class's CreateTexture
//   implementation (null when none was harvested); called once.
void GfxGameDevice9Chain(void* createTextureImpl);
// - what every capture of a Direct3D 9 game device passes, on the thread that owns the device
//   (each step guards itself: this runs on every set-state call of the device).
void GfxGameDevice9Captured(d3d::Object* device);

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

// Options that act only when their feature installs: the menu shows and changes these live
// copies, which are saved for the next start.
int32_t GetHdFonts();
int32_t GetHdMenuArt();
int32_t GetHudLightBar();
int32_t GetHudGold();
uint8_t GetHdWorldIcons();
bool GetD3dHooksNext();
void SetHdFonts(int32_t value);
void SetHdMenuArt(int32_t value);
void SetHudLightBar(int32_t value);
void SetHudGold(int32_t value);
void SetHdWorldIcons(uint8_t value);
// Writes [gfx] d3d_hooks at once when it changes; false (the old value kept, and a line) when
// veltra.ini could not be written.
bool SetD3dHooksNext(bool on);
