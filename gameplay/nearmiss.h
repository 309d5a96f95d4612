#pragma once
// Traffic driver lines, near-miss and wreck lines (one installer, `NearMiss`): while the host
// loads its dialogue the female traffic voices are named, the five unused MissA lines join the
// car-in-the-way lines, every speaker's crash, door and car-in-the-way lines are recorded, and
// the MissP and destroy lines get events of their own; then the car-in-the-way voice follows
// the car's driver, a traffic driver the player hits may say a crash line, a pedestrian who
// dives out of the car's way may draw a MissP line from the player's driver, and wrecking a car
// in free roam may draw a destroy line. Host main thread, but for the menu's setters.
#include <cstdint>

// Install step `NearMiss` (after BonusReplay); init thread. Needs the dialogue capture.
bool InstallNearMiss();
// At DLL detach: the report.
void ReportNearMiss();

// The dialogue capture's steps right before and right after the host's handler.
void NearMissBeforeDialogEvent(uint32_t event, void* parameter);
void NearMissAfterDialogEvent(uint32_t event, void* parameter);

bool IsNearMissInstalled();
// Traffic lines: active for this run (the site matched and traffic_lines on at install);
// available (installed and the site matched); the live switch, stored also when not installed.
bool IsNearMissTrafficLinesActive();
bool IsNearMissTrafficLinesAvailable();
bool IsNearMissTrafficLinesEnabled();
void SetNearMissTrafficLinesEnabled(bool on);
bool IsNearMissLinesEnabled();
void SetNearMissLinesEnabled(bool on);
bool IsNearMissWreckLinesInstalled();
bool IsNearMissWreckLinesEnabled();
void SetNearMissWreckLinesEnabled(bool on);
