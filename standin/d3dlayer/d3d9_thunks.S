// The layer's d3d9.dll: the method tables of the interface and the device, and the exports
// that are Wine's unchanged (layer_thunks.inc).
.intel_syntax noprefix
#include "layer_thunks.inc"

// IDirect3D9Ex: 22 methods; CreateDevice (16) and CreateDeviceEx (20) make devices of ours.
LAYER_FAMILY interface9, 22, 16, _layer_create_device9, 20, _layer_create_device_ex9
// IDirect3DDevice9Ex: 134 methods.
LAYER_FAMILY device9, 134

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
