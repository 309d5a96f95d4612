#pragma once
// Host memory for the diagnostics' rules: bytes at host addresses, everything else unreadable,
// read through a HostReader.
#include <cstring>
#include <map>

#include "diag/host_reader.h"

struct FakeHostMemory {
    std::map<uint32_t, uint8_t> bytes;
    void Put(uint32_t at, const void* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i) bytes[at + static_cast<uint32_t>(i)] = static_cast<const uint8_t*>(data)[i];
    }
    void Dword(uint32_t at, uint32_t v) { Put(at, &v, 4); }
    void Float(uint32_t at, float v) { Put(at, &v, 4); }
    void Text(uint32_t at, const char* s) { Put(at, s, strlen(s) + 1); }
    // `n` zero bytes from `at`: readable memory.
    void Zeros(uint32_t at, size_t n)
    {
        for (size_t i = 0; i < n; ++i) bytes[at + static_cast<uint32_t>(i)] = 0;
    }
    static bool Read(void* ctx, uint32_t at, void* out, size_t n)
    {
        auto& h = *static_cast<FakeHostMemory*>(ctx);
        for (size_t i = 0; i < n; ++i) {
            auto it = h.bytes.find(at + static_cast<uint32_t>(i));
            if (it == h.bytes.end()) return false;
            static_cast<uint8_t*>(out)[i] = it->second;
        }
        return true;
    }
    HostReader Reader() { return HostReader{Read, this}; }
};
