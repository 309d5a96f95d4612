#pragma once
// How the diagnostics' Windows-free rules read host memory: through a reader the caller gives
// (the guarded or own-process reads in the DLL, a fake map in the tests). No Windows header.
#include <cstddef>
#include <cstdint>

struct HostReader {
    // Copies `count` bytes from the host address `at`; false when they cannot be read.
    bool (*read)(void* context, uint32_t at, void* out, size_t count);
    void* context;
    bool Read(uint32_t at, void* out, size_t count) const { return read(context, at, out, count); }
};
