#pragma once
// Lens-flare occlusion read fix: the outside launcher's Lens Flare hack makes a Direct3D 9
// occlusion query per flare and waits for each with flushing GetData calls, stalling the CPU on
// the GPU every frame. IDirect3DQuery9::GetData (slot 7 of the game device's query class) is
// pointed at a detour that answers Hacks.dll's flushing reads at once: with the query's own
// result when it is there, else with the flare slot's last known visibility, holding the query
// (with a reference of ours) to collect its answer a frame or two later. Every other caller,
// and every read not of that shape, passes through untouched.
#include "render/device/d3d_abi.h"

// Install step `FlareFix`; init thread. Reads [launcher] flare_async; the work is at capture.
void InstallFlareFix();
// Every capture of the Direct3D 9 game device; sets up once.
void FlareFixOnDevice(d3d::Object* device);
// The GetData detour (slot 7): stdcall (query, data, size, flags), reached through a naked
// entry that hands its body the caller's return address.
extern "C" HRESULT __stdcall FlareFixGetDataDetour(d3d::Object* query, void* data, DWORD size, DWORD flags);
// Once per frame on the render thread: the frame number + 1, the read index back to 0.
void FlareFixFrameTick();
// Before the device resets: the held queries released.
void FlareFixReleaseQueries();
// Exit report.
void ReportFlareFix();
