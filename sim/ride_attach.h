#pragma once
// Ride attachment on moving platforms (`[modeB] ride_attach`): the body-pose hook follows the
// poses that moving platforms compute inside the step and draws the player fixed to the
// platform joint he stands on, rather than sliding on it by up to a step of its motion. Both
// calls run inside the body-pose hook, on the host's main thread; the hook hands over the pose
// history it keeps, so this file never reaches into the body interpolation.
#include <cstdint>

struct PoseEntry;
// The body interpolation's recorded history of a pose engine; null when it holds none.
using RideHistoryLookup = const PoseEntry* (*)(uint32_t engine);

// Whether the attachment is on (`[modeB] ride_attach`).
bool IsRideAttachOn();
// An in-step pose update of a platform (the call returning to 0x4A67E6), in step `step`.
void RideAttachTrackPlatform(uint32_t engine, uint32_t step);
// A render call of the character draw (0x5BB6E7) after the blend changed `joints` (`count`
// joints of 144 bytes): the player's pose moves with the platform he rides. True when it moved.
bool RideAttachApply(uint32_t engine, const PoseEntry& entry, uint8_t* joints, int count, bool rotationOn,
                     RideHistoryLookup history);
// The body interpolation emptied its pose history: the joint samples held beside the player's
// go with it.
void RideAttachClearHistory();
// The attachment's line of the interpolation's exit report.
void ReportRideAttach();
