/*
 * Both copies use the process's pseudo-handle, which needs no closing, and count a partial
 * transfer as failure.
 */
#include "core/own_process.h"

#include <windows.h>

bool ReadOwnProcess(uintptr_t host, void* out, size_t count)
{
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(host), out, count, &got) && got == count;
}

bool ReadOwnProcessDword(uintptr_t host, uint32_t* out)
{
    uint32_t value;
    // Read into a local first: a failed copy may have filled part of its buffer.
    if (!ReadOwnProcess(host, &value, sizeof value)) return false;
    *out = value;
    return true;
}

bool WriteOwnProcess(uintptr_t host, const void* data, size_t count)
{
    SIZE_T put = 0;
    return WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(host), data, count, &put) && put == count;
}
