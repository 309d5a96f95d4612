#pragma once
// The arithmetic of body, prop and vehicle interpolation: the history tables and their lookup,
// the step distance and the phase spread over it, the quaternion and matrix functions, the
// common transform interpolation, the blend of a skeletal pose and the search for the car under
// a mission arrow. No Windows header: host values arrive as arguments and the results say what
// to write, so the same code runs in the DLL and in the native tests.
//
// A host matrix is 16 floats, row-major: the rotation in rows 0 to 2, the translation in row 3
// (floats 12 to 14), row vectors multiplied from the left. Quaternions are (x, y, z, w).
#include <cstddef>
#include <cstdint>

#include "sim/interp_camera_core.h"

struct Quat {
    float x, y, z, w;
};

constexpr int kMatrixFloats = 16;
constexpr int kTranslationRow = 12;  // the first float of the translation

// Finite and within +-1e9 in every component.
bool IsFiniteVec3(const Vec3& v);
// All 16 floats finite and within +-1e9.
bool MatrixUsable(const float m[kMatrixFloats]);
Vec3 MatrixTranslation(const float m[kMatrixFloats]);
void SetMatrixTranslation(float m[kMatrixFloats], const Vec3& t);

// The row-major product of two affine matrices (the fourth column comes out 0, 0, 0, 1).
void MatrixMulAffine(const float a[kMatrixFloats], const float b[kMatrixFloats], float out[kMatrixFloats]);
// The rotation of a unit quaternion as three rows of three.
void QuatToMatrix3(const Quat& q, float rows[9]);
// A host matrix of the rotation and the translation.
void MatrixFromQuat(const Quat& q, const Vec3& translation, float out[kMatrixFloats]);
// The rotation of the matrix by the trace method (the largest diagonal element where the trace
// is not positive).
Quat MatrixToQuat(const float m[kMatrixFloats]);
// Rows 0 to 2 unit and orthogonal within 1e-3: a rotation a quaternion can stand for. A matrix
// with scale or shear is not rebuilt from one, or it would lose them.
bool RowsOrthonormal(const float m[kMatrixFloats]);

// The normalised linear blend along the shorter arc; false when the result has no length.
bool QuatNlerp(const Quat& a, const Quat& b, float t, Quat* out);
struct RotationStats {
    uint32_t blends = 0;
    uint32_t slerps = 0;   // of them by spherical blend: a step rotation over about 36 degrees
    float largestDeg = 0;  // the largest step rotation blended by slerp
};
// The spherical blend along the shorter arc where the two are far apart, else QuatNlerp.
bool QuatSlerp(const Quat& a, const Quat& b, float t, RotationStats& stats, Quat* out);

// Steps between two samples of an object, 1 to 16.
uint32_t StepDistance(uint32_t current, uint32_t last);
// The phase for an object sampled `distance` steps apart: the frame's phase over one step,
// spread over all of them.
float SpreadPhase(float phase, uint32_t distance);

// One object's transform history (props, other vehicles, the camera vehicle).
struct TransformEntry {
    uint32_t key;  // the object; 0 free
    uint32_t lastStep;
    uint32_t distance;
    Vec3 previous, latest;
    Quat previousQ, latestQ;
    Vec3 written;  // the translation last written
};
static_assert(sizeof(TransformEntry) == 80, "the table's entries are 80 bytes");
constexpr int kTransformSlots = 1024;

// One pose engine's history: every joint's position and rotation at the last two samples.
constexpr int kMaxJoints = 128;
struct PoseEntry {
    uint32_t key;  // the pose engine; 0 free
    uint32_t lastStep;
    uint32_t distance;
    int32_t joints;
    float lastRootJump;  // m, for the far-character figures
    Quat previousQ[kMaxJoints];
    Vec3 previousP[kMaxJoints];
    Quat latestQ[kMaxJoints];
    Vec3 latestP[kMaxJoints];
};
static_assert(sizeof(PoseEntry) == 7188, "the table's entries are 7,188 bytes");
constexpr int kPoseSlots = 512;

// The slot of `key` among 16 probed from (key >> 4) modulo the table's size: its own, else
// (when `mayTake`) the first free one or one unused for more than 8 steps; -1 for none.
int TransformHistoryLookup(const TransformEntry* table, uint32_t key, uint32_t step);
int PoseHistoryLookup(const PoseEntry* table, uint32_t key, uint32_t step, bool mayTake);
// In the current step and holding an entry: no step ran since it was last sampled.
bool SampledThisStep(const TransformEntry& e, uint32_t key, uint32_t step);

