/*
 * Finds the platform joint the player stands on and builds the matrix that carries his drawn pose
 * from where the blend shows that joint to where it stands now. A joint is scored by how well the
 * player's stored position, read as relative to that joint, explains where his root is in the
 * world. RideAttachStep drives this on each draw call and keeps the chosen joint, its last two
 * samples, the fade weight and the last correction in RideState between calls. Platform history
 * and current matrices reach it through the RideWorld callbacks. Matrices act on row vectors, with
 * the translation in elements 12 to 14.
 */
#include "sim/ride_attach_core.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kRebuildTolerance = 0.001f;
constexpr float kRadiusTolerance = 0.02f;
constexpr float kHeightTolerance = 3.0f;
// A metre of height costs as much as a centimetre of heading mismatch, so height mainly decides
// between joints that otherwise fit equally well.
constexpr float kHeightWeight = 0.01f;
constexpr float kAxisShortest = 0.001f;
constexpr float kPlayerEngineSq = 4e-4f;  // 2 cm: the root where the player stands
constexpr float kRidingSq = 0.0025f;      // 5 cm apart in x and z: the stored position is not the world's
constexpr float kKeepScore = 0.08f;
constexpr float kLargestShiftSq = 0.25f;  // 0.5 m
// At 10 per second a gap of 0.1 s already completes a fade, so a longer pause between calls adds
// nothing.
constexpr double kLongestDt = 0.1;
constexpr float kFadePerSecond = 10.0f;   // over 0.1 s
constexpr size_t kJointTranslation = kJointWorld + kTranslationRow * sizeof(float);
constexpr size_t kJointParent = 128;

const float* Local(const uint8_t* joints, int i)
{
    return reinterpret_cast<const float*>(joints + static_cast<size_t>(i) * kJointBytes);
}

float* World(uint8_t* joints, int i)
{
    return reinterpret_cast<float*>(joints + static_cast<size_t>(i) * kJointBytes + kJointWorld);
}

Vec3 ReadVec3(const uint8_t* at)
{
    Vec3 v;
    memcpy(&v, at, sizeof v);
    return v;
}

