#pragma once
// The interpolation state the camera pass and the body pass share: the step number, whether a
// step is running, the phase of the frame being drawn, and the vehicle the camera follows. The
// camera pass (interp_camera.cpp) writes them as the scheduler's stages run; the body pass and
// the pose hooks (interp_body.cpp) read them. Neither pass calls the other for them.
#include <cstdint>

// The scheduler's step stages, through the camera pass: step `step` begins; the step ends.
void InterpStateBeginStep(uint32_t step);
void InterpStateEndStep();
// The render stage, through the camera pass: the frame is drawn at `phase` after step `step`.
void InterpStateRenderFrame(uint32_t step, float phase);
// The object the camera follows (`target`) and the host Vehicle it is part of, as the latest
// render pass found them; a vehicle of 0 when that pass did not write the camera or found no
// Vehicle, and while camera interpolation is off.
void InterpStateSetCameraVehicle(uint32_t target, uint32_t vehicle);

// The current step number (the step running, else the latest one) and whether a step is
// running, for the pose hooks that draw inside steps. Main thread.
uint32_t GetInterpStepNumber();
bool IsInterpInStep();
// The phase of the frame being drawn, -0.25..1.25.
float GetRenderPhase();
// The host Vehicle the camera follows (0 for none), any thread; and the object the camera
// follows in it, main thread.
uint32_t GetCameraVehicle();
uint32_t GetCameraVehicleTarget();

// What the body pass shares with the blob shadows: whether body interpolation is on, and the
// camera vehicle's transform while the trail smoothing holds one (its real and its written
// matrix, 16 floats each; null for none). Main thread.
void InterpStateSetBodyOn(bool on);
bool IsInterpBodyOn();
void InterpStateSetTrail(const float* real, const float* written);
bool GetInterpTrail(float real[16], float written[16]);
