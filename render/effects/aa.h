#pragma once
// Anti-aliasing on the Direct3D 9 game device. The level [gfx] anti_aliasing asks for is forced
// into the present parameters whenever the device is made or reset, lowered to what the card
// offers; a level changed while the game runs is applied by making the game reset its device
// (its Present answers "lost" once and TestCooperativeLevel "needs a reset" until it does). On
// NVIDIA adapters transparency anti-aliasing adds the driver's supersampling of alpha-tested
// surfaces through render state 181. Direct3D 8 is never touched.
//
// The rules are Windows-free in aa_core; this side reads the devices and writes their tables.
#include <windows.h>

#include <cstdint>

#include "render/device/d3d_abi.h"

// The live level and switch from the settings record; before InstallGfx.
void InstallAntiAliasing();

// The present parameters forcing changes, kept by the caller that forces, so that a call
// refused with the forced level can be made again with the parameters as they came.
struct AaKeptFields {
    UINT multiSampleType;
    DWORD multiSampleQuality;
    UINT swapEffect;
    DWORD flags;
};
AaKeptFields AaKeep(const d3d::PresentParameters9& pp);
void AaRestore(d3d::PresentParameters9& pp, const AaKeptFields& kept);
// "[aa] %s refused the forced level (hr=%08lX) - retrying with the parameters as they came."
void AaLogRefused(const char* label, HRESULT hr);

// Makes a call whose parameters forcing may have changed; refused after forcing, it is made
// once more with the four fields put back. A failure is answered as it came.
template <class Call>
HRESULT AaCallWithRetry(const char* label, bool forced, d3d::PresentParameters9* pp, const AaKeptFields& kept,
                        Call call)
{
    HRESULT hr = call();
    if (FAILED(hr) && forced) {
        AaLogRefused(label, hr);
        AaRestore(*pp, kept);
        hr = call();
    }
    return hr;
}

// Forces the live level, lowered to what the card offers, into `parameters`
// (D3DPRESENT_PARAMETERS of Direct3D 9); true when it did (the caller then retries with its
// own parameters should the call fail). Nothing at level -1, without parameters or interface,
// or when the card's check faults (the parameters left as they came).
bool AaPickMultisample(d3d::Object* d3d9, UINT adapter, UINT deviceType, void* parameters, const char* label);
// The highest level from `wanted` down that the card offers for the parameters' back buffer
// format (the display's when they name none) and, when they ask for one, their depth buffer.
int32_t AaHighestOfferedLevel(d3d::Object* d3d9, UINT adapter, UINT deviceType, const d3d::PresentParameters9& pp,
                              int32_t wanted);
// A Direct3D 9 game device about to be made (the device-creation chain's step): the level forced
// into its parameters, then `create(context)`, made once more with the parameters as they came
// when it is refused with the forced level.
HRESULT AaCreateDevice(d3d::Object* d3d9, UINT adapter, UINT deviceType, void* parameters, const char* label,
                       HRESULT (*create)(void* context), void* context);
// A Reset of a Direct3D 9 device through `reset`, with the live level forced on the game
// device: both Reset detours end here.
HRESULT AaResetDevice(d3d::Object* device, void* parameters, d3d::ResetFn reset);

// Steps of the end-of-scene chain, for the device whose EndScene runs; each acts only on the
// captured game device. Before the device's own EndScene: its table's Present and
// TestCooperativeLevel go through ours, and its Reset too where the Reset implementation has no
// code hook. After it: the back-buffer check and the live change.
void AaHookResetAtEndScene(d3d::Object* device);
void AaTickLiveChange(d3d::Object* device);

// Puts the detours below into the device's method table (Reset only without the Reset code
// hook), keeping what the slots held in the next record of a ring of eight; true when they are
// there.
bool AaHookDeviceVtable(d3d::Object* device);
HRESULT __stdcall AaPresentDetour(d3d::Object* device, const RECT* source, const RECT* dest, HWND window,
                                  const RGNDATA* dirty);
HRESULT __stdcall AaTestCooperativeLevelDetour(d3d::Object* device);
// D3DERR_INVALIDCALL, calling nothing, for a device whose table no ring record holds.
HRESULT __stdcall AaResetVtableDetour(d3d::Object* device, void* parameters);

// Transparency anti-aliasing, per frame from TickGfx: the adapter's vendor read 120 frames
// after a capture, then on NVIDIA the gate in the table's SetRenderState slot, which sets
// render state 181 while the game alpha-tests.
void GfxTickTransparencyAa();
void GfxCheckTransparencyAaVendor(d3d::Object* device);
bool GfxGateSetRenderState(d3d::Object* device);
HRESULT __stdcall AaSetRenderStateGate(d3d::Object* device, DWORD state, DWORD value);

// Menu accessors. A changed level is applied live (the game resets its device); the switch
// takes effect at the next frame.
int32_t GetAntiAliasing();
void SetAntiAliasing(int32_t level);
bool IsTransparencyAaEnabled();
void SetTransparencyAaEnabled(bool on);
