#pragma once
// On-screen notices over the game, drawn without touching the game's own drawing: a toast (a
// small panel in the game window's top-right corner that fades in and out by itself), a notice
// box (centred, up until the player dismisses it) and the save icon (drawn into the game's
// Direct3D 9 frame while that frame is presented, else shown as an icon toast).
//
// Any thread asks with a few plain stores; the service thread picks the request up at its next
// pass (PumpOverlay) and owns both windows, which are made on first need and never destroyed.
// The in-frame icon belongs to the render thread.
#include <windows.h>

#include "ui/dib_surface.h"

struct IDirect3DDevice9;

// ---- requests, from any thread
// Title and text keep 63 characters each (null counts as empty); every caller passes style 0,
// the gold accent bar.
void ShowToast(const char* title, const char* text, int style);
// After a save (kind 1): in the game's frame when it was presented less than a second ago and
// the in-frame icon works, else as an icon toast.
void ShowSaveIcon(int kind);
// A null or empty title becomes "Notice"; title 127 and text 255 characters.
void ShowNotice(const char* title, const char* text);
// From the request until the player dismisses the box.
bool IsNoticeUp();

// ---- the service thread, once per pass before the menu's pump
void PumpOverlay();

// ---- the render thread, from the end-of-scene chain before the scene ends. The result means
// nothing to the caller.
int DrawSaveIconInFrame(IDirect3DDevice9* device);

// ---- what the pump is made of, shared with the menu and the tests (the game's window is
// found by ui/own_windows.h)
// Each frees the surface's old content and draws the panel at scale s (premultiplied BGRA);
// false when drawing failed.
bool RenderToast(const char* title, const char* text, int style, float s, DibSurface& surface);
bool RenderNoticeBox(const char* title, const char* text, float s, DibSurface& surface);
// kind not 0 and size at least 8.
bool RenderSaveIconToast(int kind, int size, DibSurface& surface);
// Up to 255 characters of code page 1252 as UTF-16 (with a NUL; `capacity` at least 1).
int WideFrom1252(const char* text, wchar_t* out, int capacity);
bool PushLayeredBitmap(HWND window, const DibSurface& surface, BYTE constantAlpha);
void PlaceToastWindow(int w, int h, HWND game);
void PlaceIconToastWindow(int w, int h, HWND game, int offset);
void PlaceNoticeWindow(int w, int h, HWND game);
LRESULT CALLBACK OverlayWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window classes, for finding the windows.
constexpr char kToastClass[] = "kelfrim_overlay";
constexpr char kNoticeClass[] = "kelfrim_notice";
