#pragma once
// The car cost profiler ([debug] car_cost, off by default): which car models cost the host the
// most frame time. Every Vehicle::Display call is timed through the Vehicle method slot, split
// into the model draw (GeometryVehicle::Display, an inline hook) and the rest, and every
// GeometryVehicle::Update the vehicle effects hook times is booked here; each timing goes to
// the model of its car, named from the live roster of VehicleCentral. A `[carcost]` table every
// car_cost_report_secs seconds and at exit, rows in veltra_cars.csv. Tag [carcost].
#include <cstdint>

// What the profiler reads of other features (they stand above this folder); the composition
// root connects them before the installer runs. A missing one reads as 0.
struct CarCostSources {
    int (*currentLevel)();
    bool (*renderAllOn)();
    int32_t (*trafficCount)();
    int32_t (*activePeds)();
    int32_t (*trafficPoolSize)();
    long (*zoneLoads)();
    uint32_t (*texturesMade)();
    uint32_t (*buffersMade)();
    // The EIP sampler's scope 1: the entity cost's span and drawn object, the camera.
    int32_t (*currentSpan)();
    uint32_t (*currentDrawObject)();
    const char* (*spanName)(uint32_t span);
    bool (*cameraPosition)(float out[3]);
};
void SetCarCostSources(const CarCostSources& sources);

// Install step `CarCost`, the last gated one.
void InstallCarCost();
// Per frame, main thread, every mode; nothing unless armed.
void TickCarCost();
// The vehicle effects hook asks before timing GeometryVehicle::Update, then hands over the
// object and the update's performance-counter ticks.
bool IsCarCostArmed();
void CarCostAddUpdateTime(uint32_t geometry, int64_t ticks);
// Exit rows: the session report and the host put back, then the files closed.
void ReportCarCost();
void CarCostCloseFiles();

// For the sampler: true while a Vehicle::Display call is in progress on the render thread.
bool IsInsideVehicleDisplay();
