#pragma once
// The phone-booth 3D cars: on a booth page that carries a PreviewWindow (the companion mod's
// page) the host shows each car as a 3D model on the pedestal, centred and scaled to stay in
// view, instead of its picture; the booth screen's update lays the screen out for wide windows
// and shows and hides the 3D objects with the page, and its message handler hides them the
// moment the booth starts to close. Host main thread, but for the menu's style (service thread),
// which only the menu and the install line read.

// Install step `Booth3D`; init thread. True when the 3D patches are in.
bool InstallBooth3D();
// At DLL detach: the session line, when installed.
void ReportBooth3D();

bool IsBooth3DInstalled();
// The booth's car style: 0 the game's pictures, 1 enhanced pictures, 2 3D models. The hooks do
// not read it: they act whenever the page has a PreviewWindow.
int GetBooth3DStyle();
// Stores the style, below 0 as 0 and 3 or more as 2, and answers what it stored.
int SetBooth3DStyle(int style);
