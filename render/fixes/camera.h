#pragma once
// Camera scale: a wider field of view for the active camera's projection, and the car and
// on-foot cameras farther out and higher, by the three `[camera]` multipliers.

// Install step `Camera`; init thread.
void InstallCamera();
// Per frame, from the frame ticks; main thread. First, after a menu change of distance or
// height, every tracked camera gets them again; then the field of view.
void TickCameraFov();

// Menu accessors. The field of view acts from the next frame; distance and height do nothing
// unless a SetTarget hook is in, and act from the next frame.
float GetCameraFov();
void SetCameraFov(float value);
float GetCameraDistance();
void SetCameraDistance(float value);
float GetCameraHeight();
void SetCameraHeight(float value);
bool IsCameraFovConsole();
float GetConsoleCameraFov();
