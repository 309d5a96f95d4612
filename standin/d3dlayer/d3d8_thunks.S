// The layer's d3d8.dll: the method tables of the interface and the device, and the exports
// that are Wine's unchanged (layer_thunks.inc).
.intel_syntax noprefix
#include "layer_thunks.inc"

// IDirect3D8: 16 methods; CreateDevice (15) makes devices of ours.
LAYER_FAMILY interface8, 16, 15, _layer_create_device8
// IDirect3DDevice8: 97 methods.
LAYER_FAMILY device8, 97

LAYER_FORWARD D3D8GetSWInfo
LAYER_FORWARD DebugSetMute
LAYER_FORWARD ValidatePixelShader
LAYER_FORWARD ValidateVertexShader
