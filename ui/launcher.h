#pragma once
// The launcher window: the start-up question as a picture, built from the DLL's PNG resources,
// run with its own message loop on the host's main thread before the host has a window.
#include <windows.h>

// 1 the extension, 2 the game as shipped, 3 quit, 4 update, with *remember set; 0 when the
// window could not be shown (the caller falls back to a dialog).
int RunLauncherWindow(HMODULE self, bool* remember);
