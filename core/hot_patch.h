#pragma once
// The shape Windows' own system DLLs are built in for patching while they run: a function that
// begins with the 2-byte mov edi,edi and has 5 bytes of padding (each 90 or CC) before it. The
// long jump goes into the padding, where no thread runs, and only the mov edi,edi is replaced,
// in one store, by a short jump back to it: a thread already past the mov edi,edi runs on
// through bytes that never changed. No Windows header.
#include <cstdint>

constexpr uint8_t kHotPatchBack[2] = {0xEB, 0xF9};  // jmp short to the function's start - 5

// Whether `code` (the function's first 2 bytes or more) and `fiveBefore` (the 5 bytes before
// it) have that shape.
inline bool IsHotPatchSpace(const uint8_t* fiveBefore, const uint8_t* code)
{
    if (code[0] != 0x8B || code[1] != 0xFF) return false;
    for (int i = 0; i < 5; ++i)
        if (fiveBefore[i] != 0x90 && fiveBefore[i] != 0xCC) return false;
    return true;
}
