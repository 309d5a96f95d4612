#pragma once
// The Direct3D events every feature hangs on, each a chain defined by the composition root
// (app/d3d_chains.cpp), the one place that knows which features hang on which event and in
// what order. The device layer's hooks call these, never a feature; a feature that needs what
// another does at one of these events (a Reset's releases, a texture's arming) reaches it
// through the chain too.
#include <windows.h>

#include <cstdint>

#include "render/device/d3d_abi.h"

struct DeviceHookContext;

// A Present call as it came, and the answer the chain gives it.
struct GfxPresentCall {
    d3d::Object* device;
    const RECT* source;
    const RECT* dest;
    HWND window;
    const RGNDATA* dirty;
    HRESULT result;
};

// - each API's end-of-scene chain, run by the EndScene detours, whose answer is EndScene's;
HRESULT GfxEndSceneChain9(d3d::Object* device);
HRESULT GfxEndSceneChain8(d3d::Object* device);
// - each API's Present and BeginScene chains, run by their detours (those methods are hooked
//   only for the frame-phase timers), whose answers are the methods';
HRESULT GfxPresentChain9(GfxPresentCall& call);
HRESULT GfxPresentChain8(GfxPresentCall& call);
HRESULT GfxBeginSceneChain9(d3d::Object* device);
HRESULT GfxBeginSceneChain8(d3d::Object* device);
// - what a Direct3D 9 device Reset releases first, on the thread that resets it, whether the
//   game resets a device it found lost or to take a new level: every device object of ours in
//   the default pool would make the Reset fail. Both Reset detours run it;
void GfxResetReleaseChain();
// - the Reset code hook's chain: the releases, then the Reset itself through `reset` with what
//   the features force into its parameters; its answer is Reset's;
HRESULT GfxResetChain9(d3d::Object* device, void* parameters, d3d::ResetFn reset);
// - whether a Reset hook that runs the release chain covers the game device: told when the
//   Reset code hook is placed or not, and when a method-table Reset hook takes its place;
void GfxResetHookChain(bool covered);
// - a Direct3D 9 game device about to be made (not the dummy pass's): what the features force
//   into its parameters (D3DPRESENT_PARAMETERS) before `create(context)` makes it with them as
//   they then stand; the answer is CreateDevice's;
HRESULT GfxCreateDevice9Chain(d3d::Object* d3d9, UINT adapter, UINT type, void* parameters, const char* label,
                              HRESULT (*create)(void* context), void* context);
// - a set-state call arriving at a detour, before anything else is done with it: through a
//   method table's slot, or through a set-state implementation's code hook;
void GfxSetStateCallChain(bool throughTable);
// - what a state the game sets passes through on its way to the device (the value passed on);
uint32_t GfxGameStateChain(DeviceHookContext& c, void* setState, d3d::Object* device, DWORD stage, DWORD state,
                           DWORD value);
// - what follows once a Direct3D 9 game device is known, with its class's CreateTexture
//   implementation (null when none was harvested); called once;
void GfxGameDevice9Chain(void* createTextureImpl);
// - what every capture of a Direct3D 9 game device passes, on the thread that owns the device
//   (each step guards itself: this runs on every set-state call of the device);
void GfxGameDevice9Captured(d3d::Object* device);
// - what only a capture by the game's own set-state call passes, after that chain (never the
//   creation hook's path, where the device is still being handed back to its maker);
void GfxGameDevice9CapturedBySetState(d3d::Object* device);
// - a texture the game asks the CreateTexture hook for: whether a texture feature builds the
//   chain of one of this format and size itself (the hook then asks the driver for none), and
//   what the texture features do with every texture once it is made (null when none came back);
bool GfxTextureChainClaimed(uint32_t format, uint32_t width, uint32_t height);
void GfxTextureMadeChain(d3d::Object* texture);
// - the Direct3D work of every frame, from the per-frame dispatcher, on the thread that draws.
void TickGfx();

// The installer's step for the Direct3D layer (no feature name): the live copies of the
// graphics values the features start from, then the device hooks armed (ArmGfxHooks).
void InstallGfx();
