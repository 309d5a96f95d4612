#pragma once
// Host memory for the bench's native tests: blocks of bytes at chosen addresses; any address
// outside them fails to read, as an unmapped host page does.
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "diag/bench_core.h"

// Host memory as pages of bytes: any address outside them fails to read.
class FakeMemory : public BenchMemory {
public:
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    uint8_t* Block(uint32_t base, size_t size)
    {
        auto& b = blocks[base];
        b.assign(size, 0);
        return b.data();
    }
    template <typename T>
    void Put(uint32_t address, const T& value)
    {
        memcpy(At(address), &value, sizeof value);
    }
    void Put3(uint32_t address, const BenchVec& v) { Put(address, v); }
    uint8_t* At(uint32_t address)
    {
        for (auto& [base, bytes] : blocks)
            if (address >= base && address < base + bytes.size()) return bytes.data() + (address - base);
        ADD_FAILURE() << std::hex << address;
        static uint8_t junk[64];
        return junk;
    }
    bool Read(uint32_t address, void* out, size_t count) override
    {
        for (auto& [base, bytes] : blocks)
            if (address >= base && address + count <= base + bytes.size()) {
                memcpy(out, bytes.data() + (address - base), count);
                return true;
            }
        return false;
    }
};
