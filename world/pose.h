#pragma once
// PoseGuard: the two poser::Joint child walks, skipped for a joint that claims children but has
// no readable child array (the walk only marks children dirty: with none readable nothing is
// lost). Both hooks or neither work: with the second refused the first stays inert. Any thread
// that drives a pose.
#include <cstdint>

// Install step `PoseGuard`; init thread.
void InstallPoseGuard();
// The exit report's line (only when armed).
void ReportPoseGuard();
// The tick count of a level load, stamped at each level's heap creation. Init or main thread.
void PoseGuardNoteLevelLoad();

// What the lines name besides the joint: the live traffic and pedestrian counts, the current
// level and whether the loader is busy. app/ connects them before the installer runs (the level
// load calls this feature at its heaps, so this feature does not include it); none gives 0 or
// idle.
struct PoseGuardSources {
    int32_t (*traffic)();
    int32_t (*peds)();
    int (*level)();
    bool (*loaderBusy)();
};
void SetPoseGuardSources(const PoseGuardSources& sources);
