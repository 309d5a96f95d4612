#pragma once
// Blob-shadow smoothing: the host draws a blob shadow under every car and character from a record
// it computes at each physics step (ground point, ground normal, direction, size, scale), so with
// fixed steps the shadow lags its interpolated owner and its tilt flickers. Hooks before the two
// host functions that use those records rewrite each one just before its use: blended between the
// owner's last two steps at the frame's phase, with the jumps cut and the normal and the scale
// smoothed over time ([modeB] shadow_smooth_ms). The camera vehicle's shadow keeps its given
// horizontal place (the trail smoothing already draws it smoothed). Only while body interpolation
// is on. The arithmetic is in interp_shadow_core.
#include <cstdint>

// One row of the install order, between the prop hooks and the vehicle hook. True when at least
// one of the two hooks went in.
bool InstallShadowInterp();

// One shadow record of `owner` about to be drawn. Main thread.
void InterpBlobShadow(uint32_t owner, uint32_t record);

// Frees every slot (the body interpolation's history clear).
void InterpShadowClear();
// The shadows written since the last take, and of them the camera vehicle's; zeroed.
void InterpShadowTakeCounts(uint32_t* written, uint32_t* cameraCar);
// veltra_shadow.csv, at detach.
void CloseShadowCsv();
