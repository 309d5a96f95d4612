#pragma once
// The car cost profiler's EIP sampler ([debug] car_cost_sample_hz above 0): a thread of its own
// suspends the render thread about car_cost_sample_hz times a second, copies its context and
// the top 4 KB of its stack, resumes it and attributes the sample: scope 0 only inside a
// Vehicle::Display, scope 1 the whole thread with the entity cost span and the drawn object
// (a [sampwin] window every 20 s). The [carsamp] report at exit. Tags [carcost], [carsamp],
// [sampwin].
#include <cstdint>

struct CarSamplerConfig {
    uint32_t renderThread;
    int hz;     // 1..1000
    int scope;  // 0 or 1
    // True while a Vehicle::Display runs (scope 0).
    bool (*insideDraw)();
    // Scope 1, each may be missing: the innermost span (-1 none), the drawn object (0 none),
    // a span's name, the camera.
    int32_t (*currentSpan)();
    uint32_t (*currentDrawObject)();
    const char* (*spanName)(uint32_t span);
    bool (*cameraPosition)(float out[3]);
};

// Once per run: opens the render thread (a failure is logged once and never retried) and
// starts the thread. Later calls do nothing.
void StartCarSampler(const CarSamplerConfig& config);
// Clears the run flag and waits at most 2 s for the thread; closes the handles.
void StopCarSampler();
// The [carsamp] lines; after the stop.
void ReportCarSampler();

// For the tests: an event set after each sample was attributed (the thread resumed by then).
void SetCarSamplerSignalForTests(void* event);