float Dot(const Quat& a, const Quat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The negated test turns away NaN as well as a near-zero length; *q is unchanged on failure.
bool Normalise(Quat* q)
{
    const double sq = static_cast<double>(q->x) * q->x + static_cast<double>(q->y) * q->y +
                      static_cast<double>(q->z) * q->z + static_cast<double>(q->w) * q->w;
    if (!(sq > 1e-12)) return false;
    const double inv = 1.0 / std::sqrt(sq);
    *q = {static_cast<float>(q->x * inv), static_cast<float>(q->y * inv), static_cast<float>(q->z * inv),
          static_cast<float>(q->w * inv)};
    return true;
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

float HorizontalSq(const Vec3& a, const Vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

// Only the pair's owner is forgotten. The samples stay in place, but no joint matches them any
// more, so the next attachment restarts the pair.
void DropHeld(RideState& s)
{
    s.heldPlatform = 0;
    s.heldJoint = -1;
}

void ClearChoice(RideState& s)
{
    s.chosenPlatform = 0;
    s.chosenJoint = -1;
}

// The lowest-scoring joint of every followed platform seen lately; false when none scores.
bool SearchJoint(const RideState& s, const RideCall& call, const RideWorld& world, const Vec3& root, float radius,
                 uint32_t* platform, int* joint, float* best)
{
    bool found = false;
    for (const PlatformEntry& p : s.platforms) {
        // The step difference is unsigned, so it stays right when the step counter wraps.
        if (!p.engine || !p.followed || call.step - p.lastSeen > kPlatformLiveSteps) continue;
        const PoseEntry* h = world.history(world.context, p.engine);
        if (!h) continue;
        for (int j = 0; j < h->joints; ++j) {
            float score;
            if (!ScorePlatformJoint(h, j, root, call.stored, radius, call.rotationOn, &score)) continue;
            // The first hit must be taken without comparing: the caller starts *best at 0, which
            // no score can go below.
            if (!found || score < *best) {
                found = true;
                *best = score;
                *platform = p.engine;
                *joint = j;
            }
        }
    }
    return found;
}

bool StillFollowed(const RideState& s, uint32_t engine)
{
    const int i = PlatformSlotOf(s.platforms, engine);
    return i >= 0 && s.platforms[i].followed;
}

}  // namespace

// Free slots hold engine 0, so a lookup of 0 returns the first free slot rather than -1.
int PlatformSlotOf(const PlatformEntry* table, uint32_t engine)
{
    for (int i = 0; i < kPlatformSlots; ++i)
        if (table[i].engine == engine) return i;
    return -1;
}

// The slot is only found here; the caller must overwrite its fields. Unsigned subtraction survives
// a wrap: step 2 with lastSeen 0xFFFFFFFE counts as 4 steps.
int PlatformFreeSlot(const PlatformEntry* table, uint32_t step)
{
    for (int i = 0; i < kPlatformSlots; ++i)
        if (!table[i].engine || step - table[i].lastSeen > kPlatformUnseenSteps) return i;
    return -1;
}

// `base` is the host address the records were copied from, since their parent links are host
// pointers. Each world matrix is the local one times its parent's, so one forward pass is enough.
// On false, `out` may be partly written.
bool RebuildJointWorlds(const uint8_t* joints, uint32_t base, int last, bool check, float* out)
{
    if (last < 0 || last >= kMaxJoints) return false;
    for (int i = 0; i <= last; ++i) {
        const float* local = Local(joints, i);
        if (!MatrixUsable(local)) return false;
        float* world = out + static_cast<size_t>(i) * kMatrixFloats;
        if (i == 0) {
            memcpy(world, local, sizeof(float) * kMatrixFloats);
        } else {
            uint32_t parent;
            memcpy(&parent, joints + static_cast<size_t>(i) * kJointBytes + kJointParent, sizeof parent);
            // The first test keeps the subtraction from wrapping below the array. With 144-byte
            // records, a parent at base + 144 is joint 1, while base + 150 is refused.
            if (parent < base || (parent - base) % kJointBytes != 0) return false;
            const uint32_t index = (parent - base) / kJointBytes;
            // A parent must come before its child, because its matrix in `out` has to be finished
            // by now. This also rules out cycles.
            if (index >= static_cast<uint32_t>(i)) return false;
            MatrixMulAffine(local, out + static_cast<size_t>(index) * kMatrixFloats, world);
        }
        if (!MatrixUsable(world)) return false;
        // Only translations are compared, to 1 mm on each axis; a NaN difference fails too.
        if (check) {
            const Vec3 stored = ReadVec3(joints + static_cast<size_t>(i) * kJointBytes + kJointTranslation);
            const float d[3] = {world[12] - stored.x, world[13] - stored.y, world[14] - stored.z};
            for (float v : d)
                if (!(std::fabs(v) <= kRebuildTolerance)) return false;
        }
    }
    return true;
}

// A null platform is accepted and simply does not score, so a history lookup can be passed
// straight in. *score is meaningful only when this returns true.
bool ScorePlatformJoint(const PoseEntry* platform, int joint, const Vec3& root, const Vec3& stored, float radius,
                        bool rotationOn, float* score)
{
    if (!platform || joint < 0 || joint >= platform->joints || joint >= kMaxJoints) return false;
    const Vec3& j = platform->latestP[joint];
    const float dx = root.x - j.x, dz = root.z - j.z;
    // Turning about the vertical does not change horizontal distance, so the root must lie as far
    // from the joint as the stored position is from its origin. For a stored (3, 0, 4) that is 5
    // m, give or take 2 cm.
    if (!(std::fabs(std::sqrt(dx * dx + dz * dz) - radius) <= kRadiusTolerance)) return false;
    const float height = root.y - j.y;
    if (!(std::fabs(height) <= kHeightTolerance)) return false;
    float mismatch = 0;
    if (rotationOn) {
        float rows[9];
        QuatToMatrix3(platform->latestQ[joint], rows);
        // The joint's third axis, flattened to the ground, serves as its heading. If it points
        // almost straight up or down there is no heading, and the mismatch stays 0.
        float ax = rows[6], az = rows[8];
        const float length = std::sqrt(ax * ax + az * az);
        if (length > kAxisShortest) {
            ax /= length, az /= length;
            const float along = dx * ax + dz * az;
            // The sideways offset is compared without its sign. With stored (3, 0, 4), axis (0, 1)
            // in x and z and an offset of (3, 4), along is 4 and across is 3, so the mismatch is
            // 0.
            const float across = std::fabs(dx * az - dz * ax);
            const float a = along - stored.z, b = across - std::fabs(stored.x);
            mismatch = std::sqrt(a * a + b * b);
        }
    }
    *score = std::fabs(height) * kHeightWeight + mismatch;
    return std::isfinite(*score);
}

Vec3 TransformPoint(const float m[kMatrixFloats], const Vec3& v)
{
    return {v.x * m[0] + v.y * m[4] + v.z * m[8] + m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + m[13],
            v.x * m[2] + v.y * m[6] + v.z * m[10] + m[14]};
}

// Builds the inverse of the blended joint (`p`, `qb`) times the current matrix `s`, so a point
// keeps its place relative to the joint. With rotation off it is a pure shift: p.x = 10 and a
// current x of 10.2 give 0.2.
bool RideCorrection(const Vec3& p, const Quat& qb, const float s[kMatrixFloats], bool rotationOn, float c[kMatrixFloats],
                    bool* turning)
{
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    *turning = false;
    if (rotationOn) {
        Quat b = qb, q = MatrixToQuat(s);
        // `qb` comes from a component-wise blend and is generally shorter than unit length, which
        // would scale the rotation matrix built from it.
        if (!Normalise(&b) || !Normalise(&q)) return false;
        const float d = Dot(b, q);
        *turning = d * d < 1.0f;
        float rb[9], rs[9];
        QuatToMatrix3(b, rb);
        QuatToMatrix3(q, rs);
        // Back from the blended rotation (its transpose), then on by the current one.
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                float v = 0;
                for (int k = 0; k < 3; ++k) v += rb[k * 3 + r] * rs[k * 3 + col];
                m[r * 3 + col] = v;
            }
    }
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) c[r * 4 + col] = m[r * 3 + col];
        c[r * 4 + 3] = 0;
    }
    const float pv[3] = {p.x, p.y, p.z};
    for (int col = 0; col < 3; ++col) {
        // The translation is chosen so that `p` lands exactly on the current joint's translation.
        float v = s[12 + col];
        for (int k = 0; k < 3; ++k) v -= pv[k] * m[k * 3 + col];
        c[12 + col] = v;
    }
    c[15] = 1;
    return true;
}

