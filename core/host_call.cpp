#include "core/host_call.h"

#include "core/guard.h"

// The call itself, run under GuardedCall: the stack is taken back from EBP whichever side pops
// the arguments. Keeps EBX, ESI, EDI and EBP, as its cdecl caller expects.
extern "C" __attribute__((naked)) void HostCallRun(HostCall*)
{
    __asm__(
        ".intel_syntax noprefix\n"
        "push ebp\n"
        "mov ebp, esp\n"
        "push ebx\n"
        "push esi\n"
        "push edi\n"
        "mov ebx, [ebp+8]\n"
        "mov ecx, [ebx+28]\n"
        "1:\n"
        "test ecx, ecx\n"
        "jz 2f\n"
        "push dword ptr [ebx+28+ecx*4]\n"
        "dec ecx\n"
        "jmp 1b\n"
        "2:\n"
        "mov ecx, [ebx+4]\n"
        "mov esi, [ebx+8]\n"
        "mov eax, [ebx+12]\n"
        "call dword ptr [ebx]\n"
        "lea esp, [ebp-12]\n"
        "mov ecx, [ebp+8]\n"
        "mov [ecx+24], eax\n"
        "cmp dword ptr [ecx+16], 0\n"
        "je 3f\n"
        "fstp dword ptr [ecx+20]\n"
        "3:\n"
        "pop edi\n"
        "pop esi\n"
        "pop ebx\n"
        "pop ebp\n"
        "ret\n"
        ".att_syntax prefix\n");
}

static_assert(sizeof(HostCall) == 48, "the stub reads the call by these offsets");

bool CallHostGuarded(HostCall* call)
{
    if (call->count > 4) return false;
    return GuardedCall(reinterpret_cast<void (*)(void*)>(HostCallRun), call);
}

bool CallHostFloatGuarded(HostCall* call)
{
    // The x87 state as it stands: a routine abandoned on a fault may leave values on the stack.
    uint8_t fpu[108];
    __asm__ volatile("fnsave %0\n\tfrstor %0" : "=m"(fpu));
    if (CallHostGuarded(call)) return true;
    __asm__ volatile("frstor %0" : : "m"(fpu));
    return false;
}
