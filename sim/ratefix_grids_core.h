#pragma once
// The rules of the rate fix's suspension, grip and collision grids: at 240 Hz the suspension
// force is computed on the beat step and replayed on the steps between, a tyre's grip state
// changes on the beat, car-area collision passes run on the beat with the wheel contacts they
// found held for the window, a collision's rebound takes the depth a 60 Hz step would have
// reached, and a wheel that leaves the ground keeps its last pull for a short time. No Windows
// header: host memory, the host's force call and the installed flags arrive as arguments.
#include <cstdint>

#include "sim/ratefix_beat_core.h"

// The physics car object (`key`, in the host's EBX at the wheel, suspension and integration
// sites), its rigid body and its Vehicle's wheels.
constexpr uint32_t kKeyVehicle = 0x80;
constexpr uint32_t kKeyWheelPositions = 0x0C;  // 4 x three floats
constexpr uint32_t kKeySuspension = 0x6C;      // 4 floats
constexpr uint32_t kKeyWheelDirections = 0x164;  // 4 x three floats
constexpr uint32_t kBodyVtable = 0x5F3B64;
constexpr uint32_t kBodyForces = 0x12C;  // six floats the suspension changes
constexpr uint32_t kBodyHeld = 0x1CC;    // 1 when held forces are applied
constexpr uint32_t kVehicleGrip = 0x17C;
constexpr uint32_t kVehicleIndex = 0x198;
constexpr uint32_t kVehicleWheels = 0x414;  // four wheel pointers
constexpr uint32_t kVehicleCarContact = 0x31D;  // four bytes
constexpr uint32_t kVehicleContactPoints = 0x3B0;  // 4 x three floats
constexpr uint32_t kVehicleAxis = 0x124;  // three floats
constexpr uint32_t kVehicleCarContact2 = 0x4EC;
constexpr uint32_t kWheelVehicle = 0x0, kWheelIndex = 0x8, kWheelDepth = 0x10, kWheelTravel = 0x24;
constexpr uint32_t kWheelContactA = 0x34, kWheelContactB = 0x35;

// Shared by the suspension grid and the wheel hold.
struct SuspGridSlot {
    uint32_t key, body;
    uint32_t sampleBeat, lastBeat, lastBegin;
    float deltas[6];
    uint32_t snapshotBeat, lastWheelBegin;
    uint8_t contactA[4], contactB[4], carContact[4], carContact2;
    float depth[4];
    float dir[4][3];
    float points[4][3];
};
struct SuspGrid {
    static constexpr int kSlots = 40;
    static constexpr uint32_t kReclaimBeats = 8;
    SuspGridSlot slots[kSlots];
    // The beat step's sample in progress: the six floats before the host's call.
    uint8_t sampling;
    int samplingSlot;
    float before[6];
    uint32_t samples, heldSteps, noSample, noSlot;
    uint8_t fullSeen;  // the table was found full once: its line is logged once per process
};
// The key's entry; else, with `create`, the first entry whose key is 0 or whose car was last
// seen more than 8 beats back, given to the key. Null when there is none; *firstFull is set on
// the first time the table is found full.
SuspGridSlot* FindSuspGridSlot(SuspGrid& grid, const StepBeat& beat, uint32_t key, bool create, bool* firstFull);

// At the integration site, once per car per step: the car is seen with its body.
void SuspGridIntegration(SuspGrid& grid, const StepBeat& beat, bool installed, uint32_t key, uint32_t body,
                         bool* firstFull);

enum class SuspStep {
    Run,   // the host's suspension call runs
    Held,  // the beat's deltas were put on the body: the host's call is skipped
};
// Before the host's suspension call: on the beat the call is sampled, between beats the beat's
// change is replayed.
SuspStep SuspGridBefore(SuspGrid& grid, const StepBeat& beat, bool live, HostMemory& host, uint32_t key);
// After a host suspension call: the beat step's sample is taken.
void SuspGridAfter(SuspGrid& grid, const StepBeat& beat, HostMemory& host, uint32_t key);

// ---- the lift-off hold

struct LiftoffHoldSlot {
    uint32_t key;
    float hold[4];     // ms of the pull left per wheel
    float held[4][3];  // the pull kept per wheel
};
struct LiftoffHold {
    static constexpr int kSlots = 32;
    LiftoffHoldSlot slots[kSlots];
    uint32_t pulls;
    uint8_t layoutSeen, fullSeen;
};
// The body's force call at a point (the body's method +0x80).
class BodyForce {
public:
    virtual ~BodyForce() = default;
    virtual void AddForce(uint32_t body, const float force[3], const float point[3]) = 0;
};
enum class LiftoffNote {
    None,
    Layout,  // the wheel layout is not as expected (the first time)
    Full,    // more than 32 cars at once (the first time)
};
// A wheel that leaves the ground keeps its last suspension pull for `holdMs` (capped at the
// step: the last part of the hold pulls with its share of the step).
LiftoffNote ApplyLiftoffHold(LiftoffHold& hold, const StepBeat& beat, float holdMs, HostMemory& host, BodyForce& force,
                             uint32_t key, uint32_t body);

// ---- the grip grid and slip hits

struct GripGridSlot {
    uint32_t vehicle;
    int32_t held, pending, lastRaw;  // pending -1: none
    uint8_t valid;
    uint32_t lastWalk;
};
struct GripGrid {
    static constexpr int kSlots = 32;
    static constexpr uint32_t kReclaimWalks = 8;
    GripGridSlot slots[kSlots];
    uint32_t stepsSinceBeat;  // the walk's own
    uint32_t heldChanges, forcedKept, noSlot;
};
// Before a corrected step while the grip grid is on: each car's grip state changes on the beat.
void RateFixGripWalk(GripGrid& grid, StepBeat& beat, HostMemory& host, bool isBeat);

// ---- the collision grid

struct CollisionGrid {
    uint8_t present[64];  // by car index: the car is one of VehicleCentral's
    uint32_t skipped, run;
};
// Rebuilt before a corrected non-beat step.
void RebuildCarPresent(CollisionGrid& grid, HostMemory& host);
// Whether the host's collision pass of car `index` is skipped on this step; counts either way.
bool CollisionSkip(CollisionGrid& grid, const StepBeat& beat, bool live, int32_t index);

// ---- the wheel site: slip hits and the wheel hold

struct WheelHold {
    uint32_t snapshots, heldSteps, wheels, moved;
};
struct WheelHoldInputs {
    bool slipGridLive, slipHits;                // [modeB] slip_hits, read on every call
    bool wheelHold, collGridLive, wheelSmooth;  // [modeB] wheel_smooth, read on every call
};
// Before the host's wheel contact function, with the physics car object `key`.
void WheelHoldStep(WheelHold& hold, GripGrid& grip, SuspGrid& grid, const CollisionGrid& cars, const StepBeat& beat,
                   const WheelHoldInputs& in, HostMemory& host, uint32_t key, bool* firstFull);
// The depth a held wheel takes when it follows the body: from the snapshot's depth, the contact
// point's move along the wheel's direction over |axis . direction|, clamped to 0..2 x travel.
float HeldWheelDepth(float depth, const float snapshotPoint[3], const float point[3], const float dir[3], float c,
                     float travel);

// ---- the rebound (bounce_fix)

struct Rebound {
    uint32_t rescaled;
};
// The depth the host multiplies by the object's rebound factor: on a fast step between beats,
// the depth the rest of the window would have added for an object moving at `velocity`.
float ReboundDepth(Rebound& rebound, const StepBeat& beat, bool live, float depth, float velocity);
