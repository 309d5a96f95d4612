#pragma once
// Intro camera-cut threshold: the host's DetectCameraCut takes a camera that moves more than
// 0.5 units in a frame for a cut, so at high frame rates the scripted intro pans step at 30 fps;
// pointed at a threshold of its own, 3.0, the pans move every frame.

// Install step `CamCutFix`; init thread.
void InstallCamCutFix();
// Menu accessors; the setter rewrites the comparison's operand live, and does nothing unless
// the site was verified.
bool IsCamCutFixInstalled();
bool IsCamCutFixEnabled();
void SetCamCutFixEnabled(bool on);
