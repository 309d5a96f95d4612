#pragma once
// The camera scale's rules without Windows: the multipliers' ranges, which values of the host's
// two camera classes are valid, the scaled distance and height, the field-of-view gate, the probe
// cap and the table of tracked cameras.
#include <cstddef>
#include <cstdint>

constexpr float kConsoleCameraFov = 1.0634779f;  // bits 0x3F88200B

// The multipliers as the setters and the installer keep them.
float ClampCameraFov(float v);       // 0.7..1.35
float ClampCameraDistance(float v);  // 0.7..1.6
float ClampCameraHeight(float v);    // 0.7..1.5
// Strictly between 1.0634679 and 1.0634879.
bool IsConsoleCameraFov(float v);

// The camera kinds of the table; 0 is neither or values out of range.
enum CameraKind : int32_t { kCameraNone = 0, kCameraFollow = 1, kCameraWalker = 2 };

// The four values of a camera: FollowCam angle, distance, 0, 0; WalkerCam angle, minimum,
// maximum, current.
struct CameraValues {
    float v[4];
};
// The kind the values read from a camera of class `kind` make: the class's own when they are in
// the ranges the host's cameras keep, else kCameraNone.
int32_t ValidCameraKind(int32_t kind, const CameraValues& read);
// Whether the values read differ from the ones last written (FollowCam: the first two, WalkerCam
// all four): the host has set them since, and they are its new base values.
bool CameraValuesFresh(int32_t kind, const CameraValues& read, const CameraValues& written);

// The values written for base values at distance D and height H.
CameraValues ScaleCameraValues(int32_t kind, const CameraValues& base, float distance, float height);

// The probe radius the host's camera may reach: the host's own r, capped at the tracked camera's
// base distance when that is above 0 (haveBase false: no record of that kind).
float CapProbeRadius(float r, bool haveBase, float baseDistance);
// The base distance that caps the probe: a FollowCam's distance, a WalkerCam's current one.
float CameraBaseProbeDistance(int32_t kind, const CameraValues& base);

// The camera classes whose projection the field of view may widen, by method table.
bool IsFovCameraClass(uint32_t vtable);
// The field of view to write over the projection's f with multiplier m, or false to leave it:
// the projection written last still holding the value written (the host has not reset it), an
// f outside 0.05..3, or m exactly 1.
bool CameraFovToApply(float f, float m, bool sameProjection, float lastApplied, float* out);

// The table of cameras whose distance and height this system writes.
constexpr size_t kCameraRecords = 8;
struct CameraRecord {
    uint32_t camera;  // 0: free
    int32_t kind;
    CameraValues base, written;
};
static_assert(sizeof(CameraRecord) == 40, "a record is forty bytes");
constexpr float kCameraNeverWritten = -1e9f;
// The record of `camera`, else a free one made its own (written values never written), else a
// taken record whose camera `kindNow` no longer finds of the record's kind (a camera the host has
// freed or rebuilt elsewhere), made its own; null when all are live. `kindNow` is asked only
// when no record is free.
CameraRecord* TakeCameraRecord(CameraRecord (&table)[kCameraRecords], uint32_t camera,
                               int32_t (*kindNow)(uint32_t camera, void* context), void* context);
