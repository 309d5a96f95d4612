#pragma once
// Eye-blink and icon glow fixes and the animation audit. Some host animation controllers are
// shared by several objects and were advanced once per object: characters of one model share
// its eye-blink controller, and animated icons share their shadow and glow controllers. The
// blink fix advances each blink controller once per update pass of the blinkers, the glow fix
// each shadow controller once per game frame; the audit counts every tMultiController advance
// per frame and caller and lists the worst at exit.

// Install step `IconFix`; init thread. The patches go in whatever the switches say: the
// switches decide what the patched code does.
void InstallIconFix();
// The exit report: the audit's session and its worst controllers, the two fixes' session lines.
void ReportIconFix();

// Menu accessors ("Eye Blinks", "Glow Speed"): the setters only store the live switch.
bool IsBlinkFixInstalled();
bool IsBlinkFixEnabled();
void SetBlinkFixEnabled(bool on);
bool IsIconFixInstalled();
bool IsIconFixEnabled();
void SetIconFixEnabled(bool on);
