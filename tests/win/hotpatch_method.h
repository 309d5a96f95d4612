#pragma once
// Wine's Direct3D implementations start with none of the four prologues a code hook takes. A
// test that needs a hook there leads the device class's slot through a method made with this:
// it starts with the hot-patch prologue Windows' own Direct3D is built with (mov edi,edi; push
// ebp; mov ebp,esp), then pops ebp and goes on through the pointer named, the stack as it came.
#define VELTRA_HOTPATCH_METHOD(name, through)                                                          \
    extern "C" void* through;                                                                          \
    extern "C" __attribute__((naked)) void name()                                                      \
    {                                                                                                  \
        __asm__(".byte 0x8B, 0xFF, 0x55, 0x8B, 0xEC\n\tpopl %ebp\n\tjmp *_" #through);                 \
    }
