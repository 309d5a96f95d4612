/*
 * Records where drawn objects and joints stood at their last two samples and blends between them,
 * working only on memory the caller hands in. A caller first finds a slot by key, then passes that
 * entry with the host's matrix or joint buffer to TransformInterp or PoseEngineEnd. The first call
 * in a new step moves the latest sample to previous and reads a new one; further calls in that
 * step reuse the pair. The frame's phase is spread over the steps between the samples before it
 * weights the blend. The arrow search reads the same transform entries without changing them.
 */
#include "sim/interp_body_core.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr float kFarthest = 1e9f;
constexpr float kLongestBlendSq = 100.0f;  // 10 m: anything farther is a jump, drawn as it is
constexpr float kUnusualSq = 9.0f;         // 3 m
constexpr float kNearOriginSq = 25.0f;     // 5 m
constexpr float kSlerpBelow = 0.95f;       // |a.b| under it: a step rotation over about 36 degrees
// Compared with |a.b| of the two sampled quaternions: 0.2 is a half-angle of about 78 degrees, so
// a step rotation over about 157 degrees is not blended and only the translation is written.
constexpr float kSameRotationAbove = 0.2f;
constexpr float kRigidTolerance = 1e-3f;
constexpr float kMovedRootSq = 1e-4f;  // 1 cm
// A slot idle for more than this many steps may be given to another key; ArrowEntryLive uses the
// same figure as its shortest window.
constexpr uint32_t kStaleSteps = 8;
constexpr uint32_t kLongestDistance = 16;
constexpr int kProbes = 16;
constexpr double kSlerpDegrees = 114.5916;  // 2 x 180 / pi: the rotation is twice the half-angle

