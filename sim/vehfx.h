#pragma once
// The vehicle effects clock ("VehFx"): the host advances each car's cosmetic state (animation
// controllers, the particles emitted by its speed) in GeometryVehicle::Update, from the physics
// step with the step's time, so with fixed steps they move in step-sized jumps. While the fixed
// steps are in force the steps' updates get a time of 0 and the render stage advances the same
// cars once per drawn frame by the frame's time: the player's car, or every car the steps
// updated ([modeB] vehicle_fx_all_cars). With the fixed steps off the host's own time passes.
// The lists' rules are in vehfx_core.
#include <cstdint>

// One row of the install order, told whether the fixed steps were in force at start (the
// feature is active only then, with [modeB] interpolate_vehicle_fx). True when the hook went in.
bool InstallVehFx(bool fixedStepsAtStart);

// The scheduler's calls, on the host's main thread inside the world-physics detour: each frame's
// start with whether the frame runs fixed steps; after a frame's steps when one ran; in the
// render stage after the camera pass, with the frame's elapsed ms.
void VehFxFrameBegin(bool fixedSteps);
void VehFxEndSteps();
void TickVehFx(uint32_t ms);

// The host's update of `geometry` by `seconds`, through the hook's way on into the host.
void CallGeometryVehicleUpdate(uint32_t geometry, float seconds);
