// Register-level probes for the tests of the guard and of naked stubs.
//
// void CallWithRegisters(void* fn, const RegisterSet* in, RegisterSet* out)
//   struct RegisterSet { uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eflags, args[2]; int32_t stackDelta; };
// Loads EAX..EBP and EFLAGS from *in, calls fn with in->args as two stack arguments, and
// stores EAX..EBP and EFLAGS as fn returned them into *out, with the bytes of stack fn left
// (0 when it returned as cdecl, -8 when it popped both arguments). Not reentrant: it keeps
// what it needs across the call in static storage, since no register survives it.
//
// void ClobberRegistersAndFault(void*)
// Breaks every rule a callee must keep (EBX, ESI, EDI and EBP overwritten, DF set) and then
// reads address 0.

.intel_syntax noprefix

.data
probe_fn:  .long 0
probe_out: .long 0
probe_esp: .long 0

.text
.globl _CallWithRegisters
_CallWithRegisters:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp+20]
    mov ecx, [esp+24]
    mov edx, [esp+28]
    mov [probe_fn], eax
    mov [probe_out], edx
    push dword ptr [ecx+36]
    push dword ptr [ecx+32]
    mov [probe_esp], esp
    push dword ptr [ecx+28]
    popfd
    mov eax, [ecx+0]
    mov ebx, [ecx+4]
    mov edx, [ecx+12]
    mov esi, [ecx+16]
    mov edi, [ecx+20]
    mov ebp, [ecx+24]
    mov ecx, [ecx+8]
    call dword ptr [probe_fn]
    pushfd
    push eax
    mov eax, [probe_out]
    mov [eax+4], ebx
    mov [eax+8], ecx
    mov [eax+12], edx
    mov [eax+16], esi
    mov [eax+20], edi
    mov [eax+24], ebp
    pop dword ptr [eax+0]
    pop dword ptr [eax+28]
    mov ecx, [probe_esp]
    sub ecx, esp
    mov [eax+40], ecx
    mov esp, [probe_esp]
    add esp, 8
    cld
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

.globl _ClobberRegistersAndFault
_ClobberRegistersAndFault:
    mov ebx, 0xDEAD0001
    mov esi, 0xDEAD0002
    mov edi, 0xDEAD0003
    mov ebp, 0xDEAD0004
    std
    mov eax, dword ptr ds:[0]
    ret
