/*
 * Turns captured camera poses and fields of view into the values one frame draws, as functions
 * that keep no state of their own. The caller owns the two histories: after a step a capture moves
 * the latest value to the previous one, and a frame then blends the pair at the phase
 * RenderPhaseFromMs gives. Drawing before the first capture returns false. The usability tests
 * guard both ends of that path, and the remaining functions turn host values into projection
 * floats, a vehicle address or a CSV row.
 */
#include "sim/interp_camera_core.h"

#include <cmath>
#include <cstring>

#include "core/format.h"

namespace {

// A frame may run at most a quarter step past either captured pose.
constexpr float kPhaseMin = -0.25f;
constexpr float kPhaseMax = 1.25f;
constexpr float kFarthest = 1e9f;
// Compared with squared distances, which spares the square root; a move of exactly 6 m still
// counts as motion.
constexpr float kJumpSquared = 36.0f;          // 6 m
constexpr float kFovCut = 0.1f;                // rad
constexpr char kVehicleTypeName[] = ".?AVVehicle@@";
constexpr uint32_t kLargestVehicleOffset = 0x400;

float Lerp(float a, float b, float t)
{
    // Not clamped: from 2 to 4, t = 1.25 gives 4.5.
    return a + (b - a) * t;
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float t)
{
    return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t)};
}

bool Usable(double v)
{
    return std::isfinite(v) && std::fabs(v) <= kFarthest;
}

}  // namespace

float RenderPhaseFromMs(double phaseMs, double nominalMs)
{
    // 8 ms of a 16 ms step gives 0.5; 24 ms gives 1.5, which is held to 1.25 below.
    const float phase = nominalMs > 0 ? static_cast<float>(phaseMs / nominalMs) : 0.0f;
    if (phase < kPhaseMin) return kPhaseMin;
    if (phase > kPhaseMax) return kPhaseMax;
    return phase;
}

CameraPose BlendPose(const CameraPose& previous, const CameraPose& latest, float phase)
{
    return {Lerp(previous.position, latest.position, phase), Lerp(previous.target, latest.target, phase),
            Lerp(previous.up, latest.up, phase)};
}

bool VectorUsable(const Vec3& v)
{
    return Usable(v.x) && Usable(v.y) && Usable(v.z);
}

float SquaredDistance(const Vec3& a, const Vec3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

bool PoseDrawable(const CameraPose& pose)
{
    // Squared, so position and target must be at least 1 mm apart; closer than that there is no
    // view direction.
    return VectorUsable(pose.position) && VectorUsable(pose.target) && VectorUsable(pose.up) &&
           SquaredDistance(pose.position, pose.target) >= 1e-6f;
}

bool IsCameraJump(const Vec3& previous, const Vec3& latest)
{
    return SquaredDistance(previous, latest) > kJumpSquared;
}

void PoseCaptured(PoseHistory& history, const CameraPose& pose)
{
    // The first capture leaves havePrevious false, so PoseToDraw shows that pose unblended until a
    // second one arrives.
    if (history.haveLatest) {
        history.previous = history.latest;
        history.havePrevious = true;
    }
    history.latest = pose;
    history.haveLatest = true;
}

bool PoseToDraw(const PoseHistory& history, float phase, CameraPose* out)
{
    if (!history.haveLatest) return false;
    *out = history.havePrevious ? BlendPose(history.previous, history.latest, phase) : history.latest;
    return true;
}

bool FovUsable(float fov)
{
    // Both bounds are exclusive, and NaN fails the comparisons.
    return fov > 0.05f && fov < 3.0f;
}

void FovCaptured(FovHistory& history, bool changed, float fov)
{
    // The first capture takes the field of view as it is, changed or not: else a camera whose
    // field of view has stood still since it was first seen would draw its first change
    // unblended, however small.
    if (!history.have) {
        history.latest = history.previous = fov;
        history.have = true;
        history.havePrevious = false;
        return;
    }
    // Ends the blend of the last change: with both values equal, every phase draws the same field
    // of view.
    if (!changed) {
        history.previous = history.latest;
        return;
    }
    history.previous = history.latest;
    history.latest = fov;
    history.havePrevious = true;
    // From 1.0 to 1.05, phase 0.5 draws 1.025; from 1.0 to 1.3 is a cut, so previous becomes 1.3
    // too and every phase draws 1.3.
    if (std::fabs(fov - history.previous) > kFovCut) history.previous = fov;
}

bool FovToDraw(const FovHistory& history, float phase, float* out)
{
    if (!history.have) return false;
    *out = history.havePrevious ? Lerp(history.previous, history.latest, phase) : history.latest;
    return true;
}

bool ComputeCameraProjection(float fov, float aspect, CameraProjection* out)
{
    // The negated range also turns away a NaN aspect.
    if (!FovUsable(fov) || !(aspect > 0.1f && aspect < 10.0f)) return false;
    const double h = fov * 0.5;
    // The field of view is horizontal; the vertical half angle follows from the aspect. With h =
    // 45 degrees and aspect 2, v = atan(0.5), about 26.6 degrees.
    const double v = std::atan(std::tan(h) / aspect);
    const double cotH = 1.0 / std::tan(h);
    const double values[10] = {cotH,        cotH,        -std::cos(h), -std::sin(h), std::cos(h),
                               -std::sin(h), std::cos(v), -std::sin(v), -std::cos(v), -std::sin(v)};
    CameraProjection p{};
    p.fovAspect[0] = fov;
    p.fovAspect[1] = aspect;
    for (int i = 0; i < 10; ++i) {
        p.planes[i] = static_cast<float>(values[i]);
        // Leaves before the copy, so a failed call never touches the caller's values.
        if (!Usable(p.planes[i])) return false;
    }
    *out = p;
    return true;
}

uint32_t VehicleFromTypeInfo(uint32_t target, uint32_t subObjectOffset, const char (&name)[kTypeNameBytes])
{
    // The name as read may run on past its end: only its first sizeof kVehicleTypeName bytes,
    // the terminator included, decide.
    static_assert(sizeof kVehicleTypeName <= kTypeNameBytes);
    if (memcmp(name, kVehicleTypeName, sizeof kVehicleTypeName) != 0) return 0;
    if (subObjectOffset > kLargestVehicleOffset) return 0;
    // A target at 0x5010 with offset 0x10 belongs to the vehicle at 0x5000.
    return target - subObjectOffset;
}

const char kCamCsvHeader[] = "kind,t_us,step,phase,cam,px,py,pz,tx,ty,tz,sc_vt,fov";

int FormatCamCsvRow(char* out, size_t size, const CamCsvRow& r)
{
    const unsigned long step = r.step;
    const unsigned camera = r.camera, vtable = r.superCameraVtable;
    if (r.hasPhase)
        return FormatString(out, size, "%c,%lld,%lu,%.4f,%08X,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%08X,%.5f\n", r.kind, r.micros,
                            step, r.phase, camera, r.position.x, r.position.y, r.position.z, r.target.x, r.target.y,
                            r.target.z, vtable, r.fov);
    // The phase field stays empty, keeping all 13 columns in line with the header.
    return FormatString(out, size, "%c,%lld,%lu,,%08X,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%08X,%.5f\n", r.kind, r.micros, step,
                        camera, r.position.x, r.position.y, r.position.z, r.target.x, r.target.y, r.target.z, vtable,
                        r.fov);
}
