// int StandinCatch(void (*fn)(uint32_t), uint32_t argument)   (cdecl)
//
// The host's own catch-all around a call, as its front end keeps one around a load: fn(argument)
// runs under a registration record on the thread's handler chain (FS:[0]); any exception raised
// inside it abandons fn's frames where they stand (nothing between is unwound or told) and the
// answer is 0, else 1. Keeps EBX, ESI, EDI and EBP.

.intel_syntax noprefix
.text

#define ER_FLAGS 4
#define UNWIND_FLAGS 6
#define EXCEPTION_CONTINUE_SEARCH 1

.globl _StandinCatch
_StandinCatch:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push ebp                        // the frame pointer, for the handler
    push offset StandinCatchHandler
    push dword ptr fs:[0]
    mov fs:[0], esp
    push dword ptr [ebp+12]
    call dword ptr [ebp+8]
    mov eax, 1
    jmp 2f
StandinCaught:
    xor eax, eax
2:  lea esp, [ebp-24]
    pop ecx
    mov fs:[0], ecx
    add esp, 8
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

StandinCatchHandler:
    mov eax, [esp+4]
    test dword ptr [eax+ER_FLAGS], UNWIND_FLAGS
    jnz 1f
    mov esp, [esp+8]                // the registration record
    mov ebp, [esp+8]
    jmp StandinCaught
1:  mov eax, EXCEPTION_CONTINUE_SEARCH
    ret
