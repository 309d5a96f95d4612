#pragma once
// The menu keyboard filter: the GetDeviceData entry of the DirectInput 8 keyboard's method
// table (the ANSI and the wide one) is replaced, so that while the menu or a notice box is open
// the game gets no key presses, only releases, and a key whose release never came (focus left
// the game while it was down) is let go in the game at its next empty peek. The rules are in
// menu_input_core. Installed once at start-up and never removed.
#include <windows.h>

#include <cstdint>

struct IDirectInputDevice8A;
struct DIDEVICEOBJECTDATA;

// Init thread, from the feature installer.
bool InstallMenuInput();
// Replaces GetDeviceData in every patched method table: the same arguments and results.
HRESULT __stdcall MenuInputDetour(IDirectInputDevice8A* device, DWORD size, DIDEVICEOBJECTDATA* records, DWORD* count,
                                  DWORD flags);
// The filter is installed, [hotkeys] menu_blocks_game is on and the menu (not merely a notice)
// is open: the game does not see Esc then, so the service thread may take it as Back.
bool MenuInputOwnsEscape();
// The key-down table after records the game received (the game's thread).
void MenuInputTrackKeys(const DIDEVICEOBJECTDATA* records, DWORD count, DWORD size);
// Queues a release for every key the game holds that the device shows up; true when it did.
bool MenuInputReleaseLostKeys(IDirectInputDevice8A* device, DWORD size);
// Records the GetDeviceData slot of a method table and puts the detour in it (the installer's
// step for each table; a table of another device class the same way): true when the slot is
// patched, also when it was before.
bool MenuInputPatchSlot(void** slot);
