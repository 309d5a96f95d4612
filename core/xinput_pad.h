#pragma once
// The game controllers' reader, XInputGetState, from the first of the three XInput libraries
// that offers it (the newest first). Not linked: a system without any still runs.
#include <windows.h>

#include <xinput.h>

using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

// Loads "xinput1_4.dll", "xinput1_3.dll" and "xinput9_1_0.dll" in this order and answers the
// first one's XInputGetState; a library without it is let go. Null when none has it. Each call
// searches again: callers keep the answer.
XInputGetStateFn FindXInputGetState();