// What TransformInterp leaves to write into the host's matrix.
enum class TransformWrite { None, Translation, Whole };
struct TransformResult {
    TransformWrite write = TransformWrite::None;
    float matrix[kMatrixFloats];  // Whole: all of it; Translation: floats 12 to 14
    bool seeded = false;          // a new object: recorded, nothing written
    // the diagnostic line's figures, when the drawn position is far from the latest or the
    // latest near the world's origin
    bool unusual = false;
    bool nearOrigin = false;
    float distance = 0, w = 0;
    Vec3 drawn{};
};
// The transform between the object's last two samples at the frame's phase, from the matrix as
// the host holds it. The first sight of an object seeds its entry; the first call of a step
// takes a new sample where the host moved the object since the last write.
TransformResult TransformInterp(const float matrix[kMatrixFloats], TransformEntry& e, uint32_t object, uint32_t step,
                                float phase, bool rotationOn, RotationStats& stats);

// The host's joint records, 144 bytes each: the local matrix, the world matrix at +64 (its
// translation at +112), the parent pointer at +128.
constexpr size_t kJointBytes = 144;
constexpr size_t kJointWorld = 64;

struct FarStats {
    uint32_t overOne = 0, overTwoToFive = 0, overSixOrMore = 0;
    float largest = 0;
    double sum = 0;
    uint32_t Count() const { return overOne + overTwoToFive + overSixOrMore; }
};

// Callers of the pose hook, by return address.
struct CallerRow {
    uint32_t caller;
    uint32_t inStep, render, interpolated;
};
constexpr int kMaxCallers = 12;
struct CallerStats {
    CallerRow rows[kMaxCallers];
    int count = 0;
};
// The caller's row, counted; null when the table is full and the caller new.
CallerRow* NoteCaller(CallerStats& stats, uint32_t caller, bool inStep);

// The pose between the slot's last two samples at the spread phase `w`, into the joint buffer;
// true when it changed the buffer.
bool InterpBlendPose(const PoseEntry& slot, uint8_t* joints, int count, bool rotationOn, float w, RotationStats& stats);

// One call of the pose hook, after the host computed the pose into `joints`.
struct PoseCall {
    uint32_t engine, caller;
    uint32_t step;
    bool inStep;
    bool rotationOn;
    float phase;
    bool fromDraw;  // the host's character draw, whose figures the far-character statistics keep
};
enum class PoseOutcome {
    Seeded,     // recorded as new, nothing written
    Recorded,   // history only
    Unchanged,  // a render call that left the buffer as the host computed it
    Written,    // a render call whose blended buffer is to be written back
};
PoseOutcome PoseEngineEnd(PoseEntry& slot, const PoseCall& call, uint8_t* joints, int count, FarStats& far,
                          RotationStats& stats);

// Every joint's world matrix finite and within +-1e9.
bool JointsUsable(const uint8_t* joints, int count);

// The camera vehicle's matrix is a rigid transform: its rotation rows about unit length and
// the last float about 1. The squared row lengths go to `rowsSq` for the log line.
bool TrailMatrixRigid(const float m[kMatrixFloats], float rowsSq[3]);

// The search for the car under a mission arrow: each live car considered in turn.
struct ArrowSearch {
    bool found = false;
    float bestSq = 0;
    Vec3 offset{};
};
// Whether a car's entry, last sampled at `lastStep`, is live for the arrows drawn in step `step`:
// sampled in the last 8 steps, or since the draws of the previous frame, drawn at step
// `previousFrameStep`. A car drawn in every frame is followed however many steps its frame took,
// as its own draw blends it over all of them; a car not drawn lately is not looked at.
bool ArrowEntryLive(uint32_t lastStep, uint32_t step, uint32_t previousFrameStep);
// Whether a car at `point` (in x and z within a quarter metre) can be the one under the arrow.
bool ArrowCouldBeOver(const Vec3& arrow, const Vec3& point);
// A car's recorded history and its translation now; `arrow` the arrow's translation.
void ArrowConsiderCar(ArrowSearch& search, const Vec3& arrow, const TransformEntry& e, uint32_t step, float phase,
                      const Vec3& current);