bool Usable(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kFarthest;
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

bool Differ(const Vec3& a, const Vec3& b)
{
    return a.x != b.x || a.y != b.y || a.z != b.z;
}

float Dot(const Quat& a, const Quat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The negated comparison also refuses a NaN length, and `out` is left untouched on failure.
bool Normalised(double x, double y, double z, double w, Quat* out)
{
    const double sq = x * x + y * y + z * z + w * w;
    if (!(sq > 1e-12)) return false;
    const double inv = 1.0 / std::sqrt(sq);
    *out = {static_cast<float>(x * inv), static_cast<float>(y * inv), static_cast<float>(z * inv),
            static_cast<float>(w * inv)};
    return true;
}

// The floor keeps rounding below zero from giving NaN, and keeps the divisor MatrixToQuat builds
// from this above zero.
double Root(double v)
{
    return std::sqrt(v > 1e-12 ? v : 1e-12);
}

void ReadWorld(const uint8_t* joints, int i, float m[kMatrixFloats])
{
    memcpy(m, joints + static_cast<size_t>(i) * kJointBytes + kJointWorld, sizeof(float) * kMatrixFloats);
}

void WriteWorld(uint8_t* joints, int i, const float m[kMatrixFloats])
{
    memcpy(joints + static_cast<size_t>(i) * kJointBytes + kJointWorld, m, sizeof(float) * kMatrixFloats);
}

Vec3 JointTranslation(const uint8_t* joints, int i)
{
    float m[kMatrixFloats];
    ReadWorld(joints, i, m);
    return MatrixTranslation(m);
}

// Key 0x12345670 in a table of 1024 starts at slot 359 and probes up to 374, wrapping at the
// table's end. A slot that was taken over still holds its old key and samples; the mismatch is
// what makes TransformInterp and PoseEngineEnd seed it.
template <class Entry>
int HistoryLookup(const Entry* table, int size, uint32_t key, uint32_t step, bool mayTake)
{
    const int start = static_cast<int>((key >> 4) % static_cast<uint32_t>(size));
    int taken = -1;
    for (int i = 0; i < kProbes; ++i) {
        const int slot = (start + i) % size;
        const Entry& e = table[slot];
        if (e.key == key) return slot;
        // Only remembered, not returned at once: the key's own slot may lie further along, and
        // stopping here would give one object two histories. The unsigned difference holds across
        // a wrap of the step counter; 8 idle steps keep the slot, 9 release it.
        if (taken < 0 && (e.key == 0 || step - e.lastStep > kStaleSteps)) taken = slot;
    }
    return mayTake ? taken : -1;
}

// Makes both samples equal, so a blend before the next step gives back the same pose. Quaternions
// are filled only with rotation on, so a history recorded with it off cannot serve once it is
// switched on. The count must not exceed kMaxJoints.
void SeedPose(PoseEntry& slot, const PoseCall& call, const uint8_t* joints, int count)
{
    slot.key = call.engine;
    slot.joints = count;
    slot.lastStep = call.step;
    slot.distance = 1;
    slot.lastRootJump = 0;
    for (int i = 0; i < count; ++i) {
        float m[kMatrixFloats];
        ReadWorld(joints, i, m);
        slot.previousP[i] = slot.latestP[i] = MatrixTranslation(m);
        if (call.rotationOn) slot.previousQ[i] = slot.latestQ[i] = MatrixToQuat(m);
    }
}

// Counts a root movement of 0.1 to 5 m that follows a call with almost none, by the steps it was
// spread over. A second draw in the same step finds its own jump in lastRootJump and is not
// counted again.
void NoteFarJump(PoseEntry& slot, FarStats& far)
{
    const float jump = std::sqrt(SquaredDistance(slot.previousP[0], slot.latestP[0]));
    if (jump > 0.1f && jump < 5.0f && slot.lastRootJump < 0.001f) {
        if (slot.distance <= 1) far.overOne += 1;
        else if (slot.distance <= 5) far.overTwoToFive += 1;
        else far.overSixOrMore += 1;
        if (jump > far.largest) far.largest = jump;
        far.sum += jump;
    }
    slot.lastRootJump = jump;
}

}  // namespace

bool IsFiniteVec3(const Vec3& v)
{
    return VectorUsable(v);
}

bool MatrixUsable(const float m[kMatrixFloats])
{
    for (int i = 0; i < kMatrixFloats; ++i)
        if (!Usable(m[i])) return false;
    return true;
}

Vec3 MatrixTranslation(const float m[kMatrixFloats])
{
    return {m[kTranslationRow], m[kTranslationRow + 1], m[kTranslationRow + 2]};
}

void SetMatrixTranslation(float m[kMatrixFloats], const Vec3& t)
{
    m[kTranslationRow] = t.x;
    m[kTranslationRow + 1] = t.y;
    m[kTranslationRow + 2] = t.z;
}

void MatrixMulAffine(const float a[kMatrixFloats], const float b[kMatrixFloats], float out[kMatrixFloats])
{
    // Built apart from `out`, so `out` may be the same array as `a` or `b`. With row vectors the
    // result applies `a` first, then `b`.
    float r[kMatrixFloats];
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            float v = a[row * 4] * b[col] + a[row * 4 + 1] * b[4 + col] + a[row * 4 + 2] * b[8 + col];
            if (row == 3) v += b[12 + col];
            r[row * 4 + col] = v;
        }
        r[row * 4 + 3] = row == 3 ? 1.0f : 0.0f;
    }
    memcpy(out, r, sizeof r);
}

// The signs of the w terms must agree with the differences MatrixToQuat takes, such as m21 - m12
// for x; changed in one place only, a round trip would return the inverse rotation.
void QuatToMatrix3(const Quat& q, float r[9])
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    r[0] = 1 - 2 * (y * y + z * z), r[1] = 2 * (x * y - w * z), r[2] = 2 * (x * z + w * y);
    r[3] = 2 * (x * y + w * z), r[4] = 1 - 2 * (x * x + z * z), r[5] = 2 * (y * z - w * x);
    r[6] = 2 * (x * z - w * y), r[7] = 2 * (y * z + w * x), r[8] = 1 - 2 * (x * x + y * y);
}

void MatrixFromQuat(const Quat& q, const Vec3& t, float out[kMatrixFloats])
{
    float r[9];
    QuatToMatrix3(q, r);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out[row * 4 + col] = r[row * 3 + col];
        out[row * 4 + 3] = 0;
    }
    SetMatrixTranslation(out, t);
    out[15] = 1;
}

