#pragma once
// The import walk of a loaded PE image without Windows: the slot of the import address table
// that a function imported by name from a DLL occupies, read through a reader the caller
// supplies (a guarded read of the own process, or a fake image in the native tests).
#include <cstddef>
#include <cstdint>

// Reads `size` bytes at `address` into `out`; false when the memory cannot be read.
using MemoryReader = bool (*)(uintptr_t address, void* out, size_t size, void* context);

// The address of the import slot of `function` imported by name from `dll` (compared without
// case) by the image at `base`, 0 when there is none or the image is not a PE image. Bounded:
// at most kMaxImportDescriptors descriptors and kMaxImportThunks names a descriptor; ordinal
// imports are skipped; a read that fails ends the search.
constexpr int kMaxImportDescriptors = 512;
constexpr int kMaxImportThunks = 8192;
uintptr_t FindImportSlot(uintptr_t base, const char* dll, const char* function, MemoryReader read, void* context);
