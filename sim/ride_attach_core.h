#pragma once
// The arithmetic of the ride attachment: the table of moving platforms' poses, the rebuild of a
// platform's joints from their local matrices along the parent chain, the score of a platform
// joint against the player, and the attachment itself (the riding test, the held joint
// history, the correction C from the joint's blended pose to the pose it is drawn at, its
// acceptance, the fade weight and J' = J x C on the player's joints). No Windows header: host
// values arrive as arguments, and what the attachment needs of the world (a platform's recorded
// history, its joints as they stand now) it asks through RideWorld, so the same code runs in
// the DLL and in the native tests.
//
// Why: platforms compute their pose inside the step and are drawn at their latest step, while
// the player is drawn blended between two steps; a player standing on one would slide on it by
// up to one step of its motion.
#include <cstddef>
#include <cstdint>

#include "sim/interp_body_core.h"

constexpr int kPlatformSlots = 48;
constexpr uint32_t kPlatformUnseenSteps = 240;  // an entry unseen for longer is taken over
constexpr uint32_t kPlatformLiveSteps = 8;      // searched: seen within this many steps

struct PlatformEntry {
    uint32_t engine;  // 0 free
    uint32_t lastSeen;
    bool followed;
};

// The entry of `engine`, -1 when it has none.
int PlatformSlotOf(const PlatformEntry* table, uint32_t engine);
// The first entry free or unseen for more than 240 steps at `step`; -1 for none.
int PlatformFreeSlot(const PlatformEntry* table, uint32_t step);

// The world matrices of joints 0..`last` rebuilt from the local matrices in `joints` (the host's
// 144-byte records, copied from the array at host address `base`): joint 0's world is its local
// matrix, a later joint's is local x parent's world, the parent read off the pointer at +128,
// which must point into the array at or after `base`, at a whole record, below the joint's own.
// With `check` every rebuilt translation must match the stored one (+112) within 0.001. False on
// any unusable value or pointer. `out` takes (last + 1) x 16 floats.
bool RebuildJointWorlds(const uint8_t* joints, uint32_t base, int last, bool check, float* out);

// A platform joint against the player: the root's horizontal distance from the joint must be
// `radius` within 0.02, their heights within 3.0. With rotation the heading mismatch compares
// the root's offset along and across the joint's forward axis (row 2 of its rotation, x and z)
// with the stored z and |x|. False when the platform is not recorded (null) or the joint is out
// of range. Score = |height difference| x 0.01 + mismatch.
bool ScorePlatformJoint(const PoseEntry* platform, int joint, const Vec3& root, const Vec3& stored, float radius,
                        bool rotationOn, float* score);

// A correction transform: a point v goes to v x C (row vector; rows 0..2 rotation, row 3
// translation), from a joint's blended pose (position P, rotation Qb) to its current pose S.
// False when a rotation has no length.
bool RideCorrection(const Vec3& p, const Quat& qb, const float s[kMatrixFloats], bool rotationOn, float c[kMatrixFloats],
                    bool* turning);
Vec3 TransformPoint(const float m[kMatrixFloats], const Vec3& v);

// What the attachment asks of the world.
struct RideWorld {
    void* context;
    // The platform's recorded pose history (null when not recorded).
    const PoseEntry* (*history)(void* context, uint32_t engine);
    // The joint's world matrix as the platform's joints stand now, rebuilt without the check.
    bool (*current)(void* context, uint32_t engine, int joint, float s[kMatrixFloats]);
};

// One render call for the attachment.
struct RideCall {
    uint32_t character;      // the player character object
    uint32_t engine;         // the pose engine being drawn
    const PoseEntry* entry;  // its history
    Vec3 stored;             // the player's stored position (world on the ground, relative on a platform)
    double seconds;          // the performance counter, in seconds
    uint32_t step;           // the current step number
    float phase;             // the frame's render phase
    bool rotationOn;
};

struct RideState {
    PlatformEntry platforms[kPlatformSlots] = {};
    uint32_t character = 0, playerEngine = 0;
    bool timed = false;
    double lastSeconds = 0;
    // the joint the player stands on
    uint32_t chosenPlatform = 0;
    int chosenJoint = -1;
    // the joint whose history is held, and its last two samples at the player's steps
    uint32_t heldPlatform = 0;
    int heldJoint = -1;
    uint32_t heldStep = 0;
    Vec3 previousP{}, latestP{};
    Quat previousQ{0, 0, 0, 1}, latestQ{0, 0, 0, 1};
    float c[kMatrixFloats] = {};
    bool haveC = false;
    float weight = 0;
    // the report's figures
    uint32_t fixedFrames = 0, turningFrames = 0, offGround = 0, rejected = 0, jointsTaken = 0, overflows = 0;
    float largestShift = 0, worstMismatch = 0;
};

// The body interpolation emptied its pose history (switched off, or rotations switched): the
// player's samples start anew, and the joint samples held beside them go too, or the first
// correction after would blend the joint from where it stood before the gap.
void RideForgetHistory(RideState& s);

enum class RideOutcome {
    Ended,      // a failed read or a value out of range, or not the player: the buffer untouched
    Untouched,  // the player, with nothing to apply (weight 0 or no correction yet)
    Applied,    // the player's joints moved by the correction
};
// The attachment on the player's blended joint buffer (`count` joints of 144 bytes).
// `storedUsable` is false when the stored position could not be read or is out of range.
RideOutcome RideAttachStep(RideState& s, const RideCall& call, bool storedUsable, const RideWorld& world, uint8_t* joints,
                           int count);
