#pragma once
// Alpha mip chains: on the outside launcher's Direct3D 9 device, the chains of textures with an
// alpha channel are built here on the CPU as their top level is uploaded, instead of by the
// driver, whose box filter averages cut-out alpha away (distant fences and foliage thin out and
// vanish). Each texture is classified from its pixels as a cut-out, soft or blend texture; a
// cut-out's smaller levels get their alpha raised until as many texels pass a 0.5 alpha test as
// at full size. A draw-time check corrects a wrong guess once the texture is seen in use: the
// chain is rebuilt once, as a cut-out or as a blend chain.
//
// Threads: the upload build runs on whichever thread unlocks the texture (the game's drawing
// thread), before the unlock returns. A rebuild's pixel work runs on a worker thread of its own;
// every Direct3D call of a rebuild is made on the drawing thread (Direct3D 9 without
// D3DCREATE_MULTITHREADED does not serialize threads): level 0 is copied when the rebuild is
// queued, and the levels are written, and the texture let go, at the next TickGfx.
#include <windows.h>

#include <cstdint>

#include "render/device/d3d_abi.h"

// Installer (name AlphaMips): the live switch from [gfx] mip_cutouts.
void InstallAlphaMips();
bool IsAlphaMipsEnabled();
// For textures made from now on.
void SetAlphaMipsEnabled(bool on);

// Whether the CreateTexture hook leaves a texture's chain to this feature: the switch on, the
// texture class patched, the format A8R8G8B8, A1R5G5B5 or A4R4G4B4, and sides the builder takes.
bool AlphaMipsClaimsFormat(uint32_t format, uint32_t width, uint32_t height);
// With every texture the CreateTexture hook made: patches the texture class's UnlockRect once.
void AlphaMipsArm(d3d::Object* texture);
HRESULT __stdcall AlphaMipsUnlockRect(d3d::Object* texture, UINT level);
// Builds levels 1 and up from level 0, on the calling thread; `kind` -1 classifies from the
// pixels, and `record` notes the kind in the texture table. True when a chain was written.
bool BuildAlphaMipChain(d3d::Object* texture, int kind, bool record);
void SetAlphaMipEntry(d3d::Object* texture, int kind, bool classified);
void ReportAlphaMips();

// The draw-time check, on the captured Direct3D 9 game device: patches its class's SetTexture,
// DrawPrimitive and DrawIndexedPrimitive once (from TickGfx).
void AlphaMipsPatchDevice(d3d::Object* device);
HRESULT __stdcall AlphaMipsSetTexture(d3d::Object* device, DWORD stage, d3d::Object* texture);
HRESULT __stdcall AlphaMipsDrawPrimitive(d3d::Object* device, UINT type, UINT startVertex, UINT primitiveCount);
HRESULT __stdcall AlphaMipsDrawIndexedPrimitive(d3d::Object* device, UINT type, INT baseVertex, UINT minIndex,
                                                UINT vertices, UINT startIndex, UINT primitiveCount);
// Before each draw: the first draw of a classified texture bound on stage 0 compares the guess
// with the device's alpha test.
void RecheckAlphaMipKind(d3d::Object* device);
// On the drawing thread, from TickGfx: the rebuilds the worker has finished are written into
// their textures, which are then let go.
void AlphaMipsFinishRebuilds();
// Per frame, from TickGfx: the draw-time check's patch on the captured game device (under a
// fault guard), then the finished rebuilds written.
void TickAlphaMips();
