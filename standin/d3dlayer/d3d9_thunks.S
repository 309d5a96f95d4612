// The layer's d3d9.dll: the method tables of the interface and the device, and the exports
// that are Wine's unchanged (layer_thunks.inc).
.intel_syntax noprefix
#include "layer_thunks.inc"

// IDirect3D9Ex: 22 methods; CreateDevice (16) and CreateDeviceEx (20) make devices of ours.
LAYER_FAMILY interface9, 22, 16, _layer_create_device9, 20, _layer_create_device_ex9
// IDirect3DDevice9Ex: 134 methods, each seen by the call log (d3d9_log.cpp) on its way.
LAYER_FAMILY device9, 134, -1, none, -1, none, layer_device9_entry

// A device method's way through the call log: eax holds its slot, the stack is as the caller
// left it (return address, the device, the arguments). layer_device9_call(slot, &device,
// &result) logs the call and answers 0 to go on to the method the device came with, or the
// bytes of the arguments (device included) to return `result` at once, as a method that failed.
    .text
    .p2align 4
layer_device9_entry:
    sub esp, 4
    push eax
    lea ecx, [esp+4]
    push ecx
    lea ecx, [esp+16]
    push ecx
    push eax
    call _layer_device9_call
    test eax, eax
    jnz 1f
    pop eax
    add esp, 4
    mov ecx, dword ptr [esp+4]
    mov ecx, dword ptr [ecx]
    jmp dword ptr [ecx + 4*eax - 4*134]
1:
    mov ecx, eax
    mov eax, dword ptr [esp+4]
    mov edx, dword ptr [esp+8]
    lea esp, [esp+ecx+12]
    jmp edx

// Device methods as another layer might begin them (push ebx; pop ebx: no prologue a code hook
// takes), for a game folder whose d3dlayer.txt asks for them (d3d9_layer.cpp); then on to the
// method the device came with, as the thunks do.
.macro LAYER_FOREIGN name, slot
    .text
    .globl _layer_foreign_\name
_layer_foreign_\name:
    push ebx
    pop ebx
    mov eax, dword ptr [esp+4]
    mov eax, dword ptr [eax]
    jmp dword ptr [eax + 4*\slot - 4*134]
.endm
LAYER_FOREIGN reset9, 16
LAYER_FOREIGN end_scene9, 42

LAYER_FORWARD Direct3DShaderValidatorCreate9
LAYER_FORWARD PSGPError
LAYER_FORWARD PSGPSampleTexture
LAYER_FORWARD D3DPERF_BeginEvent
LAYER_FORWARD D3DPERF_EndEvent
LAYER_FORWARD D3DPERF_GetStatus
LAYER_FORWARD D3DPERF_QueryRepeatFrame
LAYER_FORWARD D3DPERF_SetMarker
LAYER_FORWARD D3DPERF_SetOptions
LAYER_FORWARD D3DPERF_SetRegion
LAYER_FORWARD DebugSetLevel
LAYER_FORWARD DebugSetMute
