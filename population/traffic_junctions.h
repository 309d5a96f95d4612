#pragma once
// The traffic junction fixes: the braking distance of a traffic car by the real length of itself
// and the car ahead (the host's braking test at 0x40FFCA, two stubs), the tie-break of two cars
// waiting nose to nose for each other, no second stop at the far node of a double junction
// (the host's let-go test at 0x41064A, one stub), and the stop junctions' release time, which
// follows the traffic preset. The stubs and their bodies run on the game thread inside the host's
// traffic code; the installers on the init thread; SetJunctionWait and the menu's setter on the
// service thread (the live distance is one float, written whole).
#include <cstdint>

// InstallTrafficFixes's step 2: the five checks, then the 57-byte span from 0x40FFCA.
void InstallFollowLength();
// InstallTrafficFixes's step 3: the let-go test's 15 bytes checked, its 9 rewritten.
void InstallJunctionShortRoad();

// The bodies the stubs call, also for the tests and the benchmark.
float FollowPairDistance(uint32_t locomotion, uint32_t carAhead, float d2);
float FollowFront(uint32_t locomotion);
bool JunctionTieBreak(uint32_t locomotion, uint32_t follower, uint32_t carAhead);
float ShortRoadLetGoTime(uint32_t road);
// The road's length in metres and its segment count, -1 when any read or bound fails.
float RoadLength(uint32_t road, int32_t* segments);

// The reach table's id of the vehicle's model, or "unlisted". Game thread.
const char* CarReachName(uint32_t vehicle);

// The stop junctions' release time for a preset of `cars` (from SetTrafficPreset, both forms).
void SetJunctionWait(int32_t cars);

bool IsFollowLengthInstalled();
// The menu's "Junction Double Stop" row.
bool IsJunctionShortRoadInstalled();
bool IsJunctionShortRoadEnabled();
float GetJunctionShortRoad();
void SetJunctionShortRoadEnabled(bool on);

// ReportTrafficDriving's junction lines (short road, tie-break; when either fix is in) and its
// follow_length lines (when it is in).
void ReportJunctions();
void ReportFollowLength();
