#pragma once
// For programs with the host's layout that play the game's sound themselves: the game's
// CoCreateInstance import slot (0x5F3294) filled with the system's function, as the loader
// fills the real game's before any DLL runs, with COM started on the calling thread.
#include <windows.h>

#include <cstdint>

extern "C" uint32_t host_slot_CoCreateInstance;

inline void FillCoCreateInstanceSlot()
{
    CoInitialize(nullptr);
    HMODULE ole = LoadLibraryA("ole32.dll");
    DWORD old = 0;
    VirtualProtect(&host_slot_CoCreateInstance, 4, PAGE_READWRITE, &old);
    host_slot_CoCreateInstance = reinterpret_cast<uint32_t>(GetProcAddress(ole, "CoCreateInstance"));
    VirtualProtect(&host_slot_CoCreateInstance, 4, old, &old);
}
