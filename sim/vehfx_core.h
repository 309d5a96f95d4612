#pragma once
// The vehicle effects clock's lists: the cars the fixed steps updated in this frame (at most 96,
// each once), the copy the render stage updates, and how long that copy serves. No Windows
// header: objects and tick counts arrive as numbers.
#include <cstdint>

constexpr int kVehFxListCap = 96;
constexpr uint32_t kVehFxListLifeMs = 100;

struct VehFxLists {
    uint32_t step[kVehFxListCap];
    int stepCount = 0;
    uint32_t render[kVehFxListCap];
    int renderCount = 0;
    uint32_t renderTakenMs = 0;
};

// An object updated in a step: listed unless already there, null or the list is full.
void VehFxListAdd(VehFxLists& l, uint32_t object);
// After a frame's steps: the render list becomes the step list's copy, taken at `nowMs`; the step
// list starts again.
void VehFxListTake(VehFxLists& l, uint32_t nowMs);
// At the render stage: a render list older than 100 ms is dropped (both lists emptied).
void VehFxListExpire(VehFxLists& l, uint32_t nowMs);
// Both lists emptied.
void VehFxListDrop(VehFxLists& l);

// What a step's update of `object` is given: 0 when the render stage is to advance it instead
// (the fixed steps in force, and all cars or the player's), else the host's time.
float VehFxStepTime(bool fixedSteps, bool allCars, uint32_t object, uint32_t player, float hostTime);

// The render stage's time for a frame of `ms` milliseconds, in seconds.
float VehFxFrameSeconds(uint32_t ms);
