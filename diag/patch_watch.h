#pragma once
// The patch watch and the character-table census ([debug] patch_watch, log tags [patchwatch] and
// [chartable]). Once the outside launcher's Hacks.dll is loaded, its import slots of
// VirtualProtect, WriteProcessMemory and FlushInstructionCache point at detours that count every
// change it makes to the host image per API, per 4 KB page and per named code range, and log the
// ones into the ranges this system also rewrites with their bytes. The census on the host's
// AddCharacter logs adds once the 64-slot character table is within 12 of full. Both only
// observe: every call reaches Windows and the host unchanged.
#include <cstdint>

// The feature installer's step (PatchWatch): the census hook and a first look for Hacks.dll.
void InstallPatchWatch();
// From the fixed-step frame before the steps: another look every 250 ms until the watch is
// attached or has given up.
void TickPatchWatch();
// The exit report: the census's and the watch's session lines and the page table.
void ReportPatchWatch();
// The slot of `name` imported by name from KERNEL32.dll (any case) by the module at `module`,
// null when it has none.
void** FindKernel32ImportSlot(uintptr_t module, const char* name);
