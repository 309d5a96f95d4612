/*
 * Holds one shared record of the interpolation state, which setters overwrite and getters read
 * back without locking or checks. The step number has two writers, the start of a step and the
 * render frame, so the later call decides what readers see. The trail matrices are copied in and
 * out, so no caller's buffer has to outlive its call.
 */
#include "sim/interp_state.h"

#include <cstring>

namespace {

struct InterpState {
    float renderPhase = 0;
    uint32_t stepNumber = 0;
    bool inStep = false;  // for the pose hooks that draw inside a step
    // Volatile because other threads may read it, so each read goes to memory.
    volatile uint32_t cameraVehicle = 0;
    uint32_t cameraTarget = 0;
    bool bodyOn = false;
    bool trail = false;
    float trailReal[16], trailWritten[16];
};

InterpState g;

}  // namespace

void InterpStateBeginStep(uint32_t step)
{
    g.inStep = true;
    g.stepNumber = step;
}

void InterpStateEndStep()
{
    // The step number stays, so it still names the latest step.
    g.inStep = false;
}

void InterpStateRenderFrame(uint32_t step, float phase)
{
    g.renderPhase = phase;
    g.stepNumber = step;
}

void InterpStateSetCameraVehicle(uint32_t target, uint32_t vehicle)
{
    g.cameraTarget = target;
    g.cameraVehicle = vehicle;
}

uint32_t GetInterpStepNumber()
{
    return g.stepNumber;
}

bool IsInterpInStep()
{
    return g.inStep;
}

float GetRenderPhase()
{
    return g.renderPhase;
}

uint32_t GetCameraVehicle()
{
    return g.cameraVehicle;
}

uint32_t GetCameraVehicleTarget()
{
    return g.cameraTarget;
}

void InterpStateSetBodyOn(bool on)
{
    g.bodyOn = on;
}

bool IsInterpBodyOn()
{
    return g.bodyOn;
}

void InterpStateSetTrail(const float* real, const float* written)
{
    // Either pointer being null drops the held pair; the old matrices remain in memory but the
    // flag hides them.
    g.trail = real && written;
    if (!g.trail) return;
    memcpy(g.trailReal, real, sizeof g.trailReal);
    memcpy(g.trailWritten, written, sizeof g.trailWritten);
}

bool GetInterpTrail(float real[16], float written[16])
{
    // On false the caller's arrays are left unwritten.
    if (!g.trail) return false;
    memcpy(real, g.trailReal, sizeof g.trailReal);
    memcpy(written, g.trailWritten, sizeof g.trailWritten);
    return true;
}
