#pragma once
// The stand-in's drawing: its frames go through a real Direct3D device, as the host's own
// renderer (Direct3D 8) or an outside launcher's renderer (Direct3D 9) would draw them, and the
// record says what the device answered.
#include <windows.h>

// For the frame loop. Nothing is drawn unless the command line asked for a device.
// RenderParseOption returns how many arguments it took (0: not a render option).
int RenderParseOption(const char* arg, const char* next);
void RenderOpen(HWND window);  // before the first frame; window may be null
void RenderFrame(int n);       // frame n, from 1
void RenderClose();            // after the last frame

// What the two Direct3D versions' files share with render.cpp.
struct RenderSettings {
    int api = 0;            // 8, 9, or 0 for no device
    int textureEvery = 10;  // a streamed texture every this many frames; 0 for none
    unsigned width = 320;   // back buffer and window client size: small, as tests run in parallel
    unsigned height = 240;
    int deviceAt = 0;       // the frame (from 1) that makes the device; 0: before the first frame
    int resetAt = 0;        // the frame whose drawing starts with a device Reset; 0: none
    int statesFrom = 1;     // the first frame that sets filter states
    bool ex = false;        // Direct3D 9 made through Direct3DCreate9Ex and CreateDeviceEx
};
// Devices made at a later frame open there, from RenderFrame.
void OpenD3d8(HWND window, const RenderSettings& settings);
void FrameD3d8(int n);
void CloseD3d8();
void OpenD3d9(HWND window, const RenderSettings& settings);
void FrameD3d9(int n);
void CloseD3d9();
