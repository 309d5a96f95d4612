#pragma once
#include <windows.h>

#include <cstdint>

// The service thread: every 30 ms the slow work of the features that poll (hotkeys, the menu,
// deferred installs), in one fixed order.
DWORD WINAPI ServiceThreadMain(LPVOID);

// Passes the thread has ended since the process started: a key read as held is one held
// across passes, however long a busy machine makes them.
uint32_t ServicePassesDone();

// The dump key's line on the vehicle the camera follows: its position, nose and heading.
// Nothing when the camera follows no vehicle.
void LogCarMark();
