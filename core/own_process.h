#pragma once
// Host memory through the process's own handle (ReadProcessMemory, WriteProcessMemory): a page
// that goes away under the caller is a failed call, never an exception, so these suit threads
// that read host objects the main thread may free at any moment. Each moves all its bytes or
// answers false. Any thread.
#include <cstddef>
#include <cstdint>

bool ReadOwnProcess(uintptr_t host, void* out, size_t count);
// The dword at `host` into *out; *out is left alone on failure.
bool ReadOwnProcessDword(uintptr_t host, uint32_t* out);
bool WriteOwnProcess(uintptr_t host, const void* data, size_t count);
