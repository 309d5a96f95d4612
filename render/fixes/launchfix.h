#pragma once
// Launcher module-handle cache: the outside launcher's Hacks.dll looks up the host's Direct3D 8
// driver module by name through its GetModuleHandleW import many times a frame, each time under
// the Windows loader lock. That one import slot is pointed at a detour that answers
// "pddidx8r.dll" from a handle cached after the first real lookup (checked against the module's
// header before each use) and hands every other name to Windows unchanged. Mode B only: the
// attach attempts after install run from the fixed-step frame.
#include <windows.h>

// Install step `LauncherFix`; init thread. With [launcher] module_cache = 0 it settles with its
// line; else one attach attempt.
void InstallLauncherFix();
// Once per fixed-step frame before the steps: while not settled, an attempt at most every 1000 ms.
void TickLauncherFix();
// The redirected import: the signature of GetModuleHandleW; any thread.
HMODULE __stdcall LauncherFixGetModuleHandleW(LPCWSTR name);
// The address of the module's import slot of KERNEL32!GetModuleHandleW by name, or null.
void** FindImportSlotGetModuleHandleW(HMODULE module);
// Exit report: the session line, once the redirect was made.
void ReportLauncherFix();