// Each branch divides by four times a component that is well away from zero for a rotation. The
// identity has trace 3, so s = 4 and w = 1; a half turn about x has trace -1, takes the second
// branch and gives x = 1, w = 0. Scaled rows give a quaternion that is not unit length.
Quat MatrixToQuat(const float m[kMatrixFloats])
{
    // m(r, c) is row r, column c
    const double m00 = m[0], m01 = m[1], m02 = m[2];
    const double m10 = m[4], m11 = m[5], m12 = m[6];
    const double m20 = m[8], m21 = m[9], m22 = m[10];
    const double trace = m00 + m11 + m22;
    double x, y, z, w;
    if (trace > 0) {
        const double s = 2 * Root(1 + trace);
        w = s / 4, x = (m21 - m12) / s, y = (m02 - m20) / s, z = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2 * Root(1 + m00 - m11 - m22);
        w = (m21 - m12) / s, x = s / 4, y = (m01 + m10) / s, z = (m02 + m20) / s;
    } else if (m11 > m22) {
        const double s = 2 * Root(1 + m11 - m00 - m22);
        w = (m02 - m20) / s, x = (m01 + m10) / s, y = s / 4, z = (m12 + m21) / s;
    } else {
        const double s = 2 * Root(1 + m22 - m00 - m11);
        w = (m10 - m01) / s, x = (m02 + m20) / s, y = (m12 + m21) / s, z = s / 4;
    }
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

bool RowsOrthonormal(const float m[kMatrixFloats])
{
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            const float d = m[i * 4] * m[j * 4] + m[i * 4 + 1] * m[j * 4 + 1] + m[i * 4 + 2] * m[j * 4 + 2];
            // Written as a negated <= so that a NaN dot product fails the test too.
            if (!(std::fabs(d - (i == j ? 1.0f : 0.0f)) <= kRigidTolerance)) return false;
        }
    }
    return true;
}

bool QuatNlerp(const Quat& a, const Quat& b, float t, Quat* out)
{
    // q and -q are the same rotation; flipping b when the dot product is negative avoids blending
    // the long way round.
    const float s = Dot(a, b) >= 0 ? 1.0f : -1.0f;
    return Normalised(a.x + (s * b.x - a.x) * t, a.y + (s * b.y - a.y) * t, a.z + (s * b.z - a.z) * t,
                      a.w + (s * b.w - a.w) * t, out);
}

// For a dot product of 0.7071 theta is 45 degrees, a rotation of 90; at t = 0.5 both weights are
// sin 22.5 / sin 45, about 0.541. Every call counts as a blend, including those that fall through
// to QuatNlerp or fail.
bool QuatSlerp(const Quat& a, const Quat& b, float t, RotationStats& stats, Quat* out)
{
    stats.blends += 1;
    const float dot = Dot(a, b);
    const float d = std::fabs(dot);
    if (d < kSlerpBelow) {
        const double theta = std::acos(d < 1.0f ? d : 1.0f);
        const float degrees = static_cast<float>(theta * kSlerpDegrees);
        if (degrees > stats.largestDeg) stats.largestDeg = degrees;
        const double sinTheta = std::sin(theta);
        if (sinTheta > 0.0001) {
            const double s = dot >= 0 ? 1.0 : -1.0;
            const double ka = std::sin((1 - t) * theta) / sinTheta, kb = s * std::sin(t * theta) / sinTheta;
            if (Normalised(a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb, out)) {
                stats.slerps += 1;
                return true;
            }
        }
    }
    return QuatNlerp(a, b, t, out);
}

// Repeated calls in one step count as 1. A `last` ahead of `current` wraps to a huge difference
// and comes out as 16.
uint32_t StepDistance(uint32_t current, uint32_t last)
{
    if (current == last) return 1;
    const uint32_t d = current - last;
    return d <= kLongestDistance ? d : kLongestDistance;
}

// Drawing runs one step behind the latest sample, so of a movement over 4 steps only the last
// quarter is covered: phase 0 gives 0.75, 0.5 gives 0.875 and 1 gives 1.
float SpreadPhase(float phase, uint32_t distance)
{
    if (distance <= 1) return phase;
    return 1.0f - (1.0f - phase) / static_cast<float>(distance);
}

