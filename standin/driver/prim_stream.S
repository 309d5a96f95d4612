// The driver's d3dPrimStream code at its offsets in the module: the stream's reset (a batch
// begins: the next of the eight buffers locked whole) at +0xA650 and its flush (the buffer
// unlocked and the batch drawn) at +0xA7C0, both this-call (the stream in ECX). This object is
// the first of the module's code, linked without start files, so its section begins at RVA
// 0x1000 and the .org below lands each method at its offset. The stream's fields:
//   +0x04 vertices in the batch      +0x08 the device          +0x1C vertex size
//   +0x12C the eight buffers         +0x14C the buffer in use  +0x150 1 while it is locked
//   +0x154 the ring position         +0x158 the locked data
    .intel_syntax noprefix
    .text
#define AT(offset)  .org (offset) - 0x1000, 0xCC

_prim_text_begin:
    int3

// d3dPrimStream::Reset: answers the Lock's HRESULT.
AT(0xA650)
    .globl _pddi_PrimReset
_pddi_PrimReset:
    // push ecx (the data pointer's slot); push ebp; push esi; push 0 (flags); lea edx,
    // [esp+0Ch] (&data): the bytes exactly as the shipped driver has them
    .byte 0x51, 0x55, 0x56, 0x6A, 0x00, 0x8D, 0x54, 0x24, 0x0C
    mov esi, ecx
    mov eax, dword ptr [esi+0x154]
    inc eax
    and eax, 7
    mov dword ptr [esi+0x154], eax
    mov ecx, dword ptr [esi+0x12C+eax*4]
    mov dword ptr [esi+0x14C], ecx
    push edx                            // out data
    push 0                              // size: whole
    push 0                              // offset
    push ecx
    mov eax, dword ptr [ecx]
    call dword ptr [eax+0x2C]           // IDirect3DVertexBuffer8::Lock
    mov ebp, eax
    test eax, eax
    jl 1f
    mov eax, dword ptr [esp+8]
    mov dword ptr [esi+0x158], eax
    mov byte ptr [esi+0x150], 1
1:  mov dword ptr [esi+4], 0
    mov eax, ebp
    pop esi
    pop ebp
    pop ecx
    ret

// d3dPrimStream::Flush: a locked buffer is unlocked and its batch drawn; unlocked, nothing.
AT(0xA7C0)
    .globl _pddi_PrimFlush
_pddi_PrimFlush:
    // push esi; mov esi, ecx; mov al, [esi+150h]
    .byte 0x56, 0x8B, 0xF1, 0x8A, 0x86, 0x50, 0x01, 0x00, 0x00
    test al, al
    jz 1f
    mov byte ptr [esi+0x150], 0
    mov ecx, dword ptr [esi+0x14C]
    push ecx
    mov eax, dword ptr [ecx]
    call dword ptr [eax+0x30]           // IDirect3DVertexBuffer8::Unlock
    push esi
    call _pddi_DrawBatch                // cdecl (stream)
    add esp, 4
1:  pop esi
    ret

// The host's entries, cdecl (stream): the same methods as the driver's own code calls them.
    .globl _pddi_StreamReset
_pddi_StreamReset:
    mov ecx, dword ptr [esp+4]
    jmp _pddi_PrimReset
    .globl _pddi_StreamFlush
_pddi_StreamFlush:
    mov ecx, dword ptr [esp+4]
    jmp _pddi_PrimFlush
