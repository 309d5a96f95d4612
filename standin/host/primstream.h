#pragma once
// The host's immediate-mode batches through its driver's prim stream (primstream.cpp).

void PrimStreamOptions(int argc, char** argv);
// After the start's modules are loaded: the driver seen, its bytes changed when asked.
void PrimStreamPrepareHost();
void PrimStreamBeforeFrame(int frame);
// --prim-batches: the Direct3D 8 frame is the stream's batches.
bool PrimStreamDraws();
void PrimStreamFrame(void* device, int n, unsigned width, unsigned height);
// Before the device closes.
void PrimStreamEnd();
