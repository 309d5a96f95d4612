#pragma once
// The fixed-step frame scheduler: the detour on the host's world-physics update, which steps
// the host simulation in fixed 60 Hz or 240 Hz steps and draws in between at a smooth phase.
#include <cstdint>

#include "sim/hitch.h"

// Install steps, called by InstallFeatures in its order.
void CacheSchedulerSettings();  // the scheduler's copies of the settings it runs on
void ArmHitchDetector();        // the frame-time detector and its trace, when [debug] hitch_ms asks
bool InstallWpmUpdateHook();    // the detour on WPM::Update
bool IsWpmUpdateHooked();
int32_t GetRuntimeMode();       // 0 off, 1 mode A, 2 mode B (fixed steps)

// Host objects and state for other features.
void* GetWorldPhysicsObject();
double GetTypicalFrameMs();

// Menu accessors.
int32_t GetPhysicsMode();
void SetPhysicsMode(int32_t choice);
void SetFixedStepEnabled(bool on);
void ResetStepPattern();

// Defined by the composition root, which knows every feature: the pre-step ticks, the work of
// the streaming and gameplay features before the steps of every frame, in every mode; the
// per-frame dispatcher, every other feature's per-frame work after the host update of every
// frame, in every mode; and what the frame-time detector and the status line read of other
// features.
void DispatchPreStepTicks();
void DispatchFrameTicks();
// Also the composition root's: other features' work at the start of a fixed-step frame
// (FramePreStepB), before the steps run; mode B only.
void DispatchFixedStepFrameTicks();
// And theirs once a frame before the single host update of modes off and A.
void DispatchSingleStepFrameTicks();
// And theirs after the real poses went back and the NPC search ran, still before the steps.
void DispatchFixedStepLateTicks();
HitchReadings& GetFrameReadings();

// veltra_frames.csv
bool OpenFrameTraceCsv();
void CloseFrameTraceCsv();

// For the service thread's dump key: read without a lock.
uint32_t GetFrameCounter();
double GetAccumulatorMs();
uint32_t GetTotalSteps();
// The length of the latest fixed step, whole ms.
int32_t GetLastStepMs();
