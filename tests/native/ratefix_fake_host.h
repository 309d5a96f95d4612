#pragma once
// Host memory for the rate fix's native tests: whole floats at the host constants' addresses,
// and bytes wherever a test lays out host objects (cars, wheels, bodies, VehicleCentral). Some
// addresses can be made unreadable or unwritable: an access touching one fails. Every write is
// kept.
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "sim/ratefix_core.h"

class FakeHost : public HostMemory {
public:
    std::map<uint32_t, float> memory{{kJointRecoveryRateAt, 0.01f}, {kJointSpeedCapAt, 0.5f}, {kSmallestRotationAt, 0.0001f}};
    std::map<uint32_t, uint8_t> bytes;
    std::set<uint32_t> unreadable, unwritable;
    std::vector<std::pair<uint32_t, float>> writes;  // to the constants
    std::vector<std::pair<uint32_t, size_t>> objectWrites;

    bool Read(uint32_t address, void* out, size_t count) override
    {
        if (Refused(unreadable, address, count)) return false;
        if (count == 4 && memory.count(address)) {
            memcpy(out, &memory[address], 4);
            return true;
        }
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) {
            const auto b = bytes.find(address + static_cast<uint32_t>(i));
            if (b == bytes.end()) return false;
            o[i] = b->second;
        }
        return true;
    }
    bool Write(uint32_t address, const void* data, size_t count) override
    {
        if (Refused(unwritable, address, count)) return false;
        if (count == 4 && memory.count(address)) {
            float v;
            memcpy(&v, data, 4);
            writes.push_back({address, v});
            memory[address] = v;
            return true;
        }
        for (size_t i = 0; i < count; ++i)
            if (!bytes.count(address + static_cast<uint32_t>(i))) return false;
        const auto* d = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < count; ++i) bytes[address + static_cast<uint32_t>(i)] = d[i];
        objectWrites.push_back({address, count});
        return true;
    }

    // A zeroed host object of `size` bytes at `at`.
    void Object(uint32_t at, size_t size)
    {
        for (size_t i = 0; i < size; ++i) bytes[at + static_cast<uint32_t>(i)] = 0;
    }
    template <class T>
    void Set(uint32_t at, const T& value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        for (size_t i = 0; i < sizeof value; ++i) bytes[at + static_cast<uint32_t>(i)] = p[i];
    }
    template <class T>
    T At(uint32_t at)
    {
        T value{};
        auto* p = reinterpret_cast<uint8_t*>(&value);
        for (size_t i = 0; i < sizeof value; ++i) p[i] = bytes[at + static_cast<uint32_t>(i)];
        return value;
    }

private:
    static bool Refused(const std::set<uint32_t>& refused, uint32_t address, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            if (refused.count(address + static_cast<uint32_t>(i))) return true;
        return false;
    }
};

// VehicleCentral with the given cars in its list, each a Vehicle of 0x1000 bytes at its address
// (0 leaves a list entry empty).
inline void LayOutCentral(FakeHost& host, const std::vector<uint32_t>& cars, uint32_t central = 0x00700000)
{
    host.Object(kVehicleCentralAt, 4);
    host.Set(kVehicleCentralAt, central);
    host.Object(central, kCentralCars + 4 * kCentralCarCount);
    for (size_t i = 0; i < cars.size(); ++i) {
        host.Set(central + kCentralCars + 4 * static_cast<uint32_t>(i), cars[i]);
        if (!cars[i]) continue;
        host.Object(cars[i], 0x1000);
        host.Set(cars[i], kVehicleVtable);
    }
}