// The fade weight, the last correction and the player's engine are kept; the next riding call
// searches for a joint afresh.
void RideForgetHistory(RideState& s)
{
    ClearChoice(s);
    DropHeld(s);
}

// Ended returns leave the joints, the fade weight and the last correction as they were. Those
// before the timing step also leave lastSeconds alone, so the next accepted call sees the whole
// gap, capped at 0.1 s.
RideOutcome RideAttachStep(RideState& s, const RideCall& call, bool storedUsable, const RideWorld& world, uint8_t* joints,
                           int count)
{
    // 1. the stored position and the root of the latest sample
    if (!storedUsable || !call.entry || count < 1 || count > kMaxJoints || !IsFiniteVec3(call.stored)) return RideOutcome::Ended;
    const Vec3 root = call.entry->latestP[0];
    if (!IsFiniteVec3(root)) return RideOutcome::Ended;
    // 2. whose pose this is: the engine whose root stands where the player is stored, on the ground
    if (call.character != s.character) {
        s.character = call.character;
        s.playerEngine = 0;
    }
    const float dx = root.x - call.stored.x, dy = root.y - call.stored.y, dz = root.z - call.stored.z;
    // On the ground the root matches the stored position within 2 cm and marks this engine as the
    // player's. While riding they no longer match, so he is known by that remembered engine.
    if (dx * dx + dy * dy + dz * dz < kPlayerEngineSq) s.playerEngine = call.engine;
    else if (call.engine != s.playerEngine) return RideOutcome::Ended;
    // 3. the time since the player's previous call
    double dt = s.timed ? call.seconds - s.lastSeconds : 0.0;
    if (!(dt >= 0)) dt = 0;
    if (dt > kLongestDt) dt = kLongestDt;
    s.timed = true;
    s.lastSeconds = call.seconds;

    bool attached = false;
    if (HorizontalSq(root, call.stored) > kRidingSq) {
        // 4. riding: the stored position is the player's on the platform
        const float radius = std::sqrt(call.stored.x * call.stored.x + call.stored.z * call.stored.z);
        float score;
        // A joint already chosen is kept while it scores below 0.08, even if another now scores
        // lower, which prevents flicker between similar joints. `score` is read only after scoring
        // has succeeded.
        const bool keep = s.chosenJoint >= 0 &&
                          ScorePlatformJoint(world.history(world.context, s.chosenPlatform), s.chosenJoint, root, call.stored,
                                             radius, call.rotationOn, &score) &&
                          score < kKeepScore;
        if (!keep) {
            // The held samples are left alone here: if the search picks the same joint again, its
            // pair carries on unbroken.
            ClearChoice(s);
            uint32_t platform = 0;
            int joint = -1;
            float best = 0;
            if (SearchJoint(s, call, world, root, radius, &platform, &joint, &best)) {
                s.chosenPlatform = platform;
                s.chosenJoint = joint;
                s.jointsTaken += 1;
                if (best > s.worstMismatch) s.worstMismatch = best;
            } else {
                s.offGround += 1;
                DropHeld(s);
            }
        }
        // The search returns only followed platforms, but a kept joint's platform may since have
        // lost its slot.
        if (s.chosenJoint >= 0 && !StillFollowed(s, s.chosenPlatform)) {
            ClearChoice(s);
            DropHeld(s);
        }
        if (s.chosenJoint >= 0) {
            float current[kMatrixFloats];
            if (!world.current(world.context, s.chosenPlatform, s.chosenJoint, current) || !MatrixUsable(current))
                return RideOutcome::Ended;
            const PoseEntry* h = world.history(world.context, s.chosenPlatform);
            if (!h || s.chosenJoint >= h->joints) return RideOutcome::Ended;
            const Vec3 latestP = h->latestP[s.chosenJoint];
            const Quat latestQ = h->latestQ[s.chosenJoint];
            // 5. the joint's samples at the player's steps
            if (s.heldPlatform == s.chosenPlatform && s.heldJoint == s.chosenJoint) {
                // Several draws can show the same player sample. Shifting on each would make both
                // samples equal and stop the blend, so the pair moves on only when lastStep
                // changes.
                if (call.entry->lastStep != s.heldStep) {
                    s.previousP = s.latestP, s.previousQ = s.latestQ;
                    s.latestP = latestP, s.latestQ = latestQ;
                    s.heldStep = call.entry->lastStep;
                }
            } else {
                // With one sample known, both ends are set to it, so the blend gives that sample
                // at any phase.
                s.previousP = s.latestP = latestP;
                s.previousQ = s.latestQ = latestQ;
                s.heldPlatform = s.chosenPlatform;
                s.heldJoint = s.chosenJoint;
                s.heldStep = call.entry->lastStep;
            }
            // 6. the joint where the player's blend has it
            const float w = SpreadPhase(call.phase, call.entry->distance);
            const Vec3 p = Lerp(s.previousP, s.latestP, w);
            // 7. its blended rotation along the shorter arc
            Quat qb = s.previousQ;
            // A quaternion and its negative are the same rotation. From (0, 0, 0, 1) to (0, 0, 0,
            // -1) the flip leaves the blend at (0, 0, 0, 1); without it, the halfway blend would
            // be zero and be refused.
            const float sign = Dot(s.previousQ, s.latestQ) >= 0 ? 1.0f : -1.0f;
            qb.x += (sign * s.latestQ.x - s.previousQ.x) * w;
            qb.y += (sign * s.latestQ.y - s.previousQ.y) * w;
            qb.z += (sign * s.latestQ.z - s.previousQ.z) * w;
            qb.w += (sign * s.latestQ.w - s.previousQ.w) * w;
            // 8, 9. the correction, refused when it would move the player half a metre or more
            float c[kMatrixFloats];
            bool turning = false;
            if (IsFiniteVec3(p) && RideCorrection(p, qb, current, call.rotationOn, c, &turning) && MatrixUsable(c)) {
                const float* j0 = World(joints, 0);
                const Vec3 from{j0[12], j0[13], j0[14]};
                const Vec3 to = TransformPoint(c, from);
                const float sx = to.x - from.x, sy = to.y - from.y, sz = to.z - from.z;
                const float shiftSq = sx * sx + sy * sy + sz * sz;
                // Only the root joint's shift is measured. A refused correction leaves `attached`
                // false, so the previous one fades out instead.
                if (shiftSq < kLargestShiftSq) {
                    memcpy(s.c, c, sizeof c);
                    // The stored correction outlives the attachment, because the fade-out still
                    // needs one to apply.
                    s.haveC = true;
                    attached = true;
                    const float shift = std::sqrt(shiftSq);
                    if (shift > s.largestShift) s.largestShift = shift;
                    if (turning) s.turningFrames += 1;
                }
            }
        }
    } else {
        // 5. on the ground
        ClearChoice(s);
        DropHeld(s);
    }
    // 6. the fade, in and out over 0.1 s
    s.weight += static_cast<float>(dt) * (attached ? kFadePerSecond : -kFadePerSecond);
    // A frame of 1/60 s changes the weight by about 0.17, so a full fade takes about six frames at
    // that rate.
    if (s.weight < 0) s.weight = 0;
    if (s.weight > 1) s.weight = 1;
    if (attached) s.fixedFrames += 1;
    if (s.weight <= 0 || !s.haveC) return RideOutcome::Untouched;
    // 7. every joint moved by the correction: fully once faded in, else its translation by the weight
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        float* j = World(joints, i);
        float carried[kMatrixFloats];
        MatrixMulAffine(j, s.c, carried);
        // An unusable result leaves that one joint where the blend put it; the others still move.
        if (!MatrixUsable(carried)) continue;
        if (s.weight >= 1) {
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 3; ++col) j[r * 4 + col] = carried[r * 4 + col];
        } else {
            // During a fade the rotation stays as blended and only the position shifts: at weight
            // 0.5, a 0.2 m correction moves the joint 0.1 m.
            for (int col = 0; col < 3; ++col) j[12 + col] += (carried[12 + col] - j[12 + col]) * s.weight;
        }
        moved = true;
    }
    return moved ? RideOutcome::Applied : RideOutcome::Untouched;
}
