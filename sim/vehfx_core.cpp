/*
 * Collects objects in one list while steps run, then hands it over whole to a second, which later
 * frames without steps can reuse until it expires.
 */
#include "sim/vehfx_core.h"

void VehFxListAdd(VehFxLists& l, uint32_t object)
{
    if (!object || l.stepCount >= kVehFxListCap) return;
    for (int i = 0; i < l.stepCount; ++i)
        if (l.step[i] == object) return;
    l.step[l.stepCount++] = object;
}

void VehFxListTake(VehFxLists& l, uint32_t nowMs)
{
    for (int i = 0; i < l.stepCount; ++i) l.render[i] = l.step[i];
    l.renderCount = l.stepCount;
    l.stepCount = 0;
    l.renderTakenMs = nowMs;
}

void VehFxListExpire(VehFxLists& l, uint32_t nowMs)
{
    // Unsigned subtraction survives the tick count's wrap: taken at 0xFFFFFFF0, a now of 0x10
    // gives 32 ms.
    if (nowMs - l.renderTakenMs > kVehFxListLifeMs) VehFxListDrop(l);
}

void VehFxListDrop(VehFxLists& l)
{
    l.stepCount = 0;
    l.renderCount = 0;
}

float VehFxStepTime(bool fixedSteps, bool allCars, uint32_t object, uint32_t player, float hostTime)
{
    if (!fixedSteps) return hostTime;
    if (allCars) return 0.0f;
    // Without the null test, object 0 would match an unknown player of 0.
    return object && object == player ? 0.0f : hostTime;
}

float VehFxFrameSeconds(uint32_t ms)
{
    return static_cast<float>(ms / 1000.0);
}
