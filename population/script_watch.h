#pragma once
// The script watch: three of the host's script-command handlers observed while a mission script
// is read, so that a free-roam script's first-stage traffic request that a restart point skips
// is made on the script's behalf.
#include <cstdint>

// Hooks SetMaxTraffic, RESET_TO_HERE and CloseMission (or chains over another module's jump at
// their heads), all three or none, with its result line.
void InstallScriptWatch();
// The watches, cdecl with the handler's own (argc, argv), called by the stubs before the
// handler runs.
extern "C" void WatchSetMaxTraffic(int32_t argc, const char* const* argv);
extern "C" void WatchResetToHere(int32_t argc, const char* const* argv);
extern "C" void WatchCloseMission(int32_t argc, const char* const* argv);
// Each frame from the traffic keeper: the pending free-roam request, once its mission is the
// host's current one on a listed level, answers the scripts' word to hold (1..5); -1 for none.
// The keeper sets it and clears the scripts' off mark.
int32_t ApplyFreeRoamRequest();
// The exit report's line of the requests made on a script's behalf (nothing when not installed).
void ReportScriptWatch();
