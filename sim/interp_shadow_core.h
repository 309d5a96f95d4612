#pragma once
// Blob-shadow smoothing's arithmetic: a shadow record's values (ground point, ground normal,
// direction, size, scale) recorded per step in 64 direct-mapped slots and, at each draw, blended
// between the last two steps at the owner's spread phase, with the jump cuts and the time
// smoothing of the normal and the scale. No Windows header: the step, the phase and the times
// arrive as arguments.
#include <cstdint>

#include "sim/interp_camera_core.h"

constexpr int kShadowSlots = 64;

struct ShadowValues {
    Vec3 ground, normal, direction;
    float size, scale;
};

struct ShadowSlot {
    uint32_t owner;  // 0 free
    uint32_t lastStep;
    uint32_t distance;
    Vec3 previousGround, latestGround;
    Vec3 previousNormal, latestNormal;
    Vec3 previousDirection, latestDirection;
    float previousScale, latestScale;
    float sizeRatio;
    Vec3 smoothNormal;
    float smoothScale;
    bool smoothing;
    int64_t lastTime;  // 0: none
};

// The slot an owner maps to: (owner >> 4) mod 64.
int ShadowSlotOf(uint32_t owner);

// The input as the rules take it: the three vectors finite and within +-1e9, the normal's
// squared length in 0.25..4, size and scale within +-1e9.
bool ShadowInputUsable(const ShadowValues& in);

// The camera car's input scale, when strictly between 0 and 1: scale + (written height - real
// height) x 0.25, clamped to 0..1.
float ShadowCameraScale(float scale, float writtenHeight, float realHeight);

struct ShadowTiming {
    float smoothMs;          // 0: no time smoothing
    int64_t now;             // the call's time, in counter ticks
    double ticksPerSecond;
};

// One draw of `owner`'s shadow with `in` at step `step` and frame phase `phase`; true with the
// values to write in *out, false when the host's are to stand (a slot seeded or taken over, or
// a result out of range). `cameraCar` keeps the ground point's x and z and the direction.
bool ShadowBlend(ShadowSlot& slot, uint32_t owner, const ShadowValues& in, uint32_t step, float phase, bool cameraCar,
                 const ShadowTiming& timing, ShadowValues* out, float* w);
