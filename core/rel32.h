#pragma once
// The five bytes of a relative call or jump that stands at host address `at`: the opcode, then
// the displacement from the end of the five bytes to `to` (32-bit wrap-around reaches
// everywhere). The one writer of them, for the site tables (core/sites.h) and the hook engine.
// No Windows header.
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint8_t kCallRel32 = 0xE8;
constexpr uint8_t kJumpRel32 = 0xE9;
constexpr size_t kRel32Bytes = 5;

inline void PutRel32(uint8_t* out, uint8_t opcode, uintptr_t at, uintptr_t to)
{
    const uint32_t displacement = static_cast<uint32_t>(to - (at + kRel32Bytes));
    out[0] = opcode;
    memcpy(out + 1, &displacement, 4);
}
template <class T>
void PutRel32(uint8_t* out, uint8_t opcode, uintptr_t at, T* to)
{
    PutRel32(out, opcode, at, reinterpret_cast<uintptr_t>(to));
}
