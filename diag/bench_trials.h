#pragma once
// The scripted physics trials (log tag [script], [debug] bench_script with phys_bench): the
// bench drives the player's car itself through its replaced controller getters, at a found test
// spot, through each mode's runs, each at its slot's step rate and with the 240 Hz corrections
// switched per run; mode 3 traces the camera (veltra_benchcam.csv), mode 4 the crashes
// (veltra_crash.csv), modes 5 and 6 the props (veltra_prop.csv), all in the working directory.
// The rules are bench_trials_core's; this side reads and writes the host. Main thread.
#include <cstdint>

// What the trials ask of the simulation and the world: connected by app/ before the first
// frame; an unconnected entry is taken as a switch that is not installed.
struct BenchTrialSources {
    void (*resetStepPattern)();
    void (*setBeatPhase)(int32_t phase);
    bool (*setSuspGrid)(bool on);
    bool (*suspGridOn)();
    bool (*setBounceFix)(bool on);
    bool (*setCollGrid)(bool on);
    bool (*setSlipGrid)(bool on);
    void (*setLiftoffHoldMs)(float ms);
    bool (*setCamFix)(bool on);
    bool (*camFixActive)();
    bool (*interpolatedCamera)(float position[3], float target[3], float* fov);
    int (*currentLevel)();
};
void SetBenchTrialSources(const BenchTrialSources& sources);

// From BenchStep after each fixed-loop step, with the Vehicle, its mSpeed, the step, its
// transform (16 floats) and whether all four wheels touch the ground: modes other than 5 and 6,
// mode 5 and mode 6 in turn.
void BenchScriptStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown);
void BenchPropStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown);
void BenchPropRowStep(uint32_t vehicle, float speed, uint32_t stepMs, const float transform[16], bool allWheelsDown);
// Stops the run; BenchStep gives "physics fix turned off" when a real-time step comes while the
// script drives the car.
void BenchPause(const char* reason);
bool BenchScriptInControl();
// The search for a test spot and the set-up of the current run (the state machine calls them).
void BenchFindTestSpot();
void BenchSetUpRun();
// After each step, behind the interpolation's capture: the camera trace (mode 3).
void BenchCamCsvStep(uint32_t stepMs);
// What BenchStepRate and BenchForcedStepMs answer for the trials.
int32_t BenchScriptStepRate();
int32_t BenchScriptForcedStepMs();
// The exit report's part: the prop modes' line, and the prop CSV closed.
void ReportBenchTrials();
