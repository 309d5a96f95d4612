#pragma once
// Wasp-camera destroy line: when the player destroys a flying wasp camera, the player says the
// line the console versions have (the host's BreakCa group), asked of the dialogue coordinator
// as event 212 from the host's FlyingActor destroyed case. Stands down while the outside
// launcher's own hack for the same line is loaded. Host main thread, but for the menu's setter.

// Install step `WaspDialog` (after NearMiss); init thread. Needs the dialogue capture.
bool InstallWaspDialog();
// At DLL detach: the session line.
void ReportWaspDialog();

bool IsWaspDialogInstalled();
bool IsWaspDialogEnabled();
// The menu's switch; stored whether or not the feature installed.
void SetWaspDialogEnabled(bool on);
