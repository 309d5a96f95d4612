// bool GuardedCall(void (*fn)(void* context), void* context)   (cdecl)
//
// Runs fn(context) inside a structured-exception frame of its own and answers 1 when fn
// returned, 0 when anything inside it raised an exception, whatever its code or flags. Every
// guarded access to host memory runs through here; it keeps no state, so any thread may call
// it at any depth, nested guards included.
//
// The frame is the system's classic registration record on the thread's handler chain
// (FS:[0]), extended by one field: the guard's own frame pointer. On an exception the handler
// does not return to the dispatcher: it puts ESP back on the record and EBP back from it, and
// jumps to the failure path, which unlinks the record and restores the registers the guard
// saved on entry. The callee's own state (its stack, any registers it clobbered, any frames it
// linked above ours) is abandoned as a longjmp would abandon it, so callees run plain code and
// hold no lock when they may fault. Not returning to the dispatcher is what lets a
// non-continuable exception end in the failure result too instead of a second exception.
//
// Images built by mingw carry no safe-handler table, so the loader accepts this handler as it
// is; the tests fault through it on every run.

.intel_syntax noprefix
.text

// Registration record, from ESP upwards once linked.
#define REC_NEXT    0
#define REC_HANDLER 4
#define REC_EBP     8

// EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
#define UNWIND_FLAGS 6
#define EXCEPTION_CONTINUE_SEARCH 1

.globl _GuardedCall
.def _GuardedCall; .scl 2; .type 32; .endef
_GuardedCall:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push ebp                        // REC_EBP
    push offset _GuardHandler       // REC_HANDLER
    push dword ptr fs:[0]           // REC_NEXT
    mov fs:[0], esp
    push dword ptr [ebp+12]         // context
    call dword ptr [ebp+8]          // fn
    mov eax, 1
    jmp 2f
// Entered from the handler with ESP on the record and EBP the guard's frame pointer. DF is
// clear: the handler was called by the dispatcher's C code.
GuardFailed:
    xor eax, eax
2:  lea esp, [ebp-24]               // the record, also when fn left the stack unbalanced
    pop ecx
    mov fs:[0], ecx
    add esp, 8
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// EXCEPTION_DISPOSITION handler(EXCEPTION_RECORD*, void* establisherFrame, CONTEXT*, void*)
_GuardHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], UNWIND_FLAGS
    jnz 1f
    mov esp, [esp+8]                // our registration record
    mov ebp, [esp+REC_EBP]
    jmp GuardFailed
// Another frame's unwind passing through ours: nothing to clean up.
1:  mov eax, EXCEPTION_CONTINUE_SEARCH
    ret
