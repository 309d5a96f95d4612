// uint32_t CallStdcall(void* fn, const uint32_t* args, uint32_t count, int32_t* stackLeft)
// Calls a stdcall function with `count` dword arguments and reports in *stackLeft how many
// bytes of them the callee left on the stack (0 when it popped exactly what it was given).
.intel_syntax noprefix
.text
.globl _CallStdcall
_CallStdcall:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov esi, [ebp+12]
    mov ecx, [ebp+16]
    mov edi, esp
1:  test ecx, ecx
    jz 2f
    dec ecx
    push dword ptr [esi+ecx*4]
    jmp 1b
2:  call dword ptr [ebp+8]
    mov ecx, edi
    sub ecx, esp
    mov edx, [ebp+20]
    mov [edx], ecx
    mov esp, edi
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
