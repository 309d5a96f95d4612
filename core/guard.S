// bool GuardedCall(void (*fn)(void* context), void* context)   (cdecl)
//
// Runs fn(context) inside a structured-exception frame of its own and answers 1 when fn
// returned, 0 when anything inside it raised an exception, whatever its code or flags.
//
// uint64_t GuardedReadDword(uintptr_t address)   (cdecl)
// uint32_t GuardedReadDwordValue(uintptr_t address)   (cdecl, the same routine)
//
// Reads the 4 bytes at address inside a frame of its own and answers the value in EAX and 1
// in EDX, or 0 in both when the read raised an exception, whatever its code or flags. It is
// the common guarded access, a dword, without a callee: no indirect call and no context. The
// second name is for callers that take a fault as 0 and want no answer in EDX; the C++
// functions that wrap it then reach it with a jump, not a call.
//
// Every guarded access to host memory runs through one of these two. They keep no state, so
// any thread may call them at any depth, nested guards and reads inside a GuardedCall included.
//
// The frame is the system's classic registration record on the thread's handler chain
// (FS:[0]). On an exception the handler does not return to the dispatcher: it puts ESP back on
// the record, gives back the registers a cdecl caller keeps (EBX, ESI, EDI, EBP: at that point
// they hold the dispatcher's values), and jumps to the failure path, which unlinks the record
// and answers 0. Not returning to the dispatcher is what lets a non-continuable exception end
// in the failure result too instead of a second exception. DF is clear on the way out: the
// handler is called by the dispatcher's C code.
//
// Where the kept registers come from differs. GuardedCall saves them on entry, and its record
// carries one more field, the guard's frame pointer: the callee may have changed them all, and
// its own state (its stack, any frames it linked above ours) is abandoned as a longjmp would
// abandon it, so callees run plain code and hold no lock when they may fault.
// GuardedReadDword saves nothing, which is most of its speed: between linking and unlinking it
// touches none of them, so the faulting context the dispatcher hands the handler holds the
// caller's own. It trusts that context only when the exception was raised at the read or just
// after it (a trap); any other exception seen while its record is linked was raised by code
// that runs during the dispatch of the read's fault (a vectored handler that itself faults),
// and goes on to the outer frames as if this guard were not there.
//
// Images built by mingw carry no safe-handler table, so the loader accepts these handlers as
// they are; the tests fault through them on every run.

.intel_syntax noprefix
.text

// Registration record, from ESP upwards once linked.
#define REC_NEXT    0
#define REC_HANDLER 4
#define REC_EBP     8

// EXCEPTION_RECORD and the x86 CONTEXT
#define ER_FLAGS    4
#define CTX_EDI     0x9C
#define CTX_ESI     0xA0
#define CTX_EBX     0xA4
#define CTX_EBP     0xB4
#define CTX_EIP     0xB8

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
// Entered from the handler with ESP on the record and EBP the guard's frame pointer.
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
    test dword ptr [eax+ER_FLAGS], UNWIND_FLAGS
    jnz 1f
    mov esp, [esp+8]                // our registration record
    mov ebp, [esp+REC_EBP]
    jmp GuardFailed
// Another frame's unwind passing through ours: nothing to clean up.
1:  mov eax, EXCEPTION_CONTINUE_SEARCH
    ret

.globl _GuardedReadDword
.def _GuardedReadDword; .scl 2; .type 32; .endef
.globl _GuardedReadDwordValue
.def _GuardedReadDwordValue; .scl 2; .type 32; .endef
_GuardedReadDword:
_GuardedReadDwordValue:
    mov edx, [esp+4]                // address
    mov ecx, fs:[0]                 // the chain's head, kept in ECX until it is put back
    push offset _ReadHandler        // REC_HANDLER
    push ecx                        // REC_NEXT
    mov fs:[0], esp
ReadAt:
    mov eax, [edx]
ReadEnd:
    mov fs:[0], ecx
    add esp, 8
    mov edx, 1
    ret
// Entered from the handler with ESP on the record and the caller's registers back.
ReadFailed:
    mov ecx, [esp+REC_NEXT]
    mov fs:[0], ecx
    add esp, 8
    xor eax, eax
    xor edx, edx
    ret

_ReadHandler:
    mov eax, [esp+4]
    test dword ptr [eax+ER_FLAGS], UNWIND_FLAGS
    jnz 1f
    mov ecx, [esp+12]               // the context the exception was raised in
    mov eax, [ecx+CTX_EIP]
    cmp eax, offset ReadAt
    jb 1f
    cmp eax, offset ReadEnd
    ja 1f
    mov ebx, [ecx+CTX_EBX]
    mov esi, [ecx+CTX_ESI]
    mov edi, [ecx+CTX_EDI]
    mov ebp, [ecx+CTX_EBP]
    mov esp, [esp+8]                // our registration record
    jmp ReadFailed
// An unwind passing through, or an exception that is not the read's.
1:  mov eax, EXCEPTION_CONTINUE_SEARCH
    ret
