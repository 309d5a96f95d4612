#pragma once
// The naked-stub convention. A detour that must keep exact registers, flags or the x87 stack
// is a small naked stub (extern "C", __attribute__((naked)), Intel-syntax basic asm) placed in
// the feature's file right above the plain C++ body it calls. The stub saves what the host
// needs kept, passes the body what it needs, and does nothing else; its comment names the
// host's calling convention and what it preserves. The usual shape:
//
//     pushfd                      // the host's flags, DF included
//     pushad                      // every general register: a StubRegs block at ESP
//     cld                         // the body is C++: DF clear on entry
//     push esp                    // StubRegs* for the body
//     call _FeatureBody           // true: return to the host's caller, false: run the host
//     add esp, 4
//     test al, al                 // popad keeps the flags this sets
//     popad                       // registers as the body left them in the block
//     jnz 1f
//     popfd
//     jmp dword ptr [_g_featureTrampoline]
// 1:  popfd
//     ret                         // or `ret N` for a callee-cleaned host function
//
// The body runs with the host's 4-byte stack alignment (the build assumes no more).
#include <cstdint>

// The block pushad leaves, lowest address first. `esp` is the stack pointer before pushad:
// with the shape above it points at the saved flags, so the return address is at esp + 4 and
// the first stack argument at esp + 8. A body changes a register the host sees after the stub
// by writing its field.
struct StubRegs {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
};
static_assert(sizeof(StubRegs) == 32, "pushad stores eight registers");

// A landing stub: where a host function returns once its return address was swapped for the
// stub's (its arguments popped, its results in the registers and on the x87 stack). A slot for
// the return address, the flags, the FPU state (fnsave) and a StubRegs block with DF clear
// around the body, which writes the caller's return address into the slot; everything the
// host function left is given back as it was. `body` is the body's C name.
#define VELTRA_LANDING_STUB(body)                                      \
    ".intel_syntax noprefix\n"                                         \
    "lea esp, [esp-4]\n" /* the return slot; lea leaves the flags */   \
    "pushfd\n"                                                         \
    "lea esp, [esp-108]\n"                                             \
    "fnsave [esp]\n"                                                   \
    "pushad\n"                                                         \
    "cld\n"                                                            \
    "push esp\n"                                                       \
    "call _" body "\n"                                                 \
    "add esp, 4\n"                                                     \
    "popad\n"                                                          \
    "frstor [esp]\n"                                                   \
    "lea esp, [esp+108]\n"                                             \
    "popfd\n"                                                          \
    "ret\n"                                                            \
    ".att_syntax prefix\n"

// The save around a body that works on the value on top of the x87 stack: the value comes off
// into 12 bytes, the FPU state below it (108 bytes, fnsave), then the flags and a StubRegs block
// with DF clear. The value's address is ESP + 36 + 108 after it; the restore gives the FPU state
// back and puts the value (or what the body wrote in its place) on top again.
#define VELTRA_X87_TOP_SAVE    \
    "lea esp, [esp-12]\n"      \
    "fstp tbyte ptr [esp]\n"   \
    "lea esp, [esp-108]\n"     \
    "fnsave [esp]\n"           \
    "pushfd\n"                 \
    "pushad\n"                 \
    "cld\n"
#define VELTRA_X87_TOP_RESTORE \
    "frstor [esp]\n"           \
    "lea esp, [esp+108]\n"     \
    "fld tbyte ptr [esp]\n"    \
    "lea esp, [esp+12]\n"

// The save around a body whose float answer goes on top of the x87 stack: a 4-byte slot for the
// answer, the FPU state below it (108 bytes, fnsave), then the flags and a StubRegs block with DF
// clear; the body's stack arguments are pushed after it, so the host's [ESP] on entry is at
// ESP + 4 + 108 + 36 + what was pushed. After the call (and its arguments dropped) the restore
// stores the answer in its slot, gives back the registers, the flags and the FPU state, and loads
// the answer; the stub then drops the slot (`lea esp, [esp+4]`) after whatever else it does with
// the answer on top.
#define VELTRA_X87_ANSWER_SAVE \
    "lea esp, [esp-4]\n"      \
    "lea esp, [esp-108]\n"    \
    "fnsave [esp]\n"          \
    "pushfd\n"                \
    "pushad\n"                \
    "cld\n"
#define VELTRA_X87_ANSWER_RESTORE      \
    "fstp dword ptr [esp+144]\n"      \
    "popad\n"                         \
    "popfd\n"                         \
    "frstor [esp]\n"                  \
    "lea esp, [esp+108]\n"            \
    "fld dword ptr [esp]\n"

// A call from a host site into `body(StubRegs*)` and back to the site's next instruction:
// every register and the flags kept but what the body writes in its block.
#define VELTRA_CALL_STUB(stub, body)                \
    extern "C" __attribute__((naked)) void stub()   \
    {                                               \
        __asm__(".intel_syntax noprefix\n"          \
                "pushfd\n"                          \
                "pushad\n"                          \
                "cld\n"                             \
                "push esp\n"                        \
                "call _" #body "\n"                 \
                "add esp, 4\n"                      \
                "popad\n"                           \
                "popfd\n"                           \
                "ret\n"                             \
                ".att_syntax prefix\n");            \
    }

// Return at once or go on into the host: the body answers true to return to the host's caller
// (popping `pops` bytes of arguments, as the host's function would), false to run the host's
// function through `trampoline` with the registers and flags as they came (and the stack the
// body may have changed).
#define VELTRA_SKIP_STUB(stub, body, trampoline, pops)   \
    extern "C" __attribute__((naked)) void stub()        \
    {                                                    \
        __asm__(".intel_syntax noprefix\n"               \
                "pushfd\n"                               \
                "pushad\n"                               \
                "cld\n"                                  \
                "push esp\n"                             \
                "call _" #body "\n"                      \
                "add esp, 4\n"                           \
                "test al, al\n"                          \
                "popad\n"                                \
                "jnz 1f\n"                               \
                "popfd\n"                                \
                "jmp dword ptr [_" #trampoline "]\n"     \
                "1:\n"                                   \
                "popfd\n"                                \
                "ret " #pops "\n"                        \
                ".att_syntax prefix\n");                 \
    }

// The shape above when the body only looks: every register and the flags kept around
// `body(StubRegs*)`, then on into the host's code through `trampoline` (a void* the hook
// filled). The body may still change registers through its block.
#define VELTRA_PASS_THROUGH_STUB(stub, body, trampoline) \
    extern "C" __attribute__((naked)) void stub()          \
    {                                                      \
        __asm__(".intel_syntax noprefix\n"                  \
                "pushfd\n"                                  \
                "pushad\n"                                  \
                "cld\n"                                     \
                "push esp\n"                                \
                "call _" #body "\n"                         \
                "add esp, 4\n"                              \
                "popad\n"                                   \
                "popfd\n"                                   \
                "jmp dword ptr [_" #trampoline "]\n"        \
                ".att_syntax prefix\n");                    \
    }