int TransformHistoryLookup(const TransformEntry* table, uint32_t key, uint32_t step)
{
    return HistoryLookup(table, kTransformSlots, key, step, true);
}

int PoseHistoryLookup(const PoseEntry* table, uint32_t key, uint32_t step, bool mayTake)
{
    return HistoryLookup(table, kPoseSlots, key, step, mayTake);
}

bool SampledThisStep(const TransformEntry& e, uint32_t key, uint32_t step)
{
    return e.key == key && e.lastStep == step;
}

// The caller must write back what `write` names. An unusable matrix returns None before the entry
// is touched, so its history survives.
TransformResult TransformInterp(const float matrix[kMatrixFloats], TransformEntry& e, uint32_t object, uint32_t step,
                                float phase, bool rotationOn, RotationStats& stats)
{
    TransformResult r;
    if (!MatrixUsable(matrix)) return r;
    const Vec3 t = MatrixTranslation(matrix);
    if (e.key != object) {
        e.key = object;
        e.lastStep = step;
        e.distance = 1;
        // `written` starts as the host's own translation, so an object that has not moved by the
        // next step is not sampled anew.
        e.previous = e.latest = e.written = t;
        e.previousQ = e.latestQ = MatrixToQuat(matrix);
        r.seeded = true;
        return r;
    }
    if (e.lastStep != step) {
        e.distance = StepDistance(step, e.lastStep);
        e.lastStep = step;
        // Shifted even when no new sample follows: both ends are then equal and the object rests
        // at its latest position instead of repeating its last movement every step.
        e.previous = e.latest;
        e.previousQ = e.latestQ;
        // A translation other than the one written is the host's own: a new sample.
        if (Differ(t, e.written)) {
            e.latest = t;
            e.latestQ = MatrixToQuat(matrix);
        }
    }
    const float w = SpreadPhase(phase, e.distance);
    const Vec3 drawn = Lerp(e.previous, e.latest, w);
    const float fromLatest = SquaredDistance(drawn, e.latest);
    if (!IsFiniteVec3(drawn) || fromLatest > kLongestBlendSq) return r;
    // Kept exactly as handed out, because Differ compares bit for bit: a host matrix still holding
    // this value at the next step is recognised as ours and does not become a sample.
    e.written = drawn;

    r.drawn = drawn;
    r.w = w;
    r.distance = std::sqrt(fromLatest);
    r.nearOrigin = e.latest.x * e.latest.x + e.latest.z * e.latest.z < kNearOriginSq;
    r.unusual = fromLatest > kUnusualSq || r.nearOrigin;

    Quat q;
    // QuatSlerp stands last because it counts in the statistics; a scaled matrix or too large a
    // turn is ruled out before it and falls to the translation alone.
    if (rotationOn && RowsOrthonormal(matrix) && std::fabs(Dot(e.previousQ, e.latestQ)) > kSameRotationAbove &&
        QuatSlerp(e.previousQ, e.latestQ, w, stats, &q)) {
        MatrixFromQuat(q, drawn, r.matrix);
        if (MatrixUsable(r.matrix)) {
            r.write = TransformWrite::Whole;
            return r;
        }
    }
    memcpy(r.matrix, matrix, sizeof r.matrix);
    SetMatrixTranslation(r.matrix, drawn);
    r.write = TransformWrite::Translation;
    return r;
}

// Rows are never replaced: once 12 callers are known, a new one gets null while the known ones go
// on counting. The `interpolated` figure is not touched here.
CallerRow* NoteCaller(CallerStats& stats, uint32_t caller, bool inStep)
{
    CallerRow* row = nullptr;
    for (int i = 0; i < stats.count && !row; ++i)
        if (stats.rows[i].caller == caller) row = &stats.rows[i];
    if (!row) {
        if (stats.count == kMaxCallers) return nullptr;
        row = &stats.rows[stats.count++];
        *row = CallerRow{caller, 0, 0, 0};
    }
    if (inStep) row->inStep += 1;
    else row->render += 1;
    return row;
}

