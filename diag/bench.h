#pragma once
// The physics bench (log tag [bench], [debug] phys_bench): one row per host physics step of the
// car the camera follows into veltra_bench.csv beside the game, after checking at run time the
// host fields it reads; with [debug] bench_hop it throws the car up at steady moments to test
// the step rate's effect on landings. Main thread, but for the notice hand-off.
#include <cstdint>

#include "diag/bench_services.h"

// What the bench asks of the simulation: the camera's target and the Vehicle it is part of,
// and the rate fix's lift probe. Connected by app/ before the first frame; unconnected, the
// bench finds no car.
struct BenchSources {
    bool (*activeCamera)(uint32_t* camera, uint32_t* target);
    uint32_t (*vehicleOfTarget)(uint32_t target);
    void (*setLiftProbeVehicle)(void* body);
    float (*takeLiftProbe)(float* lastScale);
};
void SetBenchSources(const BenchSources& sources);

// Before each host step (the fixed-step loop's and the single step of the other modes):
// `plain60` is true for an unforced step of the 60 Hz pattern, false on the vanilla path.
void BenchBeforeStep(void* hostObject, uint32_t stepMs, bool plain60);
// After each host step: 'B' for a step of the fixed-step loop, 'O' for the single step of the
// other modes.
void BenchStep(uint32_t stepMs, char mode);
// Asked by the fixed-step loop before it chooses its steps: the rate a scripted run wants (60
// or 240), 0 for no override. Another bench may ask it too.
int32_t BenchStepRate();
// The step length a scripted run forces on every step, 0 for none.
int32_t BenchForcedStepMs();

// The notices' service-thread half (BenchPostNotice is in bench_services.h).
void BenchFlushNotice();

// The exit report: the summary line, and the CSV closed.
void ReportBench();
