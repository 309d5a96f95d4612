#pragma once
// Body, prop and vehicle interpolation: between two fixed steps the host draws its objects where
// the latest step left them. This records the poses and transforms of drawn objects at each
// step and, when they are drawn, writes them in between the last two steps at the frame's
// phase: the skeletal poses of characters (after the host's PoseEngine::End), dynamic props
// (before their draw), other vehicles (around Vehicle::Display, put back right after), the
// vehicle the camera follows (trail smoothing, from the camera's render pass, put back before
// the next step) and mission arrows over a car (around AnimIconDSG::Display).
#include <cstdint>

// Installers, called by InstallFeatures in this order; each compares the host's bytes first
// and stands down with its line when they differ. True when the hook went in.
bool InstallPoseInterp();
bool InstallPropInterp();  // true when both prop hooks went in
bool InstallVehicleInterp();
bool InstallArrowInterp();

// Switches (main thread). Body off empties the history, rotation either way empties it; trail
// smoothing off puts the camera vehicle's transform back, and also stops the other vehicles'.
void SetBodyInterp(bool on);
bool IsBodyInterpOn();
void SetRotationInterp(bool on);
bool IsRotationInterpOn();
void SetPropInterp(bool on);
void SetTrailSmoothing(bool on);
bool IsTrailSmoothingOn();
void SetInterpDiag(bool on);
bool IsInterpDiagOn();
// Empties the pose table and the keys of the prop table (and of the blob shadows, and the ride
// attachment's held joint samples); the vehicle table stays.
void InterpClearHistory();

// The body pass of each mode-B frame's render stage, after the camera pass: whether the steps
// of `nominalMs` are finer than 60 Hz (the far characters are counted by rate), and the trail
// smoothing of the vehicle the camera pass found the camera following (interp_state.h).
void InterpBodyRenderFrame(double nominalMs);
// Its two parts: the step rate, and the smoothing of `vehicle`, of which the camera's target
// object `target` is a part.
void InterpSetFineSteps(bool fine);
void InterpTrailSmooth(uint32_t target, uint32_t vehicle);
// Puts the camera vehicle's real transform back where it still holds ours: before the steps of
// every mode-B frame and whenever fixed steps or trail smoothing go off.
void InterpRestoreTrailVehicle();

// The joint's previous and latest recorded positions (and the joint count, when asked); false
// when the engine is not recorded or the joint is out of range.
bool GetPoseHistoryJoint(uint32_t engine, int joint, float previous[3], float latest[3], int* count);
// An observer of every recorded or written pose: (engine, caller, 0 and the joint buffer after a
// render write; 1 and null after an in-step call). Null for none.
using PoseProbe = void (*)(uint32_t engine, uint32_t caller, int inStep, const uint8_t* joints);
void InterpSetPoseProbe(PoseProbe probe);

// For the dump key, on the service thread: the pose and prop writes since the last take (then
// zeroed), the props re-seeded since start, and the live prop slots when diagnostics are on.
void InterpTakeWriteCounts(uint32_t* poses, uint32_t* props);
uint32_t InterpPropReseeds();
void InterpDumpPropSlots();

// The exit report.
void ReportInterp();