// With rotation off the whole skeleton is shifted by the root's offset and keeps the host's joint
// rotations; with it on, each joint is blended from its own samples.
bool InterpBlendPose(const PoseEntry& slot, uint8_t* joints, int count, bool rotationOn, float w, RotationStats& stats)
{
    if (!rotationOn) {
        const float back = 1.0f - w;
        // With the root going from x = 2 to 3 and w = 0.25, the offset is -0.75 and the root is
        // drawn at 2.25.
        const Vec3 offset{(slot.previousP[0].x - slot.latestP[0].x) * back, (slot.previousP[0].y - slot.latestP[0].y) * back,
                          (slot.previousP[0].z - slot.latestP[0].z) * back};
        const float sq = offset.x * offset.x + offset.y * offset.y + offset.z * offset.z;
        // An offset under 0.01 mm is not worth a write and one over 10 m is a jump; both leave the
        // buffer alone.
        if (!IsFiniteVec3(offset) || !(sq >= 1e-10f && sq <= kLongestBlendSq)) return false;
        for (int i = 0; i < count; ++i) {
            float m[kMatrixFloats];
            ReadWorld(joints, i, m);
            // Added to the pose the host has just computed, so a second run over the same buffer
            // would shift it twice.
            m[kTranslationRow] += offset.x;
            m[kTranslationRow + 1] += offset.y;
            m[kTranslationRow + 2] += offset.z;
            WriteWorld(joints, i, m);
        }
        return true;
    }
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        // A joint that jumped keeps the host's matrix while the others are still blended.
        if (SquaredDistance(slot.previousP[i], slot.latestP[i]) > kLongestBlendSq) continue;
        Quat q;
        if (!QuatSlerp(slot.previousQ[i], slot.latestQ[i], w, stats, &q)) continue;
        const Vec3 p = Lerp(slot.previousP[i], slot.latestP[i], w);
        float host[kMatrixFloats], out[kMatrixFloats];
        ReadWorld(joints, i, host);
        // A joint with scale or shear keeps the host's rows and takes only the blended position.
        if (RowsOrthonormal(host)) {
            MatrixFromQuat(q, p, out);
        } else {
            memcpy(out, host, sizeof out);
            SetMatrixTranslation(out, p);
        }
        if (!MatrixUsable(out)) continue;
        WriteWorld(joints, i, out);
        changed = true;
    }
    return changed;
}

bool JointsUsable(const uint8_t* joints, int count)
{
    for (int i = 0; i < count; ++i) {
        float m[kMatrixFloats];
        ReadWorld(joints, i, m);
        if (!MatrixUsable(m)) return false;
    }
    return true;
}

// Samples on the first call of a step, whether in-step or render; an in-step call then leaves the
// buffer alone, while a render call blends it. Only Written asks the caller to copy the buffer
// back: on Unchanged it may already hold blended joints.
PoseOutcome PoseEngineEnd(PoseEntry& slot, const PoseCall& call, uint8_t* joints, int count, FarStats& far,
                          RotationStats& stats)
{
    // Another joint count under the same key means the recorded joints no longer match the buffer,
    // so the history starts again.
    if (slot.key != call.engine || slot.joints != count) {
        SeedPose(slot, call, joints, count);
        return PoseOutcome::Seeded;
    }
    // Taken before lastStep is updated below, which would make every call look like a repeat.
    const bool newStep = slot.lastStep != call.step;
    // No step ran since the last sample, yet the host's root is elsewhere: the host moved the
    // character, and its history would draw it where it was.
    if (!newStep && !call.inStep && call.rotationOn &&
        SquaredDistance(JointTranslation(joints, 0), slot.latestP[0]) > kMovedRootSq) {
        SeedPose(slot, call, joints, count);
        return PoseOutcome::Seeded;
    }
    if (newStep) {
        slot.distance = StepDistance(call.step, slot.lastStep);
        slot.lastStep = call.step;
        for (int i = 0; i < count; ++i) {
            float m[kMatrixFloats];
            ReadWorld(joints, i, m);
            slot.previousP[i] = slot.latestP[i];
            slot.latestP[i] = MatrixTranslation(m);
            if (call.rotationOn) {
                slot.previousQ[i] = slot.latestQ[i];
                slot.latestQ[i] = MatrixToQuat(m);
            }
        }
    }
    // After the sampling, so that the jump measured is the one of the current pair.
    if (call.fromDraw) NoteFarJump(slot, far);
    if (call.inStep) return PoseOutcome::Recorded;
    if (!InterpBlendPose(slot, joints, count, call.rotationOn, SpreadPhase(call.phase, slot.distance), stats))
        return PoseOutcome::Unchanged;
    // The whole buffer goes back: a joint the host left unusable keeps the pose unwritten.
    return JointsUsable(joints, count) ? PoseOutcome::Written : PoseOutcome::Unchanged;
}

