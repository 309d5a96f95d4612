#pragma once
// The physics bench's reach into the host's step: the player's controller getters (so a
// scripted trial can drive), in-step probes of the bench car's velocity, the force split of the
// locomotion code's accumulator, and the impulse and collision logs (veltra_imp.csv,
// veltra_coll.csv in the working directory). Each piece is armed at most once a run and stays in
// until the process ends. Main thread: every hook runs inside the host's physics step.
#include <cstdint>

// The seven controller getters (HumanVehicleController slots 6..12). Once; true when hooked.
bool BenchHookControllerInputs();
// What the scripted trials drive with. While `inControl` the getters answer the script's
// values (the second axis and the steer sides 0); otherwise the host's own.
struct BenchScriptInputs {
    float gas;
    float brake;
    float steer;
    float handbrake;
};
void BenchSetScriptControl(bool inControl, const BenchScriptInputs& inputs);
// The prop modes' speed governor: the player's gas capped, the brake held at a minimum while
// the gas is above half. Off: the player's inputs pass as they are.
void BenchSetPropGovernor(bool on, float gasCap, float minBrake);
// The values the host's getters returned last, whoever was driving: gas, second axis, brake,
// steer, steer left, steer right, handbrake.
struct BenchRealInputs {
    float gas;
    float secondAxis;
    float brake;
    float steer;
    float steerLeft;
    float steerRight;
    float handbrake;
};
BenchRealInputs BenchLastRealInputs();

// The in-step and integration probes and the force split; by BenchStep once the bench car's
// velocity is confirmed.
void BenchArmProbes();
// Snapshot point 0..3 of the bench car's velocity (from the probe entries).
void BenchTakeSnapshot(int point);

// The impulse and collision logs; from the crash and prop trials. Once.
void BenchArmContactLogs();
// What the contact logs stamp their rows with, set by the trials each step: whether rows are
// written at all (a scripted run in its driving state, or a prop mode), whether a prop mode is
// on (its thresholds, and the prop rate in place of the run), the run number or prop rate, the
// sim time and the step length.
struct BenchContactContext {
    bool logging;
    bool propMode;
    int32_t runOrRate;
    double simMs;
    uint32_t stepMs;
};
void BenchSetContactContext(const BenchContactContext& context);
void BenchFlushContactLogs();

// Objects the bench car hit hard in a prop mode: 48 slots, object 0 = free.
struct TrackedProp {
    uint32_t object;
    uint32_t vtable;  // at the hit: a changed table drops the slot
    double hitMs;     // sim time of the hit
    int32_t propRate; // the prop rate at the hit
};
constexpr int kTrackedPropSlots = 48;
TrackedProp* BenchTrackedProps();
// Objects ever tracked, and those a full table turned away.
long BenchTrackedCount();
long BenchTrackedRefused();

// What the probes ask of the simulation: its observers of each car's integration call (the rate
// fix's, before and after the host's force call). Connected by app/ before the first frame;
// unconnected, the integration probes and the split are not available.
using BenchForceObserver = void (*)(void* key, void* body);
using BenchForceDoneObserver = void (*)(void* key);
struct BenchProbeSources {
    bool (*setIntegrationObservers)(BenchForceObserver before, BenchForceDoneObserver after);
};
void SetBenchProbeSources(const BenchProbeSources& sources);

// For the bench's own step (diag/bench.cpp). Before each host step: the bench car and where its
// body keeps the velocity (vehicle 0, or offsets not confirmed: the snapshots stay invalid); the
// step's snapshots start again.
void BenchProbesBeginStep(uint32_t vehicle, uint32_t bodyOff, uint32_t velOff);
// After it: the body's snapshot at the end of the step, then the step's snapshots, whose columns
// bench_probes_core forms.
struct ProbeSnapshots;
const ProbeSnapshots& BenchProbesEndStep();
// Whether the in-step probes have been tried, and whether the force split went in (the trials'
// warm-up waits for them).
bool BenchProbesTried();
bool BenchForceSplitOn();
