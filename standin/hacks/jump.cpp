// One of the launcher's code hooks: a jump at the start of a host function into the library's
// own code, which counts the call and goes on through a copy of the bytes the jump took.
//   --hacks-jump ADDR:LEN  at load, the host function at the hex address ADDR gets the jump;
//                          its first LEN bytes (5 or more, no relative branch among them) go
//                          into the copy
// Record lines: "jump" (where, the detour's address) and, at the library's unload, "jumped"
// with the number of calls.
#include <cstdlib>
#include <cstring>

#include "hacks.h"

extern "C" {
void* g_hacksJumpCopy;
volatile long g_hacksJumpCalls;
}

// Entered by the jump with the host function's stack and registers; leaves them as they were.
extern "C" __attribute__((naked)) void HacksJumpDetour()
{
    __asm__(
        ".intel_syntax noprefix\n"
        "lock inc dword ptr [_g_hacksJumpCalls]\n"
        "jmp dword ptr [_g_hacksJumpCopy]\n"
        ".att_syntax prefix\n");
}

void InstallHacksJump()
{
    const char* option = Option("--hacks-jump");
    if (!option) return;
    char* end = nullptr;
    const uintptr_t at = strtoul(option, &end, 16);
    const size_t length = *end == ':' ? strtoul(end + 1, nullptr, 10) : 5;
    if (length < 5 || length > 32) return;
    auto* copy = static_cast<uint8_t*>(VirtualAlloc(nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!copy) return;
    memcpy(copy, reinterpret_cast<const void*>(at), length);
    const uint32_t back = static_cast<uint32_t>(at + length - reinterpret_cast<uintptr_t>(copy + length + 5));
    copy[length] = 0xE9;
    memcpy(copy + length + 1, &back, 4);
    g_hacksJumpCopy = copy;
    uint8_t patch[32];
    const uint32_t to = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&HacksJumpDetour) - (at + 5));
    patch[0] = 0xE9;
    memcpy(patch + 1, &to, 4);
    memset(patch + 5, 0x90, length - 5);
    const bool ok = WriteHost(at, patch, length);
    Record("jump addr=%08X detour=%08X ok=%d", static_cast<unsigned>(at), reinterpret_cast<unsigned>(&HacksJumpDetour),
           ok ? 1 : 0);
}

void ReportHacksJump()
{
    if (g_hacksJumpCopy) Record("jumped calls=%ld", g_hacksJumpCalls);
}
