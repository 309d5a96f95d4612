#pragma once
#include <windows.h>

// The service thread: every 30 ms the slow work of the features that poll (hotkeys, the menu,
// deferred installs), in one fixed order.
DWORD WINAPI ServiceThreadMain(LPVOID);
