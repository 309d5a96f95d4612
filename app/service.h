#pragma once
#include <windows.h>

// The service thread: every 30 ms the slow work of the features that poll (hotkeys, the menu,
// deferred installs), in one fixed order.
DWORD WINAPI ServiceThreadMain(LPVOID);

// The dump key's line on the vehicle the camera follows: its position, nose and heading.
// Nothing when the camera follows no vehicle.
void LogCarMark();
