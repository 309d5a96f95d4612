/*
 * Turns the values read from a camera into the ones to write back. A reading is checked for its
 * kind, then compared with the last values written to tell a new setting of the host's from this
 * system's own output. Scaling starts from the kept base values, so multipliers don't compound
 * from frame to frame. Nothing is stored here: the record table belongs to the caller.
 */
#include "render/fixes/camera_core.h"

#include <cmath>

namespace {

float Clamp(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;  // NaN too
    return v > hi ? hi : v;
}

// The third and fourth slots of a FollowCam are not its own: they stay 0 in what is written.
constexpr float kMinAngle = 0.15f, kMaxAngle = 1.55f;

// Scales the cosine of the angle, so a larger height gives a smaller angle: 1.2 at height 1.5 has
// cosine 0.362, which becomes 0.544, an angle of about 1.0. The ±0.98 limit keeps acos within its
// domain.
float ScaledAngle(float angle, float height)
{
    if (height == 1.0f) return angle;
    const float k = Clamp(std::cos(angle) * height, -0.98f, 0.98f);
    return Clamp(std::acos(k), kMinAngle, kMaxAngle);
}

bool AngleValid(float a)
{
    return a > -10.0f && a < 10.0f;
}

}  // namespace

float ClampCameraFov(float v)
{
    return Clamp(v, 0.7f, 1.35f);
}

float ClampCameraDistance(float v)
{
    return Clamp(v, 0.7f, 1.6f);
}

float ClampCameraHeight(float v)
{
    return Clamp(v, 0.7f, 1.5f);
}

bool IsConsoleCameraFov(float v)
{
    return v > 1.0634679f && v < 1.0634879f;
}

int32_t ValidCameraKind(int32_t kind, const CameraValues& read)
{
    const float* v = read.v;
    if (kind == kCameraFollow) return AngleValid(v[0]) && v[1] > 0.0f && v[1] < 1000.0f ? kCameraFollow : kCameraNone;
    if (kind == kCameraWalker)
        return AngleValid(v[0]) && v[1] > 0.0f && v[2] >= v[1] && v[2] < 1000.0f ? kCameraWalker : kCameraNone;
    return kCameraNone;
}

bool CameraValuesFresh(int32_t kind, const CameraValues& read, const CameraValues& written)
{
    // The comparison is exact, so one changed bit in a compared slot makes the reading fresh.
    const int n = kind == kCameraWalker ? 4 : 2;
    for (int i = 0; i < n; ++i)
        if (read.v[i] != written.v[i]) return true;
    return false;
}

CameraValues ScaleCameraValues(int32_t kind, const CameraValues& base, float distance, float height)
{
    CameraValues out{};
    out.v[0] = ScaledAngle(base.v[0], height);
    if (kind == kCameraFollow) {
        out.v[1] = Clamp(base.v[1] * distance, 2.0f, 40.0f);
        return out;
    }
    const float minimum = Clamp(base.v[1] * distance, 1.5f, 40.0f);
    float maximum = base.v[2] * distance;
    if (maximum > 40.0f) maximum = 40.0f;
    // Raising the low bound can pass the scaled maximum: base 1 and 1 at distance 0.7 give minimum
    // 1.5 and maximum 0.7, which becomes 1.5. The clamp of the current distance needs them in
    // order.
    if (!(maximum >= minimum)) maximum = minimum;
    out.v[1] = minimum;
    out.v[2] = maximum;
    out.v[3] = Clamp(base.v[3] * distance, minimum, maximum);
    return out;
}

float CapProbeRadius(float r, bool haveBase, float baseDistance)
{
    return haveBase && baseDistance > 0.0f && baseDistance < r ? baseDistance : r;
}

float CameraBaseProbeDistance(int32_t kind, const CameraValues& base)
{
    return kind == kCameraWalker ? base.v[3] : base.v[1];
}

bool IsFovCameraClass(uint32_t vtable)
{
    // FollowCam, WalkerCam and the three other cameras of play.
    static const uint32_t kClasses[] = {0x6152F4, 0x614C8C, 0x61553C, 0x61504C, 0x6151F4};
    for (uint32_t c : kClasses)
        if (c == vtable) return true;
    return false;
}

bool CameraFovToApply(float f, float m, bool sameProjection, float lastApplied, float* out)
{
    if (m == 1.0f) return false;
    // Without this the multiplier would act on its own result: 1.0 at 1.2 gives 1.2, then 1.44 on
    // the next frame.
    if (sameProjection && f == lastApplied) return false;
    if (!(f > 0.05f && f < 3.0f)) return false;
    *out = Clamp(f * m, 0.3f, 2.6f);
    return true;
}

// `camera` must not be 0, since 0 would match a free record and return it without setting it up.
CameraRecord* TakeCameraRecord(CameraRecord (&table)[kCameraRecords], uint32_t camera,
                               int32_t (*kindNow)(uint32_t camera, void* context), void* context)
{
    CameraRecord* free = nullptr;
    for (CameraRecord& r : table) {
        if (r.camera == camera) return &r;
        // The scan goes on past a free record, because the camera's own may come later.
        if (!r.camera && !free) free = &r;
    }
    if (!free) {
        // Records are otherwise freed only by a pass after a menu change: cameras rebuilt at
        // level loads would fill the table for good.
        for (CameraRecord& r : table) {
            if (kindNow(r.camera, context) == r.kind) continue;
            free = &r;
            break;
        }
        if (!free) return nullptr;
    }
    *free = CameraRecord{};
    free->camera = camera;
    // No valid angle equals this mark, so the first valid reading counts as fresh. The kind is
    // still kCameraNone here and is left to the caller.
    for (float& w : free->written.v) w = kCameraNeverWritten;
    return free;
}
