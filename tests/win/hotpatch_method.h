#pragma once
// Wine's Direct3D implementations start with none of the four prologues a code hook takes. A
// test that needs a hook there leads the device class's slot through a method made with this,
// built as Windows' own Direct3D is for patching while it runs: five bytes of padding, then the
// hot-patch prologue (mov edi,edi; push ebp; mov ebp,esp); it pops ebp and goes on through the
// pointer named, the stack as it came.
#define VELTRA_HOTPATCH_METHOD(name, through)                                                          \
    extern "C" void* through;                                                                          \
    extern "C" void name();                                                                            \
    extern "C" __attribute__((naked, aligned(16))) void name##_padded()                                \
    {                                                                                                  \
        __asm__(".byte 0xCC, 0xCC, 0xCC, 0xCC, 0xCC\n\t.globl _" #name "\n_" #name                      \
                ":\n\t.byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC\n\tpopl %ebp\n\tjmp *_" #through);              \
    }
