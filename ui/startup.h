#pragma once
// The start-up choice: with the extension or the game as shipped, asked on the host's main
// thread at its first GetVersionExA call (its import slot swapped at attach), handed to the
// init thread, and the host held there while the early installs go in.
#include <windows.h>

#include <cstddef>

// DllMain, on attach: swaps the host's GetVersionExA slot, or notes why not.
void ArmStartupChoice();
// The host's GetVersionExA, as its import slot now leads here.
BOOL WINAPI GetVersionExDetour(OSVERSIONINFOA* info);
// The init thread: waits for the choice (the host's call, or 10 s); true for the extension.
bool AwaitStartupChoice();
// The install order, after the early installs: lets a held host go on.
void ReleaseStartupHold();
// Whether the player was asked at this start: then the host waits for every early install
// (the hold after a prompt); after a remembered choice its wait only keeps Direct3D's set-up
// away from the host's first window.
bool StartupPromptShown();
// `[launch] startup` read into `text` (32 or 64 characters): 1 extension, 2 as shipped, 0 ask.
int ReadStartupKey(char* text, size_t size);
// The menu's row: asked at every start or not.
bool IsStartupPromptOn();
void SetStartupPromptOn(bool on);
// The prompt itself: 1 or 2 with *remember set, or the process ends.
int ShowStartupPrompt(bool* remember);
// EnumResourceNamesA callback: keeps the first name (into the char buffer `param` points at).
BOOL CALLBACK TakeFirstResourceName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);
