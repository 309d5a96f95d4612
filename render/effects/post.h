#pragma once
// The post-effects at the Direct3D 9 end of scene: the shock blur (the previous frame, slightly
// magnified, blended over each new one while the host's shock strength lasts) and the colour
// grade (each channel's mid-tones darkened by fixed-function stages). Both keep a default-pool
// texture of the render target's size, so each draws only on a device whose Reset passes a hook
// that releases them; the drawing thread alone makes and releases their device objects.
//
// The rules are Windows-free in post_core; this side reads the host and drives the device.
#include "render/device/d3d_abi.h"

// From the feature installer: the switches from [gfx] motion_blur and [gfx] xbox_colour_grade.
void InstallBlur();
void InstallGrade();

// Steps of the end-of-scene chain, before the device's own EndScene: the blur, then the grade.
void BlurEndScene(d3d::Object* device);
void GradeEndScene(d3d::Object* device);

// What a Reset detour calls before the device resets, on the thread that resets it.
void BlurRelease();
void GradeRelease();

// Whether a Reset hook that releases the copy textures covers the game device: the Reset code
// hook, or the anti-aliasing vtable hook once it is in.
void GradeNoteResetCodeHook(bool on);
// Puts GradeResetVtableDetour into slot 16 of the device's method table (up to 4 tables);
// true when it is there.
bool GradeHookResetVtable(d3d::Object* device);
HRESULT __stdcall GradeResetVtableDetour(d3d::Object* device, void* parameters);

// Menu accessors, any thread: a setter only stores the switch; the next EndScene acts on it.
bool IsBlurEnabled();
void SetBlurEnabled(bool on);
bool IsGradeEnabled();
void SetGradeEnabled(bool on);