// Squared lengths of 0.81 to 1.21 are lengths of 0.9 to 1.1. The loop runs on after a failure so
// that all three figures are filled in; the angles between rows are not tested.
bool TrailMatrixRigid(const float m[kMatrixFloats], float rowsSq[3])
{
    bool rigid = true;
    for (int i = 0; i < 3; ++i) {
        rowsSq[i] = m[i * 4] * m[i * 4] + m[i * 4 + 1] * m[i * 4 + 1] + m[i * 4 + 2] * m[i * 4 + 2];
        rigid = rigid && rowsSq[i] > 0.81f && rowsSq[i] < 1.21f;
    }
    return rigid && m[15] > 0.9f && m[15] < 1.1f;
}

// At step 120 with the previous frame drawn at 100 the window is 20 steps, so a car sampled at 100
// is live and one at 99 is not. With that frame at 118 the window stays 8, reaching back to 112.
bool ArrowEntryLive(uint32_t lastStep, uint32_t step, uint32_t previousFrameStep)
{
    const uint32_t sinceFrame = step - previousFrameStep;
    return step - lastStep <= (sinceFrame > kStaleSteps ? sinceFrame : kStaleSteps);
}

bool ArrowCouldBeOver(const Vec3& arrow, const Vec3& point)
{
    return std::fabs(arrow.x - point.x) <= 0.25f && std::fabs(arrow.z - point.z) <= 0.25f;
}

// Keeps the nearest car over successive calls, and in `offset` the way from the position the arrow
// matches to where the car is drawn. With latest x = 10, current 12, phase 0.25 and one step
// between, the car is drawn at 10.5; an arrow at 12 gets -1.5.
void ArrowConsiderCar(ArrowSearch& search, const Vec3& arrow, const TransformEntry& e, uint32_t step, float phase,
                      const Vec3& current)
{
    Vec3 blended;
    if (e.lastStep == step) {
        // Sampled in this step: the car is drawn between its last two samples, unless the host
        // moved it since (then it is drawn as the host has it).
        blended = Differ(current, e.latest) ? current : Lerp(e.previous, e.latest, SpreadPhase(phase, e.distance));
    } else {
        // Not sampled in this step yet: the recorded latest is about to become the previous sample
        // and `current` the latest, so this works out in advance the blend TransformInterp will
        // make.
        blended = Lerp(e.latest, current, SpreadPhase(phase, StepDistance(step, e.lastStep)));
    }
    for (const Vec3& c : {e.latest, current}) {
        if (!ArrowCouldBeOver(arrow, c)) continue;
        const float dx = arrow.x - c.x, dz = arrow.z - c.z;
        const float sq = dx * dx + dz * dz;
        // On equal distance the earlier candidate stays, so the order of the calls decides ties.
        if (search.found && !(sq < search.bestSq)) continue;
        const Vec3 offset{blended.x - c.x, blended.y - c.y, blended.z - c.z};
        // Tested before the search is updated, so a candidate with an unusable offset does not
        // displace a good one found earlier.
        if (!IsFiniteVec3(offset) || !(SquaredDistance(offset, Vec3{}) < kLongestBlendSq)) continue;
        search.found = true;
        search.bestSq = sq;
        search.offset = offset;
    }
}
