#pragma once
// The on-foot bench ([footbench], [debug] foot_csv) and the moving-platform recorder ([platcsv],
// [debug] plat_csv): a row of veltra_foot.csv per physics step with the player's position,
// facing, jump and the camera; with foot_csv 2 to 4 a script that walks and jumps the player
// pass after pass at 60 and 240 Hz with corrections switched per pass; and, per drawn frame,
// the player's pose and the joints of the moving platform near him to veltra_plat.csv. Both
// files go to the working directory. Main thread, but for the installer and the report.
#include <cstdint>

// What the bench asks of the simulation, connected by app/ before the installer runs.
struct FootBenchSources {
    bool (*interpolatedCamera)(float position[3], float target[3], float* fov);
    bool (*gameCamera)(float position[3], float target[3]);
    float (*renderPhase)();
    bool (*poseJoint)(uint32_t engine, int joint, float previous[3], float latest[3], int* count);
    bool (*footFixActive)();
    bool (*setFootFix)(bool on);
    bool (*setCamFix)(bool on);
    void (*resetStepPattern)();
    void (*setJumpProbe)(void (*probe)(void* jumpAction, float stepSeconds));
    void (*setPoseProbe)(void (*probe)(uint32_t engine, uint32_t caller, int inStep, const uint8_t* joints));
};
void SetFootBenchSources(const FootBenchSources& sources);

// The recorders' installer, its first step: with [debug] plat_csv the pose observer.
void ArmPlatCsv();
// Its fourth: with [debug] foot_csv above 0 the jump observer and the recorder; for 2 to 4 the
// stick getter in the controller's method table and the script armed.
void ArmFootBench();

// After each step of the fixed-step loop: counts it (whatever the keys); the row and the
// script step with the recorder on.
void FootBenchStep(uint32_t stepMs);
// Every fixed-loop step counted so far.
uint32_t FootBenchSteps();
// Asked by the fixed-step loop after the physics bench's rate: 60 or 240 while a pass runs.
int32_t FootBenchStepRate();
// Per drawn frame, in the fixed-step mode before the steps: the platform rows.
void TickPlatCsv();

// The recorders' exit report: veltra_foot.csv closed; the platform recorder's session line and
// veltra_plat.csv closed.
void CloseFootCsv();
void ReportPlatCsv();
