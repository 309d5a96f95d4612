#pragma once
// Car glass opacity: car windows are authored with a uniform alpha of 145, so a sightline
// through two panes still shows 18 % of the background. On the outside launcher's Direct3D 9
// device, the texture class's LockRect and UnlockRect are wrapped, and a 32 x 32 texture whose
// every texel carries that alpha (car glass and nothing else) has it rewritten to
// [gfx] car_glass_opacity as it is uploaded, before its mip chain is built from it.
#include <windows.h>

#include "render/device/d3d_abi.h"

// Installer (name GlassOpacity).
void InstallGlassOpacity();
// With every texture the CreateTexture hook made, after AlphaMipsArm: wraps the texture
// class's LockRect and UnlockRect once.
void GlassOpacityArm(d3d::Object* texture);
HRESULT __stdcall GlassOpacityLockRect(d3d::Object* texture, UINT level, d3d::LockedRect* locked, const RECT* rect,
                                       DWORD flags);
HRESULT __stdcall GlassOpacityUnlockRect(d3d::Object* texture, UINT level);
bool IsGlassOpacityEnabled();
// For uploads from now on.
void SetGlassOpacityEnabled(bool on);
void ReportGlassOpacity();
