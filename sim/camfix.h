#pragma once
// The camera rate corrections (CamFix, log tag [camfix]): at 240 Hz the host's cameras smooth as
// at 60 Hz. The host's one smoothing routine (SuperCam::MotionCubic) takes, on a corrected fast
// step, exactly the fraction of a 60 Hz step the step covers; at level 2 its other callers follow
// one cubic per 60 Hz window and the wall push and the ease-in clock are corrected; the walker
// camera's fall test reads a whole window and its stick turn matches 60 Hz. Inert on steps of
// 1/60 s or longer and on the vanilla path.
#include <cstdint>

// Called once by the feature installer, after the on-foot fix; false when it stays off.
bool InstallCamFix();
// Before every host step, right after FootFixBeginStep and with its arguments.
void CamFixBeginStep(uint32_t stepMs, bool notPlain60);
// After every host step of the fixed-step loop, first of the end-of-step calls.
void CamFixEndStep();
// The exit report.
void ReportCamFix();
// Writes out and closes veltra_aim.csv ([debug] cam_aim_csv), in the detach order.
void CloseCamFixAimCsv();

// The live switch of the bench and the recorders: on only when installed.
bool CamFixIsActive();
bool CamFixSetActive(bool on);
