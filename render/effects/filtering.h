#pragma once
// Texture filtering, LOD bias and mip chains on the captured devices: the game's own filter
// writes are rewritten on their way to the device, filters and bias are re-sent every frame to
// the first four stages, and on Direct3D 9 the game's single-level art textures are made with
// full mip chains.
#include <cstdint>

#include "render/device/capture.h"

// The value a set-state detour passes on; may write the maximum anisotropy for the same stage
// first, through `setState`.
uint32_t GfxFilterState(DeviceHookContext& c, void* setState, d3d::Object* device, DWORD stage, DWORD state,
                        DWORD value);
void GfxDiagNoteSetState(const DeviceHookContext& c, DWORD stage, DWORD state, DWORD value);
void GfxReapplyFilter(DeviceHookContext& c);
// Per frame, the first step of TickGfx: the filters and bias re-sent to both APIs' game devices.
void TickFiltering();

// The code hook on the Direct3D 9 CreateTexture implementation, placed once by capture. Its
// detour asks the texture-creation chain whether a texture feature builds a texture's chain
// itself, and hands every texture made to it.
void GfxHookCreateTexture(void* implementation);
HRESULT __stdcall GfxCreateTextureDetour(d3d::Object* device, UINT width, UINT height, UINT levels, DWORD usage,
                                         UINT format, UINT pool, d3d::Object** texture, HANDLE* shared);
uint32_t GetCreateTextureCount();

// Installer: the live values below from the settings record; before InstallGfx.
void InstallFiltering();
// The live values, changed by the menu.
void GfxTakeFilterSettings(int32_t mode, float lodBias, bool mipmaps, bool diagnostics);
bool IsGfxDiagOn();
int32_t GetTextureFilter();
void SetTextureFilter(int32_t mode);
int32_t GetTextureFilterModeCount();
const char* GetTextureFilterModeName(int32_t mode);
float GetLodBias();
void SetLodBias(float bias);
bool IsMipmapsEnabled();
// For textures made from now on.
void SetMipmapsEnabled(bool on);
