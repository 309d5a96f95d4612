#pragma once
// EAX listener emulation: the game's EAX probe is answered by a software listener of our own,
// whose room properties, with the game's clip buffers and its fade gain, drive the console
// reverb (reverb.h). Installed from the DLL's entry point, before the game makes DirectSound.
#include <cstdint>

// Swaps the game's CoCreateInstance import and its fade-gain slot. Logs nothing (no log yet).
void InstallEax();
// The exit report; stops the reverb thread.
void ReportEax();
// Whether the reverb was decided on at the first sound buffer and its thread exists.
bool IsEaxReverbLive();
// The reverb setting: the live byte after the first sound buffer (or once the menu set it),
// before it the file's [gameplay] console_reverb (default 1).
bool GetEaxReverbSetting();
// Stores the live setting: while the reverb runs it fades out or back in.
void SetEaxReverbSetting(bool on);
// The saved method `method` of a wrapped buffer class, or the buffer's current method.
void* EaxSavedMethod(void* buffer, int method);
// Writes one method-table or import slot: the page's own protection made writable for the
// store, then put back. False when the page cannot be made writable.
bool EaxWriteMethodSlot(void** slot, void* value);
