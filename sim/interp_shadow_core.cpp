/*
 * Keeps a two-step history per shadow owner in a slot the caller supplies, and turns it into the
 * values for one draw. ShadowBlend first brings the slot up to date: a new owner re-seeds it, a
 * new step shifts latest to previous, and a jump collapses the pair. It then blends by phase,
 * filters normal and scale over real time, and rebuilds the size from the scale. Repeated draws
 * within one step reuse the same pair, so only the phase and the filter move the result.
 */
#include "sim/interp_shadow_core.h"

#include <cmath>

#include "sim/interp_body_core.h"

namespace {

constexpr float kLimit = 1e9f;
constexpr float kJumpSquared = 100.0f;  // 10 m
// Between unit vectors a dot of 0.5 is 60 degrees; the recorded vectors are compared unnormalised,
// so their lengths shift that angle.
constexpr float kTurnDot = 0.5f;
constexpr double kSmoothGapS = 0.25;

float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float w)
{
    return {a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
}

float DistanceSquared(const Vec3& a, const Vec3& b)
{
    const Vec3 d{a.x - b.x, a.y - b.y, a.z - b.z};
    return Dot(d, d);
}

bool WithinLimit(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kLimit;
}

// Unit length when it has one, else `fallback`.
Vec3 NormalisedOr(const Vec3& v, const Vec3& fallback)
{
    const float l2 = Dot(v, v);
    // Negated so that a NaN length also takes the fallback.
    if (!(l2 > 1e-6f)) return fallback;
    const float inv = 1.0f / std::sqrt(l2);
    return {v.x * inv, v.y * inv, v.z * inv};
}

float Clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Both ends of each pair get the same value, so blending returns it unchanged until another step
// arrives. The reset also clears smoothing and lastTime, which restarts the time filter.
void Seed(ShadowSlot& s, uint32_t owner, const ShadowValues& in, uint32_t step)
{
    s = ShadowSlot{};
    s.owner = owner;
    s.lastStep = step;
    s.distance = 1;
    s.previousGround = s.latestGround = in.ground;
    s.previousNormal = s.latestNormal = in.normal;
    s.previousDirection = s.latestDirection = in.direction;
    s.previousScale = s.latestScale = in.scale;
    s.sizeRatio = 1.0f;
}

}  // namespace

int ShadowSlotOf(uint32_t owner)
{
    // Owner 0x12340 gives 0x1234 = 4660, slot 52. Owners 0x400 apart share a slot, and ShadowBlend
    // re-seeds it whenever the owner differs.
    return static_cast<int>((owner >> 4) % kShadowSlots);
}

bool ShadowInputUsable(const ShadowValues& in)
{
    if (!IsFiniteVec3(in.ground) || !IsFiniteVec3(in.normal) || !IsFiniteVec3(in.direction)) return false;
    const float n2 = Dot(in.normal, in.normal);
    if (!(n2 >= 0.25f && n2 <= 4.0f)) return false;
    return WithinLimit(in.size) && WithinLimit(in.scale);
}

float ShadowCameraScale(float scale, float writtenHeight, float realHeight)
{
    if (!(scale > 0.0f && scale < 1.0f)) return scale;
    // Scale 0.5 with the written height 0.4 above the real one becomes 0.6.
    return Clamp01(scale + (writtenHeight - realHeight) * 0.25f);
}

bool ShadowBlend(ShadowSlot& s, uint32_t owner, const ShadowValues& in, uint32_t step, float phase, bool cameraCar,
                 const ShadowTiming& timing, ShadowValues* out, float* wOut)
{
    if (s.owner != owner) {
        Seed(s, owner, in, step);
        return false;
    }
    // A scale near zero would blow up the division, so the last good ratio stays.
    if (in.scale > 0.001f) s.sizeRatio = in.size / in.scale;
    if (step != s.lastStep) {
        s.distance = StepDistance(step, s.lastStep);
        s.lastStep = step;
        s.previousGround = s.latestGround, s.latestGround = in.ground;
        s.previousNormal = s.latestNormal, s.latestNormal = in.normal;
        s.previousDirection = s.latestDirection, s.latestDirection = in.direction;
        s.previousScale = s.latestScale, s.latestScale = in.scale;
    }
    // Making both ends equal cuts the glide at every phase until the next step: 11 m squared is
    // 121, over the limit. Dropping the smoothing stops the filter from dragging old values across
    // the cut.
    if (DistanceSquared(s.previousGround, s.latestGround) > kJumpSquared) {
        s.previousGround = s.latestGround;
        s.previousScale = s.latestScale;
        s.smoothing = false;
    }
    if (Dot(s.previousNormal, s.latestNormal) < kTurnDot) {
        s.previousNormal = s.latestNormal;
        s.smoothing = false;
    }
    if (Dot(s.previousDirection, s.latestDirection) < kTurnDot) s.previousDirection = s.latestDirection;

    const float w = SpreadPhase(phase, s.distance);
    ShadowValues r;
    r.ground = Lerp(s.previousGround, s.latestGround, w);
    r.normal = Lerp(s.previousNormal, s.latestNormal, w);
    r.direction = Lerp(s.previousDirection, s.latestDirection, w);
    r.scale = s.previousScale + (s.latestScale - s.previousScale) * w;
    // The ground height still comes from the blend.
    if (cameraCar) {
        r.ground.x = in.ground.x;
        r.ground.z = in.ground.z;
        r.direction = in.direction;
    }
    r.normal = NormalisedOr(r.normal, s.latestNormal);
    r.direction = NormalisedOr(r.direction, s.latestDirection);
    if (!IsFiniteVec3(r.ground) || !IsFiniteVec3(r.normal) || !IsFiniteVec3(r.direction)) return false;
    r.scale = Clamp01(r.scale);

    if (timing.smoothMs > 0) {
        const double tau = timing.smoothMs * 0.001;
        // -1 marks the absence of an earlier time and makes the filter restart below.
        const double dt = s.lastTime && timing.ticksPerSecond > 0
                              ? static_cast<double>(timing.now - s.lastTime) / timing.ticksPerSecond
                              : -1.0;
        s.lastTime = timing.now;
        if (!s.smoothing || dt <= 0 || dt > kSmoothGapS) {
            s.smoothNormal = r.normal;
            s.smoothScale = r.scale;
            s.smoothing = true;
        } else {
            // The exponential makes the result independent of frame rate: with smoothMs 50 and 10
            // ms elapsed, k = 1 - exp(-0.2), about 0.18.
            const float k = static_cast<float>(1.0 - std::exp(-dt / tau));
            s.smoothNormal = Lerp(s.smoothNormal, r.normal, k);
            s.smoothScale = s.smoothScale + (r.scale - s.smoothScale) * k;
            const float l2 = Dot(s.smoothNormal, s.smoothNormal);
            // Nearly opposite normals can cancel out; this draw then keeps the unsmoothed blend
            // and the next one restarts the filter.
            if (l2 > 1e-6f && IsFiniteVec3(s.smoothNormal) && WithinLimit(s.smoothScale)) {
                s.smoothNormal = NormalisedOr(s.smoothNormal, r.normal);
                r.normal = s.smoothNormal;
                r.scale = s.smoothScale;
            } else {
                s.smoothing = false;
            }
        }
    }
    // Size follows the smoothed scale: 3 at scale 0.5 gives ratio 6, so a scale of 0.4 draws 2.4.
    r.size = r.scale * s.sizeRatio;
    if (!WithinLimit(r.size) || !WithinLimit(r.scale)) return false;
    *out = r;
    if (wOut) *wOut = w;
    return true;
}
