#pragma once
// Camera interpolation: the host's camera moves only when a fixed step runs, so after every
// step its pose is captured, and each mode-B frame draws a pose in between the last two steps,
// putting the real pose back before the next step. Owns the camera queries every feature uses;
// the step, the phase and the camera's vehicle it writes are interp_state.h's.
#include <cstdint>

#include "sim/interp_state.h"

// The scheduler's calls, on the host's main thread inside the world-physics detour.
void InterpBeginStep(uint32_t totalSteps);
void InterpEndStep();
void InterpCaptureStep();
void InterpRenderFrame(double phaseMs, double nominalMs, uint32_t totalSteps);
// Puts back the pose, field of view and view values the render pass wrote, where the camera
// still holds them.
void InterpRestoreCamera();

// Off drops everything captured and the followed vehicle; it does not put the host camera back.
void SetCameraInterp(bool on);
bool IsCameraInterpOn();

// The host's active camera and the object it follows, when the camera is the host's point
// camera. A different pair than last time is a camera switch: the captured history is
// dropped. Main thread.
bool GetActiveCamera(uint32_t* camera, uint32_t* target);
// The Vehicle a camera target is part of, through the host's type information; 0 when the
// target is not a Vehicle or cannot be read.
uint32_t VehicleOfCameraTarget(uint32_t target);

// The point the player looks from: the camera after the latest step while one is captured,
// else the live camera. Any thread.
bool GetCameraPosition(float out[3]);
// The latest captured position, target and field of view (0 when none was captured).
bool GetInterpolatedCamera(float position[3], float target[3], float* fov);
// The live position and target of the active point camera.
bool GetGameCamera(float position[3], float target[3]);
// The live view factor of the active point camera, when it is a sane one.
bool GetGameCameraViewFactor(float* out);

// The dump key's counters and flight recorders; service thread.
void DumpInterpStats();
// veltra_cam.csv, at detach.
void CloseCameraCsv();
